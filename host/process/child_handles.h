#pragma once

// What a ChildProcess owns, one aggregate per platform, so that a move takes every handle there
// is: a field added here moves with the rest. child_process.cpp uses the fields both have; the
// others belong to the platform's own file.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "responder/host/captured_output.h"
#include "responder/host/timeouts.h"

namespace responder {

// What one read takes at most. One page: a larger array on the stack is probed page by page on
// every read (-fstack-clash-protection, and ___chkstk_ms on Windows). A reply is at most 44
// bytes; more comes in more reads.
inline constexpr std::size_t k_read_buffer_size = 4096;

// The child's standard error, captured while the kit waits for something else (a reply, a
// write to be taken, the child's end), so that no amount of it can block the child: the first
// `keep` bytes are kept, the rest only counted. `ended` once the stream has ended or failed.
// Why the event loop's handle is armed: a send's start, which clears a wake-up an earlier send
// left, or again within a send (bytes of the request left to write, a take that found nothing
// yet), which has none to clear.
enum class Arming : std::uint8_t { send_begins, within_send };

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

#ifdef _WIN32
// An overlapped transfer kept until it completes (platform_win32.h).
struct PendingRead;
// The thread pool's waits that set the event loop's handle (ready_handle_win32.cpp).
struct ReadyWaits;

struct ChildHandles {
  std::intptr_t process = -1;  // the process handle
  long process_id = -1;
  std::intptr_t input = -1;
  std::intptr_t output = -1;
  std::intptr_t error = -1;
  std::intptr_t job = -1;  // the job object the child runs in, when it could have one
  // The event every overlapped transfer with the child waits on. One is enough, as transfers
  // come one at a time, and making one per transfer costs a kernel (under Wine, a wineserver)
  // round trip each way. The read that look_for_output() starts has its own.
  std::intptr_t event = -1;
  // The read of the output that look_for_output() started, made on its first call. On the heap,
  // as the system holds its OVERLAPPED's address until it completes and this object may move
  // meanwhile.
  PendingRead* pending_read = nullptr;
  // The read of captured standard error in flight while another wait is on; on the heap for
  // the same reason.
  PendingRead* error_read = nullptr;
  // The write of a request that write_now() started and the child has not yet taken whole; the
  // same shape as a read, its buffer holding the bytes.
  PendingRead* pending_write = nullptr;
  // The event loop's handle for a waitable send: an event that the pool's waits set when the
  // output's read or standard error's finishes, or the deadline passes. Made at its first use.
  std::intptr_t ready = -1;
  ReadyWaits* ready_waits = nullptr;
  ErrorCapture capture;
  bool waited = false;  // its end is known; the job may still hold what it started
};

// What a wait waits on: a handle that becomes signalled. -1 is the current process's
// pseudo-handle, never signalled while the host runs: a wait on it is a pause.
struct Waitable {
  std::intptr_t object = -1;
};
inline bool can_wait_on(const Waitable& thing) {
  return thing.object != -1;
}
#else
struct ChildHandles {
  std::intptr_t process = -1;  // the pid
  long process_id = -1;
  std::intptr_t input = -1;
  std::intptr_t output = -1;
  std::intptr_t error = -1;
  std::intptr_t watch = -1;         // a pidfd on Linux, when the kernel has them
  std::intptr_t input_reader = -1;  // our own read end of the child's input pipe
  // The event loop's handle for a waitable send, made at its first use: an epoll set that holds
  // `ready_sources` while a send is in flight (`ready_armed`) and nothing otherwise. The sources
  // are a set of the output, a captured standard error while it lasts, and a timer at the
  // send's deadline.
  std::intptr_t ready = -1;
  std::intptr_t ready_sources = -1;
  std::intptr_t ready_timer = -1;
  bool ready_armed = false;
  bool ready_watches_error = false;
  // A request's bytes wait for room in the child's input (write_now() took less than all), and
  // whether the sources watch the input for it.
  bool input_waiting = false;
  bool ready_watches_input = false;
  // While a captured standard error rests (error_rests_until()), the sources leave it out and a
  // timer of its own, `ready_pause`, wakes the loop when the rest is over instead.
  std::intptr_t ready_pause = -1;
  bool ready_paused = false;
  // When the timer fires, while it is set: a send whose deadline is no earlier, begun before
  // then, leaves it as it is (see arm_ready()).
  bool ready_timer_set = false;
  std::chrono::steady_clock::time_point ready_fires_at{};
  ErrorCapture capture;
  bool waited = false;  // its end is known: it is a zombie of ours, or was reaped elsewhere
  // Waited for and not yet reaped: a zombie of ours, whose id and process group nobody else can
  // take until release() reaps it.
  bool zombie = false;
};

// What a wait waits on: a descriptor that becomes ready for `events` (or ends). A negative one
// is nothing, which poll() passes over: a wait on it is a pause.
struct Waitable {
  int fd = -1;
  short events = 0;
};
inline bool can_wait_on(const Waitable& thing) {
  return thing.fd >= 0;
}
#endif

// Whether the child's standard error is captured and may still have bytes to give.
inline bool draining(const ChildHandles& handles) {
  return handles.capture.on && !handles.capture.ended && handles.error != -1;
}

// Until when a captured standard error rests after its last take (k_error_interval), or
// nullopt when it may be watched now.
inline std::optional<std::chrono::steady_clock::time_point> error_rests_until(
    const ChildHandles& handles) {
  if (!draining(handles)) {
    return std::nullopt;
  }
  const auto until = handles.capture.taken_at + k_error_interval;
  if (until <= std::chrono::steady_clock::now()) {
    return std::nullopt;
  }
  return until;
}

}  // namespace responder
