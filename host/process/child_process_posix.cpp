// The pipes between the host and a child on POSIX: made close-on-exec, kept off the standard
// streams' numbers, the host's ends non-blocking.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder::child_platform {

int above_standard_streams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

void set_non_blocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Both ends close on exec, so only the ends that the spawn places on 0, 1 or 2 reach the child.
PipeFailure make_pipe(PipeFlow flow, std::intptr_t& parent, std::intptr_t& child) {
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return {PipeStep::create, static_cast<SystemCode>(errno)};
  }
  for (int& end : ends) {
    end = above_standard_streams(end);
  }
  if (ends[0] < 0 || ends[1] < 0) {
    const int error = errno;
    for (int end : ends) {
      if (end >= 0) {
        ::close(end);
      }
    }
    return {PipeStep::move_above_standard_streams, static_cast<SystemCode>(error)};
  }
  const bool to_child = flow == PipeFlow::to_child;
  parent = to_child ? ends[1] : ends[0];
  child = to_child ? ends[0] : ends[1];
  // The host's ends wait in poll(), never in read() or write(), so that every wait keeps its
  // deadline; and a read that must not wait (read_now()) is the read alone, with no poll first.
  set_non_blocking(to_child ? ends[1] : ends[0]);
  return {};
}

void close_stream(std::intptr_t& stream) {
  if (stream >= 0) {
    ::close(fd_of(stream));
    stream = -1;
  }
}

void make_non_blocking(std::intptr_t end) {
  set_non_blocking(fd_of(end));
}

void set_pipe_capacity(std::intptr_t end, int bytes) {
#ifdef F_SETPIPE_SZ
  fcntl(fd_of(end), F_SETPIPE_SZ, bytes);
#else
  (void)end;
  (void)bytes;
#endif
}

}  // namespace responder::child_platform

// The child process on POSIX: its start (posix_spawn, a process group of its own, a pidfd on
// Linux), its end and its tree.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <atomic>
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

// A pidfd names the process itself, not its number: waiting on it and signalling through it
// cannot reach another process that later takes the same id. -1 where the kernel has none.
int open_pidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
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
#else
  (void)pid;
  return -1;
#endif
}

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
  handles.watch = open_pidfd(pid);
  return {};
}

// With a pidfd the wait for the child's end is a poll on it and the reap goes through it too;
// without one (not Linux, or a kernel before 5.3) there is nothing to wait on, and the policy
// looks again after a pause. Once the child has ended, what waits on a captured standard error is
// taken, and it is read no more.
//
// The reap learns the child's end with WNOWAIT and leaves it a zombie until release(): while
// it is one, neither its id nor its process group's can be taken by another process, so a
// kill after the child ended still reaches what it left in its group, and nothing else.
Waitable exit_waitable(const ChildHandles& handles) {
  return {fd_of(handles.watch), POLLIN};
}

namespace {

ExitStatus look_for_exit(ChildHandles& handles) {
  int pidfd = fd_of(handles.watch);
  for (;;) {
    siginfo_t info{};
    const int flags = WEXITED | WNOHANG | WNOWAIT;
    const int done = pidfd >= 0 ? waitid(k_p_pidfd, static_cast<id_t>(pidfd), &info, flags)
                                : waitid(P_PID, static_cast<id_t>(handles.process), &info, flags);
    if (done < 0 && errno == EINVAL && pidfd >= 0) {
      // A kernel with pidfd_open but not P_PIDFD (5.3), or a sandbox that refuses it: the
      // child is looked for by its id instead.
      pidfd = -1;
      continue;
    }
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
  // The child itself too, in case it left its group: through its pidfd where it has one, else
  // by its id while it is still running.
#if defined(__linux__) && defined(SYS_pidfd_send_signal)
  if (handles.watch >= 0) {
    syscall(SYS_pidfd_send_signal, fd_of(handles.watch), SIGKILL, nullptr, 0);
    return;
  }
#endif
  if (info.si_pid == 0) {
    ::kill(pid, SIGKILL);
  }
}

bool count_tree(const ChildHandles& handles, std::size_t& count) {
#ifdef __linux__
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
#else
  (void)handles;
  (void)count;
  return false;
#endif
}

// The zombie the wait left is reaped here, without a signal: its group, if anything is left in
// it, is let go.
void release(ChildHandles& handles) {
  if (handles.zombie) {
    siginfo_t info{};
    const int pidfd = fd_of(handles.watch);
    int done = -1;
    do {
      done =
          pidfd >= 0 ? waitid(k_p_pidfd, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) : -1;
      if (done < 0 && (pidfd < 0 || errno == EINVAL)) {
        done = waitid(P_PID, static_cast<id_t>(handles.process), &info, WEXITED | WNOHANG);
      }
    } while (done < 0 && errno == EINTR);
    handles.zombie = false;
  }
  close_stream(handles.input_reader);
  close_stream(handles.watch);
  release_ready(handles);
}

}  // namespace responder::child_platform

// Reads and writes between the host and a child on POSIX, each one system call that does not
// wait: the host's ends are non-blocking, and the waiting is the policy's, in poll().

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder::child_platform {

// Nothing is read ahead: the wait before a read is poll()'s, for POLLIN on the stream.
Transfer start_read(ChildHandles&, std::intptr_t stream, Waitable& thing) {
  thing = {fd_of(stream), POLLIN};
  return {Outcome::timed_out, 0, 0};
}

Transfer read_step(ChildHandles&, std::intptr_t stream, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_of(stream), buffer, size);
    if (n >= 0) {
      return {Outcome::done, static_cast<std::uint32_t>(n), 0};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return {Outcome::timed_out, 0, 0};
    }
    if (errno != EINTR) {
      return {Outcome::failed, 0, static_cast<std::uint32_t>(errno)};
    }
  }
}

void stop_read(ChildHandles&, std::intptr_t) {}

// The host holds a reader of the child's input, so a write to a child that has gone away
// succeeds into the pipe: it is never `gone` here, and the child's end shows in its output.
// The host's end of the input is non-blocking, and a request is at most PIPE_BUF bytes, which
// a pipe takes whole or not at all.
Transfer write_now(ChildHandles& handles, const char* bytes, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd_of(handles.input), bytes, size);
    if (n > 0) {
      handles.input_waiting = static_cast<std::size_t>(n) < size;
      return {Outcome::done, static_cast<std::uint32_t>(n), 0};
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      handles.input_waiting = false;
      return {Outcome::failed, 0, static_cast<std::uint32_t>(errno)};
    }
    handles.input_waiting = true;
    return {Outcome::timed_out, 0, 0};
  }
}

Waitable write_waitable(const ChildHandles& handles) {
  return {fd_of(handles.input), POLLOUT};
}

Transfer stop_write(ChildHandles& handles) {
  handles.input_waiting = false;
  return {Outcome::timed_out, 0, 0};
}

Transfer look_for_output(ChildHandles& handles) {
  int n = 0;
  if (ioctl(fd_of(handles.output), FIONREAD, &n) != 0) {
    return {Outcome::failed, 0, static_cast<std::uint32_t>(errno)};
  }
  return {Outcome::done, static_cast<std::uint32_t>(n), 0};
}

// The host's end of the output is non-blocking, so this is one read: what is there, its end, or
// EAGAIN for nothing yet.
Transfer read_now(ChildHandles& handles, char* buffer, std::size_t size) {
  return read_step(handles, handles.output, buffer, size);
}

void cancel_pending_read(ChildHandles&) {}

SystemCode last_system_code() {
  return static_cast<SystemCode>(errno);
}

}  // namespace responder::child_platform

// A captured standard error on POSIX: taken in bounded turns while the host waits on something
// else, in one poll() with that something.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <climits>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder::child_platform {

// Takes what waited on the captured standard error when the child was reaped, and no more:
// a process it left behind holding the stream could keep the pipe full for ever. That is at
// most what the pipe holds (64 KiB by default, 1 MiB at most for a process without privilege
// on Linux), so this ends within a few milliseconds however fast the stream is written.
void take_what_waits(ChildHandles& handles) {
  if (!draining(handles)) {
    return;
  }
  const int fd = fd_of(handles.error);
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) != 0) {
    waiting = 0;
  }
  char buffer[k_read_buffer_size];
  while (waiting > 0) {
    const ssize_t n =
        ::read(fd, buffer, std::min(sizeof buffer, static_cast<std::size_t>(waiting)));
    if (n > 0) {
      handles.capture.take(buffer, static_cast<std::size_t>(n));
      waiting -= static_cast<int>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

void take_error_now(ChildHandles& handles) {
  // At most sixteen turns and a pipe's worth: a bounded share of a stream that is written for
  // ever. A take of a default pipe's worth or more (64 KiB) is a flood, which the next arming
  // paces.
  const std::size_t before = handles.capture.output.total;
  for (int reads = 0; reads < 16 && draining(handles) &&
                      handles.capture.output.total - before < std::size_t{k_error_pipe_capacity};
       ++reads) {
    pollfd entry{fd_of(handles.error), POLLIN, 0};
    if (poll(&entry, 1, 0) <= 0) {
      break;
    }
    take_error(handles);
  }
  handles.error_flooded = handles.capture.output.total - before >= 64 * 1024;
}

#ifdef __linux__
namespace {

// Where what is only counted goes: /dev/null, opened once for the process; -1 when it cannot be.
int discard_descriptor() {
  static const int fd = above_standard_streams(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  return fd;
}

}  // namespace
#endif

// One turn of the captured standard error, which poll() said has something: bytes, or its end.
void take_error(ChildHandles& handles) {
  ssize_t n = -1;
#ifdef __linux__
  const int discard = handles.capture.full() ? discard_descriptor() : -1;
  if (discard >= 0) {
    n = splice(fd_of(handles.error), nullptr, discard, nullptr,
               static_cast<std::size_t>(k_error_pipe_capacity), SPLICE_F_NONBLOCK);
    if (n > 0) {
      handles.capture.count(static_cast<std::size_t>(n));
      return;
    }
  }
  if (discard < 0 || (n < 0 && errno == EINVAL)) {
#endif
    char buffer[k_read_buffer_size];
    n = ::read(fd_of(handles.error), buffer, sizeof buffer);
    if (n > 0) {
      handles.capture.take(buffer, static_cast<std::size_t>(n));
      return;
    }
#ifdef __linux__
  }
#endif
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    handles.capture.ended = true;
  }
}

// One poll() on the thing and, while it is captured, on standard error; the thing first when
// both are ready. A poll that fails is `failed`, and the read or write that follows reports it.
Either wait_either(ChildHandles& handles, const Waitable& thing, const Deadline& deadline) {
  for (;;) {
    // poll() passes over an entry whose descriptor is negative.
    const bool also_error = draining(handles) && thing.fd != fd_of(handles.error);
    pollfd entries[2] = {{thing.fd, thing.events, 0},
                         {also_error ? fd_of(handles.error) : -1, POLLIN, 0}};
    const int ready = poll(entries, 2, static_cast<int>(deadline.left_ms(INT_MAX)));
    if (ready > 0) {
      return entries[0].revents != 0 ? Either::thing : Either::error;
    }
    if (ready < 0 && errno != EINTR) {
      return Either::failed;
    }
    if (ready == 0 && deadline.passed()) {
      return Either::timed_out;
    }
  }
}

void stop_error_capture(ChildHandles&) {}

}  // namespace responder::child_platform

// The event loop's one handle on POSIX: an epoll set on Linux; elsewhere none.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/epoll.h>
#include <sys/timerfd.h>
#endif

#include <algorithm>
#include <climits>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder::child_platform {

// Linux: the handle is an epoll set, which poll() finds readable while any descriptor in it is
// ready. It holds one descriptor, a second epoll set of the sources, waited on while a send is
// in flight: the output (bytes, or its end), a captured standard error while the capture lasts
// (a stream that has ended would be ready for ever, so it leaves the set then), the input while
// a request waits for room in it, a timerfd set to the deadline on the steady clock
// (CLOCK_MONOTONIC, as libstdc++'s), and the pause timer of a flooded standard error. Between
// sends, and from close() or kill() on, the sources' entry rests (it waits for no event), so
// whatever the sources do then (an output at its end, a timer run out) cannot keep a loop that
// still watches the handle awake: one epoll_ctl() each way a send, where taking each source out
// would cost one a source. One descriptor, so a host polls it as it polls its own; its
// readiness is level-triggered, as poll()'s is.
#ifdef __linux__
namespace {

bool watch(int set, int fd, SystemCode& code) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) != 0) {
    code = static_cast<SystemCode>(errno);
    return false;
  }
  return true;
}

// The first arming: the handle, the set of sources and the timer; false with nothing made.
bool make_ready(ChildHandles& handles, SystemCode& code) {
  int made[3] = {-1, -1, -1};  // the handle, the sources, the timer
  bool all = true;
  for (int i = 0; i < 2 && all; ++i) {
    made[i] = above_standard_streams(epoll_create1(EPOLL_CLOEXEC));
    all = made[i] >= 0;
  }
  if (all) {
    made[2] = above_standard_streams(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    all = made[2] >= 0;
  }
  if (!all) {
    code = static_cast<SystemCode>(errno);
  }
  if (!all || !watch(made[1], made[2], code) || !watch(made[1], fd_of(handles.output), code)) {
    for (const int fd : made) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    return false;
  }
  // The sources join the handle once, resting: adding an epoll set to another costs the
  // kernel a search for loops, where changing what its entry waits for costs little.
  epoll_event resting{};
  resting.data.fd = made[1];
  if (epoll_ctl(made[0], EPOLL_CTL_ADD, made[1], &resting) != 0) {
    code = static_cast<SystemCode>(errno);
    for (const int fd : made) {
      ::close(fd);
    }
    return false;
  }
  handles.ready = made[0];
  handles.ready_sources = made[1];
  handles.ready_timer = made[2];
  return true;
}

// The sources' entry in the handle: waited on for EPOLLIN, or resting with no event at all,
// which an epoll set never reports (it has no hang-up or error to give).
bool rest_sources(ChildHandles& handles, bool rest, SystemCode& code) {
  epoll_event event{};
  event.events = rest ? 0u : static_cast<std::uint32_t>(EPOLLIN);
  event.data.fd = fd_of(handles.ready_sources);
  if (epoll_ctl(fd_of(handles.ready), EPOLL_CTL_MOD, fd_of(handles.ready_sources), &event) != 0) {
    code = static_cast<SystemCode>(errno);
    return false;
  }
  return true;
}

// How long a flooded standard error is left unwatched. With a pipe's worth taken a turn
// (k_error_pipe_capacity), a stream written for ever costs the loop about 200 wake-ups and
// 200 MiB a second at most, and a responder that writes there before its reply waits 5 ms a
// megabyte.
constexpr long k_error_pause_ns = 5'000'000;

// With `on`, the pause timer set to fire a moment from now (made, and put among the sources, at
// its first use); without, stopped, which also clears an expiry not yet read.
bool pause_error(ChildHandles& handles, bool on, SystemCode& code) {
  if (!on && !handles.ready_paused) {
    return true;
  }
  if (handles.ready_pause == -1) {
    const int timer =
        above_standard_streams(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (timer < 0) {
      code = static_cast<SystemCode>(errno);
      return false;
    }
    if (!watch(fd_of(handles.ready_sources), timer, code)) {
      ::close(timer);
      return false;
    }
    handles.ready_pause = timer;
  }
  itimerspec when{};
  when.it_value.tv_nsec = on ? k_error_pause_ns : 0;
  if (timerfd_settime(fd_of(handles.ready_pause), 0, &when, nullptr) != 0) {
    code = static_cast<SystemCode>(errno);
    return false;
  }
  handles.ready_paused = on;
  return true;
}

}  // namespace

bool arm_handle(ChildHandles& handles, const Deadline& deadline, Arming, SystemCode& code) {
  if (handles.ready == -1 && !make_ready(handles, code)) {
    return false;
  }
  const int sources = fd_of(handles.ready_sources);
  const bool pause = draining(handles) && handles.error_flooded;
  if (!pause_error(handles, pause, code)) {
    return false;
  }
  const bool watch_error = draining(handles) && !pause;
  if (watch_error && !handles.ready_watches_error) {
    if (!watch(sources, fd_of(handles.error), code)) {
      return false;
    }
    handles.ready_watches_error = true;
  } else if (!watch_error && handles.ready_watches_error) {
    epoll_ctl(sources, EPOLL_CTL_DEL, fd_of(handles.error), nullptr);
    handles.ready_watches_error = false;
  }
  if (handles.input_waiting != handles.ready_watches_input) {
    if (handles.input_waiting) {
      epoll_event event{};
      event.events = EPOLLOUT;
      event.data.fd = fd_of(handles.input);
      if (epoll_ctl(sources, EPOLL_CTL_ADD, fd_of(handles.input), &event) != 0) {
        code = static_cast<SystemCode>(errno);
        return false;
      }
    } else {
      epoll_ctl(sources, EPOLL_CTL_DEL, fd_of(handles.input), nullptr);
    }
    handles.ready_watches_input = handles.input_waiting;
  }
  if (!handles.ready_armed) {
    if (!rest_sources(handles, false, code)) {
      return false;
    }
    handles.ready_armed = true;
  }
  // A timer already set to fire at or before this deadline, and not yet fired, is left to fire:
  // a wake-up before the deadline is one the handle may give (the take that finds nothing arms
  // it again), and a run of sends, each within one timeout of the last, then sets the timer
  // about once a timeout instead of twice a send.
  const auto end = deadline.end();
  if (end && handles.ready_timer_set && handles.ready_fires_at <= *end &&
      handles.ready_fires_at > std::chrono::steady_clock::now()) {
    return true;
  }
  itimerspec when{};
  if (end) {
    const auto since = end->time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    when.it_value.tv_sec = static_cast<time_t>(seconds.count());
    when.it_value.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    // A zero it_value would disarm the timer instead of firing it.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) {
      when.it_value.tv_nsec = 1;
    }
  }
  // Setting it also clears an expiry not yet read, so a timer that fired between sends leaves
  // nothing behind.
  if (timerfd_settime(fd_of(handles.ready_timer), TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
    handles.ready_timer_set = false;
    code = static_cast<SystemCode>(errno);
    return false;
  }
  handles.ready_timer_set = end.has_value();
  handles.ready_fires_at = end.value_or(std::chrono::steady_clock::time_point{});
  return true;
}

// The sources rest in the handle; the timer runs on inside their set, where it wakes nobody.
void ready_send_over(ChildHandles& handles) {
  if (handles.ready_armed) {
    SystemCode ignored = 0;
    (void)rest_sources(handles, true, ignored);
    handles.ready_armed = false;
  }
}

void disarm_ready(ChildHandles& handles) {
  ready_send_over(handles);
  if (handles.ready_timer != -1) {
    const itimerspec never{};
    timerfd_settime(fd_of(handles.ready_timer), 0, &never, nullptr);
    handles.ready_timer_set = false;
  }
}
#else
// Elsewhere the output's own descriptor: a host that waits on it alone needs a timer of its own.
bool arm_handle(ChildHandles& handles, const Deadline&, Arming, SystemCode&) {
  handles.ready = handles.output;
  return true;
}

void ready_send_over(ChildHandles&) {}

void disarm_ready(ChildHandles&) {}
#endif

std::intptr_t ready_handle(const ChildHandles& handles) {
  return handles.ready;
}

void release_ready(ChildHandles& handles) {
  close_stream(handles.ready);
#ifdef __linux__
  close_stream(handles.ready_sources);
  close_stream(handles.ready_timer);
  close_stream(handles.ready_pause);
#endif
}

}  // namespace responder::child_platform

