/*
 * Holds the parts of a child process's life that are the same on each platform: checking a command
 * before it starts, moving ownership, the read loops and the order of shutting down. The platform
 * code supplies start_process(), read_stream(), wait(), kill() and end_now(), which work on the
 * handles kept in m_h. Reads go through read_stream(), which gets a Deadline to stop at and the
 * original timeout to name in its error.
 */
#include "host/child_process.h"

#include <utility>

namespace responder {
namespace {

// Why the command or options cannot reach the child as they are, or "". A C string ends at its
// first NUL, so such an argument would arrive cut short; an environment entry without '='
// would be no entry at all, or wipe the rest.
std::string spawn_problem(const std::vector<std::string>& command, const SpawnOptions& options) {
  for (const std::string& argument : command) {
    if (argument.find('\0') != std::string::npos) {
      return "cannot pass an argument that holds a NUL byte: the child would get only what comes "
             "before it";
    }
  }
  for (const std::string& entry : options.extra_environment) {
    if (entry.find('\0') != std::string::npos) {
      return "cannot pass an environment entry that holds a NUL byte";
    }
    // From the second byte: Windows keeps entries such as "=C:=C:\\dir".
    if (entry.find('=', 1) == std::string::npos) {
      // "=value" ends here too, as its only '=' is at position 0, while "A=" passes with an empty
      // value.
      return "cannot pass an environment entry without '=' (NAME=value)";
    }
  }
  return "";
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& command,
                                         const SpawnOptions& options) {
  // Must come first: start_process() reads command[0] without checking.
  if (command.empty()) {
    return Error{"no program to start", ErrorKind::cannot_start};
  }
  if (const std::string problem = spawn_problem(command, options); !problem.empty()) {
    return Error{problem, ErrorKind::request_refused};
  }
  auto child = start_process(command, options);
  if (!child) {
    return Error{child.error(), ErrorKind::cannot_start};
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

// The child this object already owns is ended before the other's is taken over. The self check
// keeps a self-move from killing its own child, and the exchange leaves `other` with default
// handles, so its destructor has nothing to end.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end_now();
    m_h = std::exchange(other.m_h, Handles{});
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  end_now();
}

Result<std::size_t> ChildProcess::read_some(char* buffer, std::size_t size,
                                            std::chrono::milliseconds timeout) {
  return read_stream(m_h.output, buffer, size, Deadline(timeout), timeout);
}

Result<std::string> ChildProcess::read_some(std::chrono::milliseconds timeout) {
  char buffer[k_read_buffer_size];
  auto n = read_some(buffer, sizeof buffer, timeout);
  if (!n) {
    return n.failure();
  }
  return std::string(buffer, n.value());
}

// One deadline for the whole read, however many pieces the child writes it in.
Result<std::string> ChildProcess::read_until_end(std::intptr_t stream,
                                                 std::chrono::milliseconds timeout,
                                                 std::size_t limit) {
  const Deadline deadline(timeout);
  char buffer[k_read_buffer_size];
  std::string all;
  for (;;) {
    auto n = read_stream(stream, buffer, sizeof buffer, deadline, timeout);
    if (!n) {
      return n.failure();
    }
    if (n.value() == 0) {
      return all;
    }
    // all.size() never exceeds limit, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a piece of 2 is appended and a piece of 3 is an error, which drops what was
    // read.
    if (n.value() > limit - all.size()) {
      return Error{"the child wrote more than " + std::to_string(limit) + " bytes"};
    }
    all.append(buffer, n.value());
  }
}

Result<std::string> ChildProcess::read_to_end(std::chrono::milliseconds timeout,
                                              std::size_t limit) {
  return read_until_end(m_h.output, timeout, limit);
}

Result<std::string> ChildProcess::read_error_to_end(std::chrono::milliseconds timeout,
                                                    std::size_t limit) {
  return read_until_end(m_h.error, timeout, limit);
}

void ChildProcess::close_input() {
  close_stream(m_h.input);
}

void ChildProcess::close_output() {
  // Comes before the close, while m_h.output still names the stream; on POSIX it does nothing.
  cancel_pending_read();
  close_stream(m_h.output);
}

CapturedOutput ChildProcess::read_error_bounded(std::chrono::milliseconds timeout,
                                                std::size_t keep) {
  const Deadline deadline(timeout);
  char buffer[k_read_buffer_size];
  CapturedOutput captured;
  for (;;) {
    auto n = read_stream(m_h.error, buffer, sizeof buffer, deadline, timeout);
    // A timeout or read error returns what was captured so far, just as the end of the stream
    // does; the caller cannot tell them apart.
    if (!n || n.value() == 0) {
      return captured;
    }
    // Reading goes on after `keep` is reached, so the child is not held up by a full pipe and the
    // total stays true. With keep 4 and pieces of 3 and 5 bytes, total is 8 and bytes holds 4.
    captured.total += n.value();
    if (captured.bytes.size() < keep) {
      captured.bytes.append(buffer, std::min(n.value(), keep - captured.bytes.size()));
    }
  }
}

long ChildProcess::process_id() const {
  return m_h.process_id;
}

Result<int> ChildProcess::finish(std::chrono::milliseconds timeout) {
  // Both pipes close before the wait: a child reading its input sees the end, and one blocked
  // writing output gets a failure instead of waiting for a reader.
  close_input();
  close_output();
  auto code = wait(timeout);
  if (!code && code.error_kind() == ErrorKind::timed_out) {
    // Only a timeout leads to a kill here, and the caller still gets the timeout error.
    kill();
  }
  return code;
}

}  // namespace responder
