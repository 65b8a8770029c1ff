#pragma once

// What both platforms' handles hold of a captured standard error, and the pace at which it is
// looked at.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "responder/host/captured_output.h"

namespace responder {

// The child's standard error, captured while the kit waits for something else (a reply, a
// write to be taken, the child's end), so that no amount of it can block the child: the first
// `keep` bytes are kept, the rest only counted. `ended` once the stream has ended or failed.
// `taken_at`: when bytes were last taken, which paces the next look (error_rests_until()).
struct ErrorCapture {
  bool on = false;
  bool ended = false;
  std::size_t keep = 0;
  CapturedOutput output;
  std::chrono::steady_clock::time_point taken_at{};
  void take(const char* bytes, std::size_t size) {
    count(size);
    if (output.bytes.size() < keep) {
      output.bytes.append(bytes, std::min(size, keep - output.bytes.size()));
    }
  }
  // Whether what comes now is only counted: the bytes kept are all there are to keep.
  bool full() const { return output.bytes.size() >= keep; }
  void count(std::size_t size) {
    output.total += size;
    taken_at = std::chrono::steady_clock::now();
  }
};

// A captured standard error is looked at again no sooner than this after bytes were taken from
// it, while the output is watched all along, and a reply is still taken as it comes. Between
// two looks that find bytes there is then at most one more, the one that ends the rest and
// finds nothing yet (after it the stream is watched as it is, so that a quiet one costs
// nothing): whatever it delivers, a byte at a time or a pipe's worth, it wakes the host at most
// twice an interval, 500 times a second, and a steady stream once, 250 times.
// What waits meanwhile is taken at the next look, k_error_share of it at most (take_error_now()),
// so that a stream written for ever costs the host a few per cent of a core, and a responder
// that writes there before its reply waits about 60 ms a megabyte.
// On Windows the interval is longer: a look costs the host a few system calls more there (the
// read's completion, the pool's waits), several hundred microseconds under Wine, so it looks
// at most 200 times a second, and the pipe's 64 KiB is one read's worth.
#ifdef _WIN32
inline constexpr std::chrono::microseconds k_error_interval{10000};
#else
inline constexpr std::chrono::microseconds k_error_interval{4000};
#endif
inline constexpr std::size_t k_error_share = 64 * 1024;

// The pipe a captured standard error comes through holds this much where the system lets it
// grow (Linux), so that a stream written for ever wakes the host once a megabyte, not once a
// page.
inline constexpr int k_error_pipe_capacity = 1 << 20;

}  // namespace responder
