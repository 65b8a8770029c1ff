// ChildProcess's policy: what a start checks and sets up, how a write, a read and a wait keep
// their deadlines (the waits' loops are waits.cpp's), when a child is killed, and every message
// and error kind. The system calls under it are child_platform.h's, a file per concern and
// platform.

#include "host/process/child_process.h"

#include <algorithm>
#include <utility>

#include "host/process/child_platform.h"
#include "host/process/program_lookup.h"
#include "host/process/waits.h"
#include "host/process/windows_rules.h"
#include "host/system/quoted_name.h"
#include "host/system/timeout_text.h"

namespace responder {
namespace {

namespace platform = child_platform;

// Why the command or options cannot reach the child as they are, or "". A C string ends at its
// first NUL, so such an argument would arrive cut short; an environment entry without '='
// would be no entry at all, or wipe the rest.
std::string spawn_problem(const std::vector<std::string>& command, const SpawnOptions& options) {
  // The program's name in command[0] is checked like the other arguments, and the first problem
  // found is the one reported.
  for (const std::string& argument : command) {
    if (argument.find('\0') != std::string::npos) {
      return "cannot pass an argument that holds a NUL byte: the child would get only what comes "
             "before it";
    }
  }
  for (const std::string& entry : options.tests.extra_environment) {
    if (entry.find('\0') != std::string::npos) {
      return "cannot pass an environment entry that holds a NUL byte";
    }
    // From the second byte: Windows keeps entries such as "=C:=C:\\dir".
    if (entry.find('=', 1) == std::string::npos) {
      // An empty entry ends up here, and so does one whose only '=' is its first byte, such as
      // "=x", because the search starts at the second.
      return "cannot pass an environment entry without '=' (NAME=value)";
    }
  }
  return "";
}

Error spawn_error(platform::SpawnFailure failure, const std::string& program,
                  const SpawnOptions& options) {
  switch (failure.step) {
    case platform::SpawnStep::keep_input_reader:
      return system_failure("cannot keep a reader of the child's input pipe", failure.code,
                            ErrorKind::cannot_start);
    case platform::SpawnStep::make_event:
      return system_failure("cannot make an event", failure.code, ErrorKind::cannot_start);
    // What the caller gave that cannot be started as it is: nothing was started.
    case platform::SpawnStep::batch_file:
      return Error{"cannot start " + quoted_name(program) +
                       " directly: a batch file runs in cmd.exe, which would re-read its "
                       "arguments as commands; start cmd.exe /c explicitly if that is meant",
                   ErrorKind::request_refused};
    case platform::SpawnStep::program_not_utf8:
      return Error{"cannot start a program whose path is not UTF-8", ErrorKind::request_refused};
    case platform::SpawnStep::program_path_too_long:
      return Error{"cannot start " + quoted_name(program.substr(0, 60) + "...") + ": its path is " +
                       std::to_string(failure.code) +
                       " characters long, and Windows starts a program by a path of at most " +
                       std::to_string(k_windows_program_path_limit) + " (MAX_PATH)",
                   ErrorKind::cannot_start};
    case platform::SpawnStep::argument_not_utf8:
      return Error{"cannot pass an argument that is not UTF-8", ErrorKind::request_refused};
    case platform::SpawnStep::environment_not_utf8:
      return Error{"cannot pass an environment entry that is not UTF-8",
                   ErrorKind::request_refused};
    case platform::SpawnStep::open_input_file:
      return system_failure("cannot open " + quoted_name(options.tests.input_file), failure.code,
                            ErrorKind::cannot_start);
    case platform::SpawnStep::pass_on_stream:
      return system_failure("cannot pass on a standard stream", failure.code,
                            ErrorKind::cannot_start);
    case platform::SpawnStep::set_up:
      return system_failure("cannot set up the child's start", failure.code,
                            ErrorKind::cannot_start);
    case platform::SpawnStep::start:
    case platform::SpawnStep::none:
      break;
  }
  return system_failure("cannot start " + quoted_name(program), failure.code,
                        ErrorKind::cannot_start);
}

// Every message about making a pipe, the platforms' steps in words.
Error pipe_error(PipeFailure failure) {
  switch (failure.step) {
    case PipeStep::move_above_standard_streams:
      return system_failure("cannot move a pipe off the standard streams' descriptors",
                            failure.code, ErrorKind::cannot_start);
    case PipeStep::security_descriptor:
      return system_failure("cannot make the pipes' security descriptor", failure.code,
                            ErrorKind::cannot_start);
    // No system code is reported for this step, so the message has to explain itself.
    case PipeStep::name_source:
      return Error{"cannot create a pipe: the system's random source gave no bits for its name",
                   ErrorKind::cannot_start};
    case PipeStep::open:
      return system_failure("cannot open a pipe", failure.code, ErrorKind::cannot_start);
    case PipeStep::names_taken:
      return system_failure(
          "cannot create a pipe: " + std::to_string(k_pipe_name_tries) + " names were taken",
          failure.code, ErrorKind::cannot_start);
    case PipeStep::create:
    case PipeStep::none:
      break;
  }
  return system_failure("cannot create a pipe", failure.code, ErrorKind::cannot_start);
}

// Maps a stream's index in start(), 0 for input, 1 for output and 2 for error, to the field for
// the host's end. It returns a reference so that make_pipe() can store the new end directly in the
// handles that the ChildProcess will close.
std::intptr_t& parent_end(ChildHandles& handles, std::size_t stream) {
  return stream == 0 ? handles.input : stream == 1 ? handles.output : handles.error;
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& command,
                                         const SpawnOptions& options) {
  if (command.empty() || command[0].empty()) {
    return Error{"no program to start", ErrorKind::cannot_start};
  }
  if (const std::string problem = spawn_problem(command, options); !problem.empty()) {
    return Error{problem, ErrorKind::request_refused};
  }
  const ProgramLookup program = find_program(command[0]);
  switch (program.outcome) {
    case ProgramLookup::Outcome::found:
      break;
    case ProgramLookup::Outcome::not_utf8:
      return Error{"cannot start a program whose name is not UTF-8", ErrorKind::request_refused};
    case ProgramLookup::Outcome::not_found:
      return Error{"cannot start " + quoted_name(command[0]) + ": not found in PATH",
                   ErrorKind::cannot_start};
  }

  ChildProcess child;
  child.m_handles.capture.on = options.capture_error && options.error == StreamSetup::pipe;
  child.m_handles.capture.keep = options.capture_limit;
  // Each stream resolved to what the child gets; what is made here and not handed on is
  // closed again.
  platform::ChildStream streams[3];
  const StreamSetup setups[3] = {options.input, options.output, options.error};
  for (std::size_t i = 0; i < 3; ++i) {
    platform::ChildStream& stream = streams[i];
    platform::SpawnFailure failure;
    switch (setups[i]) {
      case StreamSetup::pipe: {
        const auto flow = i == 0 ? PipeFlow::to_child : PipeFlow::from_child;
        const PipeFailure made =
            platform::make_pipe(flow, parent_end(child.m_handles, i), stream.handle);
        if (made.step != PipeStep::none) {
          platform::close_owned(streams);
          return pipe_error(made);
        }
        stream.kind = platform::ChildStream::Kind::handle;
        stream.owned = true;
        stream.pipe = true;
        break;
      }
      case StreamSetup::inherit:
        failure = platform::inherit_stream(static_cast<int>(i), stream);
        break;
      case StreamSetup::closed:
        stream.kind = platform::ChildStream::Kind::none;
        break;
      case StreamSetup::file:
      case StreamSetup::given:
        if (i > (setups[i] == StreamSetup::file ? 0u : 1u)) {
          platform::close_owned(streams);
          return Error{
              "only standard input can come from a file, and only it and standard "
              "output from a given stream",
              ErrorKind::cannot_start};
        }
        failure =
            setups[i] == StreamSetup::file
                ? platform::open_input(options.tests.input_file, stream)
                : platform::pass_on(
                      i == 0 ? options.tests.input_stream : options.tests.output_stream, stream);
        break;
    }
    if (failure.step != platform::SpawnStep::none) {
      platform::close_owned(streams);
      return spawn_error(failure, command[0], options);
    }
  }
  if (child.m_handles.capture.on && streams[2].pipe) {
    platform::set_pipe_capacity(streams[2].handle, k_error_pipe_capacity);
  }
  if (options.tests.output_pipe_capacity > 0 && streams[1].pipe) {
    platform::set_pipe_capacity(streams[1].handle, options.tests.output_pipe_capacity);
  }
  if (options.tests.non_blocking) {
    for (std::size_t i : {0u, 1u}) {
      if (streams[i].pipe) {
        platform::make_non_blocking(streams[i].handle);
      }
    }
  }
  const platform::SpawnFailure failure = platform::spawn(
      {program.path, command, options.tests.extra_environment, streams}, child.m_handles);
  if (failure.step != platform::SpawnStep::none) {
    return spawn_error(failure, command[0], options);
  }
  return child;
}

// The new object holds empty handles, so the end_now() inside the assignment finds no child to
// end.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end_now();
    m_handles = std::exchange(other.m_handles, ChildHandles{});
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  end_now();
}

void ChildProcess::end_now() {
  close_input();
  close_output();
  platform::stop_error_capture(m_handles);
  platform::close_stream(m_handles.error);
  // A child that ended by itself is not killed now: what it left in its tree (a launcher's
  // helpers) was left there on purpose. Windows' job still ends that with its last handle.
  if (!m_handles.waited) {
    kill();
  }
  platform::release(m_handles);
  m_handles = ChildHandles{};
}

Result<Done> ChildProcess::write(std::string_view bytes, std::chrono::milliseconds timeout) {
  return write(bytes, Deadline(timeout));
}

Result<Done> ChildProcess::write(std::string_view bytes, const Deadline& deadline) {
  if (m_handles.input == -1) {
    return Error{"the child's standard input is not a pipe held by the host"};
  }
  const std::size_t size = bytes.size();
  while (!bytes.empty()) {
    const platform::Transfer wrote = write_within(m_handles, bytes.data(), bytes.size(), deadline);
    bytes.remove_prefix(std::min<std::size_t>(wrote.bytes, bytes.size()));
    switch (wrote.outcome) {
      case platform::Outcome::done:
        continue;
      case platform::Outcome::timed_out:
        return Error{not_taken_within(size - bytes.size(), size, deadline), ErrorKind::timed_out};
      case platform::Outcome::gone:
        return system_failure("cannot write to the child", wrote.code, ErrorKind::ended);
      case platform::Outcome::failed:
        break;
    }
    return system_failure("cannot write to the child", wrote.code);
  }
  return Done{};
}

Result<std::size_t> ChildProcess::write_now(std::string_view bytes) {
  if (m_handles.input == -1) {
    return Error{"the child's standard input is not a pipe held by the host"};
  }
  const platform::Transfer wrote = platform::write_now(m_handles, bytes.data(), bytes.size());
  switch (wrote.outcome) {
    case platform::Outcome::done:
      return std::size_t{wrote.bytes};
    case platform::Outcome::timed_out:
      return std::size_t{0};
    case platform::Outcome::gone:
      return system_failure("cannot write to the child", wrote.code, ErrorKind::ended);
    case platform::Outcome::failed:
      break;
  }
  return system_failure("cannot write to the child", wrote.code);
}

std::string not_taken_within(std::size_t taken, std::size_t size, const Deadline& deadline) {
  return "the child took only " + std::to_string(taken) + " of " + std::to_string(size) +
         " bytes within " + timeout_text(deadline.timeout());
}

Result<std::size_t> ChildProcess::read_stream(std::intptr_t stream, char* buffer, std::size_t size,
                                              const Deadline& deadline) {
  if (stream == -1) {
    return Error{"the stream is not a pipe held by the host"};
  }
  const platform::Transfer read = read_within(m_handles, stream, buffer, size, deadline);
  switch (read.outcome) {
    case platform::Outcome::done:
      return read.bytes;
    case platform::Outcome::gone:
      return std::size_t{0};
    case platform::Outcome::timed_out:
      return Error{no_answer_within(deadline.timeout()), ErrorKind::timed_out};
    case platform::Outcome::failed:
      break;
  }
  return system_failure("cannot read from the child", read.code);
}

Result<std::size_t> ChildProcess::read_some(char* buffer, std::size_t size,
                                            std::chrono::milliseconds timeout) {
  return read_stream(m_handles.output, buffer, size, Deadline(timeout));
}

Result<std::size_t> ChildProcess::read_some(char* buffer, std::size_t size,
                                            const Deadline& deadline) {
  return read_stream(m_handles.output, buffer, size, deadline);
}

// Returns what a single read gives, at most k_read_buffer_size bytes, which may be only part of
// what the child sends. An empty string means the end of the stream.
Result<std::string> ChildProcess::read_some(std::chrono::milliseconds timeout) {
  char buffer[k_read_buffer_size];
  auto n = read_some(buffer, sizeof buffer, timeout);
  if (!n) {
    return n.failure();
  }
  return std::string(buffer, n.value());
}

// On Windows the look starts the next read itself: a read that completes at once found bytes
// waiting, and one that does not stays pending and is what the next read of the output waits
// for. So the look and the read of a reply are one system call there, where a peek would be one
// more.
Result<std::size_t> ChildProcess::look_for_output() {
  if (m_handles.output == -1) {
    return Error{"the child's standard output is not a pipe held by the host", ErrorKind::closed};
  }
  const platform::Transfer waiting = platform::look_for_output(m_handles);
  if (waiting.outcome == platform::Outcome::failed) {
    return system_failure("cannot look at the child's output", waiting.code);
  }
  return waiting.bytes;
}

Result<std::optional<std::size_t>> ChildProcess::read_now(char* buffer, std::size_t size) {
  if (m_handles.output == -1) {
    return Error{"the child's standard output is not a pipe held by the host", ErrorKind::closed};
  }
  const platform::Transfer read = platform::read_now(m_handles, buffer, size);
  switch (read.outcome) {
    case platform::Outcome::done:
      return std::optional<std::size_t>(read.bytes);
    case platform::Outcome::gone:
      return std::optional<std::size_t>(0);
    case platform::Outcome::timed_out:
      return std::optional<std::size_t>();
    case platform::Outcome::failed:
      break;
  }
  return system_failure("cannot read from the child", read.code);
}

// Why the handle is made as it is: each is one thing a loop waits on as it waits on its own; but
// for a captured standard error on Windows, no thread passes a wake-up on; and a send costs
// little beyond the blocking send's own calls (the bench compares the two). The epoll set holds
// the output, a captured standard error and a timerfd, so the kernel alone makes it ready. On
// Windows, without a capture, the event is the output read's own, which the read's completion
// sets, with a pool timer for the deadline set about once a timeout; with a capture, two reads
// cannot share one event, so the thread pool's waits set one of the handle's own.
Result<std::intptr_t> ChildProcess::arm_ready(const Deadline& deadline, Arming arming) {
  if (m_handles.output == -1) {
    return Error{"the child's standard output is not a pipe held by the host", ErrorKind::closed};
  }
  const platform::Transfer armed = platform::arm_ready(m_handles, deadline, arming);
  if (armed.outcome != platform::Outcome::done) {
    return system_failure("cannot make the handle an event loop waits on", armed.code);
  }
  return platform::ready_handle(m_handles);
}

void ChildProcess::ready_send_over() {
  platform::ready_send_over(m_handles);
}

void ChildProcess::disarm_ready() {
  platform::disarm_ready(m_handles);
}

void ChildProcess::take_error_now() {
  platform::take_error_now(m_handles);
}

Result<int> ChildProcess::kill_without_waiting() {
  if (m_handles.process == -1 || m_handles.waited) {
    return Error{"the child has already been waited for"};
  }
  // Reaped first where it has ended, so that its own exit code is had, not the kill's.
  const Deadline now(std::chrono::milliseconds::zero());
  Result<int> exit = wait(now);
  platform::kill_tree(m_handles);
  if (!exit && exit.error_kind() == ErrorKind::timed_out) {
    exit = wait(now);
  }
  return exit;
}

// One deadline for the whole read, however many pieces the child writes it in.
Result<std::string> ChildProcess::read_until_end(std::intptr_t stream,
                                                 std::chrono::milliseconds timeout,
                                                 std::size_t limit) {
  const Deadline deadline(timeout);
  char buffer[k_read_buffer_size];
  std::string all;
  for (;;) {
    auto n = read_stream(stream, buffer, sizeof buffer, deadline);
    if (!n) {
      return n.failure();
    }
    if (n.value() == 0) {
      return all;
    }
    // `all` never grows past `limit`, so the subtraction cannot wrap, while a sum could for a very
    // large limit. With a limit of 10 and 8 bytes held, a read of 2 fits and one of 3 is an error.
    // The bytes collected so far are dropped with that error, as they are on a timeout.
    if (n.value() > limit - all.size()) {
      return Error{"the child wrote more than " + std::to_string(limit) + " bytes"};
    }
    all.append(buffer, n.value());
  }
}

Result<std::string> ChildProcess::read_to_end(std::chrono::milliseconds timeout,
                                              std::size_t limit) {
  return read_until_end(m_handles.output, timeout, limit);
}

Result<std::string> ChildProcess::read_error_to_end(std::chrono::milliseconds timeout,
                                                    std::size_t limit) {
  return read_until_end(m_handles.error, timeout, limit);
}

void ChildProcess::close_input() {
  (void)platform::stop_write(m_handles);
  platform::close_stream(m_handles.input);
}

void ChildProcess::close_output() {
  platform::cancel_pending_read(m_handles);
  platform::close_stream(m_handles.output);
}

Result<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  return wait(Deadline(timeout));
}

Result<int> ChildProcess::wait(const Deadline& deadline) {
  if (m_handles.process == -1 || m_handles.waited) {
    return Error{"the child has already been waited for"};
  }
  const platform::ExitStatus status = wait_for_exit(m_handles, deadline);
  switch (status.how) {
    case platform::Exit::exited:
      m_handles.waited = true;
      return platform::exit_result(status.value);
    case platform::Exit::signalled:
      m_handles.waited = true;
      return Error{"the child was killed by " + platform::signal_name(status.value),
                   ErrorKind::ended};
    case platform::Exit::reaped_elsewhere:
      // Reaped by someone else (a host that ignores SIGCHLD gets that from the kernel): the id
      // may already be another process's, so it is never signalled again.
      m_handles.waited = true;
      return Error{
          "the child was reaped elsewhere (is SIGCHLD ignored?): its exit status is unknown"};
    case platform::Exit::timed_out:
      return Error{"the child did not exit within " + timeout_text(deadline.timeout()),
                   ErrorKind::timed_out};
    case platform::Exit::failed:
      break;
  }
  return system_failure("cannot wait for the child", static_cast<SystemCode>(status.value));
}

void ChildProcess::kill() {
  if (m_handles.process == -1) {
    return;
  }
  // Whether or not the child itself has ended: what it started may live on in its tree.
  platform::kill_tree(m_handles);
  if (m_handles.waited) {
    return;
  }
  // A kill cannot be refused or caught, so this wait is short; it has no deadline, since a
  // child that is not reaped would be left behind.
  (void)wait_for_exit(m_handles, Deadline(std::chrono::milliseconds::max()));
  m_handles.waited = true;
}

Result<int> ChildProcess::finish(std::chrono::milliseconds timeout) {
  return finish(Deadline(timeout));
}

// Closing the input lets a child that reads until the end of its input finish by itself. Closing
// the output gives up what was not read, so results must be read before this call.
Result<int> ChildProcess::finish(const Deadline& deadline) {
  close_input();
  close_output();
  auto code = wait(deadline);
  // Only a timeout leads to a kill here; after another failed wait the child is left to end_now().
  // The caller still gets the timeout error, not the outcome of the kill.
  if (!code && code.error_kind() == ErrorKind::timed_out) {
    kill();
  }
  return code;
}

Result<std::size_t> ChildProcess::count_tree() const {
  std::size_t count = 0;
  if (m_handles.process == -1 || !platform::count_tree(m_handles, count)) {
    return Error{"cannot count the processes of the child's tree here"};
  }
  return count;
}

long ChildProcess::process_id() const {
  return m_handles.process_id;
}

}  // namespace responder
