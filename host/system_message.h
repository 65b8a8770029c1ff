#pragma once

// Windows only: the system's own words for an error code.

#include <string>

namespace responder {

// "WHAT: the system's message" for a GetLastError() code, or "WHAT: error N" when the system has
// no text for it.
std::string system_error(const std::string& what, unsigned long error);
// The system's message alone, or "error N".
std::string system_message(unsigned long error);

}  // namespace responder
