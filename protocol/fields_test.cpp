/*
 * Checks trimming and splitting against tables of literal requests, printing the request when a
 * case fails. The two steps are tested apart, so the splitting cases reach split_fields untrimmed.
 */
#include "protocol/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace responder {
namespace {

using namespace std::string_literals;

TEST(TrimRequest, DropsOnlyTrailingCarriageReturnsAndLineFeeds) {
  // The s suffix keeps what follows an embedded NUL: x, NUL, LF is three bytes, where a plain
  // literal would end at x.
  const struct {
    std::string request;
    std::string trimmed;
  } cases[] = {
      {"7;Version", "7;Version"},
      {"7;Version\r\n", "7;Version"},
      {"7;Version\n\n", "7;Version"},
      {"7;Version\r\r\n\r", "7;Version"},
      {"7;Version ", "7;Version "},
      {"7\r\n;Version\r\n", "7\r\n;Version"},
      {"7;Version\t", "7;Version\t"},
      {"", ""},
      // Nothing but line ends: left as it is, so it still forms a field.
      {"\r\n", "\r\n"},
      {"\n", "\n"},
      {"x\0\n"s, "x\0"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_request(c.request), c.trimmed) << c.request;
  }
}

// Copies only the first `count` views; the unused slots would otherwise compare as extra empty
// fields. For "a;" the count is 1, giving {"a"}.
std::vector<std::string> split(std::string_view request) {
  const FieldList list = split_fields(request);
  return {list.fields.begin(), list.fields.begin() + static_cast<std::ptrdiff_t>(list.count)};
}

TEST(SplitFields, FollowsTheSemicolons) {
  const struct {
    std::string request;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a;", {"a"}},
      {";a", {"", "a"}},
      {"a;;b", {"a", "", "b"}},
      {";", {""}},
      {";;", {"", ""}},
      {"7;Version", {"7", "Version"}},
      {"7;Version;", {"7", "Version"}},
      {"1;Version2;Version", {"1", "Version2", "Version"}},
      {"\0;\xff\x80;\0"s, {"\0"s, "\xff\x80", "\0"s}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.request), c.fields) << c.request;
  }
}

TEST(SplitFields, StopsAtTheFieldsItKeeps) {
  // 9 bytes and 4087 semicolons make 4096, the largest request. Fields 2 and 3 come out empty, and
  // the loop ends there with the remaining semicolons unread.
  const std::string request = "7;Version" + std::string(4087, ';');
  const FieldList list = split_fields(request);
  EXPECT_EQ(list.count, k_max_fields_kept);
  EXPECT_EQ(list.fields[0], "7");
  EXPECT_EQ(list.fields[1], "Version");
  EXPECT_EQ(list.fields[2], "");
}

}  // namespace
}  // namespace responder
