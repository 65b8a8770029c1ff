#include "responder/protocol/tag_secret.h"

namespace responder {
namespace {

// Locale-free on purpose: isalnum would accept other letters in some locales.
bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::optional<TagSecret> parse_tag_secret(std::string_view text) {
  // One line ending, as an editor saves a line: LF, or CRLF on Windows.
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  if (text.size() != k_tag_secret_size) {
    return std::nullopt;
  }
  TagSecret secret{};
  for (std::size_t i = 0; i < k_tag_secret_size; ++i) {
    if (!is_ascii_alnum(text[i])) {
      return std::nullopt;
    }
    secret.bytes[i] = text[i];
  }
  return secret;
}

}  // namespace responder
