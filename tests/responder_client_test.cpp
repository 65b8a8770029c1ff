// The host library's promises, against the real responder and against programs that are not one.

#include "host/responder_client.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/responder_under_test.h"

namespace responder {
namespace {

using testing_support::required_environment;
using testing_support::responder_command;
using testing_support::responder_secret;

TEST(ResponderClient, VerifiesARealResponder) {
  auto client = ResponderClient::start(responder_command(), responder_secret());
  ASSERT_TRUE(client) << client.error();
  auto reply = client->send("7;Version");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->verdict, TagVerdict::verified);
  EXPECT_EQ(reply->result, "0;4.4");
  auto untagged = client->send("7");
  ASSERT_TRUE(untagged) << untagged.error();
  EXPECT_EQ(untagged->verdict, TagVerdict::untagged);
  EXPECT_TRUE(client->check_version());
  for (const std::string& bad : {std::string(), std::string(4097, 'x')}) {
    EXPECT_FALSE(client->send(bad)) << bad.size() << " bytes";
  }
  auto code = client->close();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 0);
}

TEST(ResponderClient, ReportsAWrongAnswer) {
  auto client =
      ResponderClient::start({required_environment("RESPONDER_ECHO")}, responder_secret());
  ASSERT_TRUE(client) << client.error();
  auto reply = client->send("7;Version");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->verdict, TagVerdict::not_verified);
  auto checked = client->check_version();
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("tag not verified: expected \"")) << checked.error();
  EXPECT_EQ(client->close().value(), 0);
}

TEST(ResponderClient, ReportsAResponderThatDied) {
  auto client = ResponderClient::start({required_environment("RESPONDER_ECHO"), "--exit"},
                                       responder_secret());
  ASSERT_TRUE(client) << client.error();
  EXPECT_FALSE(client->send("7;Version"));
  EXPECT_FALSE(client->check_version());
  auto code = client->close();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 3);
}

}  // namespace
}  // namespace responder
