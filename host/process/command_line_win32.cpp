#include "host/process/command_line_win32.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "host/system/wide_text.h"

namespace responder {
namespace {

std::wstring_view entry_name(std::wstring_view entry) {
  // "=C:=C:\\dir" entries start with '='; their name runs to the second one.
  return entry.substr(0, entry.find(L'=', 1));
}

}  // namespace

// Quotes one argument so that CommandLineToArgvW, and the C runtime's own parsing, give it
// back exactly: backslashes are literal unless they come before a quote.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) {
    line += L' ';
  }
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The program's name comes first and is parsed by other rules: no escapes, a quote only
// toggles. A path cannot hold a quote, so quoting it whole is exact.
void append_program(std::wstring& line, const std::wstring& program) {
  line += L'"';
  line += program;
  line += L'"';
}

// The parent's environment with the extra entries in place, sorted by name without regard to
// case as CreateProcessW expects a Unicode block to be.
std::optional<std::wstring> environment_block(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const std::string& entry : extra) {
    const auto wide = widen(entry);
    if (!wide) {
      return std::nullopt;
    }
    const std::wstring_view name = entry_name(*wide);
    std::erase_if(entries, [&](const std::wstring& existing) {
      const std::wstring_view other = entry_name(existing);
      return CompareStringOrdinal(other.data(), static_cast<int>(other.size()), name.data(),
                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
    });
    entries.push_back(*wide);
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view x = entry_name(a);
    const std::wstring_view y = entry_name(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace responder
