#include "responder/host/reply_check.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/handle_request.h"

namespace responder {
namespace {

const TagSecret k_secret = parse_tag_secret("uvwxyz").value();
// Differs from k_secret in its last character only.
const TagSecret k_other_secret = parse_tag_secret("uvwxy0").value();

TEST(CheckReply, JudgesRepliesTheResponderWouldWrite) {
  const struct {
    std::string request;
    const TagSecret* responder_secret;
    TagVerdict verdict;
    std::string result;  // empty unless verified or untagged
    std::string problem;
  } cases[] = {
      {"7;Version", &k_secret, TagVerdict::verified, "0;4.4", ""},
      {"7;Version\r\n", &k_secret, TagVerdict::verified, "0;4.4", ""},
      {"7\r;nope", &k_secret, TagVerdict::verified, "Bad_Message", ""},
      {";Version", &k_secret, TagVerdict::verified, "0;4.4", ""},  // the empty identifier
      {"7;Version", &k_other_secret, TagVerdict::not_verified, "",
       "the tag is not the identifier's: the responder may hold another secret, or the reply may "
       "be a stale one"},
      {"7", &k_secret, TagVerdict::untagged, "Bad_Message", ""},
  };
  for (const auto& c : cases) {
    const Reply reply = handle_request(c.request, *c.responder_secret);
    const VerifiedReply check = check_reply(c.request, reply.view(), k_secret);
    EXPECT_EQ(check.verdict, c.verdict) << c.request;
    EXPECT_EQ(check.result, c.result) << c.request;
    EXPECT_EQ(check.problem, c.problem) << c.request;
    EXPECT_EQ(check.reply, reply.view()) << c.request;
  }
}

// Dropping the tag's first digit puts the ";" at index 31 instead of 32, so no tag is found. After
// a whole "TAG;0;4.4", a Bad_Message counts as a second reply, while a lone line feed is only
// "bytes after the reply".
TEST(CheckReply, RejectsMalformedRepliesAndKeepsNoResultOfThem) {
  const std::string tag_of_7 = reply_tag("7", k_secret);
  const struct {
    std::string request;
    std::string reply;
    std::string problem;
  } cases[] = {
      {"7;Version", "", "not a reply"},
      {"7;Version", "0;4.4", "not a reply"},
      {"7;Version", tag_of_7, "not a reply"},
      {"7;Version", tag_of_7 + "0;4.4", "not a reply"},
      {"7;Version", tag_of_7.substr(1) + ";0;4.4", "not a reply"},
      {"7;Version", tag_of_7 + ";0;4.4" + tag_of_7 + ";0;4.4", "two replies in one read"},
      {"7;Version", tag_of_7 + ";0;4.4Bad_Message", "two replies in one read"},
      {"7;Version", tag_of_7 + ";0;4.4\n", "bytes after the reply"},
      {"7;Version", "Bad_Message", "an untagged Bad_Message for a request with a command"},
      {"7", tag_of_7 + ";Bad_Message", "a tag on the reply to a request without a command"},
  };
  for (const auto& c : cases) {
    const VerifiedReply check = check_reply(c.request, c.reply, k_secret);
    EXPECT_EQ(check.verdict, TagVerdict::not_verified) << c.reply;
    EXPECT_EQ(check.problem, c.problem) << c.reply;
    EXPECT_EQ(check.result, "") << c.reply;
  }
}

TEST(CheckReply, TagsAreTheDigestsHexDigits) {
  // MD5("7uvwxyz"), as any MD5 implementation gives it.
  EXPECT_EQ(reply_tag("7", k_secret), "aaaaba97537086f866b31af57e41f311");
}

}  // namespace
}  // namespace responder
