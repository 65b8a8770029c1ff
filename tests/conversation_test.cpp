// The built responder, driven through real pipes by the host library.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/responder_fixture.h"

namespace responder {
namespace {

using namespace std::chrono_literals;
using testing_support::scaled;
using namespace std::string_literals;

class Conversation : public testing_support::ResponderTest {};

TEST_F(Conversation, AnswersEachRequestAndWaitsForTheNext) {
  ChildProcess child = start();
  const std::string reply = exchange(child, "7;Version");
  EXPECT_EQ(reply, tagged("7", "0;4.4"));
  EXPECT_EQ(reply.size(), 38u);
  // Blocked in its next read: nothing more comes until the host speaks.
  EXPECT_FALSE(child.read_some(200ms));
  EXPECT_EQ(exchange(child, "7;Version"), reply);
  EXPECT_EQ(finish(child), 0);
}

TEST_F(Conversation, CarriesEveryByteThroughThePipes) {
  // The last two requests are exactly 4096 bytes long: 4088 + 8 and 9 + 4087. A line ending is
  // dropped at the end of a request but kept inside the identifier. Without a semicolon the
  // refusal carries no tag, while an empty identifier before one still gets its tag.
  const struct {
    std::string request;
    std::string reply;
  } turns[] = {
      {"7;Version\r\n", tagged("7", "0;4.4")},
      {"\0\x80\xff;Version"s, tagged("\0\x80\xff"s, "0;4.4")},
      {"7\r\n;Version\n", tagged("7\r\n", "0;4.4")},
      {"7;version", tagged("7", "Bad_Message")},
      {"\r\n", "Bad_Message"},
      {";;", tagged("", "Bad_Message")},
      {"7", "Bad_Message"},
      {std::string(4088, '\xfe') + ";Version", tagged(std::string(4088, '\xfe'), "0;4.4")},
      {"7;Version" + std::string(4087, ';'), tagged("7", "0;4.4")},
  };
  ChildProcess child = start();
  // One child takes every turn, so a refused request must leave it ready for the next.
  for (const auto& turn : turns) {
    EXPECT_EQ(exchange(child, turn.request), turn.reply) << turn.request.size() << " bytes";
  }
  EXPECT_EQ(finish(child), 0);
}

TEST_F(Conversation, EndsWithZeroWhenTheInputCloses) {
  ChildProcess child = start();
  EXPECT_EQ(exchange(child, "1;Version"), tagged("1", "0;4.4"));
  child.close_input();
  auto rest = child.read_to_end(scaled(5s));
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(rest.value(), "");
  EXPECT_EQ(finish(child), 0);
}

TEST_F(Conversation, AnswersAnOverlongWriteInPiecesOfAtMost4096Bytes) {
  const std::string first = "7;Version;" + std::string(4086, 'a');
  const std::string second = "8;Version" + std::string(895, 'b');
  ChildProcess child = start();
  ASSERT_TRUE(child.write(first + second));
  child.close_input();
  auto replies = child.read_to_end(scaled(5s));
  ASSERT_TRUE(replies) << replies.error();
  EXPECT_EQ(replies.value(), tagged("7", "0;4.4") + tagged("8", "Bad_Message"));
  EXPECT_EQ(finish(child), 0);
}

TEST_F(Conversation, TakesWhatOneReadReturnsAsOneRequest) {
  ChildProcess child = start();
  // No separator divides the two requests, so the command reads Version2, and the whole write
  // earns a single refusal.
  EXPECT_EQ(exchange(child, "1;Version2;Version"), tagged("1", "Bad_Message"));
  EXPECT_FALSE(child.read_some(200ms)) << "a second reply was written";
  EXPECT_EQ(finish(child), 0);
}

TEST_F(Conversation, EndsWithZeroWhenTheHostStopsReading) {
  ChildProcess child = start();
  // With no reader left the reply cannot be delivered, which must count as a normal end with code
  // 0.
  child.close_output();
  ASSERT_TRUE(child.write("7;Version"));
  EXPECT_EQ(finish(child), 0);
}

TEST_F(Conversation, EndsWithOneWhenAStreamIsMissingAtStart) {
  if (testing_support::under_launcher("wine")) {
    // Wine, started from Linux without a descriptor, hands the program a stand-in handle, so the
    // program cannot tell. The Windows-hosted suite starts it without the handle itself.
    GTEST_SKIP() << "the launcher replaces a missing stream";
  }
  for (const bool input_missing : {true, false}) {
    SpawnOptions options;
    (input_missing ? options.input : options.output) = StreamSetup::closed;
    ChildProcess child = start(options);
    if (input_missing) {
      auto output = child.read_to_end(scaled(5s));
      ASSERT_TRUE(output) << output.error();
      EXPECT_EQ(output.value(), "");
    }
    EXPECT_EQ(finish(child), 1) << (input_missing ? "no input" : "no output");
  }
}

TEST_F(Conversation, ReadsItsInputFromAFile) {
  const struct {
    std::string content;
    std::string replies;
  } cases[] = {
      {"7;Version\r\n", tagged("7", "0;4.4")},
      // A file yields 4096 bytes to a read, then the rest.
      {"5;Version;" + std::string(4086, 'a') + "6;Version",
       tagged("5", "0;4.4") + tagged("6", "0;4.4")},
      {"", ""},
  };
  for (const auto& c : cases) {
    SpawnOptions options;
    options.input = StreamSetup::file;
    options.tests.input_file = write_file("input", c.content);
    ChildProcess child = start(options);
    auto replies = child.read_to_end(scaled(5s));
    ASSERT_TRUE(replies) << replies.error();
    EXPECT_EQ(replies.value(), c.replies);
    EXPECT_EQ(finish(child), 0);
  }
}

TEST_F(Conversation, IgnoresItsArguments) {
  // The argument x;y has the shape of a request, yet only the input stream may be answered.
  ChildProcess child = start({}, {"--help", "-v", "x;y"});
  EXPECT_EQ(exchange(child, "7;Version"), tagged("7", "0;4.4"));
  EXPECT_EQ(finish(child), 0);
}

}  // namespace
}  // namespace responder
