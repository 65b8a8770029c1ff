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
