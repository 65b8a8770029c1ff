#pragma once

// What the POSIX primitives' files share among themselves, the portable ones (*_posix.cpp) and
// those of what only Linux has (*_linux.cpp), which stand in for some of them there. Private
// to them.

#include <sys/types.h>
#include <sys/wait.h>

#include <cstddef>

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

// The process watch (process_watch_*.cpp): what names the child itself rather than its id (a
// pidfd on Linux), -1 where the system has none; waitid() for the child through it where there
// is one, else by id, as waitid() returns; SIGKILL to the child through it, false without one.
int open_process_watch(pid_t pid);
int wait_for_child(const ChildHandles& handles, siginfo_t& info, int flags);
bool kill_through_watch(const ChildHandles& handles);

// Pipe tuning (pipe_tuning_*.cpp): one turn of a captured standard error whose kept bytes are
// full, which only counts what comes: moved to /dev/null inside the kernel where it can be
// (splice), how many bytes; -1 with errno when it cannot be, and the caller reads instead.
long discard_error(ChildHandles& handles, std::size_t most);

// The child has been reaped: what waits on a captured standard error is taken, and no more.
void take_what_waits(ChildHandles& handles);

// Closes the event loop's handle and what it is made of.
void release_ready(ChildHandles& handles);

}  // namespace responder::child_platform
