// The README against the code, as git's t0450 holds its documentation to --help: every number
// the README states about the protocol and the kit is the constant's, and every option that
// --help lists is documented, none that it does not.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "host_options.h"
#include "responder/host/child_io.h"
#include "responder/host/responder_client.h"
#include "responder/protocol/wire.h"

namespace responder {
namespace {

std::string readme() {
  std::ifstream file(RESPONDER_SOURCE_DIR "/README.md", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The README's prose wraps, so a phrase is matched across any run of spaces and line breaks.
std::string flattened(const std::string& text) {
  return std::regex_replace(text, std::regex("[ \n]+"), " ");
}

TEST(Docs, StateTheNumbersTheCodeHas) {
  const std::string text = flattened(readme());
  const long long default_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(k_default_timeout).count();
  const struct {
    const char* phrase;  // with (\d+) where the number stands
    long long value;
  } numbers[] = {
      {"at most (\\d+) bytes, any byte values", static_cast<long long>(k_max_request_size)},
      {"one read of at most (\\d+) bytes returns", static_cast<long long>(k_max_request_size)},
      {"request of more than (\\d+) bytes is answered in pieces",
       static_cast<long long>(k_max_request_size)},
      {"A request is 1 to (\\d+) bytes", static_cast<long long>(k_max_request_size)},
      {"a line of input longer than (\\d+) bytes", static_cast<long long>(k_max_request_size)},
      {"\\*\\*Reply\\.\\*\\* At most (\\d+) bytes", static_cast<long long>(k_max_reply_size)},
      {"in at most (\\d+) bytes; anything else", static_cast<long long>(k_max_reply_size)},
      {"`set_timeout`, (\\d+) s by default", default_seconds},
      {"how long to wait for each reply \\(default (\\d+),", default_seconds},
      {"ended with exit code (\\d+)\\.", static_cast<long long>(k_killed_exit_code)},
      {"cut to its first (\\d+) bytes", static_cast<long long>(ResponderOptions{}.error_limit)},
  };
  for (const auto& n : numbers) {
    const std::regex pattern(n.phrase);
    std::size_t found = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it, ++found) {
      EXPECT_EQ(std::stoll((*it)[1].str()), n.value) << "README: " << (*it)[0].str();
    }
    EXPECT_GT(found, 0u) << "the README no longer says: " << n.phrase;
  }
}

std::set<std::string> options_in(const std::string& text) {
  std::set<std::string> options;
  const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert((*it)[0].str());
  }
  return options;
}

TEST(Docs, DocumentEveryOptionOfHelpAndNoOther) {
  const std::string text = readme();
  const std::set<std::string> help = options_in(host_usage());
  const std::set<std::string> documented = options_in(text);
  for (const std::string& option : help) {
    EXPECT_TRUE(documented.count(option)) << option << " is in --help, not in the README";
  }
  // Within the README's own section on the command, every option is one --help knows.
  const std::size_t start = text.find("\n## responder-host\n");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = text.find("\n## ", start + 1);
  for (const std::string& option : options_in(text.substr(start, end - start))) {
    EXPECT_TRUE(help.count(option)) << option << " is in the README's section, not in --help";
  }
  // Each usage line of --help is a mode the README's examples show.
  std::istringstream usage(host_usage());
  for (std::string line; std::getline(usage, line) && !line.empty();) {
    const std::string mode = line.substr(line.find("[OPTION...]") + 12);
    const std::string shown = mode == "[--] REQUEST..." ? "responder-host '7;Version'" : mode;
    EXPECT_NE(text.find(mode == "-" ? "| responder-host -" : shown), std::string::npos)
        << "no example of: " << line;
  }
}

}  // namespace
}  // namespace responder
