#include <cstring>

#include "host/system/system_message.h"

namespace responder {

std::string system_message(SystemCode code) {
  const char* text = std::strerror(static_cast<int>(code));
  return text != nullptr && *text != '\0' ? text : "error " + std::to_string(code);
}

std::error_code error_code_of(SystemCode code) {
  return {static_cast<int>(code), std::generic_category()};
}

}  // namespace responder
