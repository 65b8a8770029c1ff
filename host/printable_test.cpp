/*
 * Compares the escapes and the excerpts, whole and cut short, with exact strings.
 */
#include "host/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace responder {
namespace {

TEST(Printable, KeepsEveryByteVisibleOnOneLine) {
  using namespace std::string_literals;
  EXPECT_EQ(printable("7;Version"), "7;Version");
  EXPECT_EQ(printable("a\r\n\t\\b"), "a\\r\\n\\t\\\\b");
  // The s suffix keeps the whole literal; read as a C string it would end at its leading NUL.
  EXPECT_EQ(printable("\0\x1f\x7f\x80\xff"s), "\\x00\\x1f\\x7f\\x80\\xff");
}

TEST(Printable, QuotesAnExcerptAndCountsTheRest) {
  EXPECT_EQ(quoted_excerpt("7;Version"), "\"7;Version\"");
  EXPECT_EQ(quoted_excerpt(std::string(250, '\n'), 4), "\"\\n\\n\\n\\n\" and 246 more bytes");
}

}  // namespace
}  // namespace responder
