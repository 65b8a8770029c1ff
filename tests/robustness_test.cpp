// Whatever the host does, the responder answers correctly or ends cleanly: exit 0, silent, at
// once. Hang-ups at random points, inherited stream state, a long conversation, and a hostile
// environment, all against the built responder through real pipes.

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "protocol/handle_request.h"
#include "tests/responder_fixture.h"

namespace responder {
namespace {

using namespace std::chrono_literals;
using testing_support::scaled;

class Robustness : public testing_support::ResponderTest {};

using testing_support::setting;

enum class HangUp { input, output, both };
enum class Moment { between_requests, after_a_request, mid_request };

TEST_F(Robustness, EndsCleanlyWhereverTheHostHangsUp) {
  std::mt19937 random(20261220);
  const int runs = setting("RESPONDER_HANG_UP_RUNS", 150);
  const auto prompt = testing_support::prompt();
  for (int run = 0; run < runs; ++run) {
    const int completed = std::uniform_int_distribution<int>(0, 4)(random);
    const auto hang_up = static_cast<HangUp>(std::uniform_int_distribution<int>(0, 2)(random));
    const auto moment = static_cast<Moment>(std::uniform_int_distribution<int>(0, 2)(random));
    SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(completed) +
                 " requests, hang-up " + std::to_string(static_cast<int>(hang_up)) + ", moment " +
                 std::to_string(static_cast<int>(moment)));

    ChildProcess child = start();
    for (int i = 0; i < completed; ++i) {
      const std::string id = std::to_string(run * 10 + i);
      ASSERT_EQ(exchange(child, id + ";Version"), tagged(id, "0;4.4"));
    }
    // What the host sends before it hangs up, and so the only reply it may still get.
    std::string last;
    if (moment == Moment::after_a_request) {
      last = std::to_string(run) + ";Version";
    } else if (moment == Moment::mid_request) {
      const std::string whole = std::to_string(run) + ";Version";
      last =
          whole.substr(0, std::uniform_int_distribution<std::size_t>(1, whole.size() - 1)(random));
    }
    if (!last.empty()) {
      ASSERT_TRUE(child.write(last));
    }
    const std::string expected =
        last.empty() ? "" : std::string(handle_request(last, m_secret).view());

    if (hang_up == HangUp::output || hang_up == HangUp::both) {
      child.close_output();
    }
    if (hang_up == HangUp::input || hang_up == HangUp::both) {
      child.close_input();
    }
    if (hang_up == HangUp::input) {
      auto rest = child.read_to_end(prompt);
      ASSERT_TRUE(rest) << rest.error();
      EXPECT_EQ(rest.value(), expected) << "a reply after the hang-up";
    }
    if (hang_up == HangUp::output) {
      // Input still open: only the failed write of this reply may end the responder.
      (void)child.write("9;Version");
    }
    auto code = child.wait(prompt);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(code.value(), 0);
    auto error = child.read_error_to_end(prompt);
    ASSERT_TRUE(error) << error.error();
    EXPECT_EQ(error.value(), "");
  }
}

#ifndef _WIN32

TEST_F(Robustness, WaitsOnNonBlockingStreamsInsteadOfQuitting) {
  SpawnOptions options;
  options.tests.non_blocking = true;
  options.tests.output_pipe_capacity = 4096;
  ChildProcess child = start(options);
  // Nothing to read yet: the responder must wait for the request, not give up.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(exchange(child, "7;Version"), tagged("7", "0;4.4"));

  // More replies than the output pipe's 4096 bytes hold, none read until the end: the responder
  // must wait for room, not give up when the pipe is full. The pause lets it read most requests
  // apart; those that arrive together are one request, answered for its first identifier, and
  // the trailing ";" keeps each one a version query. All of them fit in one read.
  constexpr int k_requests = 300;
  for (int i = 0; i < k_requests; ++i) {
    ASSERT_TRUE(child.write(std::to_string(i) + ";Version;"));
    std::this_thread::sleep_for(1ms);
  }
  child.close_input();
  auto replies = child.read_to_end(scaled(10s));
  ASSERT_TRUE(replies) << replies.error();
  EXPECT_GT(replies.value().size(), 4096u) << "the responder stopped when the pipe was full";
  ASSERT_EQ(replies.value().size() % 38, 0u);
  int next = 0;
  for (std::size_t at = 0; at < replies.value().size(); at += 38) {
    const std::string reply = replies.value().substr(at, 38);
    while (next < k_requests && reply != tagged(std::to_string(next), "0;4.4")) {
      ++next;
    }
    ASSERT_LT(next, k_requests) << "an unexpected reply: " << reply;
    ++next;
  }
  EXPECT_EQ(finish(child), 0);
}

TEST_F(Robustness, EndsWithZeroOnAClosedOutputWhateverSigpipeItInherits) {
  for (const std::string trap : {"trap - PIPE", "trap '' PIPE"}) {
    std::vector<std::string> command = {"/bin/sh", "-c", trap + "; exec \"$0\" \"$@\""};
    for (const std::string& word : testing_support::responder_command()) {
      command.push_back(word);
    }
    ChildProcess child = start({}, {}, command);
    EXPECT_EQ(exchange(child, "7;Version"), tagged("7", "0;4.4"));
    child.close_output();
    (void)child.write("8;Version");
    auto code = child.wait(scaled(1s));
    ASSERT_TRUE(code) << trap << ": " << code.error();
    EXPECT_EQ(code.value(), 0) << trap;
    auto error = child.read_error_to_end(scaled(1s));
    EXPECT_EQ(error ? error.value() : "?", "") << trap;
  }
}

TEST_F(Robustness, EndsWithZeroWhenAWriteGoesPastTheFileSizeLimit) {
  if (testing_support::under_launcher()) {
    GTEST_SKIP() << "the launcher writes files of its own, and the limit is on them too";
  }
  // Standard output a file that may hold 1 or 2 KiB (dash counts 512-byte blocks, bash 1024).
  const std::string output = write_file("output", "");
  std::vector<std::string> command = {"/bin/sh", "-c",
                                      "ulimit -f 2; exec \"$0\" \"$@\" >\"$OUTPUT\""};
  for (const std::string& word : testing_support::responder_command()) {
    command.push_back(word);
  }
  SpawnOptions options;
  options.tests.extra_environment = {"OUTPUT=" + output};
  ChildProcess child = start(options, {}, command);
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    refused = !child.write(std::to_string(i % 10) + ";Version", scaled(1s));
    std::this_thread::sleep_for(1ms);
  }
  auto code = child.wait(scaled(5s));
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 0);
  EXPECT_LE(std::filesystem::file_size(output), 2048u);
}

#endif

// libcrypto's start-up reads OPENSSL_ia32cap to pick its code paths; none may change a reply.
TEST_F(Robustness, AnswersTheSameWhateverCapabilitiesTheEnvironmentClaims) {
  const std::string requests[] = {"7;Version", std::string(4088, 'i') + ";Version", "7;version",
                                  "7"};
  for (const std::string value :
       {"0:0", "~0:~0", "0xffffffffffffffff:0xffffffffffffffff", "~garbage:0xZZ;\x01", ""}) {
    SCOPED_TRACE("OPENSSL_ia32cap=" + value);
    SpawnOptions options;
    options.tests.extra_environment = {"OPENSSL_ia32cap=" + value};
    ChildProcess child = start(options);
    for (const std::string& request : requests) {
      EXPECT_EQ(exchange(child, request), std::string(handle_request(request, m_secret).view()));
    }
    EXPECT_EQ(finish(child), 0);
  }
}

// Host and responder on one CPU, as a round trip is fastest: on a virtual machine a wake-up on
// another CPU can cost ten times the round trip itself. The child inherits it.
void pin_to_one_cpu() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpu = sched_getcpu();
  CPU_SET(static_cast<std::size_t>(cpu < 0 ? 0 : cpu), &set);
  sched_setaffinity(0, sizeof set, &set);
#endif
}

// Resident memory of a running child in KiB, or -1 where the system does not say.
long resident_kib(long process_id) {
  std::ifstream status("/proc/" + std::to_string(process_id) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) {
      return std::atol(line.c_str() + 6);
    }
  }
  return -1;
}

TEST_F(Robustness, StaysRightAndFlatThroughALongConversation) {
  const int requests = setting("RESPONDER_LONG_CONVERSATION", 100'000);
  pin_to_one_cpu();
  ChildProcess child = start();
  long early_kib = -1;
  for (int i = 0; i < requests; ++i) {
    const std::string id = std::to_string(i);
    const std::string reply = exchange(child, id + ";Version");
    if (reply != tagged(id, "0;4.4")) {
      FAIL() << "request " << i << " got " << reply;
    }
    if (i == 1000) {
      early_kib = resident_kib(child.process_id());
    }
  }
  const long late_kib = resident_kib(child.process_id());
  if (early_kib > 0 && late_kib > 0 && !testing_support::under_launcher()) {
    EXPECT_LE(late_kib, early_kib + 16) << "resident memory grew from " << early_kib << " KiB";
  }
  EXPECT_EQ(finish(child), 0);
}

#if !defined(_WIN32) && !defined(RESPONDER_TESTS_UNDER_SANITIZERS)

// The file system calls a run makes, as strace records them, one per line.
std::string traced_file_calls(const std::string& log) {
  std::ifstream in(log);
  std::ostringstream calls;
  for (std::string line; std::getline(in, line);) {
    // The start of the program itself, and the C library's look at its own path.
    if (line.find("execve(") != std::string::npos ||
        line.find("readlink(\"/proc/self/exe\"") != std::string::npos) {
      continue;
    }
    calls << line << "\n";
  }
  return calls.str();
}

TEST_F(Robustness, OpensNoFileWhateverItsEnvironmentAndArguments) {
  if (testing_support::under_launcher()) {
    GTEST_SKIP() << "the launcher opens files of its own";
  }
#ifndef RESPONDER_TESTS_STATIC_RESPONDER
  GTEST_SKIP() << "a dynamically linked responder opens its shared libraries";
#endif
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  const std::string config = write_file(
      "openssl.cnf",
      "openssl_conf = init\n[init]\nproviders = p\n[p]\nlegacy = l\n[l]\nactivate = 1\n");
  const std::string modules = write_file("modules", "");
  const std::string request_file = write_file("request", "7;Version\r\n");
  const struct {
    std::string name;
    StreamSetup input;
    std::string input_file;
    std::vector<std::string> arguments;
  } cases[] = {
      {"pipes", StreamSetup::pipe, "", {}},
      {"arguments", StreamSetup::pipe, "", {"--config", config, "-v"}},
      {"input from a file", StreamSetup::file, request_file, {}},
      {"input from /dev/null", StreamSetup::file, "/dev/null", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = m_directory + "/trace";
    std::vector<std::string> command = {"strace", "-f", "-qq", "-e", "trace=%file", "-o", log};
    for (const std::string& word : testing_support::responder_command()) {
      command.push_back(word);
    }
    SpawnOptions options;
    options.input = c.input;
    options.tests.input_file = c.input_file;
    options.tests.extra_environment = {"OPENSSL_CONF=" + config, "OPENSSL_MODULES=" + modules};
    ChildProcess child = start(options, c.arguments, command);
    if (c.input == StreamSetup::pipe) {
      EXPECT_EQ(exchange(child, "7;Version"), tagged("7", "0;4.4"));
    } else {
      auto replies = child.read_to_end(scaled(5s));
      ASSERT_TRUE(replies) << replies.error();
      EXPECT_EQ(replies.value(), c.input_file == "/dev/null" ? "" : tagged("7", "0;4.4"));
    }
    EXPECT_EQ(finish(child), 0);
    EXPECT_EQ(traced_file_calls(log), "");
  }
}

#endif

}  // namespace
}  // namespace responder
