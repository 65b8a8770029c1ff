#pragma once

// POSIX: the primitives on the path of every send, defined here so that the policy in
// child_process.cpp can have them inlined; calls across files cost each send about 180
// instructions when this was measured (callgrind, 5,046 against 4,868). The rest of the POSIX
// primitives are in child_process_posix.cpp.

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>

// Included at the end of child_platform.h, whose declarations it defines; included first, it
// brings that header in itself.
#include "host/process/child_platform.h"
#include "host/process/wait_draining.h"

namespace responder::child_platform {

inline int fd_of(std::intptr_t stream) {
  return static_cast<int>(stream);
}

// One read of the captured standard error, which poll() said has something: bytes, or its end.
inline void take_error(ChildHandles& handles) {
  char buffer[k_read_buffer_size];
  const ssize_t n = ::read(fd_of(handles.error), buffer, sizeof buffer);
  if (n > 0) {
    handles.capture.take(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    handles.capture.ended = true;
  }
}

// One poll() on the thing and, while it is captured, on standard error; the thing first when
// both are ready. A poll that fails is `failed`, and the read or write that follows reports it.
inline Either wait_either(ChildHandles& handles, const Waitable& thing, const Deadline& deadline) {
  for (;;) {
    // poll() passes over an entry whose descriptor is negative.
    const bool also_error = draining(handles) && thing.fd != fd_of(handles.error);
    pollfd entries[2] = {{thing.fd, thing.events, 0},
                         {also_error ? fd_of(handles.error) : -1, POLLIN, 0}};
    const int ready = poll(entries, 2, static_cast<int>(deadline.left_ms(INT_MAX)));
    if (ready > 0) {
      return entries[0].revents != 0 ? Either::thing : Either::error;
    }
    if (ready < 0 && errno != EINTR) {
      return Either::failed;
    }
    if (ready == 0 && deadline.passed()) {
      return Either::timed_out;
    }
  }
}

// Waits until `fd` is ready for `events` or has ended; false when the deadline passed first.
inline bool wait_ready(ChildHandles& handles, int fd, short events, const Deadline& deadline) {
  // A poll that failed lets the read or write that follows report the failure itself.
  return wait_draining(handles, Waitable{fd, events}, deadline) != Waited::timed_out;
}

inline Transfer read_once(ChildHandles& handles, std::intptr_t stream, char* buffer,
                          std::size_t size, const Deadline& deadline) {
  if (!wait_ready(handles, fd_of(stream), POLLIN, deadline)) {
    return {Outcome::timed_out, 0, 0};
  }
  for (;;) {
    const ssize_t n = ::read(fd_of(stream), buffer, size);
    if (n >= 0) {
      return {Outcome::done, static_cast<std::uint32_t>(n), 0};
    }
    if (errno != EINTR) {
      return {Outcome::failed, 0, static_cast<std::uint32_t>(errno)};
    }
  }
}

// The host holds a reader of the child's input, so a write to a child that has gone away
// succeeds into the pipe: it is never `gone` here, and the child's end shows in its output.
inline Transfer write_once(ChildHandles& handles, const char* bytes, std::size_t size,
                           const Deadline& deadline) {
  for (;;) {
    const ssize_t n = ::write(fd_of(handles.input), bytes, size);
    if (n > 0) {
      return {Outcome::done, static_cast<std::uint32_t>(n), 0};
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return {Outcome::failed, 0, static_cast<std::uint32_t>(errno)};
    }
    if (!wait_ready(handles, fd_of(handles.input), POLLOUT, deadline)) {
      return {Outcome::timed_out, 0, 0};
    }
  }
}

inline Transfer look_for_output(ChildHandles& handles) {
  int n = 0;
  if (ioctl(fd_of(handles.output), FIONREAD, &n) != 0) {
    return {Outcome::failed, 0, static_cast<std::uint32_t>(errno)};
  }
  return {Outcome::done, static_cast<std::uint32_t>(n), 0};
}

// The host's end of the output is non-blocking, so this is one read: what is there, its end, or
// EAGAIN for nothing yet.
inline Transfer read_now(ChildHandles& handles, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_of(handles.output), buffer, size);
    if (n >= 0) {
      return {Outcome::done, static_cast<std::uint32_t>(n), 0};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return {Outcome::timed_out, 0, 0};
    }
    if (errno != EINTR) {
      return {Outcome::failed, 0, static_cast<std::uint32_t>(errno)};
    }
  }
}

inline void cancel_pending_read(ChildHandles&) {}

inline void stop_error_capture(ChildHandles&) {}

}  // namespace responder::child_platform
