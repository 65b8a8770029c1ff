#pragma once

// The one wait of the process layer that takes captured standard error while it waits for
// something else (a reply, room for a write, the child's end), written once over two
// primitives each platform defines: wait_either(), a wait for the thing or for standard error
// to have something, and take_error(), one bounded turn of reading it. A child that writes to
// standard error more than its pipe holds is never blocked by the host's wait, and one that
// never stops writing there cannot hold the wait past its deadline: after each turn of
// standard error the deadline is looked at again.

#include "host/process/child_handles.h"
#include "host/process/deadline.h"

namespace responder::child_platform {

// What one wait for either came to.
enum class Either { thing, error, timed_out, failed };

// Whether the child's standard error is captured and may still have bytes to give.
inline bool draining(const ChildHandles& handles) {
  return handles.capture.on && !handles.capture.ended && handles.error != -1;
}

// What waiting for a thing came to. `failed` leaves the system's code to the call that
// follows, which meets the same failure and reports it.
enum class Waited { ready, timed_out, failed };

// The two primitives, defined by each platform: a wait until `thing` is ready, captured
// standard error has something, or the deadline passes; and one turn of taking standard error,
// a bounded share (one read on POSIX, four on Windows).
inline Either wait_either(ChildHandles& handles, const Waitable& thing, const Deadline& deadline);
inline void take_error(ChildHandles& handles);

// Waits for `thing` (a descriptor and its events on POSIX, a handle on Windows) until the
// deadline, taking captured standard error meanwhile. A template only so that a file which
// includes this header and waits for nothing needs no definition of the two primitives.
template <class Handles = ChildHandles>
Waited wait_draining(Handles& handles, const Waitable& thing, const Deadline& deadline) {
  for (;;) {
    switch (wait_either(handles, thing, deadline)) {
      case Either::thing:
        return Waited::ready;
      case Either::timed_out:
        return Waited::timed_out;
      case Either::failed:
        return Waited::failed;
      case Either::error:
        take_error(handles);
        if (deadline.passed()) {
          // The thing may have come while standard error was taken: a last look, no wait.
          const Deadline now(std::chrono::milliseconds::zero());
          return wait_either(handles, thing, now) == Either::thing ? Waited::ready
                                                                   : Waited::timed_out;
        }
        break;
    }
  }
}

}  // namespace responder::child_platform
