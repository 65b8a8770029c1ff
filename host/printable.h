#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace responder {

// Bytes as one line of text: printable ASCII stays, backslash, CR, LF and tab get C escapes, all
// else becomes \xNN. A reply can hold any byte and must not break the terminal or the line.
std::string printable(std::string_view bytes);

// How many bytes a message quotes of what came from elsewhere, which may be of any length.
inline constexpr std::size_t k_quote_limit = 100;

// The first `limit` bytes, printable and in double quotes, then how many were left out: what a
// message quotes of bytes that came from elsewhere and may be of any length. `total` is how
// many there were, when `bytes` is already only the first of them.
std::string quoted_excerpt(std::string_view bytes, std::size_t limit = k_quote_limit);
std::string quoted_excerpt(std::string_view bytes, std::size_t limit, std::size_t total);

}  // namespace responder
