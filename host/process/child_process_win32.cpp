// The pipes between the host and a child on Windows: overlapped named pipes, made by
// named_pipe_win32.cpp.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "host/process/child_platform.h"
#include "host/process/named_pipe_win32.h"
#include "host/process/platform_win32.h"

namespace responder::child_platform {

PipeFailure make_pipe(PipeFlow flow, std::intptr_t& parent, std::intptr_t& child) {
  PipeEnds ends;
  const PipeFailure failure = make_child_pipe(flow, ends);
  if (failure.step == PipeStep::none) {
    parent = as_integer(ends.parent);
    child = as_integer(ends.child);
  }
  return failure;
}

void close_stream(std::intptr_t& stream) {
  if (stream != -1) {
    CloseHandle(as_handle(stream));
    stream = -1;
  }
}

void make_non_blocking(std::intptr_t) {}

void set_pipe_capacity(std::intptr_t, int) {}

}  // namespace responder::child_platform

// The child process on Windows: CreateProcessW with a handle list and no console of its own, a
// job object for what it starts, its end.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "host/process/child_platform.h"
#include "host/process/command_line_win32.h"
#include "host/process/platform_win32.h"
#include "host/process/windows_rules.h"
#include "host/system/wide_text.h"
#include "responder/host/exit_codes.h"

namespace responder::child_platform {
namespace {

// Marking the child's ends inheritable and creating the child happen under one lock, and each
// child is told which handles it may have. So a child started at the same moment by another
// thread of this host can hold none of them, and each learns of its own pipe's end at once.
// An SRW lock rather than std::mutex, which with the posix thread model would tie every
// consumer of the library to winpthreads.
SRWLOCK g_inheritance = SRWLOCK_INIT;

// A copy of `own` for the child, not inheritable until spawn() marks it so; none for a handle
// the host does not have.
SpawnFailure copy_for_child(HANDLE own, ChildStream& stream) {
  stream.kind = ChildStream::Kind::none;
  if (own == nullptr || own == INVALID_HANDLE_VALUE) {
    return {};
  }
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return {SpawnStep::pass_on_stream, GetLastError()};
  }
  stream.kind = ChildStream::Kind::handle;
  stream.handle = as_integer(copy);
  stream.owned = true;
  return {};
}

// The command line and environment block of a start, or the step that refused them.
// CreateProcessW runs a batch file through cmd.exe, which parses the command line again by
// rules of its own (& | % ^ and quotes), so no quoting of ours could keep an argument an
// argument. Whoever means cmd.exe says so, and owns its parsing.
struct CommandLine {
  std::wstring application;
  std::wstring line;
  std::wstring environment;
};
SpawnStep make_command_line(const SpawnDescription& description, CommandLine& made) {
  if (is_batch_file(description.program)) {
    return SpawnStep::batch_file;
  }
  const auto application = widen(description.program);
  if (!application) {
    return SpawnStep::program_not_utf8;
  }
  made.application = *application;
  if (application->size() > k_windows_program_path_limit) {
    return SpawnStep::program_path_too_long;
  }
  append_program(made.line, *application);
  for (std::size_t i = 1; i < description.command.size(); ++i) {
    const auto argument = widen(description.command[i]);
    if (!argument) {
      return SpawnStep::argument_not_utf8;
    }
    append_argument(made.line, *argument);
  }
  auto environment = environment_block(description.extra_environment);
  if (!environment) {
    return SpawnStep::environment_not_utf8;
  }
  made.environment = std::move(*environment);
  return SpawnStep::none;
}

// The handles the child may inherit, each once, in a PROC_THREAD_ATTRIBUTE_HANDLE_LIST: a
// stream the child does without is not in it, and neither is a console pseudo-handle, which the
// list refuses and STARTUPINFO passes on alone.
class HandleList {
 public:
  explicit HandleList(const ChildStream (&streams)[3]) {
    for (const ChildStream& stream : streams) {
      const HANDLE handle = stream.kind == ChildStream::Kind::handle ? as_handle(stream.handle)
                                                                     : INVALID_HANDLE_VALUE;
      if (handle != INVALID_HANDLE_VALUE &&
          !is_console_pseudo_handle(reinterpret_cast<std::uintptr_t>(handle),
                                    GetFileType(handle) == FILE_TYPE_CHAR) &&
          std::find(m_handles.begin(), m_handles.end(), handle) == m_handles.end()) {
        m_handles.push_back(handle);
      }
    }
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (m_list != nullptr) {
      DeleteProcThreadAttributeList(m_list);
    }
  }

  // The attribute list for STARTUPINFOEX, or the system's code.
  DWORD make() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    m_memory.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_memory.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return GetLastError();
    }
    m_list = list;
    if (!m_handles.empty() &&
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                   m_handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return GetLastError();
    }
    return ERROR_SUCCESS;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return m_list; }
  const std::vector<HANDLE>& handles() const { return m_handles; }

 private:
  std::vector<HANDLE> m_handles;
  std::vector<char> m_memory;
  LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

// A job that kills what is left in it when its last handle closes, with the suspended child in
// it: killing the child ends what it started too. Where the host's own job forbids one (Windows
// 7 without nested jobs), the child runs without it, and a kill reaches the child alone.
HANDLE put_in_job(HANDLE process) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr &&
      (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
       !AssignProcessToJobObject(job, process))) {
    CloseHandle(job);
    job = nullptr;
  }
  return job;
}

}  // namespace

SpawnFailure inherit_stream(int index, ChildStream& stream) {
  const DWORD standard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  return copy_for_child(GetStdHandle(standard[index]), stream);
}

SpawnFailure pass_on(std::intptr_t given, ChildStream& stream) {
  return copy_for_child(as_handle(given), stream);
}

SpawnFailure open_input(const std::string& path, ChildStream& stream) {
  const auto wide = widen(path);
  if (!wide) {
    return {SpawnStep::open_input_file, ERROR_NO_UNICODE_TRANSLATION};
  }
  const HANDLE file = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return {SpawnStep::open_input_file, GetLastError()};
  }
  stream.kind = ChildStream::Kind::handle;
  stream.handle = as_integer(file);
  stream.owned = true;
  return {};
}

SpawnFailure spawn(const SpawnDescription& description, ChildHandles& handles) {
  ChildStream(&streams)[3] = description.streams;
  // Whatever the streams own is closed on the way out, once the child has its copies or has
  // failed to start.
  struct Closer {
    ChildStream (&streams)[3];
    ~Closer() { close_owned(streams); }
  } closer{streams};

  CommandLine command;
  if (const SpawnStep refused = make_command_line(description, command);
      refused != SpawnStep::none) {
    // A path too long is said with its length, in UTF-16 units, as Windows counts it.
    return {refused, refused == SpawnStep::program_path_too_long
                         ? static_cast<SystemCode>(command.application.size())
                         : 0};
  }
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    return {SpawnStep::make_event, GetLastError()};
  }
  handles.event = as_integer(event);
  HandleList inherited(streams);
  if (const DWORD error = inherited.make(); error != ERROR_SUCCESS) {
    return {SpawnStep::set_up, error};
  }
  const auto child_end = [&](int i) {
    return streams[i].kind == ChildStream::Kind::handle ? as_handle(streams[i].handle)
                                                        : INVALID_HANDLE_VALUE;
  };
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_end(0);
  startup.StartupInfo.hStdOutput = child_end(1);
  startup.StartupInfo.hStdError = child_end(2);
  startup.lpAttributeList = inherited.list();
  PROCESS_INFORMATION process{};
  DWORD failure = ERROR_SUCCESS;
  {
    AcquireSRWLockExclusive(&g_inheritance);
    for (const HANDLE handle : inherited.handles()) {
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    // No console at all: the child uses only the handles it is given. A console of its own
    // (CREATE_NO_WINDOW) would cost a console host process per child, which holds copies of the
    // child's standard handles and, under Wine, outlives a child killed while starting.
    // Suspended until it is in its job, so that nothing it starts can escape the job.
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                        DETACHED_PROCESS | CREATE_SUSPENDED;
    if (!CreateProcessW(command.application.c_str(), command.line.data(), nullptr, nullptr,
                        inherited.handles().empty() ? FALSE : TRUE, flags,
                        command.environment.data(), nullptr, &startup.StartupInfo, &process)) {
      failure = GetLastError();
    }
    // Closed under the lock: no other start may see them inheritable.
    close_owned(streams);
    ReleaseSRWLockExclusive(&g_inheritance);
  }
  if (failure != ERROR_SUCCESS) {
    return {SpawnStep::start, failure};
  }
  const HANDLE job = put_in_job(process.hProcess);
  if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
    // A child that never ran: it must not stay behind, suspended, holding its pipes.
    const DWORD error = GetLastError();
    TerminateProcess(process.hProcess, k_killed_exit_code);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (job != nullptr) {
      CloseHandle(job);
    }
    return {SpawnStep::start, error};
  }
  CloseHandle(process.hThread);
  handles.job = job != nullptr ? as_integer(job) : -1;
  handles.process = as_integer(process.hProcess);
  handles.process_id = static_cast<long>(process.dwProcessId);
  return {};
}

Waitable exit_waitable(const ChildHandles& handles) {
  return {handles.process};
}

ExitStatus reap_now(ChildHandles& handles) {
  const HANDLE process = as_handle(handles.process);
  const DWORD state = WaitForSingleObject(process, 0);
  if (state == WAIT_TIMEOUT) {
    return {Exit::timed_out, 0};
  }
  if (state != WAIT_OBJECT_0) {
    return {Exit::failed, static_cast<long>(GetLastError())};
  }
  take_what_waits(handles);
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) {
    return {Exit::failed, static_cast<long>(GetLastError())};
  }
  return {Exit::exited, static_cast<long>(code)};
}

Result<int> exit_result(long code) {
  return windows_exit_status(static_cast<std::uint32_t>(code));
}

std::string signal_name(long signal) {
  return "signal " + std::to_string(signal);
}

// Ends the child's job, everything the child started with it, or the child alone where it has
// no job. The job is ended even after the child itself has: what it started may live on there.
void kill_tree(ChildHandles& handles) {
  if (handles.job == -1 || !TerminateJobObject(as_handle(handles.job), k_killed_exit_code)) {
    TerminateProcess(as_handle(handles.process), k_killed_exit_code);
  }
}

bool count_tree(const ChildHandles& handles, std::size_t& count) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (handles.job == -1 ||
      !QueryInformationJobObject(as_handle(handles.job), JobObjectBasicAccountingInformation,
                                 &accounting, sizeof accounting, nullptr)) {
    return false;
  }
  // The child itself is among the job's active processes until it has ended.
  const bool child_runs = WaitForSingleObject(as_handle(handles.process), 0) == WAIT_TIMEOUT;
  count = accounting.ActiveProcesses - (child_runs && accounting.ActiveProcesses > 0 ? 1 : 0);
  return true;
}

void release(ChildHandles& handles) {
  release_ready(handles);
  for (PendingRead** read : {&handles.pending_read, &handles.error_read, &handles.pending_write}) {
    if (*read != nullptr) {
      CloseHandle((*read)->event);
      delete *read;
      *read = nullptr;
    }
  }
  close_stream(handles.process);
  // Whatever the child left running dies with the job.
  close_stream(handles.job);
  close_stream(handles.event);
}

}  // namespace responder::child_platform

// Reads and writes between the host and a child on Windows: overlapped, each kept in a slot of
// its stream's own until it completes, none waiting; the waiting is the policy's.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "host/process/child_platform.h"
#include "host/process/platform_win32.h"

namespace responder::child_platform {

bool make_pending(PendingRead*& slot) {
  if (slot == nullptr) {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
      return false;
    }
    slot = new PendingRead;
    slot->event = event;
  }
  return true;
}

void take_result(HANDLE pipe, PendingRead& read) {
  DWORD n = 0;
  const bool completed = GetOverlappedResult(pipe, &read.overlapped, &n, TRUE) != 0;
  read.in_flight = false;
  read.finished = true;
  read.size = completed ? n : 0;
  read.taken = 0;
  read.error = completed ? ERROR_SUCCESS : GetLastError();
}

namespace {

Transfer failed_transfer(DWORD error, DWORD moved) {
  if (error == ERROR_OPERATION_ABORTED) {
    return {Outcome::timed_out, moved, 0};
  }
  // ERROR_NO_DATA: the pipe is being closed, as it is once the child has ended.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA) {
    return {Outcome::gone, moved, error};
  }
  return {Outcome::failed, moved, error};
}

// Each stream's reads have a slot of their own: the output's, and standard error's (whose
// capture, if on, has ended once the caller reads it itself).
PendingRead*& slot_for(ChildHandles& handles, std::intptr_t stream) {
  return stream == handles.error ? handles.error_read : handles.pending_read;
}

}  // namespace

// A read is kept in its stream's slot until it completes: started here unless one is in flight
// or has finished, and waited on through its event.
Transfer start_read(ChildHandles& handles, std::intptr_t stream, Waitable& thing) {
  if (stream == handles.error && draining(handles)) {
    end_capture(handles);  // the caller reads the stream itself now
  }
  PendingRead*& slot = slot_for(handles, stream);
  if (!make_pending(slot)) {
    return {Outcome::failed, 0, GetLastError()};
  }
  PendingRead& read = *slot;
  const HANDLE pipe = as_handle(stream);
  if (!read.in_flight && !read.finished) {
    read.overlapped = OVERLAPPED{};
    read.overlapped.hEvent = read.event;
    const BOOL started = ReadFile(pipe, read.buffer, sizeof read.buffer, nullptr, &read.overlapped);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (!started && error != ERROR_IO_PENDING) {
      // Finished with its error, which read_step() reports.
      read.finished = true;
      read.size = 0;
      read.taken = 0;
      read.error = error;
      return {Outcome::done, 0, 0};
    }
    read.in_flight = true;
    read.started_since_arming = true;
  }
  if (read.in_flight && HasOverlappedIoCompleted(&read.overlapped)) {
    take_result(pipe, read);
  }
  thing = Waitable{as_integer(read.event)};
  return read.finished ? Transfer{Outcome::done, 0, 0} : Transfer{Outcome::timed_out, 0, 0};
}

Transfer read_step(ChildHandles& handles, std::intptr_t stream, char* buffer, std::size_t size) {
  PendingRead* read = slot_for(handles, stream);
  if (read == nullptr) {
    return {Outcome::timed_out, 0, 0};
  }
  if (read->in_flight) {
    if (!HasOverlappedIoCompleted(&read->overlapped)) {
      return {Outcome::timed_out, 0, 0};
    }
    take_result(as_handle(stream), *read);
  }
  if (!read->finished) {
    return {Outcome::timed_out, 0, 0};
  }
  if (read->error != ERROR_SUCCESS) {
    read->finished = false;
    return failed_transfer(read->error, 0);
  }
  const std::size_t n = std::min<std::size_t>(size, read->size - read->taken);
  std::memcpy(buffer, read->buffer + read->taken, n);
  read->taken += static_cast<DWORD>(n);
  read->finished = read->taken < read->size;
  return {Outcome::done, static_cast<std::uint32_t>(n), 0};
}

// A read the deadline gave up on is cancelled; one that completed first keeps its bytes, which
// read_step() then hands out.
void stop_read(ChildHandles& handles, std::intptr_t stream) {
  PendingRead* read = slot_for(handles, stream);
  if (read != nullptr && read->in_flight) {
    CancelIoEx(as_handle(stream), &read->overlapped);
    take_result(as_handle(stream), *read);
  }
}
Transfer write_now(ChildHandles& handles, const char* bytes, std::size_t size) {
  if (!make_pending(handles.pending_write)) {
    return {Outcome::failed, 0, GetLastError()};
  }
  PendingRead& write = *handles.pending_write;
  const HANDLE pipe = as_handle(handles.input);
  if (!write.in_flight) {
    // The bytes go into the write's own buffer, which the system reads until it completes.
    write.size = static_cast<DWORD>(std::min(size, sizeof write.buffer));
    std::memcpy(write.buffer, bytes, write.size);
    write.overlapped = OVERLAPPED{};
    write.overlapped.hEvent = write.event;
    if (!WriteFile(pipe, write.buffer, write.size, nullptr, &write.overlapped)) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) {
        return failed_transfer(error, 0);
      }
    }
    write.in_flight = true;
  }
  if (!HasOverlappedIoCompleted(&write.overlapped)) {
    return {Outcome::timed_out, 0, 0};
  }
  take_result(pipe, write);
  write.finished = false;
  if (write.error != ERROR_SUCCESS) {
    return failed_transfer(write.error, 0);
  }
  if (write.size == 0) {
    return {Outcome::failed, 0, ERROR_WRITE_FAULT};  // completed, yet nothing taken
  }
  return {Outcome::done, write.size, 0};
}

Waitable write_waitable(const ChildHandles& handles) {
  return {handles.pending_write != nullptr ? as_integer(handles.pending_write->event) : -1};
}

// A write the deadline gave up on is cancelled; one that completed first counts what it took.
Transfer stop_write(ChildHandles& handles) {
  PendingRead* write = handles.pending_write;
  if (write == nullptr || !write->in_flight) {
    return {Outcome::timed_out, 0, 0};
  }
  CancelIoEx(as_handle(handles.input), &write->overlapped);
  take_result(as_handle(handles.input), *write);
  write->finished = false;
  if (write->error != ERROR_SUCCESS) {
    return failed_transfer(write->error, 0);
  }
  return write->size > 0 ? Transfer{Outcome::done, write->size, 0}
                         : Transfer{Outcome::failed, 0, ERROR_WRITE_FAULT};
}

Transfer look_for_output(ChildHandles& handles) {
  if (!make_pending(handles.pending_read)) {
    return {Outcome::failed, 0, GetLastError()};
  }
  PendingRead& read = *handles.pending_read;
  const HANDLE pipe = as_handle(handles.output);
  if (read.in_flight && HasOverlappedIoCompleted(&read.overlapped)) {
    take_result(pipe, read);
  }
  if (!read.in_flight && !read.finished) {
    read.overlapped = OVERLAPPED{};
    read.overlapped.hEvent = read.event;
    const BOOL started = ReadFile(pipe, read.buffer, sizeof read.buffer, nullptr, &read.overlapped);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (started || error == ERROR_IO_PENDING) {
      read.in_flight = true;
      read.started_since_arming = true;
      if (HasOverlappedIoCompleted(&read.overlapped)) {
        take_result(pipe, read);
      }
    } else {
      read.finished = true;
      read.size = 0;
      read.error = error;
    }
  }
  // A read that failed (the child's end is closed, say) leaves nothing waiting; the next read
  // says what happened.
  if (read.finished && read.error == ERROR_SUCCESS) {
    return {Outcome::done, read.size - read.taken, 0};
  }
  return {Outcome::done, 0, 0};
}

Transfer read_now(ChildHandles& handles, char* buffer, std::size_t size) {
  if (draining(handles)) {
    take_error(handles);
  }
  const Transfer looked = look_for_output(handles);
  PendingRead* read = handles.pending_read;
  if (looked.outcome == Outcome::failed || read == nullptr || read->in_flight) {
    return looked.outcome == Outcome::failed ? looked : Transfer{Outcome::timed_out, 0, 0};
  }
  // Finished: what it read, or why it failed.
  return read_step(handles, handles.output, buffer, size);
}

void cancel_pending_read(ChildHandles& handles) {
  if (handles.pending_read != nullptr && handles.pending_read->in_flight) {
    CancelIoEx(as_handle(handles.output), &handles.pending_read->overlapped);
    take_result(as_handle(handles.output), *handles.pending_read);
  }
  ready_read_cancelled(handles);
}

SystemCode last_system_code() {
  return GetLastError();
}

}  // namespace responder::child_platform

// A captured standard error on Windows: a read kept in flight while the host waits on something
// else, waited on beside that something, and taken in bounded turns.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "host/process/child_platform.h"
#include "host/process/platform_win32.h"

namespace responder::child_platform {
namespace {

// How many reads of captured standard error one turn of a wait takes at most, before it looks
// at the deadline and at what it waits for again: a stream written faster than it is read
// completes every read at once, and must not keep the wait from its deadline or its object.
constexpr int k_error_reads_per_turn = 4;

// Takes a read of the captured standard error that has finished and starts the next, until
// one pends or `reads` reads were taken; the capture ends with the stream, or with a read that
// cannot be started.
void keep_error_read_going(ChildHandles& handles, int reads) {
  if (!make_pending(handles.error_read)) {
    handles.capture.ended = true;
    return;
  }
  PendingRead& read = *handles.error_read;
  const HANDLE pipe = as_handle(handles.error);
  for (; reads > 0; --reads) {
    if (read.in_flight) {
      if (!HasOverlappedIoCompleted(&read.overlapped)) {
        return;
      }
      take_result(pipe, read);
    }
    if (read.finished) {
      read.finished = false;
      if (read.error != ERROR_SUCCESS || read.size == 0) {
        handles.capture.ended = true;
        return;
      }
      handles.capture.take(read.buffer, read.size);
    }
    read.overlapped = OVERLAPPED{};
    read.overlapped.hEvent = read.event;
    if (!ReadFile(pipe, read.buffer, sizeof read.buffer, nullptr, &read.overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      handles.capture.ended = true;
      return;
    }
    read.in_flight = true;
  }
}

}  // namespace

// Starts the read of a captured standard error that its wait waits on, unless one is in flight
// or finished already; whether there is one now.
bool error_read_started(ChildHandles& handles) {
  if (handles.error_read == nullptr ||
      (!handles.error_read->in_flight && !handles.error_read->finished)) {
    keep_error_read_going(handles, 1);
  }
  return draining(handles);
}

// One wait on the thing and, while it is captured, on the event of standard error's read in
// flight; the thing first when both are signalled.
Either wait_either(ChildHandles& handles, const Waitable& thing, const Deadline& deadline) {
  const HANDLE object = as_handle(thing.object);
  for (;;) {
    const bool also_error = draining(handles) && error_read_started(handles);
    const DWORD wait =
        deadline.unlimited() ? INFINITE : static_cast<DWORD>(deadline.left_ms(INFINITE - 1));
    const HANDLE objects[2] = {object, also_error ? handles.error_read->event : nullptr};
    const DWORD result = also_error ? WaitForMultipleObjects(2, objects, FALSE, wait)
                                    : WaitForSingleObject(object, wait);
    if (result == WAIT_OBJECT_0) {
      return Either::thing;
    }
    if (also_error && result == WAIT_OBJECT_0 + 1) {
      return Either::error;
    }
    if (result != WAIT_TIMEOUT) {
      return Either::failed;
    }
    if (deadline.passed()) {
      return Either::timed_out;
    }
  }
}

void take_error(ChildHandles& handles) {
  keep_error_read_going(handles, k_error_reads_per_turn);
}

// Ends the capture: a read in flight is cancelled, and what it had read before is kept.
void end_capture(ChildHandles& handles) {
  if (handles.error_read != nullptr && handles.error_read->in_flight) {
    CancelIoEx(as_handle(handles.error), &handles.error_read->overlapped);
    take_result(as_handle(handles.error), *handles.error_read);
    PendingRead& read = *handles.error_read;
    if (read.error == ERROR_SUCCESS && read.size > 0) {
      handles.capture.take(read.buffer, read.size);
    }
    read.finished = false;
  }
  handles.capture.ended = true;
}

void take_error_now(ChildHandles& handles) {
  // Sixteen reads of a page at most: the pipe's 64 KiB, and a bounded share of a stream that is
  // written for ever. A take of all of that is a flood, which the next arming paces.
  const std::size_t before = handles.capture.output.total;
  if (draining(handles)) {
    keep_error_read_going(handles, 16);
  }
  handles.error_flooded = handles.capture.output.total - before >= 16 * k_read_buffer_size;
}

void stop_error_capture(ChildHandles& handles) {
  end_capture(handles);
}

// Ended: what waited on a captured standard error then is taken, and it is read no more. That
// is the read in flight and at most what the pipe holds (64 KiB, as make_child_pipe makes it),
// so a process the child left behind writing there for ever cannot keep the capture going.
void take_what_waits(ChildHandles& handles) {
  if (draining(handles)) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(as_handle(handles.error), nullptr, 0, nullptr, &waiting, nullptr)) {
      waiting = 0;
    }
    keep_error_read_going(
        handles, 1 + static_cast<int>((waiting + k_read_buffer_size - 1) / k_read_buffer_size));
  }
  end_capture(handles);
}

}  // namespace responder::child_platform

// The event loop's one handle on Windows: an event set by the output read's completion or the
// thread pool's waits, and a pool timer at the deadline.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "host/process/child_platform.h"
#include "host/process/platform_win32.h"

namespace responder {

// Windows: the handle is an event that a reply, the output's end and the deadline set. Two ways:
// - Without a captured standard error, the output read's own event (a duplicate, so that it
//   outlives the read), which the read's completion sets with no thread in between; and a pool
//   timer that sets it once the send's deadline has passed. The timer is set when none is
//   pending or the pending one fires after the new deadline; one that fires for a send already
//   over, or too early, sees the deadline it holds now and sets nothing, or waits again.
// - With one, an event of the handle's own, set by the thread pool: one wait on the event of
//   the output's read in flight, which also times out at the deadline, and one on the event of
//   standard error's read. The reads keep their own events, on which the blocking calls wait.
//   Each arming resets it and sets the waits again, and a read that has finished already sets
//   it at once.
struct ReadyWaits {
  bool direct = false;
  PTP_WAIT output = nullptr;
  PTP_WAIT error = nullptr;
  // On the event of a request's write in flight, made at its first need; and whether the last
  // arming set it, whose wake-up the next arming clears.
  PTP_WAIT input = nullptr;
  bool input_was_waited = false;
  // Sets the handle a moment after an arming that found standard error flooded, in place of the
  // wait on its read, made at its first need.
  PTP_TIMER pause = nullptr;
  PTP_TIMER timer = nullptr;
  HANDLE event = nullptr;  // the handle, which the timer sets
  SRWLOCK lock = SRWLOCK_INIT;
  // Under the lock, on the steady clock: the deadline of the send in flight, and when the
  // timer fires; nullopt for no send, and for no timer set.
  std::optional<std::chrono::steady_clock::time_point> due;
  std::optional<std::chrono::steady_clock::time_point> timer_due;
};

}  // namespace responder

namespace responder::child_platform {
namespace {

void CALLBACK set_ready(PTP_CALLBACK_INSTANCE, void* event, PTP_WAIT, TP_WAIT_RESULT) {
  SetEvent(static_cast<HANDLE>(event));
}

void CALLBACK pause_over(PTP_CALLBACK_INSTANCE, void* event, PTP_TIMER) {
  SetEvent(static_cast<HANDLE>(event));
}

// How long a flooded standard error is left unwatched: with sixteen reads of a page a take, a
// stream written for ever costs the loop about 200 wake-ups a second at most, and a responder
// that writes there before its reply waits 5 ms every 64 KiB.
constexpr long long k_error_pause_units = 5 * 10000;  // 100 ns units

// Sets the pause timer to set the handle a moment from now; false, with the system's code, when
// it cannot be made.
bool pause_error(ReadyWaits& waits, SystemCode& code) {
  if (waits.pause == nullptr) {
    waits.pause = CreateThreadpoolTimer(pause_over, waits.event, nullptr);
    if (waits.pause == nullptr) {
      code = GetLastError();
      return false;
    }
  }
  const long long units = -k_error_pause_units;  // relative
  FILETIME when{};
  when.dwLowDateTime = static_cast<DWORD>(units & 0xffffffff);
  when.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(units) >> 32);
  SetThreadpoolTimer(waits.pause, &when, 0, 0);
  return true;
}

void stop_pause(ReadyWaits& waits) {
  if (waits.pause != nullptr) {
    SetThreadpoolTimer(waits.pause, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(waits.pause, TRUE);
  }
}

// Sets the timer to fire once `at` has passed, rounded up to the millisecond and one more, as a
// timer of coarser ticks may fire a little early. Under the lock.
void set_timer(ReadyWaits& waits, std::chrono::steady_clock::time_point at) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(at - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  const long long units = -(left.count() + 1) * 10000;  // relative, in 100 ns units
  FILETIME when{};
  when.dwLowDateTime = static_cast<DWORD>(units & 0xffffffff);
  when.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(units) >> 32);
  SetThreadpoolTimer(waits.timer, &when, 0, 0);
  waits.timer_due = at;
}

void CALLBACK deadline_reached(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER) {
  ReadyWaits& waits = *static_cast<ReadyWaits*>(context);
  AcquireSRWLockExclusive(&waits.lock);
  waits.timer_due.reset();
  if (waits.due && std::chrono::steady_clock::now() >= *waits.due) {
    SetEvent(waits.event);
  } else if (waits.due) {
    set_timer(waits, *waits.due);
  }
  ReleaseSRWLockExclusive(&waits.lock);
}

// Stops a wait and waits for a callback of it that is running, so that the event outlives it.
void stop_wait(PTP_WAIT wait) {
  if (wait != nullptr) {
    SetThreadpoolWait(wait, nullptr, nullptr);
    WaitForThreadpoolWaitCallbacks(wait, TRUE);
  }
}

void stop_timer(ReadyWaits& waits) {
  AcquireSRWLockExclusive(&waits.lock);
  waits.due.reset();
  ReleaseSRWLockExclusive(&waits.lock);
  if (waits.timer != nullptr) {
    SetThreadpoolTimer(waits.timer, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(waits.timer, TRUE);
  }
  waits.timer_due.reset();
}

void close_ready(ChildHandles& handles) {
  if (handles.ready_waits != nullptr) {
    ReadyWaits& waits = *handles.ready_waits;
    for (PTP_WAIT wait : {waits.output, waits.error, waits.input}) {
      if (wait != nullptr) {
        stop_wait(wait);
        CloseThreadpoolWait(wait);
      }
    }
    if (waits.timer != nullptr) {
      stop_timer(waits);
      CloseThreadpoolTimer(waits.timer);
    }
    if (waits.pause != nullptr) {
      stop_pause(waits);
      CloseThreadpoolTimer(waits.pause);
    }
    delete handles.ready_waits;
    handles.ready_waits = nullptr;
  }
  close_stream(handles.ready);
}

// The first arming: the handle, and what sets it.
bool make_ready(ChildHandles& handles, SystemCode& code) {
  auto waits = std::make_unique<ReadyWaits>();
  waits->direct = !handles.capture.on && handles.pending_read != nullptr;
  HANDLE event = nullptr;
  if (waits->direct) {
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, handles.pending_read->event, process, &event, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      code = GetLastError();
      return false;
    }
  } else {
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
      code = GetLastError();
      return false;
    }
  }
  waits->event = event;
  handles.ready = as_integer(event);
  handles.ready_waits = waits.release();
  ReadyWaits& made = *handles.ready_waits;
  if (made.direct) {
    made.timer = CreateThreadpoolTimer(deadline_reached, &made, nullptr);
  } else {
    made.output = CreateThreadpoolWait(set_ready, event, nullptr);
    made.error = CreateThreadpoolWait(set_ready, event, nullptr);
  }
  if (made.direct ? made.timer == nullptr : made.output == nullptr || made.error == nullptr) {
    code = GetLastError();
    close_ready(handles);
    return false;
  }
  return true;
}

// A write of a request still in flight: the pool sets the handle when it completes. False, with
// the system's code, when the wait cannot be made.
bool wait_for_write(ChildHandles& handles, SystemCode& code) {
  ReadyWaits& waits = *handles.ready_waits;
  PendingRead* write = handles.pending_write;
  waits.input_was_waited = write != nullptr && write->in_flight;
  if (!waits.input_was_waited) {
    return true;
  }
  if (waits.input == nullptr) {
    waits.input = CreateThreadpoolWait(set_ready, waits.event, nullptr);
    if (waits.input == nullptr) {
      code = GetLastError();
      return false;
    }
  }
  SetThreadpoolWait(waits.input, write->event, nullptr);
  return true;
}

// Without a capture: the read's completion sets the handle itself; the timer covers the
// deadline.
bool arm_direct(ChildHandles& handles, const Deadline& deadline, bool send_begins,
                SystemCode& code) {
  ReadyWaits& waits = *handles.ready_waits;
  const HANDLE event = as_handle(handles.ready);
  const Transfer looked = look_for_output(handles);
  PendingRead* read = handles.pending_read;
  AcquireSRWLockExclusive(&waits.lock);
  waits.due = deadline.end();
  const bool now =
      looked.outcome == Outcome::failed || read == nullptr || !read->in_flight || deadline.passed();
  if (!now && waits.due && (!waits.timer_due || *waits.timer_due > *waits.due)) {
    set_timer(waits, *waits.due);
  }
  ReleaseSRWLockExclusive(&waits.lock);
  const bool started_since = read != nullptr && read->started_since_arming;
  if (read != nullptr) {
    read->started_since_arming = false;
  }
  if (now) {
    SetEvent(event);  // finished, failed or past its deadline: ready now
  } else if ((send_begins || waits.input_was_waited) && !started_since) {
    // A wake-up an earlier send left (its timer, or its read still in flight), or the one the
    // pool gave for a write: cleared, unless the read has completed meanwhile, which a reset
    // would otherwise hide. A read started since needs none, and under Wine that saves a
    // wineserver round trip a send.
    ResetEvent(event);
    if (HasOverlappedIoCompleted(&read->overlapped)) {
      SetEvent(event);
    }
  }
  return wait_for_write(handles, code);
}

}  // namespace

bool arm_handle(ChildHandles& handles, const Deadline& deadline, Arming arming, SystemCode& code) {
  if (handles.ready == -1) {
    (void)look_for_output(handles);  // the read whose event a handle without capture is
    if (!make_ready(handles, code)) {
      return false;
    }
  }
  if (handles.ready_waits->direct) {
    return arm_direct(handles, deadline, arming == Arming::send_begins, code);
  }
  const HANDLE event = as_handle(handles.ready);
  ReadyWaits& waits = *handles.ready_waits;
  // Setting a wait replaces what it waited on, so neither is stopped first; a callback of an
  // earlier arming that runs after the reset only wakes the loop once for nothing, which the
  // handle may do.
  ResetEvent(event);
  const Transfer looked = look_for_output(handles);
  PendingRead* read = handles.pending_read;
  if (looked.outcome == Outcome::failed || read == nullptr || !read->in_flight ||
      deadline.passed()) {
    SetEvent(event);  // finished, failed or past its deadline: ready now
    return true;
  }
  if (!wait_for_write(handles, code)) {
    return false;
  }
  // Relative, in 100 ns units: the time left, rounded up, and a millisecond more for a timer
  // of coarser ticks, since a wake-up before the deadline would give the loop a take that
  // finds nothing, and another wait.
  FILETIME* timeout = nullptr;
  FILETIME left{};
  if (!deadline.unlimited()) {
    const auto units = -(static_cast<long long>(deadline.left_ms(INFINITE - 2)) + 1) * 10000;
    left.dwLowDateTime = static_cast<DWORD>(units & 0xffffffff);
    left.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(units) >> 32);
    timeout = &left;
  }
  SetThreadpoolWait(waits.output, read->event, timeout);
  if (draining(handles) && handles.error_flooded) {
    return pause_error(waits, code);
  }
  if (draining(handles) && error_read_started(handles)) {
    if (handles.error_read->finished) {
      SetEvent(event);
    } else {
      SetThreadpoolWait(waits.error, handles.error_read->event, nullptr);
    }
  }
  return true;
}

// The handle rests until the next arming. Without a capture, the next send's read starts now
// instead of at that send's look for output, and ReadFile resets the event as it starts, so a
// reply taken leaves no wake-up behind at no cost; the timer, told there is no send, sets
// nothing. With one, the pool's waits are stopped before the event is reset, since a callback
// still running would set it again, and it would stay set until the next arming.
void ready_send_over(ChildHandles& handles) {
  if (handles.ready_waits == nullptr) {
    return;
  }
  ReadyWaits& waits = *handles.ready_waits;
  if (waits.input_was_waited) {
    stop_wait(waits.input);
    waits.input_was_waited = false;
  }
  if (!waits.direct) {
    stop_wait(waits.output);
    stop_wait(waits.error);
    stop_pause(waits);
    ResetEvent(as_handle(handles.ready));
    return;
  }
  AcquireSRWLockExclusive(&waits.lock);
  waits.due.reset();
  ReleaseSRWLockExclusive(&waits.lock);
  if (handles.output != -1) {
    (void)look_for_output(handles);
  }
}

void disarm_ready(ChildHandles& handles) {
  if (handles.ready_waits != nullptr) {
    stop_wait(handles.ready_waits->output);
    stop_wait(handles.ready_waits->error);
    stop_wait(handles.ready_waits->input);
    stop_pause(*handles.ready_waits);
    stop_timer(*handles.ready_waits);
    ResetEvent(as_handle(handles.ready));
  }
}

std::intptr_t ready_handle(const ChildHandles& handles) {
  return handles.ready;
}

void release_ready(ChildHandles& handles) {
  close_ready(handles);
}

// Without a capture the handle is the output read's event, which the cancel has set.
void ready_read_cancelled(ChildHandles& handles) {
  if (handles.ready_waits != nullptr && handles.ready_waits->direct) {
    ResetEvent(as_handle(handles.ready));
  }
}

}  // namespace responder::child_platform

