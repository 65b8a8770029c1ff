// The checker's own parts: its self-check, the reach of its random requests, and its report.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cases.h"
#include "conformance.h"
#include "protocol/commands.h"
#include "protocol/handle_request.h"
#include "reference_reply.h"
#include "report.h"
#include "words.h"

namespace responder::conformance {
namespace {

// The copy has no bound of its own, so the text must not be longer than the secret's byte array;
// the callers here pass six characters.
TagSecret secret_of(std::string_view text) {
  TagSecret secret{};
  std::copy(text.begin(), text.end(), secret.bytes.begin());
  return secret;
}

// The checker's table of commands and the responder's are the same: a command added to one
// side alone fails here, whichever side it is.
TEST(Conformance, KnowsEveryCommandTheResponderKnowsAndNoOther) {
  const TagSecret secret = secret_of("Cm4nd5");
  std::vector<std::string> responders;
  for (std::size_t i = 0; i < command_count(); ++i) {
    responders.emplace_back(command_name(i));
  }
  for (const std::string& name : responders) {
    const std::string request = "7;" + name;
    EXPECT_EQ(handle_request(request, secret).view(), reference_reply(request, secret))
        << "the responder's " << name << " is not the checker's";
    EXPECT_TRUE(std::any_of(std::begin(k_commands), std::end(k_commands),
                            [&](const CommandWords& known) { return known.name == name; }))
        << "the checker does not know the responder's " << name;
  }
  for (const CommandWords& known : k_commands) {
    EXPECT_NE(std::find(responders.begin(), responders.end(), known.name), responders.end())
        << "the responder does not know the checker's " << known.name;
    const std::string request = "7;" + std::string(known.name);
    EXPECT_EQ(handle_request(request, secret).view(), reference_reply(request, secret));
  }
}

// The table and the reference are two readings of one rule, and the tag function holds to its
// known answers: a slip in either fails here, before any integrator runs the check.
TEST(Conformance, TheCheckerPassesItsOwnCheck) {
  for (const std::string_view secret : {"Abc123", "zzzzzz", "000000"}) {
    EXPECT_EQ(checker_problem(secret_of(secret)), "") << secret;
  }
}

// The random requests reach every corner a wrong responder could hide in.
TEST(Conformance, RandomRequestsCoverTheWholeRequestSpace) {
  // The seed is fixed, so the counts below come out the same on each run and the thresholds cannot
  // fail by chance.
  const std::vector<std::string> requests = random_requests(2236947358u, k_random_requests);
  ASSERT_EQ(requests.size(), k_random_requests);
  // Asking for fewer requests must give the start of the longer list: a request may depend on the
  // seed and on those before it, not on how many were asked for.
  EXPECT_EQ(random_requests(2236947358u, 50),
            std::vector<std::string>(requests.begin(), requests.begin() + 50));
  // Both bounds are inclusive, so a range of one value, such as 4096 to 4096, still counts.
  struct Reach {
    const char* what;
    std::size_t low;
    std::size_t high;
    std::size_t seen = 0;
  };
  // These five ranges meet without gap or overlap from 1 to the 4096-byte limit, so each request
  // lands in exactly one.
  Reach lengths[] = {{"requests of 1-16 bytes", 1, 16},
                     {"of 17-300", 17, 300},
                     {"of 301-1000", 301, 1000},
                     {"of 1001-4095", 1001, 4095},
                     {"of 4096", 4096, 4096}};
  // The top is 4088 because ";Version" takes 8 of the 4096 bytes. A longer identifier leaves no
  // room for the command and is counted in none of these.
  Reach identifiers[] = {{"identifiers of 0 bytes", 0, 0},
                         {"of 1-300", 1, 300},
                         {"of 301-1000", 301, 1000},
                         {"of 1001-3999", 1001, 3999},
                         {"of 4000-4088", 4000, 4088}};
  Reach runs[] = {
      {"trailing CR/LF runs of 1-8", 1, 8}, {"of 9-100", 9, 100}, {"of 101-4096", 101, 4096}};
  std::size_t odd_command_bytes = 0;
  std::size_t no_command = 0;
  std::size_t only_crlf = 0;
  // Takes a pointer and a size because the tables differ in length. A value outside the ranges,
  // such as a trailing run of 0, adds to none.
  const auto count = [](Reach* reach, std::size_t n, std::size_t value) {
    for (std::size_t i = 0; i < n; ++i) {
      reach[i].seen += value >= reach[i].low && value <= reach[i].high ? 1u : 0u;
    }
  };
  for (const std::string& request : requests) {
    ASSERT_FALSE(request.empty());
    ASSERT_LE(request.size(), k_request_limit);
    count(lengths, std::size(lengths), request.size());
    const std::size_t semicolon = request.find(';');
    if (semicolon == std::string::npos) {
      ++no_command;
    } else {
      // The index of the first ';' is the identifier's length: 1 for "7;Version", 0 when the
      // request starts with ';'.
      count(identifiers, std::size(identifiers), semicolon);
      const std::string after = request.substr(semicolon + 1);
      // Adds one per request, however many such bytes it holds. The cast matters where char is
      // signed: byte 200 would read as -56 and never reach 128.
      odd_command_bytes +=
          std::any_of(after.begin(), after.end(),
                      [](char c) { return c == '\0' || static_cast<unsigned char>(c) >= 128; })
              ? 1u
              : 0u;
    }
    std::size_t run = 0;
    // Counts back from the end, so "a\r\n" gives 2. The size test comes first: in a request of
    // nothing but CR and LF, the index would otherwise wrap below zero.
    while (run < request.size() && (request[request.size() - 1 - run] == '\r' ||
                                    request[request.size() - 1 - run] == '\n')) {
      ++run;
    }
    count(runs, std::size(runs), run);
    only_crlf += run == request.size() ? 1u : 0u;
  }
  // One loop serves these two because both have five ranges and so the same array type; runs has
  // three and needs its own loop.
  for (const auto* reach : {&lengths, &identifiers}) {
    for (const Reach& r : *reach) {
      EXPECT_GE(r.seen, 5u) << r.what;
    }
  }
  for (const Reach& r : runs) {
    EXPECT_GE(r.seen, 5u) << r.what;
  }
  EXPECT_GE(odd_command_bytes, 100u) << "NUL or 128-255 after the first ';'";
  EXPECT_GE(no_command, 100u);
  EXPECT_GE(only_crlf, 1u);
  // Short ones the most.
  EXPECT_GT(lengths[0].seen + lengths[1].seen, requests.size() / 2);
}

// getline drops each line feed and adds no empty line after the last one, so back() is the last
// line written.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    all.push_back(line);
  }
  return all;
}

// One case of each verdict, with the characters TAP needs escaped: '#' in a name and single quotes
// in a reason.
const std::vector<CaseResult> k_mixed = {
    {"\"a#1\"", Verdict::passed, ""},
    {"\"b\"", Verdict::failed, "expected 'x'"},
    {"\"c\"", Verdict::skipped, "cannot tell here"},
};

// Counted in one unit, every failing case listed up to the cap, a skip never counted as a pass.
TEST(Conformance, ReportsCasesAsATestSuiteDoes) {
  // This emit succeeds each time, so the status of 1 below can come only from the failed cases.
  std::string text;
  Report report(false, [&](const std::string& line) {
    text += line;
    return true;
  });
  std::vector<CaseResult> many;
  // Fifteen is five past the ten failures a group lists, which gives the "and 5 more" below.
  for (int i = 0; i < 15; ++i) {
    many.push_back({"\"case " + std::to_string(i) + "\"", Verdict::failed, "wrong"});
  }
  report.group("many", many);
  report.group("mixed", k_mixed);
  report.group("skipped", {{"\"s\"", Verdict::skipped, "a launcher stands between"}});
  EXPECT_EQ(report.finish(), 1);
  const std::vector<std::string> all = lines(text);
  EXPECT_EQ(all.front(), "FAILED  many: 15 of 15 cases failed");
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& line) { return line.ends_with(": wrong"); }),
            10);
  EXPECT_NE(std::find(all.begin(), all.end(), "        and 5 more"), all.end()) << text;
  EXPECT_NE(std::find(all.begin(), all.end(), "        skipped \"c\": cannot tell here"), all.end())
      << text;
  EXPECT_NE(
      std::find(all.begin(), all.end(), "skipped skipped (1 case): a launcher stands between"),
      all.end())
      << text;
  // The groups hold 15, 3 and 1 cases, 19 in all. Failures are 15 + 1, skips 1 + 1, and the single
  // pass is in the mixed group.
  EXPECT_EQ(all.back(), "conformance: 19 cases: 1 passed, 16 failed, 2 skipped");
}

// TAP version 13, read here as a harness reads it: the plan matches the tests, each numbered in
// turn, a '#' in a name escaped, skips as directives, failures with their reason.
TEST(Conformance, WritesTapAHarnessReads) {
  std::string text;
  Report report(true, [&](const std::string& line) {
    text += line;
    return true;
  });
  // A note comes before any group here, to show that the version line still goes out first.
  report.note("conformance: seed 1");
  report.group("mixed", k_mixed);
  EXPECT_EQ(report.finish(), 1);
  const std::vector<std::string> all = lines(text);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0], "TAP version 13");
  std::size_t tests = 0;
  std::size_t skips = 0;
  std::string plan;
  for (const std::string& line : all) {
    if (line.starts_with("ok ") || line.starts_with("not ok ")) {
      ++tests;
      // The test number is the first digit run on the line, ahead of the name, so digits in a name
      // such as "a#1" are not taken for it.
      const std::size_t number = line.find_first_of("0123456789");
      EXPECT_EQ(std::stoul(line.substr(number)), tests) << line;
      // An escaped '#' has a backslash before it, so this pattern matches only the start of a
      // directive.
      const std::size_t hash = line.find(" # ");
      if (hash != std::string::npos) {
        EXPECT_TRUE(line.substr(hash).starts_with(" # SKIP ")) << line;
        ++skips;
      }
    } else if (line.starts_with("1..")) {
      plan = line;
    }
  }
  EXPECT_EQ(plan, "1.." + std::to_string(tests));
  EXPECT_EQ(tests, 3u);
  EXPECT_EQ(skips, 1u);
  EXPECT_NE(text.find("ok 1 - mixed: \"a\\#1\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("not ok 2 - mixed: \"b\"\n  ---\n  message: 'expected ''x'''\n  ...\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace responder::conformance
