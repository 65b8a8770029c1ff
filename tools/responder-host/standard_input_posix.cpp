/*
 * Reads standard input through the raw descriptor and sets up the process's signals and standard
 * descriptors.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "standard_input.h"

namespace responder {

long read_standard_input(char* buffer, std::size_t size, std::string& error) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    // Zero means end of input.
    if (n >= 0) {
      return static_cast<long>(n);
    }
    if (errno != EINTR) {
      error = std::strerror(errno);
      return -1;
    }
  }
}

void prepare_process() {
  // An ignored SIGCHLD survives exec and would discard children's exit statuses.
  signal(SIGCHLD, SIG_DFL);
  // Writes to a closed pipe now fail with EPIPE instead of killing the process.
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
