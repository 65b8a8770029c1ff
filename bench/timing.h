#pragma once

// What every process benchmark times with: the steady clock, microseconds since a start, and the
// median of the samples, which a stray slow one does not move.

#include <algorithm>
#include <chrono>
#include <vector>

namespace responder::bench {

using Clock = std::chrono::steady_clock;

inline double microseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace responder::bench
