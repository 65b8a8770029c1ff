#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "host/child_process.h"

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

// Owns the spawn attributes' C structures for the length of one start().
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Both ends close on exec, so only the ends that the spawn places on 0, 1 or 2 reach the child.
Result<Done> make_pipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return Error{system_error("cannot create a pipe", errno)};
  }
  return Done{};
}

// Waits until `fd` has bytes or has ended; false when the timeout passed first.
bool wait_readable(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) {
      return true;
    }
    if (ready == 0 || errno != EINTR) {
      return false;
    }
  }
}

// A write to a child that has exited raises SIGPIPE. The host must see an error instead, and a
// library may not change the process's signal handling, so the signal is blocked for this
// thread during the write and a SIGPIPE it caused is taken off again.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) {
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &sigpipe, &previous);

  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  const int saved_errno = errno;

  if (n < 0 && saved_errno == EPIPE && !was_pending) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&sigpipe, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved_errno;
  return n;
}

}  // namespace

Result<std::string> ChildProcess::read_stream(std::intptr_t fd, std::chrono::milliseconds timeout) {
  if (fd < 0) {
    return Error{"the stream is not a pipe held by the host"};
  }
  if (!wait_readable(static_cast<int>(fd), timeout)) {
    return Error{"no answer within " + std::to_string(timeout.count()) + " ms"};
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(fd), buffer, sizeof buffer);
    if (n >= 0) {
      return std::string(buffer, static_cast<std::size_t>(n));
    }
    if (errno != EINTR) {
      return Error{system_error("cannot read from the child", errno)};
    }
  }
}

void ChildProcess::close_stream(std::intptr_t& stream) {
  close_fd(stream);
}

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& command,
                                         const SpawnOptions& options) {
  if (command.empty()) {
    return Error{"no program to start"};
  }
  ChildProcess child;
  SpawnActions spawn;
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
        return Error{made.error()};
      }
      child.m_input = input_pipe[1];
      posix_spawn_file_actions_adddup2(&spawn.actions, input_pipe[0], STDIN_FILENO);
      break;
    }
    case StreamSetup::closed:
      posix_spawn_file_actions_addclose(&spawn.actions, STDIN_FILENO);
      break;
    case StreamSetup::file:
      posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, options.input_file.c_str(),
                                       O_RDONLY, 0);
      break;
    case StreamSetup::given:
      posix_spawn_file_actions_adddup2(&spawn.actions, static_cast<int>(options.input_stream),
                                       STDIN_FILENO);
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
        posix_spawn_file_actions_adddup2(&spawn.actions, ends[1], target);
        break;
      }
      case StreamSetup::closed:
        posix_spawn_file_actions_addclose(&spawn.actions, target);
        break;
      case StreamSetup::file:
      case StreamSetup::given:
        return Error{"only standard input can come from a file or a given stream"};
      case StreamSetup::inherit:
        break;
    }
    return Done{};
  };
  for (auto made : {set_up_output(options.output, STDOUT_FILENO, output_pipe, child.m_output),
                    set_up_output(options.error, STDERR_FILENO, error_pipe, child.m_error)}) {
    if (!made) {
      close_child_ends();
      return Error{made.error()};
    }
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
  const int spawned = posix_spawnp(&pid, command[0].c_str(), &spawn.actions, nullptr,
                                   arguments.data(), environment.data());
  close_child_ends();
  if (spawned != 0) {
    return Error{system_error("cannot start '" + command[0] + "'", spawned)};
  }
  child.m_process = pid;
  child.m_process_id = pid;
  return child;
}

void ChildProcess::release() {
  close_fd(m_input);
  close_fd(m_output);
  close_fd(m_error);
  if (m_process > 0 && !m_waited) {
    kill(static_cast<pid_t>(m_process), SIGKILL);
    while (waitpid(static_cast<pid_t>(m_process), nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  m_process = -1;
  m_waited = false;
}

Result<Done> ChildProcess::write(std::string_view bytes) {
  if (m_input < 0) {
    return Error{"the child's standard input is not a pipe held by the host"};
  }
  const ssize_t n = write_without_sigpipe(static_cast<int>(m_input), bytes);
  if (n < 0) {
    return Error{system_error("cannot write to the child", errno)};
  }
  if (static_cast<std::size_t>(n) != bytes.size()) {
    return Error{"the child took only " + std::to_string(n) + " of " +
                 std::to_string(bytes.size()) + " bytes"};
  }
  return Done{};
}

Result<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (m_process <= 0 || m_waited) {
    return Error{"the child has already been waited for"};
  }
  const auto pid = static_cast<pid_t>(m_process);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      m_waited = true;
      if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
      }
      return Error{"the child was killed by signal " + std::to_string(WTERMSIG(status))};
    }
    if (done < 0 && errno != EINTR) {
      return Error{system_error("cannot wait for the child", errno)};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      m_waited = true;
      return Error{"the child did not exit within " + std::to_string(timeout.count()) + " ms"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace responder
