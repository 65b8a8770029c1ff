// What a POSIX system without Linux's additions lets the kit see of a child: its id alone. The
// child is waited for and signalled by id, which is safe while it is our unreaped child (its id
// cannot pass to another process until we reap it), and its tree cannot be counted.

#include <errno.h>
#include <sys/wait.h>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder::child_platform {

int open_process_watch(pid_t) {
  return -1;
}

int wait_for_child(const ChildHandles& handles, siginfo_t& info, int flags) {
  return waitid(P_PID, static_cast<id_t>(handles.process), &info, flags);
}

bool kill_through_watch(const ChildHandles&) {
  return false;
}

bool count_tree(const ChildHandles&, std::size_t&) {
  return false;
}

}  // namespace responder::child_platform
