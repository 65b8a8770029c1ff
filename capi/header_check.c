/* The C interface's header compiles as strict C99 with every warning an error: a host in C
 * includes it as it is. */
#include "responder/responder_c.h"

int responder_header_check_size(void) {
  return (int)sizeof(responder_reply);
}
