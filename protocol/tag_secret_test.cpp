/*
 * Checks which texts parse as a secret, with the line ending dropped from the stored bytes.
 */
#include "responder/protocol/tag_secret.h"

#include <gtest/gtest.h>

#include <string>

namespace responder {
namespace {

TEST(TagSecret, AcceptsSixLettersOrDigitsAndOneLineEnding) {
  for (const std::string_view text : {"uvwxyz", "AZaz09", "abc123\n", "abc123\r\n"}) {
    const auto secret = parse_tag_secret(text);
    ASSERT_TRUE(secret.has_value()) << text;
    EXPECT_EQ(secret->view(), text.substr(0, 6));
  }
}

TEST(TagSecret, RejectsEverythingElse) {
  // "abc123\r\r\n" loses only its CRLF and fails at 7 bytes. The NUL case is split in two literals
  // so that \0 does not absorb the digits after it as an octal escape.
  const std::string rejected[] = {
      "",
      "abcde",
      "abcdefg",
      "abc12\n",
      "abc123\n\n",
      "abc123\r",
      "abc123\r\r\n",
      "abc123\n\r\n",
      "abc 12",
      "abc;12",
      "abc-12",
      "\nabc123",
      " abc123",
      "abc123 ",
      "abcd\xc3\xa9",
      std::string("abc\0"
                  "12",
                  6),
      "ABC12\xff",
  };
  for (const std::string& text : rejected) {
    EXPECT_FALSE(parse_tag_secret(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace responder
