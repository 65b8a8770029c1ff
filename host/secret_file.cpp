#include "responder/host/secret_file.h"

#include "host/secret_bytes.h"

namespace responder {

Result<TagSecret> read_tag_secret_file(const std::string& path, std::string* warning) {
  // One byte more than the longest valid content tells a long file from a valid one.
  bool exposed = false;
  auto bytes = read_secret_bytes(path, k_tag_secret_size + 3, exposed);
  if (!bytes) {
    Error error = bytes.failure();
    error.kind = ErrorKind::bad_secret;
    return error;
  }
  const auto secret = parse_tag_secret(bytes.value());
  if (!secret) {
    return Error{"secret file '" + path +
                     "' must hold exactly six ASCII letters or digits, optionally followed by one "
                     "line ending (LF or CRLF)",
                 ErrorKind::bad_secret};
  }
  if (warning != nullptr) {
    *warning = exposed ? "secret file '" + path +
                             "' is accessible by others than its owner; restrict it (chmod 600)"
                       : "";
  }
  return *secret;
}

}  // namespace responder
