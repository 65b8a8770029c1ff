#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"

namespace responder {

// How one of the child's standard streams is set up.
enum class StreamSetup {
  pipe,     // a pipe whose other end the parent holds
  inherit,  // the parent's own stream
  closed,   // no stream at all: the child starts without it
  file,     // standard input only: the file named in SpawnOptions::input_file
  given,    // standard input only: SpawnOptions::input_stream, a descriptor or handle the
            // parent keeps and closes itself
};

struct SpawnOptions {
  StreamSetup input = StreamSetup::pipe;
  StreamSetup output = StreamSetup::pipe;
  StreamSetup error = StreamSetup::inherit;
  std::string input_file;
  std::intptr_t input_stream = -1;
  // "NAME=value" entries added to the parent's environment.
  std::vector<std::string> extra_environment;
  // Hands the child non-blocking pipe ends, as some runtimes do with their own descriptors.
  // POSIX only; Windows anonymous pipes have no such mode.
  bool non_blocking = false;
  // Bytes the output pipe holds before the child's writes must wait; 0 keeps the system's
  // default. Linux only (F_SETPIPE_SZ), rounded up to a page by the kernel.
  int output_pipe_capacity = 0;
};

inline constexpr std::chrono::milliseconds k_default_timeout{10'000};

// A child process started with pipes for its standard streams. The parent's ends are never
// inherited by other children. The object owns the child: destroying it closes the pipes and,
// if the child has not been waited for, kills and reaps it, so no zombie is left behind.
// Writing to a child that has gone away fails with an error instead of raising SIGPIPE.
class ChildProcess {
 public:
  // command[0] is the program: a path, or a bare name looked up on PATH; the rest are its
  // arguments.
  static Result<ChildProcess> start(const std::vector<std::string>& command,
                                    const SpawnOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // One write of all of `bytes` to the child's standard input.
  Result<Done> write(std::string_view bytes);
  // One read from the child's standard output: what one read returns, or "" at its end.
  Result<std::string> read_some(std::chrono::milliseconds timeout = k_default_timeout);
  // Everything until the child closes its standard output (or error, for read_error_to_end).
  Result<std::string> read_to_end(std::chrono::milliseconds timeout = k_default_timeout);
  Result<std::string> read_error_to_end(std::chrono::milliseconds timeout = k_default_timeout);

  void close_input();
  void close_output();

  // Waits for the child to end and returns its exit code. A child that has not ended within
  // the timeout is killed, and that is an error.
  Result<int> wait(std::chrono::milliseconds timeout = k_default_timeout);
  // Closes both pipes to the child, which tells a responder to end, then waits for it.
  Result<int> finish(std::chrono::milliseconds timeout = k_default_timeout);

  // The operating system's id for the child.
  long process_id() const;

 private:
  ChildProcess() = default;
  void release();

  // The parts each platform provides; the rest is shared.
  static Result<std::string> read_stream(std::intptr_t stream, std::chrono::milliseconds timeout);
  static void close_stream(std::intptr_t& stream);

  std::intptr_t m_process = -1;
  long m_process_id = -1;
  std::intptr_t m_input = -1;
  std::intptr_t m_output = -1;
  std::intptr_t m_error = -1;
  bool m_waited = false;
};

}  // namespace responder
