#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "raw_child.h"

namespace responder::bench {

// Anonymous pipes, inheritable child ends and a command line of the path alone: the plainest
// CreateProcess host there is.
RawChild::RawChild(const char* path) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE child_input = nullptr;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE child_output = nullptr;
  if (!CreatePipe(&child_input, &input, &inheritable, 0) ||
      !CreatePipe(&output, &child_output, &inheritable, 0)) {
    std::fprintf(stderr, "CreatePipe failed\n");
    std::exit(1);
  }
  SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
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
  WaitForSingleObject(reinterpret_cast<HANDLE>(m_process), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(m_process));
}

}  // namespace responder::bench
