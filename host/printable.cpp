/*
 * Escapes bytes one at a time into printable text and builds quoted excerpts on top of that,
 * cutting the input before it is escaped, so that a limit counts input bytes and no escape is
 * split.
 */
#include "host/printable.h"

namespace responder {

std::string printable(std::string_view bytes) {
  static constexpr char k_hex_digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    // char may be signed: 0xff would then be -1, and the shift below would give a negative index.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        text += "\\\\";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        if (byte >= 0x20 && byte < 0x7f) {
          text += c;
        } else {
          text += "\\x";
          text += k_hex_digits[byte >> 4];
          text += k_hex_digits[byte & 0x0f];
        }
    }
  }
  return text;
}

}  // namespace responder

namespace responder {

std::string quoted_excerpt(std::string_view bytes, std::size_t limit) {
  return quoted_excerpt(bytes, limit, bytes.size());
}

std::string quoted_excerpt(std::string_view bytes, std::size_t limit, std::size_t total) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about "\"" + std::string.
  std::string text(1, '"');
  const std::string_view shown = bytes.substr(0, limit);
  text.append(printable(shown));
  text.push_back('"');
  // For 250 bytes and a limit of 4 this says 246. The comparison also keeps the unsigned
  // subtraction from wrapping when `total` is smaller.
  if (total > shown.size()) {
    text += " and " + std::to_string(total - shown.size()) + " more bytes";
  }
  return text;
}

}  // namespace responder
