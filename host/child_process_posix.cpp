#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

#include "host/child_process.h"
#include "host/program_lookup.h"

extern char** environ;

namespace responder {
namespace {

std::string system_error(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

void close_fd(std::intptr_t& fd) {
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    fd = -1;
  }
}

std::string signal_name(int signal_number) {
  std::string name = "signal " + std::to_string(signal_number);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  if (const char* abbreviation = sigabbrev_np(signal_number)) {
    name += std::string(" (SIG") + abbreviation + ")";
  }
#endif
  return name;
}

// Owns the spawn's C structures for the length of one start().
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

// Both ends close on exec, so only the ends that the spawn places on 0, 1 or 2 reach the child.
Result<Done> make_pipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return Error{system_error("cannot create a pipe", errno)};
  }
  return Done{};
}

// Waits until `fd` is ready for `events` or has ended; false when the deadline passed first.
bool wait_ready(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(deadline.left_ms(INT_MAX)));
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return true;  // the read or write that follows reports the failure itself
    }
    if (ready == 0 && deadline.passed()) {
      return false;
    }
  }
}

// waitid's P_PIDFD (Linux 5.4), named here for C libraries whose headers predate it.
constexpr idtype_t k_p_pidfd = static_cast<idtype_t>(3);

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
  return pidfd;
#else
  (void)pid;
  return -1;
#endif
}

// SIGKILL to the child and to its process group, which is what it started: a launcher's
// grandchild dies with it. The group is signalled only while the child is our unreaped child,
// alive or a zombie: until it is reaped its id, and so its group's, cannot be another's. A
// child reaped behind our back (SIGCHLD ignored) is never signalled.
void kill_child(pid_t pid, int pidfd) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return;
  }
  kill(-pid, SIGKILL);
  // The child itself too, in case it left its group: through its pidfd where it has one, else
  // by its id while it is still running.
#if defined(__linux__) && defined(SYS_pidfd_send_signal)
  if (pidfd >= 0) {
    syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    return;
  }
#else
  (void)pidfd;
#endif
  if (info.si_pid == 0) {
    kill(pid, SIGKILL);
  }
}

enum class Reaped { exited, killed, timed_out, elsewhere, failed };

// Waits for the child to end and reaps it; `value` is its exit code or the signal that killed
// it, or errno on failure. With a pidfd the wait is a poll on it and the reaping goes through
// it too; without one (not Linux, or a kernel before 5.3) the child is looked at with doubling
// pauses from 1 ms to 50 ms.
Reaped reap(pid_t pid, int pidfd, const Deadline& deadline, int& value) {
  if (pidfd >= 0 && !wait_ready(pidfd, POLLIN, deadline)) {
    return Reaped::timed_out;
  }
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    siginfo_t info{};
    const int done = pidfd >= 0 ? waitid(k_p_pidfd, static_cast<id_t>(pidfd), &info, WEXITED)
                                : waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
    if (done < 0 && errno == EINVAL && pidfd >= 0) {
      // A kernel with pidfd_open but not P_PIDFD (5.3), or a sandbox that refuses it: the
      // child, which has ended, is reaped by its id instead.
      pidfd = -1;
      continue;
    }
    if (done == 0 && info.si_pid != 0) {
      value = info.si_status;
      return info.si_code == CLD_EXITED ? Reaped::exited : Reaped::killed;
    }
    if (done < 0 && errno == ECHILD) {
      return Reaped::elsewhere;
    }
    if (done < 0 && errno != EINTR) {
      value = errno;
      return Reaped::failed;
    }
    if (done == 0) {
      if (deadline.passed()) {
        return Reaped::timed_out;
      }
      std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(deadline.left_ms(50))));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
}

}  // namespace

Result<std::size_t> ChildProcess::read_stream(std::intptr_t fd, char* buffer, std::size_t size,
                                              const Deadline& deadline,
                                              std::chrono::milliseconds timeout) {
  if (fd < 0) {
    return Error{"the stream is not a pipe held by the host"};
  }
  if (!wait_ready(static_cast<int>(fd), POLLIN, deadline)) {
    return Error{"no answer within " + std::to_string(timeout.count()) + " ms",
                 ErrorKind::timed_out};
  }
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(fd), buffer, size);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return Error{system_error("cannot read from the child", errno), ErrorKind::other};
    }
  }
}

Result<std::size_t> ChildProcess::look_for_output() {
  if (m_h.output < 0) {
    return Error{"the child's standard output is not a pipe held by the host", ErrorKind::closed};
  }
  int n = 0;
  if (ioctl(static_cast<int>(m_h.output), FIONREAD, &n) != 0) {
    return Error{system_error("cannot look at the child's output", errno), ErrorKind::other};
  }
  return static_cast<std::size_t>(n);
}

void ChildProcess::close_stream(std::intptr_t& stream) {
  close_fd(stream);
}

void ChildProcess::cancel_pending_read() {}

Result<ChildProcess> ChildProcess::start_process(const std::vector<std::string>& command,
                                                 const SpawnOptions& options) {
  auto program = find_program(command[0]);
  if (!program) {
    return program.failure();
  }
  ChildProcess child;
  SpawnSetup spawn;
  int input_pipe[2] = {-1, -1};
  int output_pipe[2] = {-1, -1};
  int error_pipe[2] = {-1, -1};
  const auto close_child_ends = [&] {
    for (int fd : {input_pipe[0], output_pipe[1], error_pipe[1]}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  };

  switch (options.input) {
    case StreamSetup::pipe: {
      auto made = make_pipe(input_pipe);
      if (!made) {
        return made.failure();
      }
      child.m_h.input = input_pipe[1];
      // A reader of our own: a pipe that has one never raises SIGPIPE, so a write to a child
      // that has gone away needs no signal juggling (two system calls a write otherwise). The
      // bytes wait in the pipe, and the child's end shows where it should: its output ends.
      child.m_h.input_reader = fcntl(input_pipe[0], F_DUPFD_CLOEXEC, 3);
      if (child.m_h.input_reader < 0) {
        const int error = errno;
        close_fd(child.m_h.input);
        ::close(input_pipe[0]);
        return Error{system_error("cannot create a pipe", error)};
      }
      spawn.check(posix_spawn_file_actions_adddup2(&spawn.actions, input_pipe[0], STDIN_FILENO));
      break;
    }
    case StreamSetup::closed:
      spawn.check(posix_spawn_file_actions_addclose(&spawn.actions, STDIN_FILENO));
      break;
    case StreamSetup::file:
      spawn.check(posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO,
                                                   options.input_file.c_str(), O_RDONLY, 0));
      break;
    case StreamSetup::given:
      spawn.check(posix_spawn_file_actions_adddup2(
          &spawn.actions, static_cast<int>(options.input_stream), STDIN_FILENO));
      break;
    case StreamSetup::inherit:
      break;
  }

  const auto set_up_output = [&](StreamSetup setup, int target, int ends[2],
                                 std::intptr_t& parent_end) -> Result<Done> {
    switch (setup) {
      case StreamSetup::pipe: {
        auto made = make_pipe(ends);
        if (!made) {
          return made;
        }
        parent_end = ends[0];
        spawn.check(posix_spawn_file_actions_adddup2(&spawn.actions, ends[1], target));
        break;
      }
      case StreamSetup::closed:
        spawn.check(posix_spawn_file_actions_addclose(&spawn.actions, target));
        break;
      case StreamSetup::file:
      case StreamSetup::given:
        return Error{"only standard input can come from a file or a given stream"};
      case StreamSetup::inherit:
        break;
    }
    return Done{};
  };
  for (auto made : {set_up_output(options.output, STDOUT_FILENO, output_pipe, child.m_h.output),
                    set_up_output(options.error, STDERR_FILENO, error_pipe, child.m_h.error)}) {
    if (!made) {
      close_child_ends();
      return made.failure();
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
    close_child_ends();
    return Error{system_error("cannot set up the child's start", spawn.failed)};
  }

#ifdef F_SETPIPE_SZ
  if (options.output_pipe_capacity > 0 && output_pipe[1] >= 0) {
    fcntl(output_pipe[1], F_SETPIPE_SZ, options.output_pipe_capacity);
  }
#endif
  if (options.non_blocking) {
    for (int fd : {input_pipe[0], output_pipe[1]}) {
      if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      }
    }
  }
  // The host's end waits in poll(), never in write(), so a write can keep to its deadline.
  if (input_pipe[1] >= 0) {
    fcntl(input_pipe[1], F_SETFL, fcntl(input_pipe[1], F_GETFL) | O_NONBLOCK);
  }

  std::vector<std::string> environment_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment_strings.emplace_back(*entry);
  }
  for (const std::string& extra : options.extra_environment) {
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(environment_strings,
                  [&](const std::string& existing) { return existing.starts_with(name); });
    environment_strings.push_back(extra);
  }
  std::vector<char*> environment;
  for (std::string& entry : environment_strings) {
    environment.push_back(entry.data());
  }
  environment.push_back(nullptr);
  std::vector<char*> arguments;
  std::vector<std::string> argument_strings = command;
  for (std::string& argument : argument_strings) {
    arguments.push_back(argument.data());
  }
  arguments.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.value().c_str(), &spawn.actions, &spawn.attributes,
                                  arguments.data(), environment.data());
  close_child_ends();
  if (spawned != 0) {
    return Error{system_error("cannot start '" + command[0] + "'", spawned)};
  }
  child.m_h.process = pid;
  child.m_h.process_id = pid;
  child.m_h.watch = open_pidfd(pid);
  return child;
}

void ChildProcess::end_now() {
  close_fd(m_h.input);
  close_fd(m_h.input_reader);
  close_fd(m_h.output);
  close_fd(m_h.error);
  kill();
  close_fd(m_h.watch);
  m_h.process = -1;
  m_h.waited = false;
}

Result<Done> ChildProcess::write(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (m_h.input < 0) {
    return Error{"the child's standard input is not a pipe held by the host"};
  }
  const Deadline deadline(timeout);
  const std::size_t size = bytes.size();
  while (!bytes.empty()) {
    ssize_t n;
    do {
      n = ::write(static_cast<int>(m_h.input), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return Error{system_error("cannot write to the child", errno), ErrorKind::other};
    }
    if (!wait_ready(static_cast<int>(m_h.input), POLLOUT, deadline)) {
      return Error{"the child took only " + std::to_string(size - bytes.size()) + " of " +
                       std::to_string(size) + " bytes within " + std::to_string(timeout.count()) +
                       " ms",
                   ErrorKind::timed_out};
    }
  }
  return Done{};
}

Result<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (m_h.process <= 0 || m_h.waited) {
    return Error{"the child has already been waited for"};
  }
  const auto pid = static_cast<pid_t>(m_h.process);
  const int pidfd = static_cast<int>(m_h.watch);
  int value = 0;
  switch (reap(pid, pidfd, Deadline(timeout), value)) {
    case Reaped::exited:
      m_h.waited = true;
      return value;
    case Reaped::killed:
      m_h.waited = true;
      return Error{"the child was killed by " + signal_name(value), ErrorKind::ended};
    case Reaped::elsewhere:
      // Reaped by someone else (a host that ignores SIGCHLD gets that from the kernel): the id
      // may already be another process's, so it is never signalled again.
      m_h.waited = true;
      return Error{
          "the child was reaped elsewhere (is SIGCHLD ignored?): its exit status is unknown"};
    case Reaped::failed:
      return Error{system_error("cannot wait for the child", value), ErrorKind::other};
    case Reaped::timed_out:
      break;
  }
  return Error{"the child did not exit within " + std::to_string(timeout.count()) + " ms",
               ErrorKind::timed_out};
}

void ChildProcess::kill() {
  if (m_h.process <= 0 || m_h.waited) {
    return;
  }
  const auto pid = static_cast<pid_t>(m_h.process);
  kill_child(pid, static_cast<int>(m_h.watch));
  // SIGKILL cannot be caught: the wait is short, whatever the child was doing.
  int value = 0;
  (void)reap(pid, static_cast<int>(m_h.watch), Deadline(std::chrono::milliseconds::max()), value);
  m_h.waited = true;
}

}  // namespace responder
