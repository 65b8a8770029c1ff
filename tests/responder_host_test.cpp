// responder-host as a user runs it: the real command against the real responder, its
// modes, its arguments and files, and what it prints.

#include "tests/responder_host_fixture.h"

namespace responder {
namespace {

// The fixture's header brings the chrono literals and the support functions the suites use.
using namespace host_testing;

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
            "responder-host: check failed: tag not verified (the tag is not the identifier's: the "
            "responder may hold another secret, or the reply may be a stale one): got "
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

// A responder that writes each reply again once the host may have read it: whenever the copy
// lands, before the host's read or after it, --check and --conformance fail it, every time.
TEST_F(ResponderHost, FailsAResponderThatWritesAfterItsLastReply) {
  for (const char* later : {"0", "5"}) {
    SCOPED_TRACE(std::string("again ") + later + " ms later");
    for (int run = 0; run < 20; ++run) {
      const Outcome outcome = run_fake({"again", later, m_secret_file}, {"--check"});
      EXPECT_EQ(outcome.exit_code, 1) << outcome.output << outcome.error;
      EXPECT_TRUE(outcome.error.find("after its last reply") != std::string::npos ||
                  outcome.error.find("two replies in one read") != std::string::npos)
          << outcome.error;
    }
    for (int run = 0; run < 3; ++run) {
      const Outcome outcome = run_fake({"again", later, m_secret_file}, {"--conformance"});
      EXPECT_EQ(outcome.exit_code, 1) << outcome.output << outcome.error;
    }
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
  EXPECT_EQ(version.output, "responder-host 4.4.1\n");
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

#ifndef _WIN32

TEST_F(ResponderHost, RefusesAnEndlessLineAtOnceWithItsNumber) {
  SpawnOptions options;
  options.input = StreamSetup::file;
  options.tests.input_file = "/dev/zero";
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = run(with_build({"-"}), "", options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(10s));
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
