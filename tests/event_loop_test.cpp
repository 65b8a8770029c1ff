// The waitable send as an event loop drives it: one thread, healthy responders and one hostile
// one, waiting on the handles alone with no timer of its own. The hostile one's outcome comes
// when it should, no call takes long, and the healthy ones are never held up.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "responder/host/responder_client.h"
#include "tests/responder_under_test.h"

namespace responder {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::prompt;
using testing_support::scaled;

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Makes each call it is given and keeps the longest it took: no call of the waitable send may
// wait.
class CallTimer {
 public:
  template <class Call>
  auto operator()(Call call) {
    const auto start = Clock::now();
    auto result = call();
    m_longest = std::max(m_longest, since(start));
    return result;
  }
  std::chrono::milliseconds longest() const { return m_longest; }

 private:
  std::chrono::milliseconds m_longest{0};
};

TEST(EventLoop, OneHostileResponderHoldsUpNoneAndItsOutcomeComesWhenItShould) {
  const std::string secret_file = testing_support::required_environment("RESPONDER_SECRET_FILE");
  const std::string ids_file = testing_support::make_temporary_directory() + "/helpers";
  // The hostile one's timeout: long beside a healthy reply, so that a call that waited for it,
  // or a reply held back by it, shows.
  const auto timeout = scaled(2000ms);
  // No call of the waitable send waits, so each returns in what a busy machine adds.
  const auto a_call = scaled(200ms);
  const struct {
    const char* what;
    std::vector<std::string> command;
    bool capture;
    ErrorKind outcome;  // none: a verified reply
    std::chrono::milliseconds not_before;
    std::chrono::milliseconds by;  // from the send, before the margin
  } rows[] = {
      {"silent", testing_support::fake_responder({"sleep"}), false, ErrorKind::timed_out, timeout,
       timeout},
      {"closes its output 300 ms after the request and lives on",
       testing_support::fake_responder({"close-late", "300"}), false, ErrorKind::ended, 300ms,
       300ms},
      {"writes 2 MiB to its captured standard error before its reply",
       testing_support::fake_responder({"noisy", std::to_string(2 << 20), secret_file}), true,
       ErrorKind::none, 0ms, 0ms},
      {"ends while the send is pending",
       testing_support::fake_responder({"leave-children", "0", ids_file}), false, ErrorKind::ended,
       0ms, 0ms},
      {"answers", testing_support::responder_command(), false, ErrorKind::none, 0ms, 0ms},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<ResponderClient> clients;
    for (int i = 0; i < 3; ++i) {
      auto healthy = ResponderClient::start(testing_support::responder_command(),
                                            testing_support::responder_secret());
      ASSERT_TRUE(healthy) << healthy.error();
      clients.push_back(std::move(healthy.value()));
    }
    ResponderOptions options;
    options.capture_error = row.capture;
    auto hostile =
        ResponderClient::start(row.command, testing_support::responder_secret(), options);
    ASSERT_TRUE(hostile) << hostile.error();
    hostile->set_timeout(timeout);
    clients.push_back(std::move(hostile.value()));
    const std::size_t h = clients.size() - 1;

    CallTimer timed;
    std::vector<Clock::time_point> sent(clients.size());
    std::vector<bool> in_flight(clients.size(), true);
    std::chrono::milliseconds slowest_healthy{0};
    std::optional<Result<std::optional<VerifiedReply>>> outcome;
    std::chrono::milliseconds outcome_after{0};
    int healthy_replies = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      sent[i] = Clock::now();
      ASSERT_TRUE(timed([&] { return clients[i].begin_send(std::to_string(i) + ";Version"); }));
    }
    const auto started = Clock::now();
    // The healthy ones go on sending until the hostile one's outcome is in.
    while (std::count(in_flight.begin(), in_flight.end(), true) > 0) {
      ASSERT_LT(since(started), timeout + scaled(10s)) << "the loop never ended";
      std::vector<std::intptr_t> handles;
      std::vector<std::size_t> which;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        if (in_flight[i]) {
          handles.push_back(clients[i].wait_handle());
          which.push_back(i);
        }
      }
      const std::vector<bool> ready = testing_support::ready_within(handles, timeout + scaled(10s));
      for (std::size_t k = 0; k < handles.size(); ++k) {
        if (!ready[k]) {
          continue;
        }
        const std::size_t i = which[k];
        auto taken = timed([&] { return clients[i].take_reply(); });
        if (i == h) {
          if (!taken || taken.value()) {
            outcome = std::move(taken);
            outcome_after = since(sent[h]);
            in_flight[h] = false;
          }
          continue;
        }
        ASSERT_TRUE(taken) << taken.error();
        if (!taken.value()) {
          continue;  // a wake-up with nothing to take
        }
        EXPECT_EQ(taken.value()->verdict, TagVerdict::verified) << taken.value()->problem;
        slowest_healthy = std::max(slowest_healthy, since(sent[i]));
        ++healthy_replies;
        in_flight[i] = !outcome;
        if (!outcome) {
          sent[i] = Clock::now();
          ASSERT_TRUE(timed(
              [&] { return clients[i].begin_send(std::to_string(healthy_replies) + ";Version"); }));
        }
      }
    }
    EXPECT_GE(healthy_replies, 3);
    const auto margin = prompt();
    if (row.outcome == ErrorKind::none) {
      ASSERT_TRUE(*outcome) << outcome->error();
      EXPECT_EQ(outcome->value()->verdict, TagVerdict::verified) << outcome->value()->problem;
    } else {
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error_kind(), row.outcome) << outcome->error();
    }
    EXPECT_GE(outcome_after, row.not_before);
    EXPECT_LE(outcome_after, row.by + margin);
    EXPECT_LE(timed.longest(), a_call) << "a call waited";
    EXPECT_LE(slowest_healthy, margin) << "a healthy responder was held up";
    if (row.capture) {
      // What was still in the pipe when the reply came is taken by close()'s wait.
      EXPECT_TRUE(clients[h].close());
      EXPECT_EQ(clients[h].error_output().total, std::size_t{2} << 20);
    }
    for (ResponderClient& client : clients) {
      (void)client.kill();
    }
  }
}

// A responder that has already ended: on POSIX the request goes into the pipe and the take
// finds the end; on Windows the write itself fails. Either way the waitable send says `ended`
// at once, with the exit code, and never waits for the reap.
TEST(EventLoop, SaysAtOnceThatAResponderEndedBeforeTheRequest) {
  auto started = ResponderClient::start(testing_support::fake_responder({"exit", "3"}),
                                        testing_support::responder_secret());
  ASSERT_TRUE(started) << started.error();
  ResponderClient client = std::move(started.value());
  client.set_timeout(scaled(10s));
  std::this_thread::sleep_for(100ms);  // most often it has exited by now; it need not have
  const auto sent = Clock::now();
  auto begun = client.begin_send("1;Version");
  std::optional<Result<std::optional<VerifiedReply>>> outcome;
  if (!begun) {
    outcome = Result<std::optional<VerifiedReply>>(begun.failure());
  }
  while (!outcome) {
    testing_support::ready_within({client.wait_handle()}, scaled(10s));
    auto taken = client.take_reply();
    if (!taken || taken.value()) {
      outcome = std::move(taken);
    }
  }
  EXPECT_LT(since(sent), prompt()) << "the waitable send waited for the end";
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error_kind(), ErrorKind::ended) << outcome->error();
  auto closed = client.close();
  ASSERT_FALSE(closed && closed.value() == 0);
}

// A send to a responder that never answers, driven as an event loop drives it, the handle alone
// waited on, until its outcome: how many times the loop was woken, and the failure it ended
// with.
void drive_unanswered_send(ResponderClient& client, std::chrono::milliseconds timeout, long& wakes,
                           std::optional<Error>& outcome) {
  const auto sent = Clock::now();
  ASSERT_TRUE(client.begin_send("7;Version"));
  while (!outcome) {
    ASSERT_LT(since(sent), timeout + scaled(10s)) << "the send never ended";
    testing_support::ready_within({client.wait_handle()}, timeout + scaled(10s));
    ++wakes;
    auto taken = client.take_reply();
    ASSERT_FALSE(taken && taken.value()) << "a reply from a responder that writes none";
    if (!taken) {
      outcome = taken.failure();
    }
  }
}

// A responder that floods its captured standard error for ever and never answers: the loop is
// woken for it a few hundred times a second at most (a pipe's worth taken a wake-up, then a
// pause), not once its bytes come, and the send still ends timed_out at its deadline.
TEST(EventLoop, AStandardErrorFloodWakesTheLoopSeldom) {
  constexpr double k_wakes_per_second = 500;
  ResponderOptions options;
  options.capture_error = true;
  auto started = ResponderClient::start(testing_support::fake_responder({"flood-silent"}),
                                        testing_support::responder_secret(), options);
  ASSERT_TRUE(started) << started.error();
  ResponderClient client = std::move(started.value());
  const auto timeout = scaled(1000ms);
  client.set_timeout(timeout);
  const auto sent = Clock::now();
  long wakes = 0;
  std::optional<Error> outcome;
  drive_unanswered_send(client, timeout, wakes, outcome);
  if (HasFatalFailure()) {
    return;
  }
  const auto took = since(sent);
  EXPECT_EQ(outcome->kind, ErrorKind::timed_out) << outcome->message;
  EXPECT_GE(took, timeout);
  EXPECT_LE(static_cast<double>(wakes),
            k_wakes_per_second * static_cast<double>(took.count()) / 1000)
      << wakes << " wake-ups in " << took.count() << " ms";
  EXPECT_GT(client.error_output().total, std::size_t{1} << 20);
  (void)client.kill();
}

// A captured standard error written at any pace, in pieces of any size: a send to a responder
// that never answers wakes the loop at most k_error_wakes_per_second and costs it a small share
// of a core, and it still ends timed_out at its deadline; to one that answers, each reply is
// taken as it comes.
TEST(EventLoop, AStandardErrorWriterOfAnyPaceWakesTheLoopSeldom) {
  const std::string secret_file = testing_support::required_environment("RESPONDER_SECRET_FILE");
  for (const auto& writer : testing_support::k_error_writers) {
    SCOPED_TRACE(writer.what);
    const std::vector<std::string> drip = {"drip", std::to_string(writer.size),
                                           std::to_string(writer.pause_ms)};
    ResponderOptions options;
    options.capture_error = true;
    auto started = ResponderClient::start(testing_support::fake_responder(drip),
                                          testing_support::responder_secret(), options);
    ASSERT_TRUE(started) << started.error();
    ResponderClient client = std::move(started.value());
    const auto timeout = scaled(1000ms);
    client.set_timeout(timeout);
    std::this_thread::sleep_for(50ms);  // the writer under way
    const auto cpu_before = testing_support::process_cpu_time();
    const auto sent = Clock::now();
    long wakes = 0;
    std::optional<Error> outcome;
    drive_unanswered_send(client, timeout, wakes, outcome);
    if (HasFatalFailure()) {
      return;
    }
    const auto took = since(sent);
    const auto cpu = testing_support::process_cpu_time() - cpu_before;
    EXPECT_EQ(outcome->kind, ErrorKind::timed_out) << outcome->message;
    EXPECT_GE(took, timeout);
    const double seconds = static_cast<double>(took.count()) / 1000;
    EXPECT_LE(static_cast<double>(wakes), testing_support::k_error_wakes_per_second * seconds + 2)
        << wakes << " wake-ups in " << took.count() << " ms";
    EXPECT_LE(static_cast<double>(cpu.count()) / 1e6, testing_support::error_cpu_share() * seconds)
        << cpu.count() << " us of CPU in " << took.count() << " ms, " << wakes << " wake-ups";
    EXPECT_GT(client.error_output().total, std::size_t{0});
    (void)client.kill();

    // The same writer beside replies: each is taken as it comes.
    auto answering = ResponderClient::start(
        testing_support::fake_responder({drip[0], drip[1], drip[2], secret_file}),
        testing_support::responder_secret(), options);
    ASSERT_TRUE(answering) << answering.error();
    answering->set_timeout(scaled(10s));
    std::this_thread::sleep_for(50ms);
    std::chrono::milliseconds slowest{0};
    for (int i = 0; i < 20; ++i) {
      const auto asked = Clock::now();
      ASSERT_TRUE(answering->begin_send(std::to_string(i) + ";Version"));
      std::optional<Result<std::optional<VerifiedReply>>> reply;
      while (!reply) {
        testing_support::ready_within({answering->wait_handle()}, scaled(10s));
        auto taken = answering->take_reply();
        if (!taken || taken.value()) {
          reply = std::move(taken);
        }
      }
      ASSERT_TRUE(*reply) << reply->error();
      EXPECT_EQ(reply->value()->verdict, TagVerdict::verified) << reply->value()->problem;
      slowest = std::max(slowest, since(asked));
    }
    EXPECT_LE(slowest, scaled(100ms)) << "a reply waited behind the writer";
    (void)answering->kill();
  }
}

// A take after the deadline gives what is there by then: a reply, whether it came in time or
// after the deadline, and timed_out only when nothing came.
TEST(EventLoop, ALateTakeGivesTheReplyThatIsThere) {
  const std::string secret_file = testing_support::required_environment("RESPONDER_SECRET_FILE");
  const std::string directory = testing_support::make_temporary_directory();
  const struct {
    const char* what;
    int reply_after_ms;  // the fake's delay, against a timeout of 100 ms
  } rows[] = {
      {"a reply in time, taken after the deadline", 0},
      {"a reply after the deadline, taken after it", 300},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string marker = directory + "/replied-" + std::to_string(row.reply_after_ms);
    auto started = ResponderClient::start(
        testing_support::fake_responder(
            {"slow", std::to_string(row.reply_after_ms), secret_file, marker}),
        testing_support::responder_secret());
    ASSERT_TRUE(started) << started.error();
    ResponderClient client = std::move(started.value());
    client.set_timeout(100ms);
    ASSERT_TRUE(client.begin_send("7;Version"));
    // Both the reply in the pipe and the deadline passed, whatever the machine's speed.
    const auto given_up = Clock::now() + scaled(10s);
    while (!std::filesystem::exists(marker) && Clock::now() < given_up) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(std::filesystem::exists(marker)) << "no reply came";
    while (client.time_left() > 0ms) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(2ms);  // time_left() rounds up
    auto taken = client.take_reply();
    ASSERT_TRUE(taken && taken.value()) << (taken ? "pending" : taken.error());
    EXPECT_EQ(taken.value()->verdict, TagVerdict::verified) << taken.value()->problem;
  }
  std::filesystem::remove_all(directory);
}

// A responder that answers without reading: requests of 4096 bytes fill its input pipe, and a
// begin_send() then writes what the pipe takes, which may be nothing, and returns. The rest goes
// out from take_reply() when the handle says the pipe has room: every send is answered when
// the responder reads again, and one that never does ends timed_out at the deadline, through
// the handle. No call waits either way.
TEST(EventLoop, NoCallWaitsForAResponderThatDoesNotRead) {
  const std::string secret_file = testing_support::required_environment("RESPONDER_SECRET_FILE");
  const auto timeout = scaled(1000ms);
  const auto a_call = scaled(100ms);
  const std::string request = "7;Version;" + std::string(4096 - 10, 'x');
  for (const int drain_ms : {300, -1}) {
    SCOPED_TRACE(drain_ms < 0 ? "never reads" : "reads once its input is full");
    auto started = ResponderClient::start(
        testing_support::fake_responder({"unread", std::to_string(drain_ms), "7", secret_file}),
        testing_support::responder_secret());
    ASSERT_TRUE(started) << started.error();
    ResponderClient client = std::move(started.value());
    client.set_timeout(timeout);
    CallTimer timed;
    int verified = 0;
    std::optional<Error> failed;
    std::chrono::milliseconds failed_after{0};
    for (int i = 0; i < 20 && !failed; ++i) {
      const auto sent = Clock::now();
      auto begun = timed([&] { return client.begin_send(request); });
      ASSERT_TRUE(begun) << "send " << i << ": " << begun.error();
      for (;;) {
        testing_support::ready_within({client.wait_handle()}, timeout + scaled(10s));
        auto taken = timed([&] { return client.take_reply(); });
        if (!taken) {
          failed = taken.failure();
          failed_after = since(sent);
          break;
        }
        if (taken.value()) {
          EXPECT_EQ(taken.value()->verdict, TagVerdict::verified) << taken.value()->problem;
          ++verified;
          break;
        }
      }
    }
    EXPECT_LE(timed.longest(), a_call) << "a call waited";
    if (drain_ms >= 0) {
      EXPECT_EQ(verified, 20) << (failed ? failed->message : "");
      EXPECT_FALSE(failed);
    } else {
      ASSERT_TRUE(failed) << "the input never filled";
      EXPECT_EQ(failed->kind, ErrorKind::timed_out) << failed->message << " after " << verified;
      EXPECT_NE(failed->message.find("took only 0 of 4096 bytes"), std::string::npos)
          << failed->message;
      EXPECT_GE(verified, 1);
      EXPECT_GE(failed_after, timeout);
      EXPECT_LE(failed_after, timeout + prompt());
    }
    (void)client.kill();
  }
}

// Whatever a responder does between sends, a loop that keeps watching the handle is woken at
// most twice, and the next begin_send() says what it did: bytes nobody asked for put the
// client out of step, an end is `ended`, standard error is taken as ever.
TEST(EventLoop, TheHandleRestsBetweenSendsWhateverTheResponderDoes) {
  const std::string secret_file = testing_support::required_environment("RESPONDER_SECRET_FILE");
  const struct {
    const char* what;
    std::vector<std::string> command;
    bool capture;
    ErrorKind next;  // none: the next send is verified
  } rows[] = {
      {"writes its reply again 50 ms later",
       testing_support::fake_responder({"again", "50", secret_file}), false,
       ErrorKind::out_of_step},
      {"writes its reply again 50 ms later, standard error captured",
       testing_support::fake_responder({"again", "50", secret_file}), true, ErrorKind::out_of_step},
      {"ends 50 ms after its reply", testing_support::fake_responder({"once", secret_file}), false,
       ErrorKind::ended},
      {"ends 50 ms after its reply, standard error captured",
       testing_support::fake_responder({"once", secret_file}), true, ErrorKind::ended},
      {"writes its captured standard error a byte at a time",
       testing_support::fake_responder({"drip", "1", "0", secret_file}), true, ErrorKind::none},
  };
  const auto watched = scaled(300ms);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ResponderOptions options;
    options.capture_error = row.capture;
    auto started =
        ResponderClient::start(row.command, testing_support::responder_secret(), options);
    ASSERT_TRUE(started) << started.error();
    ResponderClient client = std::move(started.value());
    client.set_timeout(scaled(10s));
    const auto send = [&](const std::string& request) -> Result<std::optional<VerifiedReply>> {
      auto begun = client.begin_send(request);
      if (!begun) {
        return begun.failure();
      }
      for (;;) {
        testing_support::ready_within({client.wait_handle()}, scaled(10s));
        auto taken = client.take_reply();
        if (!taken || taken.value()) {
          return taken;
        }
      }
    };
    auto first = send("1;Version");
    ASSERT_TRUE(first && first.value()) << (first ? "pending" : first.error());
    EXPECT_EQ(first.value()->verdict, TagVerdict::verified);
    // A loop that keeps watching: each wake-up counted, up to a few more than may come.
    const std::intptr_t handle = client.wait_handle();
    int wakes = 0;
    const auto until = Clock::now() + watched;
    while (wakes <= 2 && Clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (testing_support::ready_within({handle}, std::max(left, 1ms))[0]) {
        ++wakes;
      }
    }
    EXPECT_LE(wakes, 2) << "the handle stayed ready between sends";
    auto next = send("2;Version");
    if (row.next == ErrorKind::none) {
      ASSERT_TRUE(next && next.value()) << (next ? "pending" : next.error());
      EXPECT_EQ(next.value()->verdict, TagVerdict::verified);
    } else {
      ASSERT_FALSE(next) << "the next send did not say what the responder did";
      EXPECT_EQ(next.error_kind(), row.next) << next.error();
    }
    (void)client.kill();
  }
}

// The handle as a loop that never stops watching it sees it: after a reply is taken, quiet
// until the next send; after close() or kill(), with a send in flight or not, never ready
// again; with standard error captured or not.
TEST(EventLoop, TheHandleRestsBetweenSendsAndAfterTheEnd) {
  enum class End { reply_taken, closed, killed_in_flight, closed_after_ended };
  const struct {
    const char* what;
    End end;
    std::vector<std::string> command;
  } rows[] = {
      {"a reply taken", End::reply_taken, testing_support::responder_command()},
      {"closed", End::closed, testing_support::responder_command()},
      {"killed with a send in flight", End::killed_in_flight,
       testing_support::fake_responder({"sleep"})},
      {"closed after the take said ended", End::closed_after_ended,
       testing_support::fake_responder({"exit", "3"})},
  };
  // How long a loop watches for a wake-up that must not come: long beside a wake-up that is
  // there already, which poll() and WaitForMultipleObjects() report at once.
  const auto watched = 300ms;
  for (const auto& row : rows) {
    for (const bool capture : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (capture ? ", standard error captured" : ""));
      ResponderOptions options;
      options.capture_error = capture;
      auto started =
          ResponderClient::start(row.command, testing_support::responder_secret(), options);
      ASSERT_TRUE(started) << started.error();
      ResponderClient client = std::move(started.value());
      client.set_timeout(scaled(10s));
      auto begun = client.begin_send("1;Version");
      if (!begun) {
        // The responder that exits may be gone before the request: said at once, and the
        // handle may not have been made.
        ASSERT_EQ(row.end, End::closed_after_ended) << begun.error();
        continue;
      }
      const std::intptr_t handle = client.wait_handle();
      ASSERT_NE(handle, -1);
      if (row.end != End::killed_in_flight) {
        std::optional<Result<std::optional<VerifiedReply>>> outcome;
        while (!outcome) {
          testing_support::ready_within({handle}, scaled(10s));
          auto taken = client.take_reply();
          if (!taken || taken.value()) {
            outcome = std::move(taken);
          }
        }
        ASSERT_EQ(static_cast<bool>(*outcome), row.end != End::closed_after_ended)
            << (*outcome ? "" : outcome->error());
      }
      switch (row.end) {
        case End::reply_taken:
          break;
        case End::closed:
        case End::closed_after_ended:
          (void)client.close();
          EXPECT_EQ(client.wait_handle(), -1);
          break;
        case End::killed_in_flight:
          ASSERT_TRUE(client.kill());
          EXPECT_EQ(client.wait_handle(), -1);
          break;
      }
      EXPECT_FALSE(testing_support::ready_within({handle}, watched)[0]) << "ready for nothing";
      if (row.end == End::reply_taken) {
        // And the next send's handle is ready for its own reply.
        ASSERT_TRUE(client.begin_send("2;Version"));
        EXPECT_TRUE(testing_support::ready_within({handle}, prompt())[0]);
        auto next = client.take_reply();
        ASSERT_TRUE(next && next.value()) << (next ? "pending" : next.error());
        EXPECT_EQ(next.value()->verdict, TagVerdict::verified);
      }
    }
  }
}

}  // namespace
}  // namespace responder
