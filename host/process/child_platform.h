#pragma once

// The primitives ChildProcess stands on, each about one system call's worth, none waiting in a
// loop. They are defined once per platform, a file for each concern: pipes_<platform>.cpp,
// process_<platform>.cpp (the start, the end, the tree), transfers_<platform>.cpp (reads and
// writes), error_capture_<platform>.cpp (a captured standard error, and the one wait on what is
// awaited and it) and ready_handle_<platform>.cpp (the event loop's handle). child_process.cpp and
// waits.cpp hold the policy over them: the stream set-up, the write loop, every wait's loop,
// the kill rules, and every message and error kind. A primitive says what happened and the
// system's code, never a sentence of its own, and never calls up into the policy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/process/child_handles.h"
#include "host/process/deadline.h"
#include "host/process/pipe_flow.h"
#include "host/system/system_message.h"

namespace responder::child_platform {

// A pipe for one of the child's streams: `parent` is the host's end, on which every wait keeps
// a deadline; `child` is the child's end, as a child's standard stream expects it. Neither is
// inherited by anything until spawn() hands the child its own.
PipeFailure make_pipe(PipeFlow flow, std::intptr_t& parent, std::intptr_t& child);
void close_stream(std::intptr_t& stream);

// One of the child's standard streams as the policy resolved it for spawn(): none, a descriptor
// or handle of the host's that becomes the child's stream, or (POSIX) the host's own stream
// left to the child as it stands.
struct ChildStream {
  enum class Kind : std::uint8_t { none, handle, as_is };
  Kind kind = Kind::as_is;
  std::intptr_t handle = -1;
  bool owned = false;  // the host's copy is closed by spawn(), whether or not the child starts
  bool pipe = false;   // the child's end of one of the kit's pipes
};
// Closes what `streams` own: the child's ends and copies of a start that goes no further.
inline void close_owned(ChildStream (&streams)[3]) {
  for (ChildStream& stream : streams) {
    if (stream.owned) {
      close_stream(stream.handle);
      stream.owned = false;
    }
  }
}

// The step a start failed at, for the message.
enum class SpawnStep {
  none,
  keep_input_reader,      // POSIX: the host's own reader of the child's input pipe
  make_event,             // Windows: the event the transfers wait on
  batch_file,             // Windows: cmd.exe would read the arguments as commands
  program_not_utf8,       // Windows: the program's path
  program_path_too_long,  // Windows: longer than CreateProcessW takes
  argument_not_utf8,      // Windows
  environment_not_utf8,   // Windows
  open_input_file,
  pass_on_stream,  // a stream of the host's, or one a test gave, for the child
  set_up,          // the spawn's attributes or handle list
  start,           // the system call that makes the process
};
struct SpawnFailure {
  SpawnStep step = SpawnStep::none;
  SystemCode code = 0;
};

// The host's own standard stream `index` (0, 1 or 2) for the child: as it stands (POSIX), or a
// copy of its handle (Windows; none where the host has none).
SpawnFailure inherit_stream(int index, ChildStream& stream);
// A descriptor or handle a test gave for the child's input: itself (POSIX, which the child gets
// a duplicate of) or a copy (Windows).
SpawnFailure pass_on(std::intptr_t given, ChildStream& stream);
// The file at `path` (UTF-8), opened for reading, for the child's input.
SpawnFailure open_input(const std::string& path, ChildStream& stream);
// Tests only: a child end that is non-blocking, as some runtimes hand their children (POSIX).
// A pipe that holds `bytes` before its writer must wait (Linux; elsewhere as made): a captured
// standard error's, and in tests an output's.
void make_non_blocking(std::intptr_t end);
void set_pipe_capacity(std::intptr_t end, int bytes);

// A start as spawn() takes it: the program found, the command checked, the streams resolved.
struct SpawnDescription {
  const std::string& program;
  const std::vector<std::string>& command;            // command[0] first
  const std::vector<std::string>& extra_environment;  // NAME=value, replacing the host's
  ChildStream (&streams)[3];
};

// Starts the child and fills in the process's fields of `handles`. It closes what the streams
// own whatever happens: once the child holds them, the host must not.
SpawnFailure spawn(const SpawnDescription& description, ChildHandles& handles);

// What a transfer came to: done (with the bytes moved, 0 for the end of a stream that was
// read), the deadline passed, the other end is gone, or the system's failure.
enum class Outcome : std::uint8_t { done, timed_out, gone, failed };
// Twelve bytes, so that it comes back in registers: a transfer is one call of the hot path. One
// read or write moves at most what a pipe holds, and system codes are 32 bits.
struct Transfer {
  Outcome outcome = Outcome::done;
  std::uint32_t bytes = 0;
  std::uint32_t code = 0;
};

// What one wait for either came to.
enum class Either { awaited, error, timed_out, failed };
// Waits until `awaited` is ready, a captured standard error has something, or the deadline
// passes; the awaited first when both are ready. A wait that fails is `failed`, and the step
// that follows reports it.
Either wait_either(ChildHandles& handles, const Waitable& awaited, const Deadline& deadline);
// One turn of taking a captured standard error that has something: a bounded share (on POSIX
// one read, or once the bytes kept are full one splice of up to k_error_share to
// /dev/null on Linux, which counts them without a copy; four reads on Windows), or its end.
void take_error(ChildHandles& handles);

// Readies one read of `stream` for read_step(), and says in `awaited` what to wait on before it:
// done when the read has finished already, timed_out when the wait is needed, failed when it
// cannot start. Windows starts the read here, into a buffer of the stream's own, unless one is in
// flight or finished; POSIX reads ahead of nothing.
Transfer start_read(ChildHandles& handles, std::intptr_t stream, Waitable& awaited);
// One read of what `stream` holds, at most `size` bytes, never waiting: done with the bytes (0
// at the stream's end), timed_out when none have come yet.
Transfer read_step(ChildHandles& handles, std::intptr_t stream, char* buffer, std::size_t size);
// Gives up the read that start_read() readied (Windows cancels it); what it read first stays for
// read_step().
void stop_read(ChildHandles& handles, std::intptr_t stream);
// One write of as much of `bytes` (at most a request, k_read_buffer_size) as the child's input
// takes now, never waiting: done with the bytes taken, or timed_out for none. While bytes
// remain, the event loop's handle, armed again, is ready also when the input can take more.
// Windows: the write is overlapped and goes on by itself; a call while it is in flight starts
// nothing and says done once it has completed (so the caller passes the same bytes again), and
// it must be cancelled before the input closes (stop_write()).
Transfer write_now(ChildHandles& handles, const char* bytes, std::size_t size);
// What a write that write_now() left waiting waits on: room in the input (POSIX), the write in
// flight (Windows).
Waitable write_waitable(const ChildHandles& handles);
// Gives up the write that write_now() left waiting (Windows cancels it, and must before the
// input closes): done with the bytes taken if it completed first, else timed_out.
Transfer stop_write(ChildHandles& handles);
// How many bytes wait unread in the child's output, without waiting. Windows: the look is the
// start of the next read (see ChildProcess::look_for_output).
Transfer look_for_output(ChildHandles& handles);
// One read of the child's output if bytes, or its end, are there now, never waiting: timed_out
// when nothing is. A turn of captured standard error is taken meanwhile, if some waits.
Transfer read_now(ChildHandles& handles, char* buffer, std::size_t size);
// The one handle an event loop waits on while a send is in flight: made at its first arming
// and the same until release(). Armed, it is ready while the output has bytes or has ended,
// while a captured standard error has bytes, and once `deadline` has passed.
// Each platform's arming: false, with the system's code, when it cannot be made or armed.
bool arm_handle(ChildHandles& handles, const Deadline& deadline, Arming arming, SystemCode& code);
// The arming as the other primitives report: done, or failed with the system's code.
inline Transfer arm_ready(ChildHandles& handles, const Deadline& deadline, Arming arming) {
  SystemCode code = 0;
  if (!arm_handle(handles, deadline, arming, code)) {
    return {Outcome::failed, 0, static_cast<std::uint32_t>(code)};
  }
  return {};
}
// The send is over: what the handle was armed for may be let go. Linux lets its timer run, which
// saves a send two system calls; the handle may then be ready for nothing between sends.
void ready_send_over(ChildHandles& handles);
// The handle is never to be ready for a deadline again (a send given up at close() or kill());
// the handle stays.
void disarm_ready(ChildHandles& handles);
std::intptr_t ready_handle(const ChildHandles& handles);
// Takes what a captured standard error holds now, never waiting: a bounded share, so that a
// stream written for ever cannot keep the call.
void take_error_now(ChildHandles& handles);
// Windows: ends the read that look_for_output() left pending, before the output closes.
void cancel_pending_read(ChildHandles& handles);
// Windows: ends the read of a captured standard error in flight, before that stream closes.
void stop_error_capture(ChildHandles& handles);

// How the child ended, once waited for.
enum class Exit { exited, signalled, timed_out, reaped_elsewhere, failed };
struct ExitStatus {
  Exit how = Exit::failed;
  long value = 0;  // the exit code, the signal, or the system's code
};
// What a wait for the child's end waits on: a pidfd (Linux), the process handle (Windows);
// nothing (can_wait_on() false) where the platform has none, and the policy looks again.
Waitable exit_waitable(const ChildHandles& handles);
// Reaps the child if it has ended, never waiting: Exit::timed_out while it runs. Once it has
// ended, what waits on a captured standard error is taken and the capture ends.
ExitStatus reap_now(ChildHandles& handles);
// An exit code as the platform reads it (Windows: an exception status is an Error).
Result<int> exit_result(long code);
// The signal that killed a child, in words ("signal 9 (SIGKILL)").
std::string signal_name(long signal);
// Ends the child and what it started at once; the reap is reap_now()'s.
void kill_tree(ChildHandles& handles);
// How many processes of the child's tree run besides the child itself: its process group's
// (Linux, read from /proc) or its job's (Windows). False where the platform cannot tell.
bool count_tree(const ChildHandles& handles, std::size_t& count);
// Closes what is left of the child's own handles once its streams are closed and it is reaped.
void release(ChildHandles& handles);

// The code the last failed system call left (errno, GetLastError()).
SystemCode last_system_code();

}  // namespace responder::child_platform
