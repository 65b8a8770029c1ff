#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "own_streams.h"

namespace responder {

namespace {

// Waits until `fd` is ready for `events`; the read or write that follows says how it went.
void wait_for(int fd, short events) {
  pollfd entry{fd, events, 0};
  while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

long read_standard_input(char* buffer, std::size_t size, std::string& error) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) {
      return static_cast<long>(n);
    }
    if (would_block(errno)) {
      wait_for(STDIN_FILENO, POLLIN);
    } else if (errno != EINTR) {
      error = std::strerror(errno);
      return -1;
    }
  }
}

bool write_standard_output(const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && would_block(errno)) {
      wait_for(STDOUT_FILENO, POLLOUT);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

void prepare_process() {
  signal(SIGCHLD, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  // In order, so that open() takes the lowest free descriptor: the closed one.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null != fd && null >= 0) {
        dup2(null, fd);
        close(null);
      }
    }
  }
}

}  // namespace responder
