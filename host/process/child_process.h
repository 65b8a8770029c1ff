#pragma once

// Private to the build: the library and the tests use it, integrators use ResponderClient.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/process/child_handles.h"
#include "host/process/deadline.h"
#include "responder/host/captured_output.h"
#include "responder/host/result.h"
#include "responder/host/timeouts.h"

namespace responder {

// How one of the child's standard streams is set up. ResponderClient uses pipe and inherit, and
// the conformance check closed too, for a responder started without a stream; file and given
// serve the tests alone, which start responders the ways a host could get wrong.
enum class StreamSetup {
  pipe,     // a pipe whose other end the parent holds
  inherit,  // the parent's own stream
  closed,   // no stream at all, the child starts without it
  file,     // tests only, standard input only: the file named in TestSpawnOptions::input_file
  given,    // tests only, standard input or output: TestSpawnOptions::input_stream or
            // output_stream, a descriptor or handle the parent keeps and closes itself
};

// What only the tests set: ways of starting a child that no shipped program uses.
struct TestSpawnOptions {
  std::string input_file;
  std::intptr_t input_stream = -1;
  std::intptr_t output_stream = -1;
  // "NAME=value" entries added to the parent's environment.
  std::vector<std::string> extra_environment;
  // Hands the child non-blocking pipe ends, as some runtimes do with their own descriptors.
  // POSIX only.
  bool non_blocking = false;
  // Bytes the output pipe holds before the child's writes must wait; 0 keeps the system's
  // default. Linux only (F_SETPIPE_SZ), rounded up to a page by the kernel.
  int output_pipe_capacity = 0;
};

struct SpawnOptions {
  StreamSetup input = StreamSetup::pipe;
  StreamSetup output = StreamSetup::pipe;
  StreamSetup error = StreamSetup::inherit;
  // With error = pipe: the child's standard error is read whenever the object waits (for a
  // reply, a write, the child's end), the first capture_limit bytes kept and the rest counted,
  // so that however much the child writes there it never blocks; captured_error() has it.
  bool capture_error = false;
  std::size_t capture_limit = 4096;
  TestSpawnOptions tests;
};

inline constexpr std::size_t k_default_read_limit = 1 << 20;

// A child process started with pipes for its standard streams.
//
// - The program: command[0] with a slash (or, on Windows, a backslash) is a path; a bare name is
//   looked up in the absolute directories of PATH only, never in the current directory.
// - The child gets the three streams asked for and nothing else of the parent's: no other
//   descriptor or handle, however the parent opened it and whichever of its threads starts
//   children at the same time; on POSIX an empty signal mask and every signal at its default.
//   (Windows: see responder_client.h for what another library's CreateProcess can still take.)
//   (With a C library before glibc 2.34, which cannot close descriptors in the child, a
//   descriptor the host opened without close-on-exec does reach it; our own pipes never do.)
// - Every wait takes a timeout; milliseconds::max() means none. POSIX waits in poll() on the
//   pipes and, on Linux, on a pidfd; Windows waits on overlapped I/O and the process handle.
//   Only a POSIX wait for the child's end without a pidfd (not Linux, a kernel before 5.3)
//   looks again and again, pausing 1 ms, doubling up to 50 ms.
// - The object owns the child: destroying it closes the pipes and, if the child has not been
//   waited for, kills and reaps it. A kill never reaches another process that took the id.
// - A kill ends what the child started as well: on POSIX the child leads a process group of its
//   own, which is signalled as a whole; on Windows it runs in a job object that is terminated,
//   and that kills whatever is left in it when the object is destroyed.
// - An argument or environment entry holding a NUL, and an entry without '=', are refused.
// - Writing to a child that has gone away never raises SIGPIPE, and nothing touches the host's
//   signal state: on POSIX the host keeps a read end of the child's input pipe, so the write
//   succeeds into the pipe (or waits, if it is full, until its deadline) and the child's end
//   shows in the next read of its output, which ends. On Windows there is no such signal.
class ChildProcess {
 public:
  static Result<ChildProcess> start(const std::vector<std::string>& command,
                                    const SpawnOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // All of `bytes` to the child's standard input; an error says how many it took in time.
  Result<Done> write(std::string_view bytes, std::chrono::milliseconds timeout = k_default_timeout);
  // The same within a deadline an earlier step of one call already began.
  Result<Done> write(std::string_view bytes, const Deadline& deadline);
  // The write of an event loop: as much of `bytes` (at most one request) as the child's input
  // takes now, never waiting: how many. While some remain, the handle, armed again, is ready
  // also when the input can take more; call again with what remains. On Windows the write goes
  // on by itself and counts once it has completed.
  Result<std::size_t> write_now(std::string_view bytes);
  // One read from the child's standard output: what one read returns, or "" at its end.
  Result<std::string> read_some(std::chrono::milliseconds timeout = k_default_timeout);
  // The same into `buffer`: how many bytes one read put there, 0 at the end of the output.
  Result<std::size_t> read_some(char* buffer, std::size_t size, std::chrono::milliseconds timeout);
  Result<std::size_t> read_some(char* buffer, std::size_t size, const Deadline& deadline);
  // Whether the child has written to its standard output what nobody has read yet: how many
  // bytes, without waiting; the next read returns them. POSIX counts all that waits; Windows
  // counts what one read took, up to k_read_buffer_size.
  Result<std::size_t> look_for_output();
  // The read of an event loop: one read of the child's output if bytes or its end are there
  // now (0 at the end), std::nullopt when nothing is, never waiting.
  Result<std::optional<std::size_t>> read_now(char* buffer, std::size_t size);
  // What the loop waits on meanwhile: one handle (POSIX: a descriptor that becomes readable, an
  // epoll set on Linux, elsewhere a pipe that a watching thread writes; Windows: an event that
  // becomes signalled), the same from its first arming until
  // the object is destroyed. Armed for a send that must end by `deadline`, it is ready while the
  // output has bytes or has ended, while a captured standard error has bytes, and once the
  // deadline has passed. Arm it again after each read_now() that found nothing.
  Result<std::intptr_t> arm_ready(const Deadline& deadline, Arming arming);
  // The send is over: the handle rests until the next arming.
  void ready_send_over();
  // Never ready for a deadline again: a send given up.
  void disarm_ready();
  // What a captured standard error holds now, taken without waiting: a bounded share.
  void take_error_now();
  // Ends the child and what it started, as kill() does, and reaps the child only if it has
  // ended by then, never waiting: its exit, or ErrorKind::timed_out while it has not ended, in
  // which case a later wait(), kill() or the destructor reaps it.
  Result<int> kill_without_waiting();
  // Everything until the child closes its standard output (or error, for read_error_to_end),
  // within one timeout for the whole call and at most `limit` bytes.
  Result<std::string> read_to_end(std::chrono::milliseconds timeout = k_default_timeout,
                                  std::size_t limit = k_default_read_limit);
  Result<std::string> read_error_to_end(std::chrono::milliseconds timeout = k_default_timeout,
                                        std::size_t limit = k_default_read_limit);

  // With SpawnOptions::capture_error: what the child has written to its standard error so far.
  // Once it has been reaped, what was waiting is in, and no more is read: a process it left
  // behind holding the stream cannot hold the host.
  const CapturedOutput& captured_error() const { return m_handles.capture.output; }

  void close_input();
  void close_output();

  // Waits for the child to end, reaps it and returns its exit code. Errors: a child that has
  // not ended within the timeout (ErrorKind::timed_out: it goes on running, and a later wait()
  // or kill() may follow), one killed by a signal (POSIX) or ended by an exception status such
  // as 0xC0000005 (Windows), and one reaped elsewhere, whose status is unknown.
  Result<int> wait(std::chrono::milliseconds timeout = k_default_timeout);
  // The same within a deadline an earlier step of one call already began.
  Result<int> wait(const Deadline& deadline);
  // Kills the child and what it started (see above) at once, and reaps it; after the child has
  // been waited for, what is left of its tree (its process group, its job) is still killed.
  void kill();
  // Closes both pipes to the child, which tells a responder to end, then waits for it; a child
  // that has not ended within the timeout is killed, and the timeout is the error.
  Result<int> finish(std::chrono::milliseconds timeout = k_default_timeout);
  Result<int> finish(const Deadline& deadline);

  // How many processes of the child's tree (see above) run besides the child itself: the
  // members of its process group (Linux) or of its job (Windows). An error where the platform
  // cannot tell: another POSIX system, or a Windows child that runs without a job.
  Result<std::size_t> count_tree() const;

  // The operating system's id for the child.
  long process_id() const;

 private:
  ChildProcess() = default;
  // Closes every handle; a child not yet reaped is killed and reaped first.
  void end_now();
  // One read of `stream` within the deadline: the bytes it took, 0 at the stream's end.
  Result<std::size_t> read_stream(std::intptr_t stream, char* buffer, std::size_t size,
                                  const Deadline& deadline);
  Result<std::string> read_until_end(std::intptr_t stream, std::chrono::milliseconds timeout,
                                     std::size_t limit);

  ChildHandles m_handles;
};

// What a write that ran out of time says: "the child took only 0 of 4096 bytes within 1000 ms".
std::string not_taken_within(std::size_t taken, std::size_t size, const Deadline& deadline);

}  // namespace responder
