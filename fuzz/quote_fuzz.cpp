// libFuzzer target over how the kit quotes bytes that came from elsewhere: printable() (each
// reply and request responder-host shows), quoted_excerpt() (what an error quotes of a reply,
// and the captured standard error responder-host shows), the checker's quote_ends() and the C
// interface's valid_utf8() (every message a C host gets). For every input:
//   - printable() gives printable ASCII alone, and reading its escapes back gives the bytes;
//   - quoted_excerpt() quotes the printable form of the first `limit` bytes alone, and says how
//     many more there were;
//   - quote_ends() shows a text of up to 100 bytes whole, and else its first and last 48 bytes
//     and its size;
//   - valid_utf8() is well-formed UTF-8 that keeps every well-formed character in its place.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capi/utf8_text.h"
#include "fuzz/require.h"
#include "host/printable.h"
#include "tools/conformance/report.h"

using namespace responder;
using responder::fuzzing::require;

namespace {

bool all_printable(const std::string& text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e) {
      return false;
    }
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// printable()'s escapes read back; "?" for an escape it does not write.
std::string unescaped(const std::string& text) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\') {
      bytes += text[at];
      continue;
    }
    require(at + 1 < text.size(), "an escape cut short");
    const char kind = text[++at];
    if (kind == 'x') {
      require(at + 2 < text.size() && hex_value(text[at + 1]) >= 0 && hex_value(text[at + 2]) >= 0,
              "a \\x escape without two lowercase hex digits");
      bytes += static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]));
      at += 2;
    } else {
      require(kind == '\\' || kind == 'r' || kind == 'n' || kind == 't', "an unknown escape");
      bytes += kind == '\\' ? '\\' : kind == 'r' ? '\r' : kind == 'n' ? '\n' : '\t';
    }
  }
  return bytes;
}

// The length of the well-formed UTF-8 character at `at`, or 0.
std::size_t character_at(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                       : lead >= 0xe0 && lead <= 0xef ? 3
                       : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                      : 0;
  if (length == 0 || at + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) {
      return 0;
    }
  }
  const unsigned char second = byte(at + 1);
  if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
      (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f)) {
    return 0;  // overlong, a surrogate, or past U+10FFFF
  }
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(0, 200);
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  const std::string shown = printable(bytes);
  require(all_printable(shown), "printable() let a byte through that is not printable");
  require(unescaped(shown) == bytes, "printable()'s escapes do not read back as the bytes");

  const std::string excerpt = quoted_excerpt(bytes, limit);
  const std::string first = "\"" + printable(bytes.substr(0, limit)) + "\"";
  require(excerpt.compare(0, first.size(), first) == 0, "quoted_excerpt() quotes other bytes");
  const std::string rest = excerpt.substr(first.size());
  require(bytes.size() > limit
              ? rest == " and " + std::to_string(bytes.size() - limit) + " more bytes"
              : rest.empty(),
          "quoted_excerpt() miscounts what it left out");

  const std::string ends = conformance::quote_ends(bytes);
  require(all_printable(ends), "quote_ends() let a byte through that is not printable");
  if (bytes.size() <= 100) {
    require(ends == "\"" + shown + "\"", "quote_ends() does not show a short text whole");
  } else {
    require(ends == "\"" + printable(bytes.substr(0, 48)) + "\"...\"" +
                        printable(bytes.substr(bytes.size() - 48)) + "\" (" +
                        std::to_string(bytes.size()) + " bytes)",
            "quote_ends() does not show a long text's ends and size");
  }

  const std::string text = c_api::valid_utf8(bytes);
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = character_at(text, at);
    require(length > 0, "valid_utf8() left a byte that is not well-formed UTF-8");
    at += length;
  }
  // Every well-formed character of the input is in the output, in its order.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = character_at(bytes, at);
    if (length == 0) {
      ++at;
      continue;
    }
    const std::size_t found = text.find(bytes.substr(at, length), from);
    require(found != std::string::npos, "valid_utf8() lost a well-formed character");
    from = found + length;
    at += length;
  }
  return 0;
}
