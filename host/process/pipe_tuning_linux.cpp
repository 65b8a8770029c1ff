// What Linux offers a pipe beyond POSIX: a capacity that can grow (F_SETPIPE_SZ), and splice(),
// which moves what a captured standard error only counts to /dev/null without copying it
// through the host.

#include <errno.h>
#include <fcntl.h>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder::child_platform {
namespace {

// Where what is only counted goes: /dev/null, opened once for the process; -1 when it cannot be.
int discard_descriptor() {
  static const int fd = above_standard_streams(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  return fd;
}

}  // namespace

void set_pipe_capacity(std::intptr_t end, int bytes) {
  fcntl(fd_of(end), F_SETPIPE_SZ, bytes);
}

long discard_error(ChildHandles& handles, std::size_t most) {
  const int discard = discard_descriptor();
  if (discard < 0) {
    errno = EINVAL;
    return -1;
  }
  return splice(fd_of(handles.error), nullptr, discard, nullptr, most, SPLICE_F_NONBLOCK);
}

}  // namespace responder::child_platform
