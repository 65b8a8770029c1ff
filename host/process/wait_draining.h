#pragma once

// The one wait of the process layer that takes captured standard error while it waits for
// something else (a reply, room for a write, the child's end), written once over two
// primitives each platform defines (child_platform.h): wait_either(), a wait for the thing or
// for standard error to have something, and take_error(), one bounded turn of reading it. A
// child that writes to standard error more than its pipe holds is never blocked by the host's
// wait, and one that never stops writing there cannot hold the wait past its deadline: after
// each turn of standard error the deadline is looked at again.

#include "host/process/child_handles.h"
#include "host/process/deadline.h"

namespace responder::child_platform {

// What waiting for a thing came to. `failed` leaves the system's code to the call that
// follows, which meets the same failure and reports it.
enum class Waited { ready, timed_out, failed };

// Waits for `thing` (a descriptor and its events on POSIX, a handle on Windows) until the
// deadline, taking captured standard error meanwhile.
Waited wait_draining(ChildHandles& handles, const Waitable& thing, const Deadline& deadline);

}  // namespace responder::child_platform
