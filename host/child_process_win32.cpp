#include <windows.h>

#include <cstring>
#include <thread>

#include "host/child_process.h"

namespace responder {
namespace {

HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t as_integer(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

std::string system_error(const std::string& what, DWORD error) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, text, sizeof text, nullptr);
  std::string message(text, n);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return what + ": " + (message.empty() ? "error " + std::to_string(error) : message);
}

void close_handle(std::intptr_t& handle) {
  if (handle != -1) {
    CloseHandle(as_handle(handle));
    handle = -1;
  }
}

// Handles that only the child may inherit; closed in the parent once the child has started.
struct ChildEnds {
  HANDLE handles[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  std::vector<HANDLE> owned;
  ~ChildEnds() {
    for (HANDLE handle : owned) {
      CloseHandle(handle);
    }
  }
};

// A pipe whose child end is inheritable and whose parent end is not, so no other child started
// meanwhile can hold the parent's end open.
Result<Done> make_pipe(bool child_reads, HANDLE& child_end, std::intptr_t& parent_end,
                       ChildEnds& ends) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    return Error{system_error("cannot create a pipe", GetLastError())};
  }
  child_end = child_reads ? read_end : write_end;
  const HANDLE parent = child_reads ? write_end : read_end;
  SetHandleInformation(parent, HANDLE_FLAG_INHERIT, 0);
  parent_end = as_integer(parent);
  ends.owned.push_back(child_end);
  return Done{};
}

// An inheritable copy of one of the parent's handles, closed once the child has started.
Result<Done> pass_on(HANDLE own, HANDLE& child_end, ChildEnds& ends) {
  if (own == nullptr || own == INVALID_HANDLE_VALUE) {
    child_end = INVALID_HANDLE_VALUE;
    return Done{};
  }
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return Error{system_error("cannot pass on a standard stream", GetLastError())};
  }
  child_end = copy;
  ends.owned.push_back(copy);
  return Done{};
}

// Quotes one argument so that the child's CommandLineToArgvW-style parsing gives it back whole.
void append_argument(std::string& line, const std::string& argument) {
  if (!line.empty()) {
    line += ' ';
  }
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

std::string environment_block(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  if (char* block = GetEnvironmentStringsA()) {
    for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsA(block);
  }
  for (const std::string& entry : extra) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(entries, [&](const std::string& existing) {
      return _strnicmp(existing.c_str(), name.c_str(), name.size()) == 0;
    });
    entries.push_back(entry);
  }
  std::string block;
  for (const std::string& entry : entries) {
    block += entry;
    block += '\0';
  }
  block += '\0';
  return block;
}

// Anonymous pipes have no overlapped I/O, so waiting with a timeout means asking how much is
// waiting. A broken pipe counts as readable: the read that follows reports the end.
// A reply usually follows within microseconds, so the first millisecond only yields the CPU;
// after that the wait sleeps a millisecond at a time.
bool wait_readable(HANDLE pipe, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + timeout;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available > 0) {
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    if (now - start < std::chrono::milliseconds(1)) {
      SwitchToThread();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace

Result<std::string> ChildProcess::read_stream(std::intptr_t handle,
                                              std::chrono::milliseconds timeout) {
  if (handle == -1) {
    return Error{"the stream is not a pipe held by the host"};
  }
  if (!wait_readable(as_handle(handle), timeout)) {
    return Error{"no answer within " + std::to_string(timeout.count()) + " ms"};
  }
  char buffer[65536];
  DWORD n = 0;
  if (ReadFile(as_handle(handle), buffer, sizeof buffer, &n, nullptr)) {
    return std::string(buffer, n);
  }
  const DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE) {
    return std::string();
  }
  return Error{system_error("cannot read from the child", error)};
}

void ChildProcess::close_stream(std::intptr_t& stream) {
  close_handle(stream);
}

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& command,
                                         const SpawnOptions& options) {
  if (command.empty()) {
    return Error{"no program to start"};
  }
  ChildProcess child;
  ChildEnds ends;

  switch (options.input) {
    case StreamSetup::pipe: {
      auto made = make_pipe(true, ends.handles[0], child.m_input, ends);
      if (!made) {
        return Error{made.error()};
      }
      break;
    }
    case StreamSetup::file: {
      SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      const HANDLE file = CreateFileA(options.input_file.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
        return Error{passed.error()};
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
  } outputs[] = {{options.output, STD_OUTPUT_HANDLE, child.m_output},
                 {options.error, STD_ERROR_HANDLE, child.m_error}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& output = outputs[i];
    HANDLE& child_end = ends.handles[i + 1];
    Result<Done> made = Done{};
    switch (output.setup) {
      case StreamSetup::pipe:
        made = make_pipe(false, child_end, output.parent_end, ends);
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
      return Error{made.error()};
    }
  }

  std::string line;
  for (const std::string& argument : command) {
    append_argument(line, argument);
  }
  std::string environment = environment_block(options.extra_environment);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ends.handles[0];
  startup.hStdOutput = ends.handles[1];
  startup.hStdError = ends.handles[2];
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, environment.data(), nullptr,
                      &startup, &process)) {
    return Error{system_error("cannot start '" + command[0] + "'", GetLastError())};
  }
  CloseHandle(process.hThread);
  child.m_process = as_integer(process.hProcess);
  child.m_process_id = static_cast<long>(process.dwProcessId);
  return child;
}

void ChildProcess::release() {
  close_handle(m_input);
  close_handle(m_output);
  close_handle(m_error);
  if (m_process != -1) {
    if (!m_waited) {
      TerminateProcess(as_handle(m_process), 1);
      WaitForSingleObject(as_handle(m_process), INFINITE);
    }
    CloseHandle(as_handle(m_process));
  }
  m_process = -1;
  m_waited = false;
}

Result<Done> ChildProcess::write(std::string_view bytes) {
  if (m_input == -1) {
    return Error{"the child's standard input is not a pipe held by the host"};
  }
  DWORD n = 0;
  if (!WriteFile(as_handle(m_input), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) {
    return Error{system_error("cannot write to the child", GetLastError())};
  }
  if (n != bytes.size()) {
    return Error{"the child took only " + std::to_string(n) + " of " +
                 std::to_string(bytes.size()) + " bytes"};
  }
  return Done{};
}

Result<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (m_process == -1 || m_waited) {
    return Error{"the child has already been waited for"};
  }
  const HANDLE process = as_handle(m_process);
  if (WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    m_waited = true;
    return Error{"the child did not exit within " + std::to_string(timeout.count()) + " ms"};
  }
  m_waited = true;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

}  // namespace responder
