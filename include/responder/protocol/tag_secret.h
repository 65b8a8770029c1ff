#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace responder {

inline constexpr std::size_t k_tag_secret_size = 6;

// The six ASCII letters or digits that the responder and its host share.
struct TagSecret {
  std::array<char, k_tag_secret_size> bytes;

  std::string_view view() const { return {bytes.data(), bytes.size()}; }
};

// Accepts exactly six ASCII letters or digits, optionally followed by one LF or CRLF: the form a
// secret file has. Anything else is empty, so a caller can never build a responder or a host
// around a secret the other side would reject.
std::optional<TagSecret> parse_tag_secret(std::string_view text);

}  // namespace responder
