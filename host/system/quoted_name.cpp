#include "host/system/quoted_name.h"

namespace responder {

std::string quoted_name(std::string_view name) {
  static constexpr char k_hex_digits[] = "0123456789abcdef";
  std::string text(1, '\'');
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      text += "\\x";
      text += k_hex_digits[byte >> 4];
      text += k_hex_digits[byte & 0x0f];
    } else {
      text += c;
    }
  }
  text += '\'';
  return text;
}

}  // namespace responder
