#include <windows.h>

#include <algorithm>
#include <cstring>

#include "host/child_process.h"
#include "host/named_pipe_win32.h"
#include "host/program_lookup.h"
#include "host/system_message.h"
#include "host/wide_text.h"
#include "host/windows_rules.h"

namespace responder {
namespace {

HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t as_integer(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

void close_handle(std::intptr_t& handle) {
  if (handle != -1) {
    CloseHandle(as_handle(handle));
    handle = -1;
  }
}

// A wait of at most the deadline's remainder, in the longest piece WaitForSingleObject takes.
DWORD wait_for(HANDLE object, const Deadline& deadline) {
  for (;;) {
    const DWORD result = WaitForSingleObject(
        object,
        deadline.unlimited() ? INFINITE : static_cast<DWORD>(deadline.left_ms(INFINITE - 1)));
    if (result != WAIT_TIMEOUT || deadline.passed()) {
      return result;
    }
  }
}

// The child's ends of its three streams. Each is made inheritable only while the child is being
// created, and is closed in the parent once it has started.
struct ChildEnds {
  HANDLE handles[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  std::vector<HANDLE> owned;
  ~ChildEnds() {
    for (HANDLE handle : owned) {
      CloseHandle(handle);
    }
  }
};

// One pipe for the child: its end goes into `ends`, the overlapped end to the parent.
Result<Done> make_pipe(PipeFlow flow, HANDLE& child_end, std::intptr_t& parent_end,
                       ChildEnds& ends) {
  auto pipe = make_child_pipe(flow);
  if (!pipe) {
    return pipe.failure();
  }
  parent_end = as_integer(pipe->parent);
  child_end = pipe->child;
  ends.owned.push_back(pipe->child);
  return Done{};
}

// A copy of one of the parent's handles for the child, closed once the child has started.
Result<Done> pass_on(HANDLE own, HANDLE& child_end, ChildEnds& ends) {
  if (own == nullptr || own == INVALID_HANDLE_VALUE) {
    child_end = INVALID_HANDLE_VALUE;
    return Done{};
  }
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return Error{system_error("cannot pass on a standard stream", GetLastError())};
  }
  child_end = copy;
  ends.owned.push_back(copy);
  return Done{};
}

// Quotes one argument so that CommandLineToArgvW, and the C runtime's own parsing, give it
// back exactly: backslashes are literal unless they come before a quote.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) {
    line += L' ';
  }
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The program's name comes first and is parsed by other rules: no escapes, a quote only
// toggles. A path cannot hold a quote, so quoting it whole is exact.
void append_program(std::wstring& line, const std::wstring& program) {
  line += L'"';
  line += program;
  line += L'"';
}

std::wstring_view entry_name(std::wstring_view entry) {
  // "=C:=C:\\dir" entries start with '='; their name runs to the second one.
  return entry.substr(0, entry.find(L'=', 1));
}

// The parent's environment with the extra entries in place, sorted by name without regard to
// case as CreateProcessW expects a Unicode block to be.
Result<std::wstring> environment_block(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const std::string& entry : extra) {
    const auto wide = widen(entry);
    if (!wide) {
      return Error{"an environment entry is not UTF-8"};
    }
    const std::wstring_view name = entry_name(*wide);
    std::erase_if(entries, [&](const std::wstring& existing) {
      const std::wstring_view other = entry_name(existing);
      return CompareStringOrdinal(other.data(), static_cast<int>(other.size()), name.data(),
                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
    });
    entries.push_back(*wide);
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view x = entry_name(a);
    const std::wstring_view y = entry_name(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Marking the child's ends inheritable and creating the child happen under one lock, and each
// child is told which handles it may have. So a child started at the same moment by another
// thread of this host can hold none of them, and each learns of its own pipe's end at once.
// An SRW lock rather than std::mutex, which with the posix thread model would tie every
// consumer of the library to winpthreads.
SRWLOCK g_inheritance = SRWLOCK_INIT;

// Waits for a pending overlapped transfer until the deadline, and cancels it then.
void wait_or_cancel(HANDLE pipe, OVERLAPPED& overlapped, const Deadline& deadline) {
  if (wait_for(overlapped.hEvent, deadline) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &overlapped);
  }
}

enum class Transfer { read, write };

// An overlapped read or write on a parent end that gives up at the deadline. True when it
// completed; `error` says why not (ERROR_OPERATION_ABORTED when the deadline passed).
// `event` is a manual-reset event of the caller's, which ReadFile and WriteFile reset as they
// start.
bool transfer(HANDLE pipe, HANDLE event, Transfer direction, void* buffer, DWORD size,
              const Deadline& deadline, DWORD& done, DWORD& error) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  const BOOL started = direction == Transfer::read
                           ? ReadFile(pipe, buffer, size, nullptr, &overlapped)
                           : WriteFile(pipe, buffer, size, nullptr, &overlapped);
  error = started ? ERROR_SUCCESS : GetLastError();
  if (!started && error != ERROR_IO_PENDING) {
    return false;
  }
  if (!started) {
    wait_or_cancel(pipe, overlapped, deadline);
  }
  // Waits for the cancelled operation too: the buffer must outlive it. One that completed
  // before the cancel took effect keeps what it moved.
  const bool completed = GetOverlappedResult(pipe, &overlapped, &done, TRUE) != 0;
  error = completed ? ERROR_SUCCESS : GetLastError();
  return completed;
}

// Ends the child's job, everything the child started with it, or the child alone where it
// has no job.
void kill_tree(std::intptr_t job, std::intptr_t process) {
  if (job == -1 || !TerminateJobObject(as_handle(job), 1)) {
    TerminateProcess(as_handle(process), 1);
  }
}

}  // namespace

// A read of the child's output started ahead of the moment its bytes are wanted. Idle, in
// flight (ReadFile started, its result not yet taken), or finished (its bytes or its error held
// until a read takes them).
struct PendingRead {
  OVERLAPPED overlapped{};
  HANDLE event = nullptr;
  bool in_flight = false;
  bool finished = false;
  DWORD size = 0;   // bytes it read, once finished
  DWORD taken = 0;  // of which a read has handed out this many
  DWORD error = ERROR_SUCCESS;
  char buffer[k_read_buffer_size];
};

namespace {

// Takes the result of a read in flight, which has completed or been cancelled: this waits at
// most for the cancel to take effect. A read that completed first keeps its bytes.
void take_result(HANDLE pipe, PendingRead& read) {
  DWORD n = 0;
  const bool completed = GetOverlappedResult(pipe, &read.overlapped, &n, TRUE) != 0;
  read.in_flight = false;
  read.finished = true;
  read.size = completed ? n : 0;
  read.taken = 0;
  read.error = completed ? ERROR_SUCCESS : GetLastError();
}

// What a failed read of a pipe means to the reader: the end of the stream, a timeout, or an
// error of the system's.
Result<std::size_t> failed_read(DWORD error, std::chrono::milliseconds timeout) {
  if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
    return std::size_t{0};
  }
  if (error == ERROR_OPERATION_ABORTED) {
    return Error{"no answer within " + std::to_string(timeout.count()) + " ms",
                 ErrorKind::timed_out};
  }
  return Error{system_error("cannot read from the child", error), ErrorKind::other};
}

}  // namespace

Result<std::size_t> ChildProcess::read_stream(std::intptr_t handle, char* buffer, std::size_t size,
                                              const Deadline& deadline,
                                              std::chrono::milliseconds timeout) {
  if (handle == -1) {
    return Error{"the stream is not a pipe held by the host"};
  }
  PendingRead* read = handle == m_h.output ? m_h.pending_read : nullptr;
  if (read != nullptr && read->in_flight) {
    wait_or_cancel(as_handle(handle), read->overlapped, deadline);
    take_result(as_handle(handle), *read);
  }
  if (read != nullptr && read->finished) {
    if (read->error != ERROR_SUCCESS) {
      read->finished = false;
      return failed_read(read->error, timeout);
    }
    const std::size_t n = std::min<std::size_t>(size, read->size - read->taken);
    std::memcpy(buffer, read->buffer + read->taken, n);
    read->taken += static_cast<DWORD>(n);
    read->finished = read->taken < read->size;
    return n;
  }
  DWORD n = 0;
  DWORD error = 0;
  if (transfer(as_handle(handle), as_handle(m_h.event), Transfer::read, buffer,
               static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)), deadline, n, error)) {
    return std::size_t{n};
  }
  return failed_read(error, timeout);
}

Result<std::size_t> ChildProcess::look_for_output() {
  if (m_h.output == -1) {
    return Error{"the child's standard output is not a pipe held by the host", ErrorKind::closed};
  }
  if (m_h.pending_read == nullptr) {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
      return Error{system_error("cannot make an event", GetLastError())};
    }
    m_h.pending_read = new PendingRead;
    m_h.pending_read->event = event;
  }
  PendingRead& read = *m_h.pending_read;
  const HANDLE pipe = as_handle(m_h.output);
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
    return std::size_t{read.size - read.taken};
  }
  return std::size_t{0};
}

void ChildProcess::cancel_pending_read() {
  if (m_h.pending_read != nullptr && m_h.pending_read->in_flight) {
    CancelIoEx(as_handle(m_h.output), &m_h.pending_read->overlapped);
    take_result(as_handle(m_h.output), *m_h.pending_read);
  }
}

void ChildProcess::close_stream(std::intptr_t& stream) {
  close_handle(stream);
}

Result<ChildProcess> ChildProcess::start_process(const std::vector<std::string>& command,
                                                 const SpawnOptions& options) {
  auto program = find_program(command[0]);
  if (!program) {
    return program.failure();
  }
  // CreateProcessW runs a batch file through cmd.exe, which parses the command line again by
  // rules of its own (& | % ^ and quotes), so no quoting of ours could keep an argument an
  // argument. Whoever means cmd.exe says so, and owns its parsing.
  if (is_batch_file(program.value())) {
    return Error{"cannot start '" + command[0] +
                 "' directly: a batch file runs in cmd.exe, which would re-read its arguments as "
                 "commands; start cmd.exe /c explicitly if that is meant"};
  }
  const auto application = widen(program.value());
  if (!application) {
    return Error{"cannot start a program whose path is not UTF-8"};
  }
  std::wstring line;
  append_program(line, *application);
  for (std::size_t i = 1; i < command.size(); ++i) {
    const auto argument = widen(command[i]);
    if (!argument) {
      return Error{"cannot pass an argument that is not UTF-8"};
    }
    append_argument(line, *argument);
  }
  auto environment = environment_block(options.extra_environment);
  if (!environment) {
    return environment.failure();
  }

  ChildProcess child;
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    return Error{system_error("cannot make an event", GetLastError())};
  }
  child.m_h.event = as_integer(event);
  ChildEnds ends;
  switch (options.input) {
    case StreamSetup::pipe: {
      auto made = make_pipe(PipeFlow::to_child, ends.handles[0], child.m_h.input, ends);
      if (!made) {
        return made.failure();
      }
      break;
    }
    case StreamSetup::file: {
      const auto path = widen(options.input_file);
      const HANDLE file = path ? CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                               : INVALID_HANDLE_VALUE;
      if (file == INVALID_HANDLE_VALUE) {
        return Error{system_error("cannot open '" + options.input_file + "'", GetLastError())};
      }
      ends.handles[0] = file;
      ends.owned.push_back(file);
      break;
    }
    case StreamSetup::inherit:
    case StreamSetup::given: {
      const HANDLE own = options.input == StreamSetup::given ? as_handle(options.input_stream)
                                                             : GetStdHandle(STD_INPUT_HANDLE);
      auto passed = pass_on(own, ends.handles[0], ends);
      if (!passed) {
        return passed.failure();
      }
      break;
    }
    case StreamSetup::closed:
      break;
  }

  const struct {
    StreamSetup setup;
    DWORD which;
    std::intptr_t& parent_end;
  } outputs[] = {{options.output, STD_OUTPUT_HANDLE, child.m_h.output},
                 {options.error, STD_ERROR_HANDLE, child.m_h.error}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& output = outputs[i];
    HANDLE& child_end = ends.handles[i + 1];
    Result<Done> made = Done{};
    switch (output.setup) {
      case StreamSetup::pipe:
        made = make_pipe(PipeFlow::from_child, child_end, output.parent_end, ends);
        break;
      case StreamSetup::inherit:
        made = pass_on(GetStdHandle(output.which), child_end, ends);
        break;
      case StreamSetup::file:
      case StreamSetup::given:
        made = Error{"only standard input can come from a file or a given stream"};
        break;
      case StreamSetup::closed:
        break;
    }
    if (!made) {
      return made.failure();
    }
  }

  // The handle list names each handle once; a stream the child does without is not in it, and
  // neither is a console pseudo-handle, which the list refuses and STARTUPINFO passes on alone.
  std::vector<HANDLE> inherited;
  for (const HANDLE handle : ends.handles) {
    if (handle != INVALID_HANDLE_VALUE &&
        !is_console_pseudo_handle(reinterpret_cast<std::uintptr_t>(handle),
                                  GetFileType(handle) == FILE_TYPE_CHAR) &&
        std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
      inherited.push_back(handle);
    }
  }
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    return Error{system_error("cannot set up the child's start", GetLastError())};
  }
  struct ListOwner {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListOwner() { DeleteProcThreadAttributeList(list); }
  } list_owner{list};
  if (!inherited.empty() &&
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return Error{system_error("cannot set up the child's start", GetLastError())};
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = ends.handles[0];
  startup.StartupInfo.hStdOutput = ends.handles[1];
  startup.StartupInfo.hStdError = ends.handles[2];
  startup.lpAttributeList = list;
  PROCESS_INFORMATION process{};
  DWORD failure = ERROR_SUCCESS;
  {
    AcquireSRWLockExclusive(&g_inheritance);
    for (const HANDLE handle : inherited) {
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    // No console at all: the child uses only the handles it is given. A console of its own
    // (CREATE_NO_WINDOW) would cost a console host process per child, which holds copies of the
    // child's standard handles and, under Wine, outlives a child killed while starting.
    // Suspended until it is in its job, so that nothing it starts can escape the job.
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                        DETACHED_PROCESS | CREATE_SUSPENDED;
    if (!CreateProcessW(application->c_str(), line.data(), nullptr, nullptr,
                        inherited.empty() ? FALSE : TRUE, flags, environment.value().data(),
                        nullptr, &startup.StartupInfo, &process)) {
      failure = GetLastError();
    }
    for (const HANDLE handle : ends.owned) {
      CloseHandle(handle);
    }
    ends.owned.clear();
    ReleaseSRWLockExclusive(&g_inheritance);
  }
  if (failure != ERROR_SUCCESS) {
    return Error{system_error("cannot start '" + command[0] + "'", failure)};
  }
  // A job that kills what is left in it when its last handle closes: killing the child ends
  // what it started too. Where the host's own job forbids one (Windows 7 without nested jobs),
  // the child runs without it and a kill reaches the child alone.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr &&
      (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
       !AssignProcessToJobObject(job, process.hProcess))) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  child.m_h.job = job != nullptr ? as_integer(job) : -1;
  child.m_h.process = as_integer(process.hProcess);
  child.m_h.process_id = static_cast<long>(process.dwProcessId);
  return child;
}

void ChildProcess::end_now() {
  close_handle(m_h.input);
  cancel_pending_read();
  close_handle(m_h.output);
  if (m_h.pending_read != nullptr) {
    CloseHandle(m_h.pending_read->event);
    delete m_h.pending_read;
    m_h.pending_read = nullptr;
  }
  close_handle(m_h.error);
  if (m_h.process != -1) {
    kill();
    CloseHandle(as_handle(m_h.process));
  }
  // Whatever the child left running dies with the job.
  close_handle(m_h.job);
  close_handle(m_h.event);
  m_h.process = -1;
  m_h.waited = false;
}

Result<Done> ChildProcess::write(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (m_h.input == -1) {
    return Error{"the child's standard input is not a pipe held by the host"};
  }
  const Deadline deadline(timeout);
  const std::size_t size = bytes.size();
  while (!bytes.empty()) {
    DWORD n = 0;
    DWORD error = 0;
    // WriteFile only reads the buffer; transfer() takes it unqualified for ReadFile's sake.
    const bool completed = transfer(as_handle(m_h.input), as_handle(m_h.event), Transfer::write,
                                    const_cast<char*>(bytes.data()),
                                    static_cast<DWORD>(bytes.size()), deadline, n, error);
    bytes.remove_prefix(std::min<std::size_t>(n, bytes.size()));
    if (completed && n > 0) {
      continue;
    }
    if (error == ERROR_OPERATION_ABORTED || completed) {
      return Error{"the child took only " + std::to_string(size - bytes.size()) + " of " +
                       std::to_string(size) + " bytes within " + std::to_string(timeout.count()) +
                       " ms",
                   ErrorKind::timed_out};
    }
    // ERROR_NO_DATA: the pipe is being closed, as it is once the child has ended.
    const bool gone =
        error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
    return Error{system_error("cannot write to the child", error),
                 gone ? ErrorKind::ended : ErrorKind::other};
  }
  return Done{};
}

Result<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (m_h.process == -1 || m_h.waited) {
    return Error{"the child has already been waited for"};
  }
  const HANDLE process = as_handle(m_h.process);
  if (wait_for(process, Deadline(timeout)) != WAIT_OBJECT_0) {
    return Error{"the child did not exit within " + std::to_string(timeout.count()) + " ms",
                 ErrorKind::timed_out};
  }
  m_h.waited = true;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return windows_exit_status(code);
}

void ChildProcess::kill() {
  if (m_h.process == -1 || m_h.waited) {
    return;
  }
  kill_tree(m_h.job, m_h.process);
  // A terminated process ends without running any more of its own code: the wait is short.
  WaitForSingleObject(as_handle(m_h.process), INFINITE);
  m_h.waited = true;
}

}  // namespace responder
