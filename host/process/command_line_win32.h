#pragma once

// Windows only: the command line and environment block CreateProcessW takes.

#include <optional>
#include <string>
#include <vector>

namespace responder {

// Appends one argument, quoted so that CommandLineToArgvW, and the C runtime's own parsing, give
// it back exactly.
void append_argument(std::wstring& line, const std::wstring& argument);
// Appends the program's path, which comes first and is parsed by other rules.
void append_program(std::wstring& line, const std::wstring& program);
// The parent's environment with the extra "NAME=value" entries (UTF-8) in place, sorted as
// CreateProcessW expects a Unicode block to be; nullopt when an entry is not UTF-8, which the
// policy says in words (SpawnStep::environment_not_utf8).
std::optional<std::wstring> environment_block(const std::vector<std::string>& extra);

}  // namespace responder
