#include "host/system/system_message.h"

namespace responder {

std::string system_error(const std::string& what, SystemCode code) {
  return what + ": " + system_message(code);
}

Error system_failure(const std::string& what, SystemCode code, ErrorKind kind) {
  return Error{system_error(what, code), kind, error_code_of(code)};
}

}  // namespace responder
