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

namespace responder::child_platform {

inline int fd_of(std::intptr_t stream) {
  return static_cast<int>(stream);
}

// Whether the child's standard error is captured and still has bytes to give.
inline bool draining(const ChildHandles& handles) {
  return handles.capture.on && !handles.capture.ended && handles.error >= 0;
}

// One read of the captured standard error, which poll() said has something: bytes, or its end.
inline void drain_error(ChildHandles& handles) {
  char buffer[k_read_buffer_size];
  const ssize_t n = ::read(fd_of(handles.error), buffer, sizeof buffer);
  if (n > 0) {
    handles.capture.take(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    handles.capture.ended = true;
  }
}

// Waits until `fd` is ready for `events` or has ended; false when the deadline passed first.
// Meanwhile, what the child writes to a captured standard error is taken, one read a turn, so
// that a child that writes more there than its pipe holds is not blocked while the host waits
// for it.
inline bool wait_ready(ChildHandles& handles, int fd, short events, const Deadline& deadline) {
  for (;;) {
    // poll() passes over an entry whose descriptor is negative.
    const bool also_error = draining(handles) && fd != fd_of(handles.error);
    pollfd entries[2] = {{fd, events, 0}, {also_error ? fd_of(handles.error) : -1, POLLIN, 0}};
    const int ready = poll(entries, 2, static_cast<int>(deadline.left_ms(INT_MAX)));
    if (ready > 0) {
      if (entries[1].revents != 0) {
        drain_error(handles);
      }
      if (entries[0].revents != 0) {
        return true;
      }
      // Woken by standard error alone: one read of it per turn, and the deadline looked at on
      // every turn, so that a stream that never runs dry cannot hold the wait past it.
      if (deadline.passed()) {
        return false;
      }
      continue;
    }
    if (ready < 0 && errno != EINTR) {
      return true;  // the read or write that follows reports the failure itself
    }
    if (ready == 0 && deadline.passed()) {
      return false;
    }
  }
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

inline void cancel_pending_read(ChildHandles&) {}

inline void stop_error_capture(ChildHandles&) {}

}  // namespace responder::child_platform
