/*
 * Resolves the /proc/self/exe link and cuts the result at its last slash.
 */
#include <unistd.h>

#include <climits>

#include "program_directory.h"

namespace responder {

std::string program_directory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink truncates silently, so a full buffer counts as failure.
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof path) {
    return "";
  }
  std::string directory(path, static_cast<std::size_t>(n));
  return directory.substr(0, directory.rfind('/'));
}

}  // namespace responder
