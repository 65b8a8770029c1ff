#pragma once

// The system's own words for an error code: strerror on POSIX, FormatMessage on Windows
// (system_message_<platform>.cpp); what is the same on both is system_message.cpp.

#include <string>
#include <system_error>

#include "responder/host/result.h"

namespace responder {

// errno on POSIX, GetLastError() on Windows; 0 for none.
using SystemCode = unsigned long;

// "WHAT: the system's message", or "WHAT: error N" when the system has no text for it.
std::string system_error(const std::string& what, SystemCode code);
// The system's message alone, or "error N".
std::string system_message(SystemCode code);
// The code as a host branches on it: errno in std::generic_category(), a GetLastError() code in
// std::system_category().
std::error_code error_code_of(SystemCode code);
// An Error for a system call's failure: "WHAT: the system's message", its kind, and its code.
Error system_failure(const std::string& what, SystemCode code, ErrorKind kind = ErrorKind::other);

}  // namespace responder
