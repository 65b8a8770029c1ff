#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "app/standard_streams.h"

namespace responder {
namespace {

bool is_open(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

// A host may hand over a non-blocking descriptor; waiting here makes it behave like the blocking
// pipe the protocol assumes instead of ending the conversation on the first EAGAIN.
bool wait_until_ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = poll(&entry, 1, -1);
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

}  // namespace

std::optional<StandardStreams> obtain_standard_streams() {
  if (!is_open(STDIN_FILENO) || !is_open(STDOUT_FILENO)) {
    return std::nullopt;
  }
  // A write to a host that has closed its end, or past the file-size limit when the output is a
  // file, must fail and end the loop, not kill us.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  return StandardStreams{STDIN_FILENO, STDOUT_FILENO};
}

// A read of no bytes is the end of input: a pipe's writer closed, or a file's end.
std::optional<std::size_t> read_once(const StandardStreams& streams, char* buffer,
                                     std::size_t capacity) {
  const int fd = static_cast<int>(streams.input);
  for (;;) {
    const ssize_t n = read(fd, buffer, capacity);
    if (n > 0) {
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      return std::nullopt;
    }
    if (errno == EINTR) {
      continue;
    }
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(fd, POLLIN)) {
      continue;
    }
    return std::nullopt;
  }
}

bool write_all(const StandardStreams& streams, std::string_view bytes) {
  const int fd = static_cast<int>(streams.output);
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      // Replies fit in PIPE_BUF, so a pipe takes them whole; only odd outputs get here twice.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(fd, POLLOUT)) {
      continue;
    }
    return false;
  }
  return true;
}

void end_process(int exit_code) {
  _exit(exit_code);
}

}  // namespace responder
