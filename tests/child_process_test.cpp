// ChildProcess's promises, each against a small real child: the fake responder, or a copy of it
// where the path or the lookup is what is being tried.

#include "host/process/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/responder_under_test.h"

#ifdef _WIN32
#include <windows.h>

#include "host/system/wide_text.h"
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#endif
#endif

namespace responder {
namespace {

using namespace std::chrono_literals;
using testing_support::fake_responder;
using testing_support::scaled;

ChildProcess start(const std::vector<std::string>& command, SpawnOptions options = {}) {
  options.error = StreamSetup::pipe;
  auto child = ChildProcess::start(command, options);
  EXPECT_TRUE(child) << child.error();
  if (!child) {
    std::abort();
  }
  return std::move(child.value());
}

std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_string(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A copy of the fake responder named `name` in `directory`, as a program found some other way.
std::string copy_of_fake(const std::filesystem::path& directory, const std::string& name) {
  std::filesystem::create_directories(directory);
  const auto target = directory / utf8_path(name);
  std::filesystem::copy_file(utf8_path(fake_responder()[0]), target,
                             std::filesystem::copy_options::overwrite_existing);
  return utf8_string(target);
}

#ifdef _WIN32
constexpr const char* k_exe = ".exe";

void set_path(const std::string& value) {
  SetEnvironmentVariableW(L"PATH", widen(value).value().c_str());
}
std::string get_path() {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(L"PATH", buffer, 32768);
  return narrow({buffer, n});
}
constexpr char k_path_separator = ';';
#else
constexpr const char* k_exe = "";

void set_path(const std::string& value) {
  setenv("PATH", value.c_str(), 1);
}
std::string get_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "";
}
constexpr char k_path_separator = ':';
#endif

class ChildProcessTest : public testing::Test {
 protected:
  void SetUp() override { m_directory = utf8_path(testing_support::make_temporary_directory()); }
  void TearDown() override { std::filesystem::remove_all(m_directory); }
  std::filesystem::path m_directory;
};

TEST_F(ChildProcessTest, AWaitThatRunsOutLeavesTheChildToAKill) {
  ChildProcess child = start(fake_responder({"sleep"}));
  const auto started = std::chrono::steady_clock::now();
  auto code = child.wait(200ms);
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error_kind(), ErrorKind::timed_out) << code.error();
  EXPECT_NE(code.error().find("did not exit within 200 ms"), std::string::npos) << code.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms + scaled(4800ms));
  // Still running after the wait: its standard error is still open.
  auto still = child.read_error_to_end(100ms);
  ASSERT_FALSE(still);
  EXPECT_EQ(still.error_kind(), ErrorKind::timed_out) << still.error();
  child.kill();
  // Killed and reaped: its standard error has ended, and there is nothing left to wait for.
  EXPECT_FALSE(child.wait(scaled(1s)));
  auto error = child.read_error_to_end(scaled(5s));
  ASSERT_TRUE(error) << error.error();
  EXPECT_EQ(error.value(), "");
}

TEST_F(ChildProcessTest, AKillEndsWhatTheChildStartedToo) {
  // A launcher whose own child would outlive it, holding the launcher's output.
#ifdef _WIN32
  const std::vector<std::string> launcher = fake_responder({"spawn", "sleep"});
#else
  const std::vector<std::string> launcher = {"/bin/sh", "-c", "sleep 30; :"};
#endif
  ChildProcess child = start(launcher);
  auto code = child.wait(300ms);
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error_kind(), ErrorKind::timed_out) << code.error();
  child.kill();
  // The grandchild held the output pipes; they end only once it is gone too.
  const auto killed = std::chrono::steady_clock::now();
  auto output = child.read_to_end(scaled(10s));
  ASSERT_TRUE(output) << output.error();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, scaled(5s));
}

TEST_F(ChildProcessTest, RefusesWhatCannotReachTheChildAsItIs) {
  const struct {
    std::vector<std::string> command;
    std::vector<std::string> environment;
    const char* problem;
  } cases[] = {
      {fake_responder({std::string("ab\0cd", 5)}), {}, "holds a NUL byte"},
      {fake_responder(), {std::string("NAME=a\0b", 9)}, "holds a NUL byte"},
      {fake_responder(), {"NAME"}, "without '='"},
      {fake_responder(), {"=value"}, "without '='"},
  };
  for (const auto& c : cases) {
    SpawnOptions options;
    options.tests.extra_environment = c.environment;
    auto child = ChildProcess::start(c.command, options);
    ASSERT_FALSE(child) << c.problem;
    EXPECT_EQ(child.error_kind(), ErrorKind::request_refused) << child.error();
    EXPECT_NE(child.error().find(c.problem), std::string::npos) << child.error();
  }
}

TEST_F(ChildProcessTest, ReportsEndingsTheSameWayOnBothPlatforms) {
  const struct {
    std::vector<std::string> arguments;
    int code;
    std::string error_part;
  } cases[] = {
      {{"exit", "0"}, 0, ""},
      {{"exit", "7"}, 7, ""},
#ifdef _WIN32
      {{"crash"}, -1, "exception status 0xC0000005"},
      {{"status", "80000003"}, -1, "exception status 0x80000003"},  // a breakpoint
      {{"status", "E06D7363"}, -1, "exception status 0xE06D7363"},  // a C++ exception
      {{"exit", "-1"}, -1, ""},
      {{"smash"}, -1, "exception status 0xC0000409"},  // the stack protector, at once
#else
      {{"crash"}, -1, "killed by signal 11 (SIGSEGV)"},
      {{"term-self"}, -1, "killed by signal 15 (SIGTERM)"},
#endif
  };
  for (const auto& c : cases) {
    ChildProcess child = start(fake_responder(c.arguments));
    // No limit is no limit: the largest timeout must not wrap into one already passed.
    auto code = child.wait(std::chrono::milliseconds::max());
    if (c.error_part.empty()) {
      ASSERT_TRUE(code) << code.error();
      EXPECT_EQ(code.value(), c.code);
    } else {
      ASSERT_FALSE(code) << c.arguments[0];
      EXPECT_NE(code.error().find(c.error_part), std::string::npos) << code.error();
    }
  }
}

TEST_F(ChildProcessTest, BoundsReadsAndWrites) {
  ChildProcess echo = start(fake_responder());
  ASSERT_TRUE(echo.write("7;Version"));
  auto echoed = echo.read_some(std::chrono::milliseconds::max());
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed.value(), "7;Version");
  ASSERT_TRUE(echo.write(std::string(3000, 'x')));
  echo.close_input();
  auto too_much = echo.read_to_end(scaled(5s), 1000);
  ASSERT_FALSE(too_much);
  EXPECT_NE(too_much.error().find("more than 1000 bytes"), std::string::npos) << too_much.error();

  // A child that reads nothing: the pipe fills and the write gives up at its deadline.
  ChildProcess deaf = start(fake_responder({"sleep"}));
  auto written = deaf.write(std::string(4 << 20, 'x'), 300ms);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("bytes within 300 ms"), std::string::npos) << written.error();
  auto nothing = deaf.read_some(100ms);
  ASSERT_FALSE(nothing);
  EXPECT_NE(nothing.error().find("no answer within 100 ms"), std::string::npos);
}

// What look_for_output() finds, the next read returns, whole and once; a look that found nothing
// leaves nothing behind that a timeout, a close or the destructor could trip on. (On Windows
// the look is the start of that next read.)
TEST_F(ChildProcessTest, SaysWhatWaitsAndLeavesItToTheNextRead) {
  ChildProcess echo = start(fake_responder());
  auto waiting = echo.look_for_output();
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ(waiting.value(), 0u);
  ASSERT_TRUE(echo.write("7;Version"));
  auto echoed = echo.read_some(scaled(5s));
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed.value(), "7;Version");

  ASSERT_TRUE(echo.write("8;Version"));
  const auto give_up = std::chrono::steady_clock::now() + scaled(10s);
  while ((waiting = echo.look_for_output()) && waiting.value() == 0 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ(waiting.value(), 9u);
  EXPECT_EQ(echo.look_for_output().value(), 9u) << "a second look took something";
  echoed = echo.read_some(scaled(5s));
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed.value(), "8;Version");

  EXPECT_EQ(echo.look_for_output().value(), 0u);
  echo.close_output();
  echo.close_input();
  auto code = echo.wait(scaled(5s));
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 0);

  ChildProcess deaf = start(fake_responder({"sleep"}));
  EXPECT_EQ(deaf.look_for_output().value(), 0u);
  auto nothing = deaf.read_some(100ms);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error_kind(), ErrorKind::timed_out) << nothing.error();
  EXPECT_EQ(deaf.look_for_output().value(), 0u);
  // The destructor ends the child with a look still in flight.
}

TEST_F(ChildProcessTest, ReadsStandardError) {
  ChildProcess child = start(fake_responder({"stderr", "complaint"}));
  auto error = child.read_error_to_end(scaled(5s));
  ASSERT_TRUE(error) << error.error();
  EXPECT_EQ(error.value(), "complaint");
  EXPECT_EQ(child.wait().value(), 0);
}

TEST_F(ChildProcessTest, StartsProgramsWhosePathsHoldSpacesAndLettersOfAnyScript) {
  // Greek, German and CJK letters: outside any one ANSI code page together.
  const std::string name = std::string("fake responder") + k_exe;
  const std::string program =
      copy_of_fake(m_directory / utf8_path("dir with space \xce\xbb \xc3\xbc \xe4\xb8\xad"), name);
  const std::vector<std::string> arguments = {
      "arguments",     "plain",
      "with space",    "",
      "quote\"inside", "back\\slash\\",
      "\\\\\"",        "\xce\xbb\xce\xbf\xce\xb3\xce\xbf\xcf\x82 \xe4\xb8\xad\xe6\x96\x87",
      "tab\there"};
  std::vector<std::string> command = {program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  ChildProcess child = start(command);
  auto output = child.read_to_end(scaled(10s));
  ASSERT_TRUE(output) << output.error();
  std::string expected;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    expected += arguments[i] + "\n";
  }
  EXPECT_EQ(output.value(), expected);
  EXPECT_EQ(child.wait().value(), 0);
}

TEST_F(ChildProcessTest, LooksUpABareNameOnPathButNeverInTheCurrentDirectory) {
  const std::string name = "responder-lookup-probe";
  copy_of_fake(m_directory / "here", name + k_exe);
  copy_of_fake(m_directory / "on path", name + k_exe);
  const std::string saved_path = get_path();
  const auto saved_directory = std::filesystem::current_path();
  std::filesystem::current_path(m_directory / "here");

  // Only in the current directory, however PATH names it: not found.
  for (const std::string& path : {std::string("."), std::string(""), std::string("here"),
                                  std::string(1, k_path_separator) + saved_path}) {
    set_path(path);
    auto child = ChildProcess::start({name, "exit", "0"});
    EXPECT_FALSE(child) << "PATH=" << path;
    if (!child) {
      EXPECT_NE(child.error().find("not found in PATH"), std::string::npos) << child.error();
    }
  }
  // Started from elsewhere: Windows cannot remove a directory that a process runs in.
  std::filesystem::current_path(saved_directory);
  set_path(utf8_string(m_directory / "on path") + k_path_separator + saved_path);
  auto found = ChildProcess::start({name, "exit", "5"});
  set_path(saved_path);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->wait().value(), 5);
#ifdef _WIN32
  // A quoted entry, as one that holds a ';' must be, is searched without its quotes.
  set_path("\"" + utf8_string(m_directory / "on path") + "\";" + saved_path);
  auto quoted = ChildProcess::start({name, "exit", "6"});
  set_path(saved_path);
  ASSERT_TRUE(quoted) << quoted.error();
  EXPECT_EQ(quoted->wait().value(), 6);
  // A name for standard input that is not UTF-8 is said as such, with its code.
  SpawnOptions from_file;
  from_file.input = StreamSetup::file;
  from_file.tests.input_file = "\xff\xfe";
  auto unnamed = ChildProcess::start(fake_responder({"exit", "0"}), from_file);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error_code(),
            std::error_code(ERROR_NO_UNICODE_TRANSLATION, std::system_category()))
      << unnamed.error();
#endif
}

#ifdef _WIN32

TEST_F(ChildProcessTest, RefusesABatchFileWhoseArgumentsCmdExeWouldRun) {
  // A wrapper as integrators write one. Run, it would make `marker` for any argument that
  // cmd.exe took as a command, and expand % in the rest.
  const auto wrapper = m_directory / "wrapper.cmd";
  const auto marker = m_directory / "marker";
  std::ofstream(wrapper) << "@echo %* > \"" << utf8_string(marker) << "\"\r\n";
  for (const std::string& argument :
       {std::string("C:\\R&D\\responder.exe"), std::string("\"&echo INJECTED&\""),
        std::string("100%"), std::string("%OS%")}) {
    for (const std::string& name : {utf8_string(wrapper), utf8_string(wrapper) + ". ",
                                    utf8_string(m_directory / "WRAPPER.CMD")}) {
      auto child = ChildProcess::start({name, argument});
      ASSERT_FALSE(child) << name << " " << argument;
      EXPECT_NE(child.error().find("start cmd.exe /c explicitly"), std::string::npos)
          << child.error();
      EXPECT_EQ(child.error_kind(), ErrorKind::request_refused) << child.error();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

#else

TEST_F(ChildProcessTest, TheDestructorLeavesNothingToReap) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"exit", "0"}, std::vector<std::string>{"sleep"}}) {
    long pid = -1;
    {
      ChildProcess child = start(fake_responder(arguments));
      pid = child.process_id();
    }
    errno = 0;
    EXPECT_EQ(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1) << arguments[0];
    EXPECT_EQ(errno, ECHILD) << arguments[0];
  }
}

// SIGPIPE at its default, as most hosts leave it: a write to a child that has ended must not
// kill the host, nor touch its signal mask; the child's end shows as the end of its output.
// A host running with descriptors 0 and 1 closed: the kit's pipes must not land there, or the
// host's own printf would write into the responder's input.
TEST_F(ChildProcessTest, KeepsItsDescriptorsOffTheStandardStreams) {
  const int saved_input = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
  const int saved_output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved_input, 0);
  ASSERT_GE(saved_output, 0);
  close(STDIN_FILENO);
  close(STDOUT_FILENO);
  auto child = ChildProcess::start(fake_responder({}));
  const bool input_closed = fcntl(STDIN_FILENO, F_GETFD) == -1;
  const bool output_closed = fcntl(STDOUT_FILENO, F_GETFD) == -1;
  std::optional<Result<std::string> > echoed;
  if (child && child->write("7;Version", 5s)) {
    echoed = child->read_some(scaled(5s));
  }
  dup2(saved_input, STDIN_FILENO);
  dup2(saved_output, STDOUT_FILENO);
  close(saved_input);
  close(saved_output);
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(input_closed) << "a descriptor of the kit's landed on 0";
  EXPECT_TRUE(output_closed) << "a descriptor of the kit's landed on 1";
  ASSERT_TRUE(echoed && *echoed);
  EXPECT_EQ(echoed->value(), "7;Version");
}

TEST_F(ChildProcessTest, AWriteToAChildThatHasEndedRaisesNoSignal) {
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  ChildProcess child = start(fake_responder({"exit", "0"}));
  auto output = child.read_to_end(scaled(5s));  // ends once the child has exited
  ASSERT_TRUE(output) << output.error();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(child.write("7;Version", 1s));
  }
  auto reply = child.read_some(scaled(1s));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply.value(), "");
  sigset_t after;
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_EQ(child.wait(scaled(5s)).value(), 0);
  std::signal(SIGPIPE, previous);
}

TEST_F(ChildProcessTest, SaysSoWhenTheChildWasReapedElsewhere) {
  // The kernel reaps the children of a host that ignores SIGCHLD.
  const auto previous = std::signal(SIGCHLD, SIG_IGN);
  ChildProcess child = start(fake_responder({"exit", "0"}));
  auto code = child.wait(scaled(5s));
  std::signal(SIGCHLD, previous);
  ASSERT_FALSE(code);
  EXPECT_NE(code.error().find("exit status is unknown"), std::string::npos) << code.error();
  EXPECT_EQ(code.error_kind(), ErrorKind::other);  // none of the named kinds fits
  // Never waited for or signalled again.
  auto again = child.wait(scaled(1s));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("already been waited for"), std::string::npos);
}

#if defined(__linux__) && defined(__x86_64__)

// Makes each system call of `numbers` fail with `error` in this process, for a forked tester:
// every call of them, or with `first_argument` only those whose first argument it is. Every
// other call is allowed. False where there is no seccomp.
bool refuse_syscalls(const std::vector<unsigned>& numbers, unsigned error,
                     std::optional<unsigned> first_argument = std::nullopt) {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  // Each match jumps past the matches after it and the allow below, to the refusal.
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const auto past = static_cast<unsigned char>(numbers.size() - i);
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, numbers[i], past, 0));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  if (first_argument) {
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, *first_argument, 1, 0));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where waitid(P_PIDFD) is refused with EINVAL (Linux 5.3, some sandboxes) while pidfd_open
// works, the child is reaped by its id: the exit code arrives and no zombie is left.
TEST_F(ChildProcessTest, ReapsByIdWhereWaitingOnAPidfdIsRefused) {
  const std::vector<std::string> exits = fake_responder({"exit", "7"});
  const std::vector<std::string> sleeps = fake_responder({"sleep"});
  const auto exit_bound = scaled(10s);  // measured before the fork, not in the tester
  const pid_t tester = fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    // waitid(P_PIDFD, ...) fails with EINVAL in this process; everything else is allowed.
    if (!refuse_syscalls({__NR_waitid}, EINVAL, 3 /* P_PIDFD */)) {
      _exit(10);
    }
    auto exiting = ChildProcess::start(exits);
    if (!exiting) {
      _exit(11);
    }
    auto code = exiting->wait(exit_bound);
    if (!code || code.value() != 7) {
      _exit(12);
    }
    long pid = -1;
    {
      auto sleeping = ChildProcess::start(sleeps);
      if (!sleeping) {
        _exit(13);
      }
      pid = sleeping->process_id();
    }  // killed and reaped here
    errno = 0;
    _exit(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(waitpid(tester, &status, 0), tester);
  ASSERT_TRUE(WIFEXITED(status));
  // 10: no seccomp here; 11: no start; 12: no exit code; 13: no second start; 14: a zombie.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Where poll() fails (it is refused here with EINVAL), a wait for the child's end still keeps
// its deadline instead of blocking until the child ends.
TEST_F(ChildProcessTest, AWaitKeepsItsDeadlineWhenPollFails) {
  const std::vector<std::string> sleeps = fake_responder({"sleep"});
  const auto slack = scaled(4700ms);  // measured before the fork, not in the tester
  const pid_t tester = fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    if (!refuse_syscalls({__NR_poll, __NR_ppoll}, EINVAL)) {
      _exit(10);
    }
    auto sleeping = ChildProcess::start(sleeps);
    if (!sleeping) {
      _exit(11);
    }
    const auto started = std::chrono::steady_clock::now();
    auto code = sleeping->wait(300ms);
    const bool kept = std::chrono::steady_clock::now() - started < 300ms + slack;
    // _exit runs no destructor: the sleeper would hold ctest's output for its whole minute.
    sleeping->kill();
    if (code || code.error_kind() != ErrorKind::timed_out) {
      _exit(12);
    }
    _exit(kept ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(tester, &status, 0), tester);
  ASSERT_TRUE(WIFEXITED(status));
  // 10: no seccomp here; 11: no start; 12: not a timeout; 13: the wait outlasted its deadline.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

TEST_F(ChildProcessTest, GivesTheChildNoneOfTheHostsSignalStateOrOtherDescriptors) {
  // A host thread that blocks every signal and a host that ignores SIGTERM: the child's SIGTERM
  // still ends it.
  std::thread blocked([] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    const auto previous = std::signal(SIGTERM, SIG_IGN);
    ChildProcess child = start(fake_responder({"term-self"}));
    std::signal(SIGTERM, previous);
    auto code = child.wait(scaled(10s));
    ASSERT_FALSE(code);
    EXPECT_NE(code.error().find("SIGTERM"), std::string::npos) << code.error();
  });
  blocked.join();

  const int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
  ASSERT_GE(leaked, 3);
  ChildProcess child = start(fake_responder({"fd", std::to_string(leaked)}));
  auto output = child.read_to_end(scaled(5s));
  close(leaked);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output.value(), "closed");
}

#endif

}  // namespace
}  // namespace responder
