/*
 * Resolves a bare program name against PATH from left to right, the first executable regular file
 * winning; a name with a slash comes back unchecked.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "host/process/program_lookup.h"

namespace responder {

ProgramLookup find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return {ProgramLookup::Outcome::found, program};
  }
  const char* path = std::getenv("PATH");
  // Only an unset PATH gets these defaults; one set to nothing skips the loop and ends in
  // not_found.
  std::string_view directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!directories.empty()) {
    const std::size_t colon = directories.find(':');
    const std::string_view directory = directories.substr(0, colon);
    directories = colon == std::string_view::npos ? "" : directories.substr(colon + 1);
    if (directory.empty() || directory[0] != '/') {
      continue;
    }
    const std::string candidate = std::string(directory) + "/" + program;
    struct stat status {};
    // A directory can pass the X_OK check too, as search permission, so the file type is tested
    // first.
    if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return {ProgramLookup::Outcome::found, candidate};
    }
  }
  return {ProgramLookup::Outcome::not_found, ""};
}

}  // namespace responder
