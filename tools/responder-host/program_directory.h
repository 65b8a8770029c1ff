#pragma once

#include <string>

namespace responder {

// The directory of the running program's own executable, or "" when it cannot be found.
std::string program_directory();

}  // namespace responder
