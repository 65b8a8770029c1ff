#include "host/secret_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace responder {

Result<TagSecret> read_tag_secret_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return Error{"cannot read secret file '" + path + "': " + std::strerror(errno)};
  }
  // One byte more than the longest valid content tells a long file from a valid one.
  char buffer[k_tag_secret_size + 2];
  const std::size_t size = std::fread(buffer, 1, sizeof buffer, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    return Error{"cannot read secret file '" + path + "'"};
  }
  const auto secret = parse_tag_secret({buffer, size});
  if (!secret) {
    return Error{
        "secret file '" + path +
        "' must hold exactly six ASCII letters or digits, optionally followed by one newline"};
  }
  return *secret;
}

}  // namespace responder
