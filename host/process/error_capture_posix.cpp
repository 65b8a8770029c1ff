// A captured standard error on POSIX: taken in bounded turns while the host waits on something
// else, in one poll() with that something.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder::child_platform {

// Takes what waited on the captured standard error when the child was reaped, and no more:
// a process it left behind holding the stream could keep the pipe full for ever. That is at
// most what the pipe holds (64 KiB by default, 1 MiB at most for a process without privilege
// on Linux), so this ends within a few milliseconds however fast the stream is written.
void take_what_waits(ChildHandles& handles) {
  if (!draining(handles)) {
    return;
  }
  const int fd = fd_of(handles.error);
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) != 0) {
    waiting = 0;
  }
  char buffer[k_read_buffer_size];
  while (waiting > 0) {
    const ssize_t n =
        ::read(fd, buffer, std::min(sizeof buffer, static_cast<std::size_t>(waiting)));
    if (n > 0) {
      handles.capture.take(buffer, static_cast<std::size_t>(n));
      waiting -= static_cast<int>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

void take_error_now(ChildHandles& handles) {
  // At most sixteen turns and k_error_share: a bounded share of a stream that is written for
  // ever.
  const std::size_t before = handles.capture.output.total;
  for (int reads = 0;
       reads < 16 && draining(handles) && handles.capture.output.total - before < k_error_share;
       ++reads) {
    pollfd entry{fd_of(handles.error), POLLIN, 0};
    if (poll(&entry, 1, 0) <= 0) {
      break;
    }
    take_error(handles);
  }
}

// One turn of the captured standard error, which poll() said has something: bytes, or its end.
// Once the kept bytes are full, what comes is only counted, discarded where the system can.
void take_error(ChildHandles& handles) {
  long n = handles.capture.full() ? discard_error(handles, k_error_share) : -1;
  if (n > 0) {
    handles.capture.count(static_cast<std::size_t>(n));
    return;
  }
  if (!handles.capture.full() || (n < 0 && errno == EINVAL)) {
    char buffer[k_read_buffer_size];
    n = ::read(fd_of(handles.error), buffer, sizeof buffer);
    if (n > 0) {
      handles.capture.take(buffer, static_cast<std::size_t>(n));
      return;
    }
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    handles.capture.ended = true;
  }
}

// One poll() on what is awaited and, while it is captured and not resting, on standard error;
// the awaited first when both are ready. A poll that fails is `failed`, and the read or write
// that follows reports it.
Either wait_either(ChildHandles& handles, const Waitable& awaited, const Deadline& deadline) {
  for (;;) {
    const auto rests = error_rests_until(handles);
    // poll() passes over an entry whose descriptor is negative.
    const bool also_error = draining(handles) && !rests && awaited.fd != fd_of(handles.error);
    pollfd entries[2] = {{awaited.fd, awaited.events, 0},
                         {also_error ? fd_of(handles.error) : -1, POLLIN, 0}};
    long long wait = deadline.left_ms(INT_MAX);
    if (rests) {
      const auto rest =
          std::chrono::ceil<std::chrono::milliseconds>(*rests - std::chrono::steady_clock::now());
      wait = std::min<long long>(wait, std::max<long long>(rest.count(), 0));
    }
    const int ready = poll(entries, 2, static_cast<int>(wait));
    if (ready > 0) {
      return entries[0].revents != 0 ? Either::awaited : Either::error;
    }
    if (ready < 0 && errno != EINTR) {
      return Either::failed;
    }
    if (ready == 0 && deadline.passed()) {
      return Either::timed_out;
    }
  }
}

void stop_error_capture(ChildHandles&) {}

}  // namespace responder::child_platform
