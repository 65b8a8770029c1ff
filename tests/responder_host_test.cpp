// responder-host as a user runs it: the real command against the real responder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/process/child_process.h"
#include "tests/responder_under_test.h"

namespace responder {
namespace {

using namespace std::chrono_literals;
using testing_support::make_temporary_directory;
using testing_support::required_environment;
using testing_support::scaled;

// A duration as responder-host's --timeout takes it, in seconds.
std::string seconds_text(std::chrono::milliseconds duration) {
  std::string fraction = std::to_string(duration.count() % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  return std::to_string(duration.count() / 1000) + "." + fraction;
}

// Tags and random identifiers differ from run to run: runs of 32 or 16 lowercase hex digits
// become <tag> and <id> so that the rest of a line can be compared exactly.
std::string masked(const std::string& text) {
  std::string result;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() &&
           ((text[end] >= '0' && text[end] <= '9') || (text[end] >= 'a' && text[end] <= 'f'))) {
      ++end;
    }
    if (end - i == 32 || end - i == 16) {
      result += end - i == 32 ? "<tag>" : "<id>";
      i = end;
    } else {
      result.append(text, i, std::max<std::size_t>(end - i, 1));
      i = std::max(end, i + 1);
    }
  }
  return result;
}

struct Outcome {
  int exit_code = -1;
  std::string output;
  std::string error;
};

class ResponderHost : public testing::Test {
 protected:
  void SetUp() override {
    m_directory = make_temporary_directory();
    m_host = required_environment("RESPONDER_HOST");
    m_responder = required_environment("RESPONDER_PATH");
    m_secret_file = required_environment("RESPONDER_SECRET_FILE");
  }
  void TearDown() override { std::filesystem::remove_all(m_directory); }

  Outcome run(std::vector<std::string> arguments, std::string_view input = "",
              SpawnOptions options = {}) {
    arguments.insert(arguments.begin(), m_host);
    return run_command(arguments, input, options);
  }

  Outcome run_command(const std::vector<std::string>& command, std::string_view input = "",
                      SpawnOptions options = {}) {
    options.error = StreamSetup::pipe;
    auto child = ChildProcess::start(command, options);
    EXPECT_TRUE(child) << child.error();
    Outcome outcome;
    if (!child) {
      return outcome;
    }
    if (!input.empty() && options.input == StreamSetup::pipe) {
      EXPECT_TRUE(child->write(input));
    }
    child->close_input();
    // A conformance run as TAP writes a line for each of its thousands of cases.
    auto output = child->read_to_end(scaled(30s), 16 << 20);
    auto error = child->read_error_to_end(scaled(30s));
    auto code = child->finish(scaled(30s));
    EXPECT_TRUE(output) << output.error();
    EXPECT_TRUE(error) << error.error();
    EXPECT_TRUE(code) << code.error();
    outcome.exit_code = code ? code.value() : -1;
    outcome.output = output ? output.value() : "";
    outcome.error = error ? error.value() : "";
    return outcome;
  }

  // responder-host against the fake responder: responder-host starts a responder without
  // arguments, so the fake's come through the environment that it passes on.
  Outcome run_fake(const std::vector<std::string>& fake, std::vector<std::string> arguments) {
    std::string list;
    for (const std::string& word : fake) {
      list += word + "\n";
    }
    SpawnOptions options;
    options.tests.extra_environment = {"RESPONDER_FAKE_ARGUMENTS=" + list};
    arguments.insert(arguments.begin(), {"--responder", required_environment("RESPONDER_FAKE"),
                                         "--secret-file", m_secret_file});
    return run(arguments, "", options);
  }

  std::vector<std::string> with_build(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(),
                     {"--responder", m_responder, "--secret-file", m_secret_file});
    return arguments;
  }

  // Private, as a secret file should be.
  std::string write_file(const std::string& name, const std::string& content) {
    const std::string path = m_directory + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
  }

  std::string m_directory;
  std::string m_host;
  std::string m_responder;
  std::string m_secret_file;
};

TEST_F(ResponderHost, ChecksTheResponderOfItsBuild) {
  const Outcome outcome = run(with_build({"--check"}));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.error;
  EXPECT_EQ(outcome.output, "responder " + m_responder + ": version 4.4, tag verified\n");
  EXPECT_EQ(outcome.error, "");
}

TEST_F(ResponderHost, FailsTheCheckWhenTheSecretDiffers) {
  // A valid secret, but with every letter's case flipped, so it cannot be the build's.
  std::ifstream in(m_secret_file, std::ios::binary);
  std::string secret(6, '\0');
  in.read(secret.data(), 6);
  for (char& c : secret) {
    c = std::isdigit(static_cast<unsigned char>(c)) ? static_cast<char>('0' + (c - '0' + 1) % 10)
                                                    : static_cast<char>(c ^ 0x20);
  }
  const std::string wrong = write_file("wrong-secret", secret + "\n");
  const Outcome outcome = run({"--responder", m_responder, "--secret-file", wrong, "--check"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(masked(outcome.error),
            "responder-host: check failed: tag not verified (the tag is not the identifier's): got "
            "\"<tag>;0;4.4\"\n");
}

TEST_F(ResponderHost, ShowsEachReplyWithItsVerdict) {
  // The last request is shown as it was sent: from a line of input, without its line feed.
  const auto expected_lines = [](std::string_view last_request) {
    return "7;Version -> <tag>;0;4.4 (tag verified)\n"
           "7 -> Bad_Message (untagged)\n" +
           std::string(last_request) + " -> <tag>;Bad_Message (tag verified)\n";
  };
  const Outcome from_arguments = run(with_build({"7;Version", "7", "8;version\r\n"}));
  EXPECT_EQ(from_arguments.exit_code, 0) << from_arguments.error;
  EXPECT_EQ(masked(from_arguments.output), expected_lines("8;version\\r\\n"));

  // The empty line is not sent, but has its line too: one line out for every line in.
  const Outcome from_input = run(with_build({"-"}), "7;Version\n7\n\n8;version\r\n");
  EXPECT_EQ(from_input.exit_code, 0) << from_input.error;
  const std::string lines = expected_lines("8;version\\r");
  const std::size_t third = lines.find("8;version");
  EXPECT_EQ(masked(from_input.output),
            lines.substr(0, third) +
                " -> not sent (request_refused: an empty request cannot be sent: a pipe carries no "
                "empty write)\n" +
                lines.substr(third));
  EXPECT_EQ(from_input.error, "");
}

TEST_F(ResponderHost, RefusesBadInputWithOneLineAndExitTwo) {
  const std::string malformed = write_file("malformed", "abc12;\n");
  const std::string long_secret = write_file("long", "abc123abc123");
  const struct {
    std::vector<std::string> arguments;
    std::string message_part;
  } cases[] = {
      {{}, "nothing to do"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--check", "--responder"}, "needs a value"},
      {{"--check", "7;Version"}, "cannot be combined"},
      {{"--secret-file", malformed, "--check"}, malformed},
      {{"--secret-file", long_secret, "--check"}, "six ASCII letters or digits"},
      {{"--secret-file", m_directory + "/absent", "--check"}, "cannot read secret file"},
      {{"--secret-file", m_secret_file, std::string(4097, 'x')}, "longer than 4096"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.exit_code, 2) << c.message_part;
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(outcome.error.starts_with("responder-host: ")) << outcome.error;
    EXPECT_NE(outcome.error.find(c.message_part), std::string::npos) << outcome.error;
    EXPECT_EQ(std::count(outcome.error.begin(), outcome.error.end(), '\n'), 1) << outcome.error;
    EXPECT_EQ(outcome.error.find("abc12"), std::string::npos) << "a secret file's content shown";
  }
}

TEST_F(ResponderHost, ReportsAResponderThatCannotBeStartedOrDoesNotAnswer) {
  const Outcome missing =
      run({"--responder", m_directory + "/absent", "--secret-file", m_secret_file, "--check"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.error.find("cannot start"), std::string::npos) << missing.error;
  // The conformance check says so once, not once a case.
  const Outcome unchecked = run(
      {"--responder", m_directory + "/absent", "--secret-file", m_secret_file, "--conformance"});
  EXPECT_EQ(unchecked.exit_code, 1);
  EXPECT_NE(unchecked.output.find("\nFAILED it cannot be started: cannot start '" + m_directory +
                                  "/absent': "),
            std::string::npos)
      << unchecked.output;
  EXPECT_EQ(std::count(unchecked.output.begin(), unchecked.output.end(), '\n'), 2)
      << unchecked.output;

  // A program that echoes instead of answering.
  const Outcome echo = run({"--responder", required_environment("RESPONDER_FAKE"), "--secret-file",
                            m_secret_file, "--check"});
  EXPECT_EQ(echo.exit_code, 1);
  EXPECT_EQ(masked(echo.error),
            "responder-host: check failed: tag not verified (not a reply): got \"<id>;Version\"\n");
}

// Each fake is nearly a responder; none may pass, and each says why in one line.
TEST_F(ResponderHost, FailsEveryNearResponderWithItsReason) {
  const struct {
    std::vector<std::string> fake;
    std::string output;
    std::string error;
    std::string timeout = seconds_text(scaled(10s));
  } cases[] = {
      {{"bad-message"},
       "7;Version -> Bad_Message (tag not verified: an untagged Bad_Message for a request with a "
       "command)\n",
       ""},
      // (The second tag runs on from "4.4", so it is left unmasked; only the verdict matters.)
      {{"twice", m_secret_file}, " (tag not verified: two replies in one read)\n", ""},
      {{"newline", m_secret_file},
       "7;Version -> <tag>;0;4.4\\n (tag not verified: bytes after the reply)\n",
       ""},
      {{"slow", "2000", m_secret_file},
       "7;Version -> no reply (timed_out: no reply: no answer within 100 ms)\n",
       "responder-host: request \"7;Version\": no reply: no answer within 100 ms\n",
       "0.1"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run_fake(c.fake, {"--timeout", c.timeout, "7;Version"});
    EXPECT_EQ(outcome.exit_code, 1) << c.fake[0];
    EXPECT_TRUE(masked(outcome.output).starts_with(c.output) ||
                (c.fake[0] == "twice" && outcome.output.ends_with(c.output)))
        << c.fake[0] << ": " << outcome.output << outcome.error;
    EXPECT_EQ(masked(outcome.error).substr(0, c.error.size()), c.error) << c.fake[0];
  }
}

// --conformance passes the real responder, and one that is right but a few milliseconds slow,
// and fails each nearly right one with its reason, in bounded time, counting cases.
TEST_F(ResponderHost, ConformanceTellsARightResponderFromEachNearlyRightOne) {
  const Outcome real = run(with_build({"--conformance", "--seed", "7"}));
  EXPECT_EQ(real.exit_code, 0) << real.output << real.error;
  EXPECT_TRUE(real.output.starts_with("conformance: seed 7 (--seed 7 replays this run)\n"))
      << real.output;
  const std::size_t last = real.output.rfind("\nconformance: ");
  ASSERT_NE(last, std::string::npos) << real.output;
  const std::string counts = real.output.substr(last + 1);
  const std::size_t cases = std::stoul(counts.substr(counts.find(": ") + 2));
  EXPECT_GT(cases, 5000u);
  EXPECT_EQ(counts, "conformance: " + std::to_string(cases) + " cases: " + std::to_string(cases) +
                        " passed, 0 failed, 0 skipped\n");
  EXPECT_EQ(real.output.find("FAILED"), std::string::npos) << real.output;
  EXPECT_EQ(real.error, "");
  // The same seed, the same requests: the same report.
  EXPECT_EQ(run(with_build({"--conformance", "--seed", "7"})).output, real.output);

  // Half a second on a quiet machine: enough for the slow fake's millisecond, short enough for
  // the fakes that never answer.
  const std::chrono::milliseconds timeout = scaled(500ms);
  const struct {
    std::vector<std::string> fake;
    std::vector<std::string> failures;  // parts of the report, any one of which must be there
    int runs = 1;                       // conformance runs, of which one must show the fault
  } fakes[] = {
      {{"slow", "1", m_secret_file}, {}},
      {{"twice", m_secret_file}, {"FAILED  the version query, exact and 38 bytes: 1 of 3 cases"}},
      {{"newline", m_secret_file}, {"\\n\" (they differ from byte 38)"}},
      // Caught before the next request, or, in a group of one, after the last reply.
      {{"again", "30", m_secret_file},
       {"(a reply written twice, or late)", "after its last reply"}},
      {{"noisy", "100", m_secret_file}, {"FAILED  it writes nothing on standard error: 1 of 1"}},
      {{"sleep"}, {"no answer within " + std::to_string(timeout.count()) + " ms"}},
      {{"end-with-1", m_secret_file}, {"it ended with 1 at the end of its input, not 0"}},
      {{"other-version", m_secret_file}, {"FAILED  the version query"}},
      // What our own client rejects, the checker rejects: a reply in two writes, at once or
      // 2 ms apart, is read as two by a host that reads once. Two writes at once are seen
      // apart only when the host reads between them, and on a busy machine whose scheduler
      // keeps the fake running past its first write, no read of a whole run may fall there
      // (a host that reads once then gets whole replies too): so up to five runs, one of which
      // must show it.
      {{"split", "0", m_secret_file},
       {"bytes: a host that reads once takes the first part as the whole reply"},
       5},
      {{"split", "2", m_secret_file},
       {"bytes: a host that reads once takes the first part as the whole reply"}},
      {{"linger", m_secret_file}, {"it left 1 processes running after its input ended"}},
  };
  for (const auto& c : fakes) {
    const auto shows = [&](const Outcome& outcome) {
      return outcome.exit_code == (c.failures.empty() ? 0 : 1) &&
             (c.failures.empty() ||
              std::any_of(c.failures.begin(), c.failures.end(), [&](const std::string& part) {
                return outcome.output.find(part) != std::string::npos;
              }));
    };
    Outcome outcome;
    for (int run = 0; run < c.runs && (run == 0 || !shows(outcome)); ++run) {
      const auto started = std::chrono::steady_clock::now();
      outcome = run_fake(c.fake, {"--conformance", "--timeout", seconds_text(timeout)});
      EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(60s)) << c.fake[0];
    }
    EXPECT_EQ(outcome.exit_code, c.failures.empty() ? 0 : 1) << c.fake[0] << ": " << outcome.output;
    if (!c.failures.empty()) {
      EXPECT_TRUE(shows(outcome)) << c.fake[0] << ": " << outcome.output;
    }
  }
  // The right responder with another secret: every tag is wrong, and the report says why.
  const std::string wrong = write_file("wrong-secret", "Wrong1\n");
  const Outcome other = run({"--responder", m_responder, "--secret-file", wrong, "--conformance"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.output.find("FAILED  the version query, exact and 38 bytes: 1 of 3 cases "
                              "failed\n        \"7;Version\": expected \""),
            std::string::npos)
      << other.output;
  EXPECT_NE(other.output.find("\nnote: every tag differs while the results are right: the "
                              "responder holds another secret than --secret-file\n"),
            std::string::npos)
      << other.output;
  // Standard error is part of the verdict.
  const Outcome refused = run(with_build({"--conformance", "--pass-stderr"}));
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.error.find("--pass-stderr cannot go with --conformance"), std::string::npos)
      << refused.error;
}

#ifndef _WIN32
// --tap writes the run as TAP version 13, and Debian's prove, as a CI harness would, reads it:
// the sound responder passes, and one with another secret fails with its cases counted.
TEST_F(ResponderHost, ConformanceWritesTapThatProveReads) {
  if (testing_support::under_launcher() || std::system("prove --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "prove is not here";
  }
  const std::string wrong = write_file("wrong-secret", "Wrong1\n");
  const struct {
    std::string secret_file;
    int prove_exit;
    std::string summary;  // part of prove's report
  } cases[] = {
      {m_secret_file, 0, "Result: PASS"},
      {wrong, 1, "Result: FAIL"},
  };
  for (const auto& c : cases) {
    const Outcome tap =
        run({"--responder", m_responder, "--secret-file", c.secret_file, "--conformance", "--tap"});
    EXPECT_EQ(tap.exit_code, c.prove_exit) << tap.output;
    EXPECT_TRUE(tap.output.starts_with("TAP version 13\n# conformance: seed ")) << tap.output;
    const std::string file = write_file("run.tap", tap.output);
    const Outcome proved = run_command({"/bin/sh", "-c", "prove --exec cat \"$0\" 2>&1", file});
    EXPECT_EQ(proved.exit_code, c.prove_exit) << proved.output;
    EXPECT_NE(proved.output.find(c.summary), std::string::npos) << proved.output;
  }
}
#endif

// Against a hostile responder tree (helpers flooding its standard error for ever, a responder
// that floods it and never answers, one that closes its output late and lives on), every mode
// ends within the time its timeouts allow, and the conformance check within a bound per case.
TEST_F(ResponderHost, EndsInTimeAgainstAHostileTree) {
  // The helpers' reply needs its start, which under Wine on a busy machine takes seconds.
  const auto helpers_timeout = scaled(5s);
  const struct {
    std::vector<std::string> fake;
    std::vector<std::string> arguments;
    std::string input;
    int exit_code;
    std::chrono::milliseconds timeouts;  // the most its timeouts can add up to
    int starts;                          // the processes it starts, responder-host included
  } cases[] = {
      // Answered and verified: what the helpers wrote is shown, escaped and bounded. (The
      // timeout leaves Wine the time to start eight helpers before the reply.)
      {{"flood-helpers", "8", m_secret_file},
       {"--timeout", seconds_text(helpers_timeout), "--check"},
       "",
       0,
       2 * helpers_timeout,
       2},
      {{"flood-helpers", "8", m_secret_file},
       {"--timeout", seconds_text(helpers_timeout), "7;Version"},
       "",
       0,
       2 * helpers_timeout,
       2},
      {{"flood-silent"}, {"--timeout", "1", "7;Version"}, "", 1, 1s, 2},
      {{"close-late", "3000"}, {"--timeout", "4", "-"}, "7;Version\n", 1, 4s, 2},
      // Fourteen conversations that each stop at their first timeout, the closed output's, and
      // the missing streams' three waits; a first start to see that it starts, and a start for
      // each (with its two helpers: three processes each).
      {{"flood-silent"}, {"--timeout", "1", "--conformance"}, "", 1, 18s, 19},
      {{"flood-helpers", "2", m_secret_file}, {"--timeout", "1", "--conformance"}, "", 1, 18s, 55},
  };
  // A start takes up to half of "at once" on a busy machine (a second or more under Wine).
  const auto start = testing_support::prompt() / 2;
  for (const auto& c : cases) {
    std::string list;
    for (const std::string& word : c.fake) {
      list += word + "\n";
    }
    SpawnOptions options;
    options.tests.extra_environment = {"RESPONDER_FAKE_ARGUMENTS=" + list};
    options.error = StreamSetup::pipe;
    options.capture_error = true;
    std::vector<std::string> command = {m_host, "--responder",
                                        required_environment("RESPONDER_FAKE"), "--secret-file",
                                        m_secret_file};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const auto started = std::chrono::steady_clock::now();
    auto child = ChildProcess::start(command, options);
    ASSERT_TRUE(child) << child.error();
    if (!c.input.empty()) {
      EXPECT_TRUE(child->write(c.input, scaled(5s)));
    }
    child->close_input();
    const auto bound = c.timeouts + c.starts * start + testing_support::prompt();
    auto output = child->read_to_end(bound + 30s);
    auto code = child->finish(scaled(30s));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(output) << output.error();
    EXPECT_TRUE(code) << code.error();
    EXPECT_EQ(code ? code.value() : -1, c.exit_code) << c.fake[0] << " " << c.arguments.back();
    EXPECT_LE(took, bound) << c.fake[0] << " " << c.arguments.back() << ": "
                           << (output ? output.value() : "");
  }
}

// The path goes from responder-host's own command line to the child intact: on Windows as
// UTF-16 both ways, whatever the ANSI code page holds.
// Driven as a co-process, its input kept open: each line gets its own line back, a failure
// included, and when the conversation cannot go on it says so and ends without waiting for more.
TEST_F(ResponderHost, AnswersEveryLineOfACoProcessAndNeverLeavesItWaiting) {
  std::string list;
  for (const std::string& word : {std::string("slow"), std::string("6000"), m_secret_file}) {
    list += word + "\n";
  }
  SpawnOptions options;
  options.tests.extra_environment = {"RESPONDER_FAKE_ARGUMENTS=" + list};
  options.error = StreamSetup::pipe;
  auto child = ChildProcess::start({m_host, "--responder", required_environment("RESPONDER_FAKE"),
                                    "--secret-file", m_secret_file, "--timeout", "2", "-"},
                                   options);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->write("\n", scaled(5s)));
  auto empty = child->read_some(scaled(5s));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty.value(),
            " -> not sent (request_refused: an empty request cannot be sent: a pipe carries no "
            "empty write)\n");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(child->write("7;Version\n", 5s));
  auto late = child->read_some(scaled(10s));
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(late.value(),
            "7;Version -> no reply (timed_out: no reply: no answer within 2000 ms)\n");
  // It ends with 1 at once, the input still open, without a second timeout for the close.
  auto code = child->wait(scaled(10s));
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            2s + scaled(1500ms));  // a close that waited would take another 2 s
}

TEST_F(ResponderHost, StartsAResponderWhosePathHoldsLettersOfAnyScript) {
  const std::string name = std::filesystem::path(m_responder).filename().string();
  const std::string utf8_directory = m_directory + "/dir \xce\xbb \xc3\xbc \xe4\xb8\xad";
  const std::u8string u8_directory(utf8_directory.begin(), utf8_directory.end());
  std::filesystem::create_directories(std::filesystem::path(u8_directory));
  std::filesystem::copy_file(m_responder,
                             std::filesystem::path(u8_directory) / std::filesystem::path(name));
  const std::string responder = utf8_directory + "/" + name;
  const Outcome outcome =
      run({"--responder", responder, "--secret-file", m_secret_file, "--check"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.error;
  EXPECT_EQ(outcome.output, "responder " + responder + ": version 4.4, tag verified\n");
}

TEST_F(ResponderHost, ShowsItsVersionAndUsesTheSecretBesideItsDirectory) {
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, "responder-host 4.4.0\n");
  // Built, responder-host is <build>/bin/responder-host and its secret <build>/tag-secret.
  const Outcome check = run({"--responder", m_responder, "--check"});
  EXPECT_EQ(check.exit_code, 0) << check.error;
}

TEST_F(ResponderHost, PrintsUsageOnHelp) {
  for (const std::string option : {"--help", "-h"}) {
    const Outcome outcome = run({option});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_TRUE(outcome.output.starts_with("usage: responder-host")) << outcome.output;
    EXPECT_NE(outcome.output.find("-h, --help"), std::string::npos);
    EXPECT_NE(outcome.output.find("--timeout SECONDS"), std::string::npos);
  }
}

// A program that drives responder-host line by line: each verdict comes while its input is
// still open, before the next line is written.
TEST_F(ResponderHost, AnswersEachLineOfInputAtOnceAsACoProcess) {
  auto child = ChildProcess::start(
      {m_host, "--responder", m_responder, "--secret-file", m_secret_file, "-"});
  ASSERT_TRUE(child) << child.error();
  for (const std::string id : {"7", "8", "9"}) {
    ASSERT_TRUE(child->write(id + ";Version\n"));
    std::string line;
    while (line.empty() || line.back() != '\n') {
      auto piece = child->read_some(testing_support::prompt() * 5);
      ASSERT_TRUE(piece) << "after " << id << ": " << piece.error() << " (so far: " << line << ")";
      ASSERT_FALSE(piece.value().empty()) << "responder-host ended";
      line += piece.value();
    }
    EXPECT_EQ(masked(line), id + ";Version -> <tag>;0;4.4 (tag verified)\n");
  }
  auto code = child->finish(20s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 0);
}

// What a responder writes to its standard error is shown escaped and cut, not raw.
// More than a pipe holds is taken while responder-host waits for the reply, so the responder
// is never blocked on it.
TEST_F(ResponderHost, ShowsTheRespondersStandardErrorEscapedAndBounded) {
  const Outcome captured = run_fake({"noisy", "200000", m_secret_file}, {"--check"});
  EXPECT_EQ(captured.exit_code, 0) << captured.error;
  EXPECT_EQ(captured.error.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
  EXPECT_TRUE(
      captured.error.starts_with("responder-host: the responder wrote 200000 bytes to its "
                                 "standard error: \"\\x1b]0;owned\\x07"))
      << captured.error.substr(0, 200);
  EXPECT_TRUE(captured.error.ends_with(" and 195904 more bytes\n")) << captured.error.size();
  EXPECT_LT(captured.error.size(), 20'000u);

  // A failed check shows what was captured too.
  const std::string wrong = write_file("wrong-secret", "Wrong1\n");
  const Outcome failed =
      run_fake({"noisy", "100", m_secret_file}, {"--secret-file", wrong, "--check"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.error.find("check failed"), std::string::npos) << failed.error;
  EXPECT_NE(failed.error.find("the responder wrote 100 bytes to its standard error"),
            std::string::npos)
      << failed.error;

  const Outcome passed = run_fake({"noisy", "3000", m_secret_file}, {"--pass-stderr", "--check"});
  EXPECT_EQ(passed.exit_code, 0) << passed.error;
  EXPECT_EQ(passed.error.size(), 3000u);
  EXPECT_TRUE(passed.error.starts_with("\x1b]0;owned\x07"));
}

TEST_F(ResponderHost, ExitsAsItsHelpSays) {
  const struct {
    std::vector<std::string> fake;  // empty: the real responder
    std::vector<std::string> arguments;
    int exit_code;
  } cases[] = {
      {{}, {"--check"}, 0},
      {{}, {"7;Version", "7"}, 0},  // an untagged reply to a request without a command
      {{}, {"--timeout", "none", "7;Version"}, 0},
      {{"bad-message"}, {"7;Version"}, 1},  // not verified
      {{"exit", "0"}, {"7;Version"}, 1},    // did not answer
      {{"exit", "3"}, {"7"}, 1},            // did not end with 0
      {{}, {"--responder", "/nonexistent/responder", "--check"}, 1},
      {{}, {"--timeout", "soon", "--check"}, 2},
      {{}, {"--secret-file", "/nonexistent/secret", "--check"}, 2},
  };
  for (const auto& c : cases) {
    const Outcome outcome =
        c.fake.empty() ? run(with_build(c.arguments)) : run_fake(c.fake, c.arguments);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.arguments.back() << ": " << outcome.error;
  }
}

#ifdef _WIN32

// Started with no standard handles at all, it still talks to the responder and ends with the
// status its verdicts give.
TEST_F(ResponderHost, HoldsWhenStartedWithoutStandardHandles) {
  SpawnOptions none;
  none.input = StreamSetup::closed;
  none.output = StreamSetup::closed;
  none.error = StreamSetup::closed;
  auto child = ChildProcess::start({m_host, "--responder", m_responder, "--secret-file",
                                    m_secret_file, "7;Version", "8;Version"},
                                   none);
  ASSERT_TRUE(child) << child.error();
  auto code = child->wait(20s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 0);
}

#else

// responder-host started as supervisors, CI runners and daemons start programs.
struct Start {
  const char* what;
  bool ignore_sigchld = false;
  bool close_standard_streams = false;
  bool output_to_closed_pipe = false;
};

Outcome run_started(const Start& start, const std::vector<std::string>& command) {
  int error_pipe[2];
  int dead_pipe[2];
  EXPECT_EQ(pipe(error_pipe), 0);
  EXPECT_EQ(pipe(dead_pipe), 0);
  close(dead_pipe[0]);  // nobody will ever read what goes in
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& word : command) {
      argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (start.ignore_sigchld) {
      signal(SIGCHLD, SIG_IGN);
    }
    if (start.output_to_closed_pipe) {
      dup2(dead_pipe[1], 1);
      dup2(error_pipe[1], 2);
    }
    if (start.close_standard_streams) {
      close(0);
      close(1);
      close(2);
    }
    close(error_pipe[0]);
    close(error_pipe[1]);
    close(dead_pipe[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(error_pipe[1]);
  close(dead_pipe[1]);
  Outcome outcome;
  char buffer[4096];
  ssize_t n;
  while ((n = read(error_pipe[0], buffer, sizeof buffer)) > 0) {
    outcome.error.append(buffer, static_cast<std::size_t>(n));
  }
  close(error_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// Inherited from a parent that shares the file descriptions, standard input and output may be
// non-blocking: a line that has not come yet and a reader that is slow are waited out, and no
// verdict is lost.
TEST_F(ResponderHost, WaitsOutANonBlockingInputAndOutput) {
  SpawnOptions options;
  options.tests.non_blocking = true;
  options.tests.output_pipe_capacity = 4096;
  options.error = StreamSetup::pipe;
  std::vector<std::string> command = with_build({"-"});
  command.insert(command.begin(), m_host);
  auto child = ChildProcess::start(command, options);
  ASSERT_TRUE(child) << child.error();
  // Nothing to read yet: responder-host's read must wait, not fail with EAGAIN.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(child->write("1;Version\n", 5s));
  auto first = child->read_some(scaled(10s));
  ASSERT_TRUE(first) << first.error();
  EXPECT_NE(first.value().find("(tag verified)"), std::string::npos) << first.value();
  // Far more verdicts than the output pipe holds, read only after a pause.
  std::string lines;
  const int count = 2000;
  for (int i = 0; i < count; ++i) {
    lines += std::to_string(i + 2) + ";Version\n";
  }
  ASSERT_TRUE(child->write(lines, 10s));
  child->close_input();
  std::this_thread::sleep_for(200ms);
  auto output = child->read_to_end(scaled(30s));
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(std::count(output.value().begin(), output.value().end(), '\n'), count);
  auto error = child->read_error_to_end(scaled(5s));
  EXPECT_EQ(error ? error.value() : "?", "");
  EXPECT_EQ(child->finish(scaled(10s)).value(), 0);
}

TEST_F(ResponderHost, HoldsWhenStartedOddly) {
  std::vector<std::string> command = with_build({"7;Version", "8;Version"});
  command.insert(command.begin(), m_host);
  std::vector<std::string> check = with_build({"--check"});
  check.insert(check.begin(), m_host);
  const struct {
    Start start;
    const std::vector<std::string>& command;
    int exit_code;
    const char* error;
  } cases[] = {
      // The kernel would reap the responder before responder-host could learn how it ended.
      {{"SIGCHLD ignored", true}, check, 0, ""},
      // The pipes to the responder would land on 1 and 2, and the first verdict would become
      // the responder's next request.
      {{"0, 1 and 2 closed", false, true}, command, 0, ""},
      // SIGPIPE would kill it without a word.
      {{"output a closed pipe", false, false, true},
       check,
       1,
       "responder-host: cannot write standard output: Broken pipe\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run_started(c.start, c.command);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.start.what << ": " << outcome.error;
    EXPECT_EQ(outcome.error, c.error) << c.start.what;
  }
}

TEST_F(ResponderHost, FailsWhenItsOwnOutputCannotBeWritten) {
  for (const std::vector<std::string>& arguments :
       {with_build({"--check"}), with_build({"7;Version"}), std::vector<std::string>{"--help"}}) {
    std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", m_host};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const Outcome outcome = run_command(command);
    EXPECT_EQ(outcome.exit_code, 1) << arguments.back();
    EXPECT_EQ(outcome.error,
              "responder-host: cannot write standard output: No space left on device\n");
  }
}

TEST_F(ResponderHost, RefusesAnEndlessLineAtOnceWithItsNumber) {
  SpawnOptions options;
  options.input = StreamSetup::file;
  options.tests.input_file = "/dev/zero";
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = run(with_build({"-"}), "", options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_EQ(outcome.error, "responder-host: line 1 of standard input is longer than 4096 bytes\n");

  const Outcome later = run(with_build({"-"}), "7;Version\n" + std::string(5000, 'x') + "\n");
  EXPECT_EQ(later.exit_code, 2);
  EXPECT_EQ(later.error, "responder-host: line 2 of standard input is longer than 4096 bytes\n");
  EXPECT_EQ(masked(later.output), "7;Version -> <tag>;0;4.4 (tag verified)\n");

  SpawnOptions directory;
  directory.input = StreamSetup::file;
  directory.tests.input_file = m_directory;
  const Outcome unreadable = run(with_build({"-"}), "", directory);
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_EQ(unreadable.error, "responder-host: cannot read standard input: Is a directory\n");
}

TEST_F(ResponderHost, TakesOnlyARegularSecretFileAndWarnsWhenOthersCanReadIt) {
  const std::string fifo = m_directory + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Outcome from_fifo = run({"--responder", m_responder, "--secret-file", fifo, "--check"});
  EXPECT_EQ(from_fifo.exit_code, 2);
  EXPECT_EQ(from_fifo.error, "responder-host: secret file '" + fifo + "' is not a regular file\n");

  const std::string shared = m_directory + "/shared-secret";
  std::filesystem::copy_file(m_secret_file, shared);
  ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
  const Outcome warned = run({"--responder", m_responder, "--secret-file", shared, "--check"});
  EXPECT_EQ(warned.exit_code, 0) << warned.error;
  EXPECT_EQ(warned.error,
            "responder-host: warning: secret file '" + shared +
                "' is accessible by others than its owner; restrict it (chmod 600)\n");
  ASSERT_EQ(chmod(shared.c_str(), 0600), 0);
  EXPECT_EQ(run({"--responder", m_responder, "--secret-file", shared, "--check"}).error, "");
}

TEST_F(ResponderHost, KeepsAnErrorAboutAGarbageResponderToOneShortLine) {
  const Outcome outcome =
      run({"--responder", "/usr/bin/yes", "--secret-file", m_secret_file, "--check"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_LT(outcome.error.size(), 300u) << outcome.error;
  EXPECT_EQ(std::count(outcome.error.begin(), outcome.error.end(), '\n'), 1);
  // Read as a reply, the flood is cut short; found waiting before the request, it is counted.
  EXPECT_TRUE(outcome.error.find("more bytes") != std::string::npos ||
              outcome.error.find("before this request was sent") != std::string::npos)
      << outcome.error;
}

#endif

}  // namespace
}  // namespace responder
