/* A host may set the export and calling-convention macros before the include, as one that
 * links the library its own way does: the header takes them as they are. Were it to define
 * them again, the compiler would warn of the redefinition, an error here. */
#define RESPONDER_C_API extern
#define RESPONDER_CALL
#include "responder/responder_c.h"

const char* (*responder_header_check_version)(void) = responder_version;
