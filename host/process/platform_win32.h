#pragma once

// What the Windows primitives' files share among themselves: pipes_win32.cpp,
// process_win32.cpp, transfers_win32.cpp, error_capture_win32.cpp and ready_handle_win32.cpp.
// Private to them.

#include <windows.h>

#include <cstdint>
#include <memory>

#include "host/process/child_handles.h"

namespace responder {

// An overlapped transfer kept in a slot of its stream's own, as the system holds its OVERLAPPED's
// address until it completes: a read of the output (started ahead of the moment its bytes are
// wanted), of a captured standard error, or a write of a request. Idle, in
// flight (ReadFile started, its result not yet taken), or finished (its bytes or its error held
// until a read takes them).
struct PendingRead {
  OVERLAPPED overlapped{};
  HANDLE event = nullptr;
  bool in_flight = false;
  bool finished = false;
  // Started since the event loop's handle was last armed: ReadFile resets its event as it
  // starts, so a handle that is that event holds no earlier wake-up.
  bool started_since_arming = false;
  DWORD size = 0;   // bytes it read, once finished
  DWORD taken = 0;  // of which a read has handed out this many
  DWORD error = ERROR_SUCCESS;
  // Its buffer: a page, or for a captured standard error k_error_share, so that one read takes
  // what the pipe holds.
  DWORD capacity = 0;
  std::unique_ptr<char[]> buffer;
};

namespace child_platform {

inline HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

inline std::intptr_t as_integer(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// Makes `slot`'s transfer, with its event and a buffer of `capacity`, at its first use; false
// when the event cannot be made, GetLastError() saying why.
bool make_pending(PendingRead*& slot, std::size_t capacity = k_read_buffer_size);
// Takes the result of a transfer in flight, which has completed or been cancelled: this waits
// at most for the cancel to take effect. One that completed first keeps what it moved.
void take_result(HANDLE pipe, PendingRead& read);

// Ends the capture of standard error: a read in flight is cancelled, and what it had read before
// is kept.
void end_capture(ChildHandles& handles);
// Starts the read of a captured standard error that a wait waits on, unless one is in flight or
// finished already; whether there is one now.
bool error_read_started(ChildHandles& handles);
// The child has ended: what waits on a captured standard error is taken, and no more.
void take_what_waits(ChildHandles& handles);

// Closes the event loop's handle and the thread pool's waits that set it.
void release_ready(ChildHandles& handles);
// The output's read was cancelled, which set its event: a handle that is that event is never
// ready for it.
void ready_read_cancelled(ChildHandles& handles);

}  // namespace child_platform
}  // namespace responder
