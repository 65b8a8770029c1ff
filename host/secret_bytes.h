#pragma once

#include <cstddef>
#include <string>

#include "host/system/system_message.h"

namespace responder {

// At most `limit` bytes from the start of the regular file at `path`, without blocking on
// anything that is not one, and whether others than the owner may read or write it. The caller
// says what a failure means.
struct SecretBytes {
  enum class Outcome { read, not_regular, not_utf8, failed } outcome = Outcome::failed;
  SystemCode code = 0;  // when failed
  std::string bytes;
  bool exposed = false;
};
SecretBytes read_secret_bytes(const std::string& path, std::size_t limit);

}  // namespace responder
