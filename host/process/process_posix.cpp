// The child process on POSIX: its start (posix_spawn, a process group of its own, and a watch
// where the system has one), its end and its tree.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

extern char** environ;

namespace responder::child_platform {
namespace {

// Owns the spawn's C structures for the length of one spawn().
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int failed = 0;  // the first error any step returned
  SpawnSetup() {
    check(posix_spawn_file_actions_init(&actions));
    check(posix_spawnattr_init(&attributes));
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  void check(int result) {
    if (failed == 0) {
      failed = result;
    }
  }
};

// The environment with the extra entries in place of any of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (const std::string& entry : extra) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(entries, [&](const std::string& existing) { return existing.starts_with(name); });
    entries.push_back(entry);
  }
  return entries;
}

// A NULL-terminated array of pointers into `strings`, which must outlive it.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& string : strings) {
    pointers.push_back(string.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

SpawnFailure inherit_stream(int, ChildStream& stream) {
  stream.kind = ChildStream::Kind::as_is;
  return {};
}

SpawnFailure pass_on(std::intptr_t given, ChildStream& stream) {
  stream.kind = ChildStream::Kind::handle;
  stream.handle = given;  // the child gets a duplicate; the test keeps and closes its own
  return {};
}

SpawnFailure open_input(const std::string& path, ChildStream& stream) {
  const int fd = above_standard_streams(open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (fd < 0) {
    return {SpawnStep::open_input_file, static_cast<SystemCode>(errno)};
  }
  stream.kind = ChildStream::Kind::handle;
  stream.handle = fd;
  stream.owned = true;
  return {};
}

SpawnFailure spawn(const SpawnDescription& description, ChildHandles& handles) {
  ChildStream(&streams)[3] = description.streams;
  SpawnSetup spawn;
  if (streams[0].pipe) {
    // A reader of our own: a pipe that has one never raises SIGPIPE, so a write to a child that
    // has gone away needs no signal juggling (two system calls a write otherwise). The bytes
    // wait in the pipe, and the child's end shows where it should: its output ends.
    handles.input_reader = fcntl(fd_of(streams[0].handle), F_DUPFD_CLOEXEC, 3);
    if (handles.input_reader < 0) {
      const int error = errno;
      close_owned(streams);
      return {SpawnStep::keep_input_reader, static_cast<SystemCode>(error)};
    }
  }
  for (int target = 0; target < 3; ++target) {
    const ChildStream& stream = streams[target];
    switch (stream.kind) {
      case ChildStream::Kind::handle:
        spawn.check(posix_spawn_file_actions_adddup2(&spawn.actions, fd_of(stream.handle), target));
        break;
      case ChildStream::Kind::none:
        spawn.check(posix_spawn_file_actions_addclose(&spawn.actions, target));
        break;
      case ChildStream::Kind::as_is:
        break;
    }
  }
  // Our own pipes close on exec; this also keeps out whatever else the host opened without
  // close-on-exec. glibc before 2.34 lacks it, and there such descriptors reach the child.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  spawn.check(posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1));
#endif

  // The child starts with nothing of the host's signal state: an empty mask and every signal
  // at its default, whatever the starting thread blocked or the host ignored.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  spawn.check(posix_spawnattr_setsigmask(&spawn.attributes, &no_signals));
  spawn.check(posix_spawnattr_setsigdefault(&spawn.attributes, &all_signals));
  // A process group of its own, so that a kill reaches whatever the child started too.
  spawn.check(posix_spawnattr_setpgroup(&spawn.attributes, 0));
  spawn.check(posix_spawnattr_setflags(
      &spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
  if (spawn.failed != 0) {
    close_owned(streams);
    return {SpawnStep::set_up, static_cast<SystemCode>(spawn.failed)};
  }

  std::vector<std::string> environment_strings = environment_with(description.extra_environment);
  std::vector<char*> environment = c_strings(environment_strings);
  std::vector<std::string> argument_strings = description.command;
  std::vector<char*> arguments = c_strings(argument_strings);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, description.program.c_str(), &spawn.actions,
                                  &spawn.attributes, arguments.data(), environment.data());
  close_owned(streams);
  if (spawned != 0) {
    return {SpawnStep::start, static_cast<SystemCode>(spawned)};
  }
  handles.process = pid;
  handles.process_id = pid;
  handles.watch = open_process_watch(pid);
  return {};
}

// With a watch the wait for the child's end is a poll on it and the reap goes through it too;
// without one (another system, or a kernel before 5.3) there is nothing to wait on, and the
// policy looks again after a pause. Once the child has ended, what waits on a captured standard
// error is taken, and it is read no more.
//
// The reap learns the child's end with WNOWAIT and leaves it a zombie until release(): while
// it is one, neither its id nor its process group's can be taken by another process, so a
// kill after the child ended still reaches what it left in its group, and nothing else.
Waitable exit_waitable(const ChildHandles& handles) {
  return {fd_of(handles.watch), POLLIN};
}

namespace {

ExitStatus look_for_exit(ChildHandles& handles) {
  for (;;) {
    siginfo_t info{};
    const int done = wait_for_child(handles, info, WEXITED | WNOHANG | WNOWAIT);
    if (done == 0 && info.si_pid != 0) {
      handles.zombie = true;
      return {info.si_code == CLD_EXITED ? Exit::exited : Exit::signalled, info.si_status};
    }
    if (done == 0) {
      return {Exit::timed_out, 0};
    }
    if (errno == ECHILD) {
      return {Exit::reaped_elsewhere, 0};
    }
    if (errno != EINTR) {
      return {Exit::failed, errno};
    }
  }
}

}  // namespace

ExitStatus reap_now(ChildHandles& handles) {
  const ExitStatus status = look_for_exit(handles);
  if (status.how != Exit::timed_out) {
    take_what_waits(handles);
    handles.capture.ended = true;
  }
  return status;
}

Result<int> exit_result(long code) {
  return static_cast<int>(code);
}

std::string signal_name(long signal_number) {
  std::string name = "signal " + std::to_string(signal_number);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  if (const char* abbreviation = sigabbrev_np(static_cast<int>(signal_number))) {
    name += std::string(" (SIG") + abbreviation + ")";
  }
#endif
  return name;
}

// SIGKILL to the child and to its process group, which is what it started: a launcher's
// grandchild dies with it. The group is signalled only while the child is our unreaped child,
// running or a zombie we hold: until it is reaped its id, and so its group's, cannot be
// another's. A child reaped behind our back (SIGCHLD ignored) is never signalled.
void kill_tree(ChildHandles& handles) {
  if (handles.waited && !handles.zombie) {
    return;
  }
  const auto pid = static_cast<pid_t>(handles.process);
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return;
  }
  ::kill(-pid, SIGKILL);
  // The child itself too, in case it left its group: through its watch where it has one, else
  // by its id while it is still running.
  if (!kill_through_watch(handles) && info.si_pid == 0) {
    ::kill(pid, SIGKILL);
  }
}

// The zombie the wait left is reaped here, without a signal: its group, if anything is left in
// it, is let go.
void release(ChildHandles& handles) {
  if (handles.zombie) {
    siginfo_t info{};
    while (wait_for_child(handles, info, WEXITED | WNOHANG) < 0 && errno == EINTR) {
    }
    handles.zombie = false;
  }
  close_stream(handles.input_reader);
  close_stream(handles.watch);
  release_ready(handles);
}

}  // namespace responder::child_platform
