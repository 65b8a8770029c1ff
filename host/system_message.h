#pragma once

// The system's own words for an error code: strerror on POSIX, FormatMessage on Windows.

#include <string>

namespace responder {

// errno on POSIX, GetLastError() on Windows; 0 for none.
using SystemCode = unsigned long;

// "WHAT: the system's message", or "WHAT: error N" when the system has no text for it.
std::string system_error(const std::string& what, SystemCode code);
// The system's message alone, or "error N".
std::string system_message(SystemCode code);

}  // namespace responder
