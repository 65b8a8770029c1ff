/*
 * Puts errno values into words with strerror, and into an Error that carries both the text and the
 * code.
 */
#include <cstring>

#include "host/process/system_message.h"

namespace responder {

std::string system_error(const std::string& what, SystemCode code) {
  return what + ": " + system_message(code);
}

std::string system_message(SystemCode code) {
  const char* text = std::strerror(static_cast<int>(code));
  return text != nullptr && *text != '\0' ? text : "error " + std::to_string(code);
}

std::error_code error_code_of(SystemCode code) {
  // The generic category is the one whose values are errno's, so the result compares with
  // std::errc.
  return {static_cast<int>(code), std::generic_category()};
}

Error system_failure(const std::string& what, SystemCode code, ErrorKind kind) {
  return Error{system_error(what, code), kind, error_code_of(code)};
}

}  // namespace responder
