// ResponderClient beside other clients: the waitable send from one thread over many
// responders, and many threads each with clients of their own.

#include "responder/host/responder_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/process/child_process.h"
#include "tests/responder_client_support.h"
#include "tests/responder_under_test.h"

namespace responder {
namespace {

using namespace std::chrono_literals;
using testing_support::fake_responder;
using testing_support::ready_within;
using testing_support::required_environment;
using testing_support::responder_command;
using testing_support::scaled;
using testing_support::start;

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
  // The next send's handle holds no wake-up left from the last reply: it is ready for its own.
  ASSERT_TRUE(slow.begin_send("10;Version"));
  EXPECT_FALSE(ready_within({slow.wait_handle()}, 150ms)[0]) << "ready for the last reply";
  EXPECT_TRUE(ready_within({slow.wait_handle()}, 300ms + margin)[0]);
  auto next = slow.take_reply();
  ASSERT_TRUE(next && next.value()) << next.error();
  EXPECT_EQ(next.value()->verdict, TagVerdict::verified);

  // Never there: the handle is ready at the deadline, not before, and the take then says
  // timed_out, the client out of step. time_left() says when, for a host with timers of its own.
  ResponderClient hung = start(fake_responder({"sleep"}));
  hung.set_timeout(300ms);
  EXPECT_EQ(hung.time_left(), k_no_send_in_flight);
  const auto sent = std::chrono::steady_clock::now();  // at or before the deadline's start
  ASSERT_TRUE(hung.begin_send("7;Version"));
  EXPECT_LE(hung.time_left(), 300ms);
  EXPECT_GT(hung.time_left(), 0ms);
  EXPECT_TRUE(ready_within({hung.wait_handle()}, 300ms + margin)[0]);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms) << "ready before the deadline";
  // Once the deadline has passed, and until the outcome is taken, what is left is zero.
  for (auto left = hung.time_left(); left > 0ms; left = hung.time_left()) {
    std::this_thread::sleep_for(left);
  }
  EXPECT_EQ(hung.time_left(), 0ms);
  auto expired = hung.take_reply();
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error_kind(), ErrorKind::timed_out) << expired.error();
  EXPECT_EQ(hung.time_left(), k_no_send_in_flight);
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

TEST(ResponderClient, OneThreadWaitsOnManyRespondersWithoutOneStallingAnother) {
  // The header lets a ready handle give nothing now and then (a wake-up an earlier send left,
  // or one for standard error), so progress is judged over time: every round's replies within
  // prompt(), and the wake-ups that gave nothing counted, a few a send at most, so that a
  // handle that stays ready for nothing (a loop that spins) still fails.
  constexpr int k_rounds = 20;
  constexpr int k_empty_wakes_per_send = 2;
  std::vector<ResponderClient> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(start(responder_command()));
  }
  clients.push_back(start(fake_responder({"sleep"})));
  clients.back().set_timeout(60s);
  ASSERT_TRUE(clients.back().begin_send("0;Version"));
  const auto prompt = testing_support::prompt();
  int verified = 0;
  for (int round = 0; round < k_rounds; ++round) {
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(clients[i].begin_send(std::to_string(round) + ";Version"));
    }
    const auto round_ends = std::chrono::steady_clock::now() + prompt;
    std::vector<bool> done(3, false);
    std::vector<int> empty_wakes(3, 0);
    while (std::count(done.begin(), done.end(), true) < 3) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          round_ends - std::chrono::steady_clock::now());
      ASSERT_GT(left.count(), 0) << "round " << round << ": not every responder answered within "
                                 << prompt.count() << " ms";
      std::vector<std::intptr_t> handles;
      for (ResponderClient& client : clients) {
        handles.push_back(client.wait_handle());
      }
      const std::vector<bool> ready = ready_within(handles, left);
      ASSERT_FALSE(ready[3]) << "the hung responder's handle is ready";
      for (std::size_t i = 0; i < 3; ++i) {
        if (done[i] || !ready[i]) {
          continue;
        }
        auto reply = clients[i].take_reply();
        ASSERT_TRUE(reply) << reply.error();
        if (!reply.value()) {
          ASSERT_LE(++empty_wakes[i], k_empty_wakes_per_send)
              << "round " << round << ": responder " << i << "'s handle is ready for nothing";
          continue;
        }
        done[i] = true;
        verified += reply.value()->verdict == TagVerdict::verified ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(verified, 3 * k_rounds);
  auto still = clients.back().take_reply();
  ASSERT_TRUE(still) << still.error();
  EXPECT_FALSE(still.value());
}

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

}  // namespace
}  // namespace responder
