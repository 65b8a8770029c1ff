#pragma once

#include <string>

namespace responder {

// The file to run for a command's program: the program itself when it is a path (it holds a
// slash, or on Windows a backslash), else the first match in the absolute directories of PATH.
// The current directory is never searched, neither as itself nor as an empty or relative PATH
// entry, so a file dropped where the host happens to run cannot stand in for the program.
// `program` is not empty: ChildProcess::start() refuses that first. The caller says what a
// failure means.
struct ProgramLookup {
  enum class Outcome { found, not_found, not_utf8 } outcome = Outcome::not_found;
  std::string path;  // when found
};
ProgramLookup find_program(const std::string& program);

}  // namespace responder
