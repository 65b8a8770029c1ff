#include "host/reply_check.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/handle_request.h"

namespace responder {
namespace {

const TagSecret k_secret = parse_tag_secret("uvwxyz").value();
const TagSecret k_other_secret = parse_tag_secret("uvwxy0").value();

TEST(CheckReply, JudgesRepliesTheResponderWouldWrite) {
  const struct {
    std::string request;
    const TagSecret* responder_secret;
    TagVerdict verdict;
    std::string result;
  } cases[] = {
      {"7;Version", &k_secret, TagVerdict::verified, "0;4.4"},
      {"7;Version\r\n", &k_secret, TagVerdict::verified, "0;4.4"},
      {"7\r;nope", &k_secret, TagVerdict::verified, "Bad_Message"},
      {"7;Version", &k_other_secret, TagVerdict::not_verified, "0;4.4"},
      {"7", &k_secret, TagVerdict::untagged, "Bad_Message"},
  };
  for (const auto& c : cases) {
    const Reply reply = handle_request(c.request, *c.responder_secret);
    const ReplyCheck check = check_reply(c.request, reply.view(), k_secret);
    EXPECT_EQ(check.verdict, c.verdict) << c.request;
    EXPECT_EQ(check.result, c.result) << c.request;
  }
}

TEST(CheckReply, RejectsMalformedReplies) {
  const std::string tag_of_7 = "aaaaba97537086f866b31af57e41f311";
  for (const std::string& reply : {std::string(""), std::string("0;4.4"), tag_of_7,
                                   tag_of_7 + "0;4.4", tag_of_7.substr(1) + ";0;4.4"}) {
    EXPECT_EQ(check_reply("7;Version", reply, k_secret).verdict, TagVerdict::not_verified) << reply;
  }
  // A tag on a reply to a request that had no command cannot be right.
  EXPECT_EQ(check_reply("7", tag_of_7 + ";Bad_Message", k_secret).verdict,
            TagVerdict::not_verified);
}

}  // namespace
}  // namespace responder
