#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "host/system/system_message.h"
#include "own_streams.h"

namespace responder {

long read_standard_input(char* buffer, std::size_t size, std::string& error) {
  DWORD n = 0;
  if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(size), &n, nullptr)) {
    return static_cast<long>(n);
  }
  const DWORD failure = GetLastError();
  if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) {
    return 0;  // the writer closed its end: the end of the input
  }
  error = system_message(failure);
  return -1;
}

bool write_standard_output(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

void prepare_process() {
  const struct {
    DWORD which;
    std::FILE* stream;
    int fd;
    bool input;
  } streams[] = {{STD_INPUT_HANDLE, stdin, 0, true},
                 {STD_OUTPUT_HANDLE, stdout, 1, false},
                 {STD_ERROR_HANDLE, stderr, 2, false}};
  for (const auto& stream : streams) {
    const HANDLE handle = GetStdHandle(stream.which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      continue;
    }
    const HANDLE null =
        CreateFileW(L"NUL", stream.input ? GENERIC_READ : GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) {
      SetStdHandle(stream.which, null);
    }
    // msvcrt gave the stream no descriptor at start (-2), and freopen() cannot reopen such a
    // stream: the null device goes onto descriptor 0, 1 or 2 and the stream is pointed at it.
    const int fd = _open("NUL", stream.input ? _O_RDONLY | _O_BINARY : _O_WRONLY | _O_BINARY);
    if (fd >= 0 && _dup2(fd, stream.fd) == 0 && _fileno(stream.stream) < 0) {
      stream.stream->_file = stream.fd;
    }
    if (fd >= 0 && fd != stream.fd) {
      _close(fd);
    }
  }
}

}  // namespace responder
