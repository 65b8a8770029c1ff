// A pipe as POSIX has it: its capacity is the system's, and what a captured standard error only
// counts is read like the rest.

#include <errno.h>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder::child_platform {

void set_pipe_capacity(std::intptr_t, int) {}

long discard_error(ChildHandles&, std::size_t) {
  errno = EINVAL;
  return -1;
}

}  // namespace responder::child_platform
