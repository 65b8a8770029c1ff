// responder-host against what can go wrong around it: a hostile responder tree, a responder
// that writes to standard error, and its own standard streams missing, odd or unwritable.

#include "tests/responder_host_fixture.h"

namespace responder {
namespace {

// The fixture's header brings the chrono literals and the support functions the suites use.
using namespace host_testing;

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

#endif

}  // namespace
}  // namespace responder
