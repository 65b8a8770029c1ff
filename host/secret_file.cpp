#include "responder/host/secret_file.h"

#include "host/secret_bytes.h"
#include "host/system/quoted_name.h"

namespace responder {

Result<TagSecret> read_tag_secret_file(const std::string& path, std::string* warning) {
  // One byte more than the longest valid content tells a long file from a valid one.
  const SecretBytes read = read_secret_bytes(path, k_tag_secret_size + 3);
  switch (read.outcome) {
    case SecretBytes::Outcome::read:
      break;
    case SecretBytes::Outcome::not_regular:
      return Error{"secret file " + quoted_name(path) + " is not a regular file",
                   ErrorKind::bad_secret};
    case SecretBytes::Outcome::not_utf8:
      return Error{"cannot read secret file " + quoted_name(path) + ": the path is not UTF-8",
                   ErrorKind::bad_secret};
    case SecretBytes::Outcome::failed:
      return system_failure("cannot read secret file " + quoted_name(path), read.code,
                            ErrorKind::bad_secret);
  }
  const bool exposed = read.exposed;
  const auto secret = parse_tag_secret(read.bytes);
  if (!secret) {
    return Error{"secret file " + quoted_name(path) +
                     " must hold exactly six ASCII letters or digits, optionally followed by one "
                     "line ending (LF or CRLF)",
                 ErrorKind::bad_secret};
  }
  if (warning != nullptr) {
    *warning = exposed ? "secret file " + quoted_name(path) +
                             " is accessible by others than its owner; restrict it (chmod 600)"
                       : "";
  }
  return *secret;
}

}  // namespace responder
