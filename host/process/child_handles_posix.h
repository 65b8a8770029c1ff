#pragma once

// What a ChildProcess owns on POSIX (see child_handles.h).

#include <cstdint>

#include "host/process/error_capture.h"

namespace responder {

// What the event loop's handle is made of: an epoll set and its timers on Linux
// (ready_handle_linux.cpp), a watching thread elsewhere (ready_handle_posix.cpp).
struct ReadySet;

struct ChildHandles {
  std::intptr_t process = -1;  // the pid
  long process_id = -1;
  std::intptr_t input = -1;
  std::intptr_t output = -1;
  std::intptr_t error = -1;
  std::intptr_t watch = -1;         // what names the process itself (Linux: a pidfd), if any
  std::intptr_t input_reader = -1;  // our own read end of the child's input pipe
  // The event loop's handle for a waitable send, and what makes it ready (ready_handle_*.cpp),
  // made at their first use.
  std::intptr_t ready = -1;
  ReadySet* ready_set = nullptr;
  // A request's bytes wait for room in the child's input: write_now() took less than all.
  bool input_waiting = false;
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
inline bool can_wait_on(const Waitable& waitable) {
  return waitable.fd >= 0;
}

}  // namespace responder
