#pragma once

// Windows only: the pipes ChildProcess gives a child, one direction each.

#include <windows.h>

#include <functional>
#include <string>

#include "host/process/pipe_flow.h"

namespace responder {

struct PipeEnds {
  HANDLE parent = INVALID_HANDLE_VALUE;  // overlapped, so that every wait on it has a deadline
  HANDLE child = INVALID_HANDLE_VALUE;   // synchronous, as a child's standard stream expects
};

// A named pipe for exactly one client, whose client end is opened here at once: anonymous pipes
// cannot do overlapped I/O. Neither end is inheritable. The name carries 128 random bits, and a
// name that is taken is given up for a fresh one, k_pipe_name_tries times in all. The pipe's
// DACL grants the current user alone, so no other account can open it before we do.
// `next_name` gives the names to try (tests); by default they are drawn at random. The ends are
// set when no step failed.
PipeFailure make_child_pipe(PipeFlow flow, PipeEnds& ends,
                            const std::function<std::wstring()>& next_name = nullptr);

// A fresh name: \\.\pipe\responder-host-<pid>-<32 random hex digits>.
// "" when the system's random source fails.
std::wstring random_pipe_name();

}  // namespace responder
