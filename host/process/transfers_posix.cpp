// Reads and writes between the host and a child on POSIX, each one system call that does not
// wait: the host's ends are non-blocking, and the waiting is the policy's, in poll().

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder::child_platform {

// Nothing is read ahead: the wait before a read is poll()'s, for POLLIN on the stream.
Transfer start_read(ChildHandles&, std::intptr_t stream, Waitable& awaited) {
  awaited = {fd_of(stream), POLLIN};
  return {Outcome::timed_out, 0, 0};
}

Transfer read_step(ChildHandles&, std::intptr_t stream, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_of(stream), buffer, size);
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

void stop_read(ChildHandles&, std::intptr_t) {}

// The host holds a reader of the child's input, so a write to a child that has gone away
// succeeds into the pipe: it is never `gone` here, and the child's end shows in its output.
// The host's end of the input is non-blocking, and a request is at most PIPE_BUF bytes, which
// a pipe takes whole or not at all.
Transfer write_now(ChildHandles& handles, const char* bytes, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd_of(handles.input), bytes, size);
    if (n > 0) {
      handles.input_waiting = static_cast<std::size_t>(n) < size;
      return {Outcome::done, static_cast<std::uint32_t>(n), 0};
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      handles.input_waiting = false;
      return {Outcome::failed, 0, static_cast<std::uint32_t>(errno)};
    }
    handles.input_waiting = true;
    return {Outcome::timed_out, 0, 0};
  }
}

Waitable write_waitable(const ChildHandles& handles) {
  return {fd_of(handles.input), POLLOUT};
}

Transfer stop_write(ChildHandles& handles) {
  handles.input_waiting = false;
  return {Outcome::timed_out, 0, 0};
}

Transfer look_for_output(ChildHandles& handles) {
  int n = 0;
  if (ioctl(fd_of(handles.output), FIONREAD, &n) != 0) {
    return {Outcome::failed, 0, static_cast<std::uint32_t>(errno)};
  }
  return {Outcome::done, static_cast<std::uint32_t>(n), 0};
}

// The host's end of the output is non-blocking, so this is one read: what is there, its end, or
// EAGAIN for nothing yet.
Transfer read_now(ChildHandles& handles, char* buffer, std::size_t size) {
  return read_step(handles, handles.output, buffer, size);
}

void cancel_pending_read(ChildHandles&) {}

SystemCode last_system_code() {
  return static_cast<SystemCode>(errno);
}

}  // namespace responder::child_platform
