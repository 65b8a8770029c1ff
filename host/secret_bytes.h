#pragma once

#include <cstddef>
#include <string>

#include "responder/host/result.h"

namespace responder {

// At most `limit` bytes from the start of the regular file at `path`, without blocking on
// anything that is not one. `exposed` is set when others than the owner may read or write it.
Result<std::string> read_secret_bytes(const std::string& path, std::size_t limit, bool& exposed);

}  // namespace responder
