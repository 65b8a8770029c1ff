#pragma once

// What a ChildProcess owns, one aggregate per platform in a header of its own, so that a move
// takes every handle there is: a field added there moves with the rest. child_process.cpp uses
// the fields both have; the others belong to the platform's own files.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/process/error_capture.h"
#ifdef _WIN32
#include "host/process/child_handles_win32.h"
#else
#include "host/process/child_handles_posix.h"
#endif

namespace responder {

// What one read takes at most. One page: a larger array on the stack is probed page by page on
// every read (-fstack-clash-protection, and ___chkstk_ms on Windows). A reply is at most 44
// bytes; more comes in more reads.
inline constexpr std::size_t k_read_buffer_size = 4096;

// Why the event loop's handle is armed: a send's start, which clears a wake-up an earlier send
// left, or again within a send (bytes of the request left to write, a take that found nothing
// yet), which has none to clear.
enum class Arming : std::uint8_t { send_begins, within_send };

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
