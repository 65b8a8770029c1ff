#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace responder {

// A point in time that a whole operation must finish by. Timeouts saturate: one too large to
// add to the clock, milliseconds::max() among them, means no limit at all, so no caller's
// generous timeout can wrap around into one that has already passed.
//
// The clock starts at the first question asked of the deadline, which is the first wait, not
// when the deadline is made: an operation that never has to wait (a write the pipe takes at
// once) never looks at the clock, and one that waits looks once for its first wait. What runs
// before that first wait does not block, so the deadline moves by no more than its length.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

  // What it was made of: the bound a message names when it ran out.
  std::chrono::milliseconds timeout() const { return m_timeout; }

  bool unlimited() const {
    start();
    return m_unlimited;
  }
  bool passed() const {
    if (start()) {
      return !m_unlimited && m_timeout <= m_timeout.zero();
    }
    return !m_unlimited && std::chrono::steady_clock::now() >= m_end;
  }

  // A deadline whose clock started at `start`: a waitable send's, which its takes share.
  static Deadline started_at(std::chrono::milliseconds timeout,
                             std::chrono::steady_clock::time_point start) {
    Deadline deadline(timeout);
    deadline.begin_at(start);
    return deadline;
  }

  // When it passes, on the steady clock; nullopt when there is no limit.
  std::optional<std::chrono::steady_clock::time_point> end() const {
    start();
    return m_unlimited ? std::nullopt : std::optional(m_end);
  }

  // Milliseconds left, rounded up so that a wait does not wake just before the end, and at most
  // `cap`, the longest wait a system call takes; `cap` when there is no limit.
  long long left_ms(long long cap) const {
    if (start()) {
      // The whole timeout is left: no need to look at the clock again.
      return m_unlimited ? cap : std::clamp<long long>(m_timeout.count(), 0, cap);
    }
    if (m_unlimited) {
      return cap;
    }
    const auto left = m_end - std::chrono::steady_clock::now();
    if (left <= left.zero()) {
      return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms < cap ? ms : cap;
  }

 private:
  // Starts the clock at the first question; true for that one, when all of the timeout is left.
  bool start() const {
    if (m_started) {
      return false;
    }
    begin_at(std::chrono::steady_clock::now());
    return true;
  }

  void begin_at(std::chrono::steady_clock::time_point start) const {
    m_started = true;
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::time_point::max() - start);
    m_unlimited = m_timeout >= room;
    m_end = m_unlimited ? std::chrono::steady_clock::time_point::max()
                        : start + std::max(m_timeout, std::chrono::milliseconds::zero());
  }

  std::chrono::milliseconds m_timeout;
  // Set by the first question; mutable because starting the clock late changes no answer a
  // caller could have had before.
  mutable std::chrono::steady_clock::time_point m_end;
  mutable bool m_unlimited = false;
  mutable bool m_started = false;
};

}  // namespace responder
