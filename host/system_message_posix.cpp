/*
 * Turns an errno value into text through strerror; system_error puts the caller's words and a
 * colon before it.
 */
#include <cstring>

#include "host/system_message.h"

namespace responder {

std::string system_error(const std::string& what, SystemCode code) {
  return what + ": " + system_message(code);
}

std::string system_message(SystemCode code) {
  const char* text = std::strerror(static_cast<int>(code));
  return text != nullptr && *text != '\0' ? text : "error " + std::to_string(code);
}

}  // namespace responder
