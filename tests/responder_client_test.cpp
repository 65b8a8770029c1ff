// The host library's promises, against the real responder and against fakes that are nearly
// one: every verdict, every error, and many host threads at once.

#include "responder/host/responder_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/process/child_process.h"
#include "responder/host/reply_check.h"
#include "responder/host/secret_file.h"
#include "tests/responder_under_test.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace responder {
namespace {

using namespace std::chrono_literals;
using testing_support::fake_responder;
using testing_support::ready_within;
using testing_support::required_environment;
using testing_support::responder_command;
using testing_support::responder_secret;
using testing_support::scaled;

ResponderClient start(const std::vector<std::string>& command) {
  auto client = ResponderClient::start(command, responder_secret());
  EXPECT_TRUE(client) << client.error();
  if (!client) {
    std::abort();
  }
  return std::move(client.value());
}

TEST(ResponderClient, VerifiesARealResponder) {
  ResponderClient client = start(responder_command());
  const struct {
    std::string request;
    TagVerdict verdict;
    std::string result;
  } cases[] = {
      {"7;Version", TagVerdict::verified, "0;4.4"},
      {"7;Version\r\n", TagVerdict::verified, "0;4.4"},
      {"7;version", TagVerdict::verified, "Bad_Message"},
      {"7", TagVerdict::untagged, "Bad_Message"},
  };
  for (const auto& c : cases) {
    auto reply = client.send(c.request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->verdict, c.verdict) << c.request;
    EXPECT_EQ(reply->result, c.result) << c.request;
    EXPECT_EQ(reply->problem, "") << c.request;
  }
  EXPECT_TRUE(client.check_version());
  for (const std::string& bad : {std::string(), std::string(4097, 'x')}) {
    EXPECT_FALSE(client.send(bad)) << bad.size() << " bytes";
  }
  auto code = client.close();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 0);
}

TEST(ResponderClient, StartsAResponderUnderAPrefixOfAnyScriptGivenEitherWay) {
  if (testing_support::under_launcher()) {
    GTEST_SKIP() << "the launcher, not the client, starts the responder";
  }
  // Greek, French and CJK letters: outside any one ANSI code page together.
  const std::string folder = "Dossier \xc3\xa9 \xce\xbb \xe6\x96\x87";
  const auto prefix = std::filesystem::path(testing_support::make_temporary_directory()) /
                      std::filesystem::path(std::u8string(folder.begin(), folder.end()));
  const auto from_utf8 = [](const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  };
  const auto responder = from_utf8(required_environment("RESPONDER_PATH"));
  std::filesystem::create_directories(prefix);
  std::filesystem::copy_file(responder, prefix / responder.filename());
  std::filesystem::copy_file(from_utf8(required_environment("RESPONDER_SECRET_FILE")),
                             prefix / "tag-secret");

  // As a std::filesystem::path, the way a host that holds one passes it: no conversion.
  auto secret = read_tag_secret_file(prefix / "tag-secret");
  ASSERT_TRUE(secret) << secret.error();
  auto by_path = ResponderClient::start(prefix / responder.filename(), secret.value());
  ASSERT_TRUE(by_path) << by_path.error();
  EXPECT_TRUE(by_path->check_version());
  EXPECT_EQ(by_path->close().value(), 0);
  // As UTF-8 in a std::string, on every platform.
  const std::string utf8 = utf8_path(prefix / responder.filename());
  EXPECT_NE(utf8.find(folder), std::string::npos);
  auto by_string = ResponderClient::start({utf8}, secret.value());
  ASSERT_TRUE(by_string) << by_string.error();
  EXPECT_TRUE(by_string->check_version());
  EXPECT_EQ(by_string->close().value(), 0);
  std::filesystem::remove_all(prefix.parent_path());
}

#ifndef _WIN32

// A host that runs the responder with process code of its own (here plain POSIX calls) needs
// only reply_check.h to verify what it reads.
TEST(ResponderClient, VerificationNeedsNoProcessCodeOfOurs) {
  if (testing_support::under_launcher()) {
    GTEST_SKIP() << "the launcher's own output would be read as replies";
  }
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  const std::string path = required_environment("RESPONDER_PATH");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
      close(fd);
    }
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  const TagSecret secret = responder_secret();
  for (const std::string request : {"7;Version", "8;Other", "9"}) {
    ASSERT_EQ(write(to_child[1], request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    char buffer[4096];
    const ssize_t n = read(from_child[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    const VerifiedReply reply =
        check_reply(request, std::string_view(buffer, static_cast<std::size_t>(n)), secret);
    if (request == "9") {
      EXPECT_EQ(reply.verdict, TagVerdict::untagged);
      EXPECT_EQ(reply.result, "Bad_Message");
    } else {
      EXPECT_EQ(reply.verdict, TagVerdict::verified) << reply.problem;
      EXPECT_EQ(reply.reply.substr(0, k_tag_size), reply_tag(request.substr(0, 1), secret));
      EXPECT_EQ(reply.result, request == "7;Version" ? k_version_result : k_bad_message);
    }
  }
  close(to_child[1]);
  close(from_child[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

#endif

TEST(ResponderClient, GivesEachWrongAnswerItsVerdictAndReason) {
  const std::string secret_file = required_environment("RESPONDER_SECRET_FILE");
  const struct {
    std::vector<std::string> fake;
    std::string problem;
  } cases[] = {
      {{"bad-message"}, "an untagged Bad_Message for a request with a command"},
      {{"twice", secret_file}, "two replies in one read"},
      {{"newline", secret_file}, "bytes after the reply"},
      {{"echo"}, "not a reply"},
  };
  for (const auto& c : cases) {
    ResponderClient client = start(fake_responder(c.fake));
    auto reply = client.send("7;Version");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->verdict, TagVerdict::not_verified) << c.fake[0];
    EXPECT_EQ(reply->problem, c.problem) << c.fake[0];
    EXPECT_EQ(reply->result, "") << c.fake[0];  // nothing of it to use by mistake
    // What was read was not this request's answer: the client is out of step.
    auto checked = client.check_version();
    ASSERT_FALSE(checked) << c.fake[0];
    EXPECT_EQ(checked.error_kind(), ErrorKind::out_of_step) << checked.error();
    EXPECT_NE(checked.error().find(c.problem), std::string::npos) << checked.error();
    // close() does not wait on a client out of step: it kills, and says why it was unusable.
    auto closed = client.close();
    ASSERT_FALSE(closed) << c.fake[0];
    EXPECT_EQ(closed.error_kind(), ErrorKind::out_of_step) << closed.error();
    EXPECT_NE(closed.error().find(c.problem), std::string::npos) << closed.error();
    EXPECT_EQ(client.close().error_kind(), ErrorKind::closed);

    // A fresh client's check_version() says what was wrong with the reply.
    ResponderClient fresh = start(fake_responder(c.fake));
    auto judged = fresh.check_version();
    ASSERT_FALSE(judged) << c.fake[0];
    EXPECT_NE(judged.error().find("tag not verified (" + c.problem + "): got \""),
              std::string::npos)
        << judged.error();
    EXPECT_EQ(judged.error_kind(), ErrorKind::wrong_reply) << judged.error();
    EXPECT_EQ(fresh.close().error_kind(), ErrorKind::out_of_step);
  }
}

TEST(ResponderClient, IsOutOfStepAfterAReplyCameTooLate) {
  ResponderClient client =
      start(fake_responder({"slow", "300", required_environment("RESPONDER_SECRET_FILE")}));
  client.set_timeout(100ms);
  auto late = client.send("1;Version");
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().find("no answer within 100 ms"), std::string::npos) << late.error();
  // The late reply to "1" is in the pipe by now; it must not pass for the reply to "2".
  std::this_thread::sleep_for(400ms);
  client.set_timeout(scaled(5s));
  for (int i = 0; i < 2; ++i) {
    auto next = client.send("2;Version");
    ASSERT_FALSE(next);
    EXPECT_NE(next.error().find("out of step with its responder"), std::string::npos)
        << next.error();
    EXPECT_NE(next.error().find("start a new one"), std::string::npos) << next.error();
  }
  EXPECT_FALSE(client.check_version());
}

// A verified reply with another version is the wrong reply for check_version(), not a failure
// of the system's; the client stays in step, as the reply was this request's.
TEST(ResponderClient, TellsAVerifiedWrongVersionFromASystemFailure) {
  ResponderClient client =
      start(fake_responder({"other-version", required_environment("RESPONDER_SECRET_FILE")}));
  auto checked = client.check_version();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error_kind(), ErrorKind::wrong_reply) << checked.error();
  EXPECT_EQ(checked.error(), "the version query was answered \"0;9.9\", not \"0;4.4\"");
  EXPECT_FALSE(checked.error_code());
  auto reply = client.send("8;Version");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply.error_kind(), ErrorKind::none);
  EXPECT_EQ(reply->result, "0;9.9");
  EXPECT_EQ(client.close().value(), 0);
}

// kill() ends a responder that will never answer at once, where close() would wait; and after
// a timed-out send, close() does not wait a second timeout.
TEST(ResponderClient, EndsAResponderNowAndNeverWaitsTwice) {
  {
    ResponderClient client = start(fake_responder({"sleep"}));
    const auto started = std::chrono::steady_clock::now();
    auto killed = client.kill();
    ASSERT_TRUE(killed) << killed.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(5s));
    auto after = client.send("7;Version");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error_kind(), ErrorKind::closed) << after.error();
    EXPECT_NE(after.error().find("killed"), std::string::npos) << after.error();
    EXPECT_EQ(client.kill().error_kind(), ErrorKind::closed);
    EXPECT_EQ(client.close().error_kind(), ErrorKind::closed);
  }
  for (const bool capture : {false, true}) {
    ResponderOptions options;
    options.capture_error = capture;
    auto client = ResponderClient::start(fake_responder({"sleep"}), responder_secret(), options);
    ASSERT_TRUE(client) << client.error();
    client->set_timeout(1500ms);
    const auto started = std::chrono::steady_clock::now();
    auto reply = client->send("7;Version");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error_kind(), ErrorKind::timed_out);
    auto closed = client->close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error_kind(), ErrorKind::out_of_step) << closed.error();
    EXPECT_NE(closed.error().find("a reply did not come in time"), std::string::npos)
        << closed.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms + scaled(1000ms))
        << "capture " << capture;
  }
}

// A responder that lingers after its input is closed, its standard error captured: close()
// reads that error and reaps it within the one timeout, not one for each.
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

// Standard error is taken while the client waits, so a responder that writes more there than a
// pipe holds before it answers is not blocked; and once the responder is reaped, no more is
// read, so a process it left behind holding the stream does not hold close().
TEST(ResponderClient, TakesCapturedStandardErrorWhileItWaits) {
  ResponderOptions options;
  options.capture_error = true;
  auto noisy = ResponderClient::start(
      fake_responder({"noisy", "200000", required_environment("RESPONDER_SECRET_FILE")}),
      responder_secret(), options);
  ASSERT_TRUE(noisy) << noisy.error();
  noisy->set_timeout(scaled(5s));
  auto checked = noisy->check_version();
  EXPECT_TRUE(checked) << checked.error();
  // What is left in the pipe when the reply comes is taken by the next wait, here close()'s.
  EXPECT_EQ(noisy->close().value(), 0);
  EXPECT_EQ(noisy->error_output().total, 200000u);
  EXPECT_EQ(noisy->error_output().bytes.size(), options.error_limit);
#ifndef _WIN32
  if (testing_support::under_launcher()) {
    return;
  }
  // A launcher whose background child keeps the standard error open.
  std::vector<std::string> launcher = {"/bin/sh", "-c", "(sleep 30 &); exec \"$0\" \"$@\""};
  for (const std::string& word : responder_command()) {
    launcher.push_back(word);
  }
  auto lingering = ResponderClient::start(launcher, responder_secret(), options);
  ASSERT_TRUE(lingering) << lingering.error();
  EXPECT_TRUE(lingering->check_version());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(lingering->close().value(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
#endif
}

// A failure of the system's carries its code, for a host to branch on without reading words.
TEST(ResponderClient, CarriesTheSystemsErrorCode) {
  const std::string missing_directory = "/nonexistent-responder-directory/responder";
#ifdef _WIN32
  const std::string missing = "C:\\nonexistent-responder-directory\\responder.exe";
  // GetLastError()'s codes: the path's directory, or the file, is not there.
  const std::vector<std::error_code> expected = {
      std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()),
      std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())};
#else
  const std::string missing = missing_directory;
  const std::vector<std::error_code> expected = {std::error_code(ENOENT, std::generic_category())};
#endif
  auto client = ResponderClient::start({missing}, responder_secret());
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error_kind(), ErrorKind::cannot_start) << client.error();
  EXPECT_NE(std::find(expected.begin(), expected.end(), client.error_code()), expected.end())
      << client.error() << ": " << client.error_code();
  auto secret = read_tag_secret_file(missing_directory + "/tag-secret");
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error_kind(), ErrorKind::bad_secret);
  EXPECT_TRUE(secret.error_code()) << secret.error();
  // A refusal of what the caller gave has no system code.
  auto refused = ResponderClient::start({std::string("a\0b", 3)}, responder_secret());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error_kind(), ErrorKind::request_refused);
  EXPECT_FALSE(refused.error_code());
}

TEST(ResponderClient, NeverHandsOutTheResultOfAForgedReply) {
  auto client = ResponderClient::start(responder_command(), parse_tag_secret("Wrong1").value());
  ASSERT_TRUE(client) << client.error();
  auto reply = client->send("7;Version");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->verdict, TagVerdict::not_verified);
  EXPECT_EQ(reply->problem, "the tag is not the identifier's");
  EXPECT_EQ(reply->result, "");
  EXPECT_NE(reply->reply.find(";0;4.4"), std::string::npos) << reply->reply;
  EXPECT_EQ(client->close().error_kind(), ErrorKind::out_of_step);
}

// A responder that writes every reply twice, the second 30 ms after the first: each doubled
// reply is found waiting before the next request is written, and nothing is verified that
// answers another request.
TEST(ResponderClient, IsOutOfStepWhenARepliesComesUnasked) {
  const std::string secret_file = required_environment("RESPONDER_SECRET_FILE");
  {
    // The same identifier each time, the host pausing between requests as hosts do.
    ResponderClient client = start(fake_responder({"again", "30", secret_file}));
    auto first = client.send("7;Version");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->verdict, TagVerdict::verified);
    std::this_thread::sleep_for(300ms);
    for (const char* request : {"7;Foo", "7;Version"}) {
      auto next = client.send(request);
      ASSERT_FALSE(next) << request << " -> " << next->reply << " (" << describe(next->verdict)
                         << ")";
      EXPECT_EQ(next.error_kind(), ErrorKind::out_of_step) << next.error();
    }
  }
  {
    // Fresh identifiers, no pause: a doubled reply read for the next request has the wrong tag.
    ResponderClient client = start(fake_responder({"again", "30", secret_file}));
    int verified = 0;
    bool out_of_step = false;
    for (int i = 1; i <= 6 && !out_of_step; ++i) {
      auto reply = client.send(std::to_string(i) + (i % 2 == 0 ? ";Foo" : ";Version"));
      if (!reply) {
        EXPECT_EQ(reply.error_kind(), ErrorKind::out_of_step) << reply.error();
        out_of_step = true;
      } else if (reply->verdict == TagVerdict::verified) {
        ++verified;
        EXPECT_EQ(i, 1) << reply->reply;  // only the first request is answered in turn
      }
    }
    EXPECT_TRUE(out_of_step);
    EXPECT_LE(verified, 1);
  }
}

TEST(ResponderClient, SaysWhatKindOfFailureItIs) {
  const std::string secret_file = required_environment("RESPONDER_SECRET_FILE");
  // cannot_start
  auto missing = ResponderClient::start({"/nonexistent/responder"}, responder_secret());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error_kind(), ErrorKind::cannot_start) << missing.error();
  // bad_secret
  auto secret = read_tag_secret_file(secret_file + ".missing");
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error_kind(), ErrorKind::bad_secret) << secret.error();
  // request_refused: nothing is sent, and the client stays usable.
  ResponderClient real = start(responder_command());
  auto empty = real.send("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error_kind(), ErrorKind::request_refused);
  EXPECT_TRUE(real.check_version());
  // closed, after close() and in a client moved from
  ASSERT_EQ(real.close().value(), 0);
  for (int i = 0; i < 2; ++i) {
    auto after = real.send("7;Version");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error_kind(), ErrorKind::closed) << after.error();
    EXPECT_EQ(real.close().error_kind(), ErrorKind::closed);
  }
  ResponderClient from = start(responder_command());
  ResponderClient to = std::move(from);
  auto moved = from.send("7;Version");  // NOLINT(bugprone-use-after-move): on purpose
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error_kind(), ErrorKind::closed) << moved.error();
  EXPECT_NE(moved.error().find("moved from"), std::string::npos) << moved.error();
  EXPECT_FALSE(from.check_version());
  EXPECT_EQ(from.close().error_kind(), ErrorKind::closed);
  EXPECT_TRUE(to.check_version());
  // timed_out, then out_of_step; the timeout given at the start
  ResponderOptions hurried_start;
  hurried_start.timeout = 100ms;
  auto started_slow = ResponderClient::start(fake_responder({"slow", "500", secret_file}),
                                             responder_secret(), hurried_start);
  ASSERT_TRUE(started_slow) << started_slow.error();
  ResponderClient slow = std::move(started_slow.value());
  auto late = slow.send("1;Version");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error_kind(), ErrorKind::timed_out) << late.error();
  slow.set_timeout(scaled(5s));
  auto next = slow.send("2;Version");
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error_kind(), ErrorKind::out_of_step) << next.error();
  // A zero timeout is one that has passed: the reply is never waited for.
  ResponderClient hurried = start(responder_command());
  hurried.set_timeout(0ms);
  const auto sent_at = std::chrono::steady_clock::now();
  auto hurried_reply = hurried.send("3;Version");
  EXPECT_LT(std::chrono::steady_clock::now() - sent_at, testing_support::prompt());
  EXPECT_EQ(hurried_reply.error_kind(), ErrorKind::timed_out) << hurried_reply.error();
  EXPECT_EQ(hurried.send("4;Version").error_kind(), ErrorKind::out_of_step);
}

// A program path longer than the system takes is cannot_start, never a crash: on Windows it is
// refused before CreateProcessW, inside which some lengths fault under Wine.
TEST(ResponderClient, RefusesAProgramPathLongerThanTheSystemTakes) {
  for (const std::size_t length : {300u, 1030u, 1500u, 5000u}) {
    SCOPED_TRACE(length);
#ifdef _WIN32
    std::string program = "C:\\responder-test-" + std::string(length, 'a') + ".exe";
#else
    std::string program = "/nonexistent/" + std::string(length, 'a');
#endif
    auto started = ResponderClient::start({program}, responder_secret());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error_kind(), ErrorKind::cannot_start) << started.error();
#ifdef _WIN32
    EXPECT_NE(started.error().find("at most 259"), std::string::npos) << started.error();
#endif
  }
}

// Whether the process with this id still runs (a zombie has ended).
bool running(long id) {
#ifdef _WIN32
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) {
    return false;
  }
  const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
#else
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(") ") == std::string::npos) {
    return false;
  }
  return line[line.rfind(") ") + 2] != 'Z';
#endif
}

// A responder tree that does its worst: helpers that flood standard error for ever, a
// responder that floods it and never answers, one that closes its output late and lives on.
// Every call returns within its timeout and a margin that a busy machine does not trip
// (today's slack is milliseconds), and kill() at once.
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
    if (row.then == Then::kill) {
      auto killed = client->kill();
      EXPECT_TRUE(killed) << killed.error();
      EXPECT_LE(took(started), margin) << "kill()";
    } else {
      (void)client->close();
      EXPECT_LE(took(started), row.timeout + margin) << "close()";
    }
    started = Clock::now();
    client = Error{"destroyed"};
    EXPECT_LE(took(started), margin) << "the destructor";
  }
}

// A responder that ended and left processes running in its tree: kill() still ends them, as
// far as the platform reaches (a process that left the group with setsid is out of reach).
TEST(ResponderClient, KillEndsWhatTheResponderLeftRunning) {
  const std::string ids_file = testing_support::make_temporary_directory() + "/helpers";
  ResponderClient client = start(fake_responder({"leave-children", "4", ids_file}));
  auto reply = client.send("7;Version");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error_kind(), ErrorKind::ended) << reply.error();
  std::vector<long> helpers;
  {
    std::ifstream ids(ids_file);
    for (long id = 0; ids >> id;) {
      helpers.push_back(id);
    }
  }
  ASSERT_EQ(helpers.size(), 4u);
  for (const long id : helpers) {
    EXPECT_TRUE(running(id)) << id;
  }
  auto killed = client.kill();
  EXPECT_TRUE(killed) << killed.error();
  const auto until = std::chrono::steady_clock::now() + testing_support::prompt();
  for (const long id : helpers) {
    while (running(id) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(running(id)) << "helper " << id << " outlived kill()";
  }
  std::filesystem::remove_all(std::filesystem::path(ids_file).parent_path());
}

// The send an event loop drives: begin, wait on the handle, take; the same verdicts, kinds and
// deadline as send(), and nothing that waits for a reply.
TEST(ResponderClient, SendsWithoutBlockingForAnEventLoop) {
  const std::string secret_file = required_environment("RESPONDER_SECRET_FILE");
  const auto margin = testing_support::prompt();
  ResponderClient real = start(responder_command());
  auto early = real.take_reply();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error_kind(), ErrorKind::request_refused) << early.error();
  EXPECT_EQ(real.wait_handle(), -1);
  ASSERT_TRUE(real.begin_send("7;Version"));
  EXPECT_EQ(real.begin_send("8;Version").error_kind(), ErrorKind::request_refused);
  ASSERT_NE(real.wait_handle(), -1);
  EXPECT_TRUE(ready_within({real.wait_handle()}, margin)[0]);
  auto reply = real.take_reply();
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_TRUE(reply.value());
  EXPECT_EQ(reply.value()->verdict, TagVerdict::verified);
  EXPECT_EQ(reply.value()->result, "0;4.4");
  EXPECT_TRUE(real.check_version());  // the blocking send goes on as before
  EXPECT_EQ(real.close().value(), 0);

  // Not there yet, then there: nullopt, and the reply once the handle says so.
  ResponderClient slow = start(fake_responder({"slow", "300", secret_file}));
  ASSERT_TRUE(slow.begin_send("9;Version"));
  auto not_yet = slow.take_reply();
  ASSERT_TRUE(not_yet) << not_yet.error();
  EXPECT_FALSE(not_yet.value());
  EXPECT_TRUE(ready_within({slow.wait_handle()}, 300ms + margin)[0]);
  auto late = slow.take_reply();
  ASSERT_TRUE(late && late.value()) << late.error();
  EXPECT_EQ(late.value()->verdict, TagVerdict::verified);

  // Never there: the handle is ready at the deadline, not before, and the take then says
  // timed_out, the client out of step. time_left() says when, for a host with timers of its own.
  ResponderClient hung = start(fake_responder({"sleep"}));
  hung.set_timeout(300ms);
  EXPECT_EQ(hung.time_left(), 0ms);
  const auto sent = std::chrono::steady_clock::now();  // at or before the deadline's start
  ASSERT_TRUE(hung.begin_send("7;Version"));
  EXPECT_LE(hung.time_left(), 300ms);
  EXPECT_GT(hung.time_left(), 0ms);
  EXPECT_TRUE(ready_within({hung.wait_handle()}, 300ms + margin)[0]);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms) << "ready before the deadline";
  auto expired = hung.take_reply();
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error_kind(), ErrorKind::timed_out) << expired.error();
  EXPECT_EQ(hung.send("8;Version").error_kind(), ErrorKind::out_of_step);

  // Ended: the handle says so at once, and take_reply() says how.
  ResponderClient ended = start(fake_responder({"exit", "3"}));
  auto begun = ended.begin_send("7;Version");
  if (begun) {
    EXPECT_TRUE(ready_within({ended.wait_handle()}, margin)[0]);
    auto gone = ended.take_reply();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error_kind(), ErrorKind::ended) << gone.error();
    // The exit code: in the error when the responder had exited by the take, else from close(),
    // which reaps it. (Its output ends a moment before the system has it as exited; the kill
    // in between leaves the exit code of a process already ending as it was.)
    if (gone.error().find("exit code 3") == std::string::npos) {
      EXPECT_NE(gone.error().find("still running"), std::string::npos) << gone.error();
      auto code = ended.close();
      EXPECT_TRUE(code && code.value() == 3) << (code ? "" : code.error());
    }
  } else {
    EXPECT_EQ(begun.error_kind(), ErrorKind::ended) << begun.error();
  }
}

// One thread drives several responders at once through their handles: one that never answers
// delays none of the others.
TEST(ResponderClient, OneThreadWaitsOnManyRespondersWithoutOneStallingAnother) {
  std::vector<ResponderClient> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(start(responder_command()));
  }
  clients.push_back(start(fake_responder({"sleep"})));
  clients.back().set_timeout(60s);
  ASSERT_TRUE(clients.back().begin_send("0;Version"));
  const auto started = std::chrono::steady_clock::now();
  int verified = 0;
  for (int round = 0; round < 20; ++round) {
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(clients[i].begin_send(std::to_string(round) + ";Version"));
    }
    std::vector<bool> done(3, false);
    while (std::count(done.begin(), done.end(), true) < 3) {
      std::vector<std::intptr_t> handles;
      for (ResponderClient& client : clients) {
        handles.push_back(client.wait_handle());
      }
      const std::vector<bool> ready = ready_within(handles, testing_support::prompt());
      ASSERT_FALSE(ready[3]) << "the hung responder answered";
      bool any = false;
      for (std::size_t i = 0; i < 3; ++i) {
        if (done[i] || !ready[i]) {
          continue;
        }
        auto reply = clients[i].take_reply();
        ASSERT_TRUE(reply) << reply.error();
        if (reply.value()) {
          done[i] = true;
          any = true;
          verified += reply.value()->verdict == TagVerdict::verified ? 1 : 0;
        }
      }
      ASSERT_TRUE(any || std::count(done.begin(), done.end(), true) == 3)
          << "no responder answered within " << testing_support::prompt().count() << " ms";
    }
  }
  EXPECT_EQ(verified, 60);
  auto still = clients.back().take_reply();
  ASSERT_TRUE(still) << still.error();
  EXPECT_FALSE(still.value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20 * testing_support::prompt());
}

TEST(ResponderClient, ReportsADeadResponderAsEndedWithItsExitCode) {
  ResponderClient client = start(fake_responder({"exit", "3"}));
  for (int i = 0; i < 2; ++i) {
    auto reply = client.send("7;Version");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error_kind(), ErrorKind::ended) << reply.error();
    EXPECT_NE(reply.error().find("exit code 3"), std::string::npos) << reply.error();
  }
  auto code = client.close();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 3);
}

TEST(ResponderClient, QuotesAtMostAHundredBytesAndNeverTheExpectedTag) {
  ResponderClient client = start(fake_responder({"flood"}));
  auto checked = client.check_version();
  ASSERT_FALSE(checked);
  EXPECT_LT(checked.error().size(), 300u) << checked.error();
  EXPECT_NE(checked.error().find("more bytes"), std::string::npos) << checked.error();
  EXPECT_EQ(checked.error().find("expected"), std::string::npos) << checked.error();
}

// Lets two threads go on together. (Not std::barrier: with GCC 12 on mingw its wait can miss
// the wake-up and hang.)
class Gate {
 public:
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (++m_arrived == 2) {
      m_all_here.notify_all();
      return;
    }
    m_all_here.wait(lock, [&] { return m_arrived == 2; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_all_here;
  int m_arrived = 0;
};

// Each host thread's children hold their own pipes and nothing of another's. A child that
// exits while another thread's responder is being started and is still running must show the
// end of its output without waiting for that responder: were its pipe's end inherited by the
// responder, the end would come only once the responder ended, and it ends only after the
// check. (Measured from the exit, not the start: Wine takes a second or more to start a program
// on a busy machine, and "at once" is RESPONDER_PROMPT_MS there.)
TEST(ResponderClient, NoticesADeathAtOnceWhileAnotherThreadStartsAResponder) {
  const auto prompt = testing_support::prompt();
  for (int round = 0; round < 20; ++round) {
    Gate together;
    Gate checked;
    std::thread responder([&] {
      together.arrive_and_wait();
      ResponderClient client = start(responder_command());
      auto reply = client.send("7;Version");
      EXPECT_TRUE(reply && reply->verdict == TagVerdict::verified)
          << (reply ? reply->problem : reply.error());
      checked.arrive_and_wait();
      auto code = client.close();
      EXPECT_TRUE(code && code.value() == 0) << (code ? "" : code.error());
    });
    together.arrive_and_wait();
    auto child = ChildProcess::start(fake_responder({"exit", "3"}));
    if (child) {
      auto code = child->wait(scaled(30s));
      EXPECT_TRUE(code && code.value() == 3) << (code ? "" : code.error());
      auto output = child->read_some(prompt);
      EXPECT_TRUE(output) << "round " << round
                          << ": the end of output did not come: " << output.error();
      EXPECT_EQ(output ? output.value() : "?", "");
    } else {
      ADD_FAILURE() << child.error();
    }
    checked.arrive_and_wait();
    responder.join();
  }
}

TEST(ResponderClient, HoldsUpUnderManyThreadsAndSessions) {
  constexpr int k_threads = 8;
#ifdef _WIN32
  // Wine starts a program in a tenth of a second at best: fewer sessions there.
  constexpr int k_sessions = 3;
#else
  constexpr int k_sessions = 10;
#endif
  std::atomic<int> verified{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      for (int s = 0; s < k_sessions; ++s) {
        ResponderClient client = start(responder_command());
        for (int r = 0; r < 5; ++r) {
          const std::string id =
              std::to_string(t) + "-" + std::to_string(s) + "-" + std::to_string(r);
          auto reply = client.send(id + ";Version");
          if (reply && reply->verdict == TagVerdict::verified && reply->result == "0;4.4") {
            ++verified;
          }
        }
        auto code = client.close();
        EXPECT_TRUE(code && code.value() == 0) << (code ? "" : code.error());
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(verified.load(), k_threads * k_sessions * 5);
}

TEST(ResultDeathTest, ValueOfAnErrorStopsTheProgramWithItsMessage) {
  const Result<int> failed = Error{"the responder is not there"};
  EXPECT_DEATH((void)failed.value(), "the responder is not there");
}

}  // namespace
}  // namespace responder
