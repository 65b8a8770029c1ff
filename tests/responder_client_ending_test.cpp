// How ResponderClient ends a responder and keeps its deadlines while doing it: close, kill,
// a responder that ended by itself, and hostile trees that flood standard error or linger.

#include "responder/host/responder_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/responder_client_support.h"
#include "tests/responder_under_test.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace responder {
namespace {

using namespace std::chrono_literals;
using testing_support::fake_responder;
using testing_support::required_environment;
using testing_support::responder_command;
using testing_support::responder_secret;
using testing_support::scaled;
using testing_support::start;

TEST(ResponderClient, EndsAResponderNowAndNeverWaitsTwice) {
  {
    // This fake reads nothing and sleeps for a minute, so an end within five seconds must come
    // from kill() and not from the child.
    ResponderClient client = start(fake_responder({"sleep"}));
    const auto started = std::chrono::steady_clock::now();
    auto killed = client.kill();
    ASSERT_TRUE(killed) << killed.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(5s));
    auto after = client.send("7;Version");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error_kind(), ErrorKind::closed) << after.error();
    EXPECT_NE(after.error().find("killed"), std::string::npos) << after.error();
    // Once killed, the client has nothing left to end: a second kill() and a close() both report
    // closed, as send() does.
    EXPECT_EQ(client.kill().error_kind(), ErrorKind::closed);
    EXPECT_EQ(client.close().error_kind(), ErrorKind::closed);
  }
  for (const bool capture : {false, true}) {
    ResponderOptions options;
    options.capture_error = capture;
    auto client = ResponderClient::start(fake_responder({"sleep"}), responder_secret(), options);
    ASSERT_TRUE(client) << client.error();
    // The timeout is left unscaled and only the slack is scaled. With a scale of one the bound
    // below is 2500 ms for send() and close() together, while a close() that waited out a second
    // timeout would need 3000 ms.
    client->set_timeout(1500ms);
    const auto started = std::chrono::steady_clock::now();
    auto reply = client->send("7;Version");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error_kind(), ErrorKind::timed_out);
    auto closed = client->close();
    ASSERT_FALSE(closed);
    // The send that timed out decides the kind here: out_of_step with that cause in its text, not
    // a second timed_out.
    EXPECT_EQ(closed.error_kind(), ErrorKind::out_of_step) << closed.error();
    EXPECT_NE(closed.error().find("a reply did not come in time"), std::string::npos)
        << closed.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms + scaled(1000ms))
        << "capture " << capture;
  }
}

// No send comes first, so the whole wait is close()'s own: the fake never notices the end of its
// input. Unscaled, the bound is 1.8 s, less than the 2 s that one wait for the exit and another
// for standard error would add up to.
TEST(ResponderClient, ClosesWithinOneTimeoutWithStandardErrorCaptured) {
  ResponderOptions options;
  options.capture_error = true;
  auto client = ResponderClient::start(fake_responder({"sleep"}), responder_secret(), options);
  ASSERT_TRUE(client) << client.error();
  client->set_timeout(1s);
  const auto started = std::chrono::steady_clock::now();
  auto closed = client->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error_kind(), ErrorKind::timed_out) << closed.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s + scaled(800ms));
}

TEST(ResponderClient, TakesCapturedStandardErrorWhileItWaits) {
  ResponderOptions options;
  options.capture_error = true;
  // The fake writes all 200,000 bytes before it reads its first request. That is more than a
  // default 64 KiB pipe holds, so the version check can succeed only if the client empties
  // standard error while it waits for the reply.
  auto noisy = ResponderClient::start(
      fake_responder({"noisy", "200000", required_environment("RESPONDER_SECRET_FILE")}),
      responder_secret(), options);
  ASSERT_TRUE(noisy) << noisy.error();
  noisy->set_timeout(scaled(5s));
  auto checked = noisy->check_version();
  EXPECT_TRUE(checked) << checked.error();
  // What is left in the pipe when the reply comes is taken by the next wait, here close()'s.
  EXPECT_EQ(noisy->close().value(), 0);
  // The total counts every byte that came, while the bytes kept stop at error_limit.
  EXPECT_EQ(noisy->error_output().total, 200000u);
  EXPECT_EQ(noisy->error_output().bytes.size(), options.error_limit);
#ifndef _WIN32
  if (testing_support::under_launcher()) {
    return;
  }
  // A launcher whose background child keeps the standard error open.
  std::vector<std::string> launcher = {"/bin/sh", "-c", "(sleep 30 &); exec \"$0\" \"$@\""};
  // The shell takes the first word after its script as $0 and the others as $@, so exec replaces
  // the shell with the responder's own command, arguments intact.
  for (const std::string& word : responder_command()) {
    launcher.push_back(word);
  }
  auto lingering = ResponderClient::start(launcher, responder_secret(), options);
  ASSERT_TRUE(lingering) << lingering.error();
  EXPECT_TRUE(lingering->check_version());
  // The background sleep holds standard error open for 30 s. A close() that waited for the end of
  // that stream would overrun the bound, though the responder itself has ended.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(lingering->close().value(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(3s));
#endif
}

// Tells by process id whether a helper still runs; the helpers are the fake's children, not this
// test's, so they can't be waited for as children.
bool running(long id) {
#ifdef _WIN32
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) {
    return false;
  }
  // A process handle is signalled once its process has ended, so a wait of zero that times out
  // means it is alive. Opening it is not proof enough, since an ended process can be opened while
  // another handle to it remains.
  const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
#else
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string line;
  // The state follows the command name, which is in parentheses and may contain ") " itself, hence
  // the last match: in "12 (a) b) S 1" it is the one before S, and two characters on stands the
  // state.
  if (!std::getline(stat, line) || line.rfind(") ") == std::string::npos) {
    return false;
  }
  // A zombie has ended and only waits to be reaped, so it counts as not running.
  return line[line.rfind(") ") + 2] != 'Z';
#endif
}

TEST(ResponderClient, KeepsEveryDeadlineAgainstAHostileTree) {
  const std::string secret_file = required_environment("RESPONDER_SECRET_FILE");
  const std::chrono::milliseconds margin = testing_support::prompt();
  enum class Then { close, kill };
  const struct {
    const char* what;
    std::vector<std::string> fake;
    std::chrono::milliseconds timeout;
    ErrorKind send;  // none: a verified reply
    Then then;
  } rows[] = {
      // The responder answers once its helpers have started, which under Wine on a busy
      // machine can take a second or more.
      {"8 helpers flood standard error; the responder answers",
       {"flood-helpers", "8", secret_file},
       scaled(5000ms),
       ErrorKind::none,
       Then::close},
      {"4 helpers flood a large standard error pipe; the responder answers",
       {"flood-helpers", "4", secret_file},
       scaled(5000ms),
       ErrorKind::none,
       Then::kill},
      {"the responder floods standard error and never answers",
       {"flood-silent"},
       1000ms,
       ErrorKind::timed_out,
       Then::kill},
      {"the responder floods standard error and never answers; closed",
       {"flood-silent"},
       1000ms,
       ErrorKind::timed_out,
       Then::close},
      // Closed well into the timeout (with room for a slow start under Wine), the responder
      // alive: its reap shares the send's deadline instead of taking a timeout of its own,
      // which took 1.6 timeouts in all.
      {"the responder closes its output late and lives on",
       {"close-late", "2500"},
       2500ms + scaled(1500ms),
       ErrorKind::ended,
       Then::close},
  };
  using Clock = std::chrono::steady_clock;
  // Truncates to whole milliseconds: 1000.9 ms counts as 1000.
  const auto took = [](Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ResponderOptions options;
    options.capture_error = true;
    auto client = ResponderClient::start(fake_responder(row.fake), responder_secret(), options);
    ASSERT_TRUE(client) << client.error();
    client->set_timeout(row.timeout);
    // The clock restarts before each step, so time saved in send() can't hide a slow close(),
    // kill() or destructor.
    auto started = Clock::now();
    auto reply = client->send("7;Version");
    EXPECT_LE(took(started), row.timeout + margin) << "send()";
    if (row.send == ErrorKind::none) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->verdict, TagVerdict::verified) << reply->problem;
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error_kind(), row.send) << reply.error();
    }
    started = Clock::now();
    // Only close() may use up another timeout; kill() must finish within the margin alone. What
    // close() returns is ignored, because the rows leave the client in different states.
    if (row.then == Then::kill) {
      auto killed = client->kill();
      EXPECT_TRUE(killed) << killed.error();
      EXPECT_LE(took(started), margin) << "kill()";
    } else {
      (void)client->close();
      EXPECT_LE(took(started), row.timeout + margin) << "close()";
    }
    started = Clock::now();
    // Assigning an error drops the client held in the result, which runs its destructor inside the
    // timed stretch.
    client = Error{"destroyed"};
    EXPECT_LE(took(started), margin) << "the destructor";
  }
}

TEST(ResponderClient, KillEndsWhatTheResponderLeftRunning) {
  const std::string ids_file = testing_support::make_temporary_directory() + "/helpers";
  ResponderClient client = start(fake_responder({"leave-children", "4", ids_file}));
  auto reply = client.send("7;Version");
  ASSERT_FALSE(reply);
  // The fake flushes the ids before it exits, so the file is complete once send() reports the end.
  EXPECT_EQ(reply.error_kind(), ErrorKind::ended) << reply.error();
  std::vector<long> helpers;
  {
    std::ifstream ids(ids_file);
    for (long id = 0; ids >> id;) {
      helpers.push_back(id);
    }
  }
  // A helper that failed to start is listed as -1: it counts towards the four but fails the
  // running() check that follows.
  ASSERT_EQ(helpers.size(), 4u);
  for (const long id : helpers) {
    // Checked before kill(), or finding them gone afterwards would prove nothing.
    EXPECT_TRUE(running(id)) << id;
  }
  auto killed = client.kill();
  EXPECT_TRUE(killed) << killed.error();
  // One deadline is shared by all the helpers, not renewed for each. They are polled because a
  // process may take a moment to disappear after it is told to end.
  const auto until = std::chrono::steady_clock::now() + testing_support::prompt();
  for (const long id : helpers) {
    while (running(id) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(running(id)) << "helper " << id << " outlived kill()";
  }
  std::filesystem::remove_all(std::filesystem::path(ids_file).parent_path());
}

// A captured standard error written at any pace, in pieces of any size: a blocking send to a
// responder that never answers costs the host a small share of a core while it waits, and
// ends timed_out at its deadline; to one that answers, each reply comes as it is written.
TEST(ResponderClient, AStandardErrorWriterOfAnyPaceCostsABlockingSendLittle) {
  const std::string secret_file = required_environment("RESPONDER_SECRET_FILE");
  for (const auto& writer : testing_support::k_error_writers) {
    SCOPED_TRACE(writer.what);
    // Without a secret file this mode never reads a request, so send() must time out; the same
    // arguments with the file added make it answer.
    const std::vector<std::string> drip = {"drip", std::to_string(writer.size),
                                           std::to_string(writer.pause_ms)};
    ResponderOptions options;
    options.capture_error = true;
    ResponderClient client = start(fake_responder(drip), options);
    const auto timeout = scaled(1000ms);
    client.set_timeout(timeout);
    std::this_thread::sleep_for(50ms);  // the writer under way
    // Sampled right around send(), which leaves out the cost of starting the fake and the pause
    // before.
    const auto cpu_before = testing_support::process_cpu_time();
    const auto sent = std::chrono::steady_clock::now();
    auto reply = client.send("7;Version");
    const auto took = std::chrono::steady_clock::now() - sent;
    const auto cpu = testing_support::process_cpu_time() - cpu_before;
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error_kind(), ErrorKind::timed_out) << reply.error();
    const double seconds = std::chrono::duration<double>(took).count();
    // Microseconds become seconds here: 50,000 us of CPU over a wait of 1 s is a share of 0.05.
    EXPECT_LE(static_cast<double>(cpu.count()) / 1e6, testing_support::error_cpu_share() * seconds)
        << cpu.count() << " us of CPU in " << seconds << " s";
    // Shows that the writer did write; a cheap wait beside a silent child would prove nothing.
    EXPECT_GT(client.error_output().total, std::size_t{0});
    (void)client.kill();

    ResponderClient answering =
        start(fake_responder({drip[0], drip[1], drip[2], secret_file}), options);
    // Far longer than the bound on a reply, so a late one shows up in the slowest time and not as
    // a failed send.
    answering.set_timeout(scaled(10s));
    std::this_thread::sleep_for(50ms);
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 20; ++i) {
      const auto asked = std::chrono::steady_clock::now();
      auto answer = answering.send(std::to_string(i) + ";Version");
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer.value().verdict, TagVerdict::verified) << answer.value().problem;
      // The worst of the twenty is kept, not the mean: nineteen replies of 1 ms and one of 150 ms
      // average under 9 ms, yet one was held up.
      slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    }
    EXPECT_LE(slowest, scaled(100ms)) << "a reply waited behind the writer";
    (void)answering.kill();
  }
}

TEST(ResponderClient, ReportsADeadResponderAsEndedWithItsExitCode) {
  ResponderClient client = start(fake_responder({"exit", "3"}));
  // The second round checks that the exit code is still reported after the first send has found
  // the responder dead.
  for (int i = 0; i < 2; ++i) {
    auto reply = client.send("7;Version");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error_kind(), ErrorKind::ended) << reply.error();
    EXPECT_NE(reply.error().find("exit code 3"), std::string::npos) << reply.error();
  }
  // For a responder that ended by itself close() succeeds and returns its code, even after failed
  // sends.
  auto code = client.close();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 3);
}

}  // namespace
}  // namespace responder
