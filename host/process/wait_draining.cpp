#include "host/process/wait_draining.h"

#include "host/process/child_platform.h"

namespace responder::child_platform {

Waited wait_draining(ChildHandles& handles, const Waitable& thing, const Deadline& deadline) {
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
