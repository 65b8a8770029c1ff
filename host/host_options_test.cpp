/*
 * Checks the option parser from outside, through parsed results and error texts. One test covers
 * the three modes, both ways to give an option its value, and help. The other runs a table of bad
 * command lines, matching a part of each message so that the rest of the wording can change, and
 * then tries the request length limit from both sides.
 */
#include "host/host_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace responder {
namespace {

Result<HostOptions> parse(std::vector<std::string_view> arguments) {
  return parse_host_options(arguments);
}

TEST(HostOptions, ReadsEachMode) {
  auto check = parse({"--check", "--responder", "/r", "--secret-file=/s"});
  ASSERT_TRUE(check) << check.error();
  EXPECT_TRUE(check->check);
  EXPECT_EQ(check->responder, "/r");
  EXPECT_EQ(check->secret_file, "/s");

  // Only the first "--" is special: what follows becomes requests in the given order, and the
  // check flag stays off.
  auto requests = parse({"7;Version", "--", "--check", "-"});
  ASSERT_TRUE(requests) << requests.error();
  EXPECT_FALSE(requests->check);
  EXPECT_EQ(requests->requests, (std::vector<std::string>{"7;Version", "--check", "-"}));

  auto from_input = parse({"-", "--responder=/r"});
  ASSERT_TRUE(from_input) << from_input.error();
  EXPECT_TRUE(from_input->requests_from_input);
  EXPECT_EQ(from_input->responder, "/r");

  EXPECT_TRUE(parse({"--help"})->help);
}

TEST(HostOptions, RejectsBadArgumentsWithOneLine) {
  // "--secret" is here because an option's name must match in full, with no abbreviations. The
  // last row shows that "--" does not let an empty request through.
  const struct {
    std::vector<std::string_view> arguments;
    std::string message_part;
  } cases[] = {
      {{}, "nothing to do"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--secret", "abc123"}, "unknown option '--secret'"},
      {{"--responder"}, "'--responder' needs a value"},
      {{"--secret-file="}, "'--secret-file' needs a value"},
      {{"--check", "7;Version"}, "cannot be combined"},
      {{"--check", "-"}, "cannot be combined"},
      {{""}, "empty request"},
      {{"--", std::string_view("x;Version").substr(0, 0)}, "empty request"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.arguments);
    ASSERT_FALSE(parsed) << c.message_part;
    EXPECT_NE(parsed.error().find(c.message_part), std::string::npos) << parsed.error();
    EXPECT_EQ(parsed.error().find('\n'), std::string::npos);
  }
  // One byte over the limit; dropping the first byte below leaves exactly 4096, which must still
  // be accepted.
  const std::string too_long(4097, 'x');
  auto parsed = parse({too_long});
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("longer than 4096"), std::string::npos);
  EXPECT_TRUE(parse({std::string_view(too_long).substr(1)}));
}

}  // namespace
}  // namespace responder
