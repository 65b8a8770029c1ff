#include "known_answers.h"

#include <string_view>

#include "every_byte_tags.h"
#include "host/printable.h"
#include "responder/host/reply_check.h"

namespace responder {
namespace {

// The identifier owns its bytes because some are built at run time; the views point at string
// literals.
struct KnownAnswer {
  const char* what;
  std::string identifier;
  std::string_view secret;  // six bytes
  std::string_view tag;
};

// pattern(65, 37, 11) starts 11, 48, 85 and wraps at the eighth byte, where 270 becomes 14.
std::string pattern(std::size_t size, unsigned step, unsigned start) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * step + start) % 256);
  }
  return bytes;
}

// The s suffix keeps the leading NUL; a plain literal would end there and give an empty string.
// The result has 8 + 128 = 136 bytes.
std::string high_bytes() {
  using namespace std::string_literals;
  std::string bytes = "\0\x01\x80\xfe\xff;\r\n"s;
  for (int value = 128; value < 256; ++value) {
    bytes += static_cast<char>(value);
  }
  return bytes;
}

}  // namespace

std::string tag_function_problem() {
  // RFC 1321's vectors of six bytes or more, the last six taken as the secret: the tag is MD5
  // of the identifier followed by the secret, so these are MD5's own answers.
  const KnownAnswer answers[] = {
      {"RFC 1321: \"message digest\"", "message ", "digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"RFC 1321: the alphabet", "abcdefghijklmnopqrst", "uvwxyz",
       "c3fcd3d76192e4007dfb496cca67e13b"},
      {"RFC 1321: letters and digits", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123",
       "456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"RFC 1321: eight times 1234567890",
       "12345678901234567890123456789012345678901234567890123456789012345678901234", "567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {"the empty identifier", "", "Abc123", "61bd60c60d9fb60cc8fc7767669d40a1"},
      {"an identifier with NUL, ';', CR, LF and 128-255", high_bytes(), "Q7w2Z9",
       "cec2d68fa102f82bcbc94b55de6e4132"},
      {"an identifier of 65 bytes", pattern(65, 37, 11), "k3Y8pM",
       "11c3c3d3a8e7172eb32d710545877226"},
      {"an identifier of 4088 bytes", pattern(4088, 131, 7), "Zx4Rt1",
       "5806e3d8d0470167d46ca2d59d5ee186"},
  };
  for (const EveryByteTag& known : k_every_byte_tags) {
    TagSecret secret{};
    for (std::size_t i = 0; i < secret.bytes.size(); ++i) {
      secret.bytes[i] = known.secret[i];
    }
    if (const std::string tag = reply_tag(known.identifier, secret); tag != known.tag) {
      std::string problem = "a tag that holds every byte value, of ";
      problem += quoted_excerpt(known.identifier);
      problem += ": the tag function gives ";
      problem += quoted_excerpt(tag);
      problem += ", not ";
      problem += quoted_excerpt(known.tag);
      return problem;
    }
  }
  for (const KnownAnswer& answer : answers) {
    TagSecret secret{};
    for (std::size_t i = 0; i < secret.bytes.size(); ++i) {
      secret.bytes[i] = answer.secret[i];
    }
    const std::string tag = reply_tag(answer.identifier, secret);
    if (tag != answer.tag) {
      return std::string(answer.what) + ": the tag function gives " + quoted_excerpt(tag) +
             ", not \"" + std::string(answer.tag) + "\"";
    }
  }
  return "";
}

}  // namespace responder
