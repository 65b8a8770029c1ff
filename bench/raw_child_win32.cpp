#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "raw_child.h"

namespace responder::bench {

namespace {

// A pipe whose parent end is overlapped, as the kit's are: a named pipe, since anonymous ones
// cannot be. The child's end is inheritable.
bool overlapped_pipe(bool child_reads, HANDLE& parent_end, HANDLE& child_end) {
  static LONG count = 0;
  const std::string name = "\\\\.\\pipe\\responder-bench-" + std::to_string(GetCurrentProcessId()) +
                           "-" + std::to_string(InterlockedIncrement(&count));
  parent_end =
      CreateNamedPipeA(name.c_str(),
                       (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                           FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (parent_end == INVALID_HANDLE_VALUE) {
    return false;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  child_end = CreateFileA(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &inheritable,
                          OPEN_EXISTING, 0, nullptr);
  return child_end != INVALID_HANDLE_VALUE;
}

// One overlapped transfer as the kit's: started, waited for with a deadline when pending, and
// its result taken.
bool transfer(HANDLE pipe, HANDLE event, bool reading, void* buffer, DWORD size, DWORD& done) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  const BOOL started = reading ? ReadFile(pipe, buffer, size, nullptr, &overlapped)
                               : WriteFile(pipe, buffer, size, nullptr, &overlapped);
  if (!started &&
      (GetLastError() != ERROR_IO_PENDING || WaitForSingleObject(event, 10'000) != WAIT_OBJECT_0)) {
    return false;
  }
  return GetOverlappedResult(pipe, &overlapped, &done, TRUE) != 0;
}

}  // namespace

// Anonymous pipes, inheritable child ends and a command line of the path alone: the plainest
// CreateProcess host there is. With Calls::the_kits, overlapped pipes, and an event for the
// write and one for the read, which is in flight while the write is made.
RawChild::RawChild(const char* path, Calls calls) : m_calls(calls) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE child_input = nullptr;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE child_output = nullptr;
  if (calls != Calls::raw) {
    if (!overlapped_pipe(true, input, child_input) ||
        !overlapped_pipe(false, output, child_output)) {
      std::fprintf(stderr, "cannot create a named pipe\n");
      std::exit(1);
    }
    m_event = reinterpret_cast<std::intptr_t>(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    m_read_event = reinterpret_cast<std::intptr_t>(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  } else {
    if (!CreatePipe(&child_input, &input, &inheritable, 0) ||
        !CreatePipe(&output, &child_output, &inheritable, 0)) {
      std::fprintf(stderr, "CreatePipe failed\n");
      std::exit(1);
    }
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = child_output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::string line = std::string("\"") + path + "\"";
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(path, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "cannot start %s\n", path);
    std::exit(1);
  }
  CloseHandle(process.hThread);
  CloseHandle(child_input);
  CloseHandle(child_output);
  m_process = reinterpret_cast<std::intptr_t>(process.hProcess);
  m_input = reinterpret_cast<std::intptr_t>(input);
  m_output = reinterpret_cast<std::intptr_t>(output);
}

bool RawChild::send(std::string_view request) {
  if (m_calls != Calls::raw) {
    const auto input = reinterpret_cast<HANDLE>(m_input);
    const auto output = reinterpret_cast<HANDLE>(m_output);
    const auto read_event = reinterpret_cast<HANDLE>(m_read_event);
    // The read starts first, as the kit's look for bytes waiting: completing at once, it found
    // some before the request was written.
    OVERLAPPED read{};
    read.hEvent = read_event;
    char reply[4096];
    if (ReadFile(output, reply, sizeof reply, nullptr, &read) ||
        GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    DWORD n = 0;
    const bool sent =
        transfer(input, reinterpret_cast<HANDLE>(m_event), false, const_cast<char*>(request.data()),
                 static_cast<DWORD>(request.size()), n) &&
        n == request.size();
    if (!sent || WaitForSingleObject(read_event, 10'000) != WAIT_OBJECT_0) {
      CancelIoEx(output, &read);
      GetOverlappedResult(output, &read, &n, TRUE);
      return false;
    }
    const bool replied = GetOverlappedResult(output, &read, &n, TRUE) && n > 0;
    // The waitable send's handle is the read's event: reset as the send ends, so that it rests.
    return replied && (m_calls != Calls::the_waitable_kits || ResetEvent(read_event));
  }
  char reply[64];
  DWORD n = 0;
  return WriteFile(reinterpret_cast<HANDLE>(m_input), request.data(),
                   static_cast<DWORD>(request.size()), &n, nullptr) &&
         n == request.size() &&
         ReadFile(reinterpret_cast<HANDLE>(m_output), reply, sizeof reply, &n, nullptr) && n > 0;
}

void RawChild::finish() {
  CloseHandle(reinterpret_cast<HANDLE>(m_input));
  CloseHandle(reinterpret_cast<HANDLE>(m_output));
  for (const std::intptr_t event : {m_event, m_read_event}) {
    if (event != -1) {
      CloseHandle(reinterpret_cast<HANDLE>(event));
    }
  }
  WaitForSingleObject(reinterpret_cast<HANDLE>(m_process), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(m_process));
}

}  // namespace responder::bench
