#pragma once

#include <algorithm>
#include <chrono>

namespace responder {

// A point in time that a whole operation must finish by. Timeouts saturate: one too large to
// add to the clock, milliseconds::max() among them, means no limit at all, so no caller's
// generous timeout can wrap around into one that has already passed.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout) {
    const auto now = std::chrono::steady_clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::time_point::max() - now);
    m_unlimited = timeout >= room;
    m_end = m_unlimited ? std::chrono::steady_clock::time_point::max()
                        : now + std::max(timeout, std::chrono::milliseconds::zero());
  }

  bool unlimited() const { return m_unlimited; }
  bool passed() const { return !m_unlimited && std::chrono::steady_clock::now() >= m_end; }

  // Milliseconds left, rounded up so that a wait does not wake just before the end, and at most
  // `cap`, the longest wait a system call takes; `cap` when there is no limit.
  long long left_ms(long long cap) const {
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
  std::chrono::steady_clock::time_point m_end;
  bool m_unlimited = false;
};

}  // namespace responder
