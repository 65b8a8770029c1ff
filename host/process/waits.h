#pragma once

// The process layer's waits, the policy's own: each a loop over the single-step primitives of
// child_platform.h, so that no primitive waits in a loop and none calls back up to the policy.
// Every wait takes what the child writes to a captured standard error meanwhile, so a child that
// writes there more than its pipe holds is never blocked by the host's wait, and one that never
// stops writing cannot hold the wait past its deadline: after each turn of standard error the
// deadline is looked at again.

#include <cstddef>
#include <cstdint>

#include "host/process/child_platform.h"

namespace responder {

// What waiting for something came to. `failed` leaves the system's code to the step that follows,
// which meets the same failure and reports it.
enum class Waited { ready, timed_out, failed };

// Waits for `awaited` (a descriptor and its events on POSIX, a handle on Windows) until the
// deadline, taking captured standard error meanwhile. A Waitable of -1 waits on nothing: the wait
// is a pause, spent on standard error.
Waited wait_draining(ChildHandles& handles, const Waitable& awaited, const Deadline& deadline);

// One read of what `stream` holds, at most `size` bytes, waiting for some until the deadline:
// done with the bytes (0 at the stream's end), timed_out, gone or failed.
child_platform::Transfer read_within(ChildHandles& handles, std::intptr_t stream, char* buffer,
                                     std::size_t size, const Deadline& deadline);
// One write of as much of `bytes` as the child's input takes, waiting until it takes some.
child_platform::Transfer write_within(ChildHandles& handles, const char* bytes, std::size_t size,
                                      const Deadline& deadline);
// Waits for the child to end, until the deadline, and reaps it; once it is reaped, what waits on
// a captured standard error is taken and the capture ends.
child_platform::ExitStatus wait_for_exit(ChildHandles& handles, const Deadline& deadline);

}  // namespace responder
