// responder-host --conformance: a right responder passes, each nearly right one fails with its
// reason, and the run reads as TAP too.

#include "tests/responder_host_fixture.h"

namespace responder {
namespace {

// The fixture's header brings the chrono literals and the support functions the suites use.
using namespace host_testing;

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
      // What our own client rejects, the checker rejects: a reply in two writes 2 ms apart is
      // read as two by a host that reads once. (Two writes back to back are not a row: both
      // reach the pipe before a reader wakes, one read takes them whole, and no host can tell
      // them from one write.)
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
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = run_fake(c.fake, {"--conformance", "--timeout", seconds_text(timeout)});
    EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(60s)) << c.fake[0];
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

}  // namespace
}  // namespace responder
