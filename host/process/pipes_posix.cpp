// The pipes between the host and a child on POSIX: made close-on-exec, kept off the standard
// streams' numbers, the host's ends non-blocking.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder::child_platform {

int above_standard_streams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

void set_non_blocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Both ends close on exec, so only the ends that the spawn places on 0, 1 or 2 reach the child.
PipeFailure make_pipe(PipeFlow flow, std::intptr_t& parent, std::intptr_t& child) {
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return {PipeStep::create, static_cast<SystemCode>(errno)};
  }
  for (int& end : ends) {
    end = above_standard_streams(end);
  }
  if (ends[0] < 0 || ends[1] < 0) {
    const int error = errno;
    for (int end : ends) {
      if (end >= 0) {
        ::close(end);
      }
    }
    return {PipeStep::move_above_standard_streams, static_cast<SystemCode>(error)};
  }
  const bool to_child = flow == PipeFlow::to_child;
  parent = to_child ? ends[1] : ends[0];
  child = to_child ? ends[0] : ends[1];
  // The host's ends wait in poll(), never in read() or write(), so that every wait keeps its
  // deadline; and a read that must not wait (read_now()) is the read alone, with no poll first.
  set_non_blocking(to_child ? ends[1] : ends[0]);
  return {};
}

void close_stream(std::intptr_t& stream) {
  if (stream >= 0) {
    ::close(fd_of(stream));
    stream = -1;
  }
}

void make_non_blocking(std::intptr_t end) {
  set_non_blocking(fd_of(end));
}

}  // namespace responder::child_platform
