// What Linux lets the kit see of a child: a pidfd, which names the process itself, not its
// number, so that a wait or a signal through it cannot reach another process that later takes
// the same id; and its process group's members, in /proc.

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder::child_platform {
namespace {

// waitid's P_PIDFD (Linux 5.4), named here for C libraries whose headers predate it.
constexpr idtype_t k_p_pidfd = static_cast<idtype_t>(3);

}  // namespace

int open_process_watch(pid_t pid) {
  // Not asked again after the kernel (or valgrind, which does not know the call) said ENOSYS.
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) {
    return -1;
  }
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0 && errno == ENOSYS) {
    missing.store(true, std::memory_order_relaxed);
  }
  // A pidfd is close-on-exec already; moving it keeps it off 0, 1 and 2 as well.
  return above_standard_streams(pidfd);
}

int wait_for_child(const ChildHandles& handles, siginfo_t& info, int flags) {
  if (handles.watch >= 0) {
    const int done = waitid(k_p_pidfd, static_cast<id_t>(handles.watch), &info, flags);
    // A kernel with pidfd_open but not P_PIDFD (5.3), or a sandbox that refuses it: the child
    // is looked for by its id instead.
    if (done == 0 || errno != EINVAL) {
      return done;
    }
  }
  return waitid(P_PID, static_cast<id_t>(handles.process), &info, flags);
}

bool kill_through_watch(const ChildHandles& handles) {
  return handles.watch >= 0 &&
         syscall(SYS_pidfd_send_signal, fd_of(handles.watch), SIGKILL, nullptr, 0) == 0;
}

bool count_tree(const ChildHandles& handles, std::size_t& count) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) {
    return false;
  }
  count = 0;
  const auto leader = static_cast<long>(handles.process);
  while (const dirent* entry = readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == leader) {
      continue;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
      continue;  // ended meanwhile
    }
    char stat[512];
    const std::size_t n = std::fread(stat, 1, sizeof stat - 1, file);
    std::fclose(file);
    stat[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold anything, ')' included.
    const char* after_name = std::strrchr(stat, ')');
    char state = 0;
    long parent = 0;
    long group = 0;
    if (after_name != nullptr &&
        std::sscanf(after_name + 1, " %c %ld %ld", &state, &parent, &group) == 3 &&
        group == leader && state != 'Z') {
      ++count;
    }
  }
  closedir(processes);
  return true;
}

}  // namespace responder::child_platform
