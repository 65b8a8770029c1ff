#pragma once

// What a ChildProcess owns on Windows (see child_handles.h).

#include <cstdint>

#include "host/process/error_capture.h"

namespace responder {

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
inline bool can_wait_on(const Waitable& waitable) {
  return waitable.object != -1;
}
}  // namespace responder
