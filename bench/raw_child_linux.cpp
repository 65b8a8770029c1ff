#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "raw_child.h"

extern char** environ;

namespace responder::bench {

RawChild::RawChild(const char* path, Calls calls) : m_calls(calls) {
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  char* const arguments[] = {const_cast<char*>(path), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path, &actions, nullptr, arguments, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", path);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  m_process = pid;
  m_input = to_child[1];
  m_output = from_child[0];
  if (calls != Calls::raw) {
    fcntl(to_child[1], F_SETFL, fcntl(to_child[1], F_GETFL) | O_NONBLOCK);
  }
  if (calls == Calls::the_waitable_kits) {
    m_handle = epoll_create1(EPOLL_CLOEXEC);
    m_sources = epoll_create1(EPOLL_CLOEXEC);
    m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    for (const int source : {m_timer, from_child[0]}) {
      event.data.fd = source;
      epoll_ctl(m_sources, EPOLL_CTL_ADD, source, &event);
    }
    event.events = 0;
    event.data.fd = m_sources;
    epoll_ctl(m_handle, EPOLL_CTL_ADD, m_sources, &event);
    // Set once, far ahead, as the kit's timer is set about once a timeout.
    itimerspec far{};
    far.it_value.tv_sec = 3600;
    timerfd_settime(m_timer, 0, &far, nullptr);
  }
}

bool RawChild::send(std::string_view request) {
  const int input = static_cast<int>(m_input);
  const int output = static_cast<int>(m_output);
  if (m_calls == Calls::the_waitable_kits) {
    int waiting = 0;
    epoll_event watched{};
    watched.events = EPOLLIN;
    watched.data.fd = m_sources;
    if (ioctl(output, FIONREAD, &waiting) != 0 || waiting != 0 ||
        epoll_ctl(m_handle, EPOLL_CTL_MOD, m_sources, &watched) != 0 ||
        write(input, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      return false;
    }
    pollfd entry{m_handle, POLLIN, 0};
    char reply[4096];
    const bool replied = poll(&entry, 1, -1) == 1 && read(output, reply, sizeof reply) > 0;
    epoll_event resting{};
    resting.data.fd = m_sources;
    return epoll_ctl(m_handle, EPOLL_CTL_MOD, m_sources, &resting) == 0 && replied;
  }
  if (m_calls == Calls::the_kits) {
    int waiting = 0;
    if (ioctl(output, FIONREAD, &waiting) != 0 || waiting != 0 ||
        write(input, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      return false;
    }
    pollfd entry{output, POLLIN, 0};
    char reply[4096];
    return poll(&entry, 1, 10'000) == 1 && read(output, reply, sizeof reply) > 0;
  }
  char reply[64];
  return write(input, request.data(), request.size()) == static_cast<ssize_t>(request.size()) &&
         read(output, reply, sizeof reply) > 0;
}

void RawChild::finish() {
  for (const int fd : {m_handle, m_sources, m_timer}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  close(static_cast<int>(m_input));
  close(static_cast<int>(m_output));
  int status = 0;
  waitpid(static_cast<pid_t>(m_process), &status, 0);
}

}  // namespace responder::bench
