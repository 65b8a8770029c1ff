#include "host_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace responder {
namespace {

// Lets a test pass a braced list. The vector of views is gone on return, but HostOptions keeps its
// requests and paths as std::string, so the result can still be examined.
Result<HostOptions> parse(std::vector<std::string_view> arguments) {
  return parse_host_options(arguments);
}

TEST(HostOptions, ReadsEachMode) {
  auto check = parse({"--check", "--responder", "/r", "--secret-file=/s"});
  ASSERT_TRUE(check) << check.error();
  EXPECT_TRUE(check->check);
  EXPECT_EQ(check->responder, "/r");
  EXPECT_EQ(check->secret_file, "/s");

  // After "--" nothing is an option any more: "--check" and "-" become request text, so check
  // stays false.
  auto requests = parse({"7;Version", "--", "--check", "-"});
  ASSERT_TRUE(requests) << requests.error();
  EXPECT_FALSE(requests->check);
  EXPECT_EQ(requests->requests, (std::vector<std::string>{"7;Version", "--check", "-"}));

  auto from_input = parse({"-", "--responder=/r"});
  ASSERT_TRUE(from_input) << from_input.error();
  EXPECT_TRUE(from_input->requests_from_input);
  EXPECT_EQ(from_input->responder, "/r");

  EXPECT_TRUE(parse({"--help"})->help);
  EXPECT_TRUE(parse({"-h"})->help);
  EXPECT_TRUE(parse({"--version"})->version);
  EXPECT_TRUE(parse({"--conformance", "--tap"})->tap);
  EXPECT_FALSE(parse({"--conformance"})->tap);
}

TEST(HostOptions, ReadsTheTimeoutInSeconds) {
  const struct {
    std::string_view text;
    long long ms;
  } cases[] = {{"10", 10'000}, {"0.5", 500}, {"0.001", 1}, {"2.25", 2'250}, {"1.0009", 1'000}};
  for (const auto& c : cases) {
    auto parsed = parse({"--timeout", c.text, "--check"});
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->timeout.count(), c.ms) << c.text;
  }
  EXPECT_EQ(parse({"--check"})->timeout, k_default_timeout);
  EXPECT_EQ(parse({"--timeout=3", "--check"})->timeout.count(), 3'000);
  EXPECT_EQ(parse({"--timeout", "none", "--check"})->timeout, std::chrono::milliseconds::max());
  EXPECT_TRUE(parse({"--pass-stderr", "--check"})->pass_stderr);
  EXPECT_FALSE(parse({"--check"})->pass_stderr);
}

TEST(HostOptions, RejectsBadArgumentsWithOneLine) {
  const struct {
    std::vector<std::string_view> arguments;
    std::string message_part;
  } cases[] = {
      {{}, "nothing to do"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--secret", "abc123"}, "unknown option '--secret'"},
      {{"--bo\ngus\x1b[2J"}, "unknown option '--bo\\ngus\\x1b[2J'"},
      {{"--x\r=\xff"}, "unknown option '--x\\r=\\xff'"},
      {{"--responder"}, "'--responder' needs a value"},
      {{"--secret-file="}, "'--secret-file' needs a value"},
      {{"--check", "7;Version"}, "cannot be combined"},
      {{"--check", "-"}, "cannot be combined"},
      {{"--timeout"}, "'--timeout' needs a value"},
      {{"--timeout", "0", "--check"}, "--timeout takes a number of seconds"},
      {{"--timeout", "0.0001", "--check"}, "--timeout takes a number of seconds"},
      {{"--timeout", "-1", "--check"}, "--timeout takes a number of seconds"},
      {{"--timeout", "1e3", "--check"}, "--timeout takes a number of seconds"},
      {{"--timeout", "1.", "--check"}, "--timeout takes a number of seconds"},
      {{"--timeout", ".5", "--check"}, "--timeout takes a number of seconds"},
      {{"--timeout", "99999999999", "--check"}, "--timeout takes a number of seconds"},
      {{"--tap", "--check"}, "--tap goes with --conformance"},
      {{"--seed", "7", "--check"}, "--seed goes with --conformance"},
      {{""}, "empty request"},
      {{"--", std::string_view("x;Version").substr(0, 0)}, "empty request"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.arguments);
    ASSERT_FALSE(parsed) << c.message_part;
    EXPECT_NE(parsed.error().find(c.message_part), std::string::npos) << parsed.error();
    for (const char byte : parsed.error()) {
      EXPECT_TRUE(byte >= 0x20 && byte < 0x7f)
          << "a byte of " << static_cast<int>(byte) << " in: " << parsed.error();
    }
  }
  const std::string too_long(4097, 'x');
  auto parsed = parse({too_long});
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("longer than 4096"), std::string::npos);
  EXPECT_TRUE(parse({std::string_view(too_long).substr(1)}));
}

}  // namespace
}  // namespace responder
