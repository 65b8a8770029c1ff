#pragma once

// What the POSIX primitives' files share among themselves: pipes_posix.cpp, process_posix.cpp,
// transfers_posix.cpp, error_capture_posix.cpp and ready_handle_posix.cpp. Private to them.

#include <sys/wait.h>

#include <cstdint>

#include "host/process/child_handles.h"

namespace responder::child_platform {

inline int fd_of(std::intptr_t stream) {
  return static_cast<int>(stream);
}

// A descriptor of the kit's own is never 0, 1 or 2: a host that runs with those closed would
// otherwise find its own printf writing into the responder's input. Moved above 2, close on
// exec; -1 and the errno when it cannot be.
int above_standard_streams(int fd);
void set_non_blocking(int fd);

// waitid's P_PIDFD (Linux 5.4), named here for C libraries whose headers predate it.
inline constexpr idtype_t k_p_pidfd = static_cast<idtype_t>(3);

// The child has been reaped: what waits on a captured standard error is taken, and no more.
void take_what_waits(ChildHandles& handles);

// Closes the event loop's handle and what it is made of.
void release_ready(ChildHandles& handles);

}  // namespace responder::child_platform
