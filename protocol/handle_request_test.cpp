/*
 * Runs whole requests through trimming, splitting, tagging and dispatch, and compares the complete
 * reply. One reply is pinned to a literal tag; the table builds its expected tags with
 * compute_tag, so it shows which bytes count as the identifier rather than that the hash is right.
 */
#include "protocol/handle_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/tag.h"

namespace responder {
namespace {

using namespace std::string_literals;

// value() throws if the parser refuses the text, which would happen before any test starts.
const TagSecret k_secret = parse_tag_secret("uvwxyz").value();

// Copies the bytes because the view points into a temporary Reply that is gone after this
// statement.
std::string reply_to(std::string_view request) {
  return std::string(handle_request(request, k_secret).view());
}

std::string tagged(std::string_view identifier, std::string_view result) {
  const Tag tag = compute_tag(identifier, k_secret);
  return std::string(tag.data(), tag.size()) + ";" + std::string(result);
}

TEST(HandleRequest, AnswersTheVersionQueryInFull) {
  // Computed outside this code: MD5("7uvwxyz").
  EXPECT_EQ(reply_to("7;Version"), "aaaaba97537086f866b31af57e41f311;0;4.4");
  // 32 tag digits, the semicolon and the 5 bytes of "0;4.4".
  EXPECT_EQ(reply_to("7;Version").size(), 38u);
}

TEST(HandleRequest, FollowsTheRequestRules) {
  // The long cases sit at the 4096-byte limit: 4088 bytes of identifier plus the 8 of ";Version"
  // fill it exactly.
  const struct {
    std::string request;
    std::optional<std::string> identifier;  // empty: an untagged "Bad_Message"
    std::string result;
  } cases[] = {
      {"7;Version\r\n", "7", "0;4.4"},
      {"7;Version\n\n", "7", "0;4.4"},
      {"7;Version;a;b", "7", "0;4.4"},
      {"7;Version;", "7", "0;4.4"},
      {"7;version", "7", "Bad_Message"},
      {"7;VERSION", "7", "Bad_Message"},
      {"7;Version ", "7", "Bad_Message"},
      {"7; Version", "7", "Bad_Message"},
      {"7;Versions", "7", "Bad_Message"},
      {"7;Version\0"s, "7", "Bad_Message"},
      {"Version", std::nullopt, ""},
      {"7", std::nullopt, ""},
      {"7;", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"\r\n", std::nullopt, ""},
      {";", std::nullopt, ""},
      {";Version", "", "0;4.4"},
      {";;", "", "Bad_Message"},
      {"7\r;Version", "7\r", "0;4.4"},
      {"7\r\n;Version\r\n", "7\r\n", "0;4.4"},
      {"1;Version2;Version", "1", "Bad_Message"},
      {"\0\xff;Version"s, "\0\xff"s, "0;4.4"},
      {"\x80\xfe\xff;Version\r\n", "\x80\xfe\xff", "0;4.4"},
      {"7;Version" + std::string(4087, ';'), "7", "0;4.4"},
      {std::string(4088, 'x') + ";Version", std::string(4088, 'x'), "0;4.4"},
      {std::string(4096, ';'), "", "Bad_Message"},
      {std::string(4096, '\n'), std::nullopt, ""},
      {std::string(4096, 'x'), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Tests whether an identifier is present, not whether it is empty: ";Version" has an empty one
    // and is still tagged.
    const std::string expected = c.identifier ? tagged(*c.identifier, c.result) : "Bad_Message";
    EXPECT_EQ(reply_to(c.request), expected) << "request of " << c.request.size() << " bytes";
  }
}

TEST(HandleRequest, NeverExceedsTheLongestReply) {
  std::string longest;
  for (const std::string& request : {"7;x"s, ";;"s, "7;Version"s, "x"s}) {
    const std::string reply = reply_to(request);
    EXPECT_LE(reply.size(), k_max_reply_size);
    if (reply.size() > longest.size()) {
      longest = reply;
    }
  }
  // Equality shows the bound is reached: "7;x" gives 32 + 1 + 11 = 44 bytes.
  EXPECT_EQ(longest.size(), k_max_reply_size);
}

}  // namespace
}  // namespace responder
