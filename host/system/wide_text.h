#pragma once

// Windows only: the W functions take UTF-16, our strings are UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace responder {

// Empty when the bytes are not UTF-8: a path or argument is never guessed at.
std::optional<std::wstring> widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace responder
