#pragma once

// The library's paths are UTF-8 std::strings on every platform. A host that holds a
// std::filesystem::path (built from a wide string on Windows, say) passes that instead, and
// this is how it becomes one of ours.

#include <filesystem>
#include <string>
#include <type_traits>

namespace responder {

// The path's UTF-8 bytes: on Windows converted from its UTF-16, elsewhere its bytes as they are.
inline std::string utf8_path(const std::filesystem::path& path) {
#ifdef _WIN32
  const auto text = path.u8string();  // std::u8string from C++20 on, std::string before
  return std::string(text.begin(), text.end());
#else
  return path.native();
#endif
}

// Enables an overload for std::filesystem::path alone, so that a string literal, a char*, a
// std::string or a braced list still picks the overload for UTF-8 strings as it always did.
template <class Path>
using if_filesystem_path = std::enable_if_t<std::is_same_v<Path, std::filesystem::path>, int>;

}  // namespace responder
