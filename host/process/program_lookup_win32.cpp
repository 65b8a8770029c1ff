/*
 * Looks a bare program name up in PATH, entry by entry in order, and stops at the first file that
 * exists. A name holding a slash or backslash is returned before any conversion or disk check.
 * Otherwise the name is widened, PATH is cut at semicolons through views into one buffer, and
 * is_absolute() filters each entry before is_file() probes it.
 */
#include <windows.h>

#include "host/process/program_lookup.h"
#include "host/system/wide_text.h"

namespace responder {
namespace {

bool is_absolute(std::wstring_view directory) {
  // The slash after the colon matters: C:tools depends on that drive's current directory, so it
  // does not count as absolute.
  const bool drive = directory.size() >= 3 && directory[1] == L':' &&
                     (directory[2] == L'\\' || directory[2] == L'/');
  return drive || directory.starts_with(L"\\\\");
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

ProgramLookup find_program(const std::string& program) {
  if (program.find_first_of("/\\") != std::string::npos) {
    return {ProgramLookup::Outcome::found, program};
  }
  const auto name = widen(program);
  if (!name) {
    return {ProgramLookup::Outcome::not_utf8, ""};
  }
  std::wstring names[2] = {*name, *name + L".exe"};
  const bool has_extension = name->find(L'.') != std::wstring::npos;
  // This size counts the terminator and the second call's result does not, so the resize trims it:
  // 5, then 4, for C:\a. An unset PATH gives 0 and skips the loop.
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  std::wstring_view directories = path;
  while (!directories.empty()) {
    const std::size_t semicolon = directories.find(L';');
    std::wstring_view directory = directories.substr(0, semicolon);
    directories = semicolon == std::wstring_view::npos ? L"" : directories.substr(semicolon + 1);
    // An entry may be quoted, as one that holds a ';' must be: Windows' own search takes it
    // without its quotes.
    if (directory.size() >= 2 && directory.front() == L'"' && directory.back() == L'"') {
      directory = directory.substr(1, directory.size() - 2);
    }
    if (!is_absolute(directory)) {
      continue;
    }
    // A name without a dot is tried only with .exe; tool.v2 is tried as it stands, then as
    // tool.v2.exe.
    for (int i = has_extension ? 0 : 1; i < 2; ++i) {
      std::wstring candidate(directory);
      // The entry passed is_absolute(), so it is not empty and back() is valid.
      if (candidate.back() != L'\\' && candidate.back() != L'/') {
        candidate += L'\\';
      }
      candidate += names[i];
      if (is_file(candidate)) {
        return {ProgramLookup::Outcome::found, narrow(candidate)};
      }
    }
  }
  return {ProgramLookup::Outcome::not_found, ""};
}

}  // namespace responder
