// ResponderClient against real and near responders: what it verifies, the verdicts and kinds
// it gives, and when it is out of step.

#include "responder/host/responder_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "responder/host/reply_check.h"
#include "responder/host/secret_file.h"
#include "tests/responder_client_support.h"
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
using testing_support::required_environment;
using testing_support::responder_command;
using testing_support::responder_secret;
using testing_support::scaled;
using testing_support::start;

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
  EXPECT_EQ(reply->problem,
            "the tag is not the identifier's: the responder may hold another secret, or the reply "
            "may be a stale one");
  EXPECT_EQ(reply->result, "");
  EXPECT_NE(reply->reply.find(";0;4.4"), std::string::npos) << reply->reply;
  EXPECT_EQ(client->close().error_kind(), ErrorKind::out_of_step);
}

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

// A name that came from the caller is quoted with its control characters escaped, so that
// every message stays one line, whatever the name held.
TEST(ResponderClient, QuotesEveryNameInOneLine) {
  const struct {
    const char* what;
    std::function<std::string()> error;
    const char* shown;
  } cases[] = {
      {"a program's path",
       [] { return ResponderClient::start({"/nonexistent/a\nb\x1b"}, responder_secret()).error(); },
       "'/nonexistent/a\\x0ab\\x1b'"},
      {"a program's name",
       [] { return ResponderClient::start({"no-such\rprogram"}, responder_secret()).error(); },
       "'no-such\\x0dprogram'"},
      {"a secret file's path", [] { return read_tag_secret_file("/nonexistent/s\necret").error(); },
       "'/nonexistent/s\\x0aecret'"},
  };
  for (const auto& c : cases) {
    const std::string error = c.error();
    EXPECT_NE(error.find(c.shown), std::string::npos) << c.what << ": " << error;
    for (const char byte : error) {
      EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f)
          << c.what << ": " << error;
    }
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

// Every call on a client closed, killed or moved from says so: closed, or for the calls that
// return a value, what they give with no send in flight.
TEST(ResponderClient, SaysClosedFromEveryCallOnceClosed) {
  const struct {
    const char* call;
    std::function<ErrorKind(ResponderClient&)> make;
  } calls[] = {
      {"send", [](ResponderClient& c) { return c.send("7;Version").error_kind(); }},
      {"begin_send", [](ResponderClient& c) { return c.begin_send("7;Version").error_kind(); }},
      {"take_reply", [](ResponderClient& c) { return c.take_reply().error_kind(); }},
      {"check_version", [](ResponderClient& c) { return c.check_version().error_kind(); }},
      {"close", [](ResponderClient& c) { return c.close().error_kind(); }},
      {"kill", [](ResponderClient& c) { return c.kill().error_kind(); }},
  };
  const struct {
    const char* how;
    std::function<void(ResponderClient&)> end;
  } ends[] = {
      {"closed", [](ResponderClient& c) { ASSERT_TRUE(c.close()); }},
      {"killed", [](ResponderClient& c) { ASSERT_TRUE(c.kill()); }},
      {"moved from",
       [](ResponderClient& c) {
         ResponderClient other = std::move(c);
         (void)other.close();
       }},
  };
  for (const auto& end : ends) {
    ResponderClient client = start(responder_command());
    ASSERT_TRUE(client.check_version());
    end.end(client);
    for (const auto& call : calls) {
      EXPECT_EQ(call.make(client), ErrorKind::closed) << call.call << " on a client " << end.how;
    }
    EXPECT_EQ(client.wait_handle(), -1) << end.how;
    EXPECT_EQ(client.time_left(), k_no_send_in_flight) << end.how;
    client.set_timeout(1s);  // changes nothing, and says nothing
    EXPECT_EQ(client.send("8;Version").error_kind(), ErrorKind::closed) << end.how;
  }
}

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

TEST(ResponderClient, QuotesAtMostAHundredBytesAndNeverTheExpectedTag) {
  ResponderClient client = start(fake_responder({"flood"}));
  auto checked = client.check_version();
  ASSERT_FALSE(checked);
  EXPECT_LT(checked.error().size(), 300u) << checked.error();
  EXPECT_NE(checked.error().find("more bytes"), std::string::npos) << checked.error();
  EXPECT_EQ(checked.error().find("expected"), std::string::npos) << checked.error();
}

TEST(ResultDeathTest, ValueOfAnErrorStopsTheProgramWithItsMessage) {
  const Result<int> failed = Error{"the responder is not there"};
  EXPECT_DEATH((void)failed.value(), "the responder is not there");
}

}  // namespace
}  // namespace responder
