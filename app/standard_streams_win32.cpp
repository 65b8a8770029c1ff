#include <windows.h>

#include "app/standard_streams.h"

namespace responder {
namespace {

// A process started without a handle gets NULL here, not INVALID_HANDLE_VALUE; both mean the
// stream is missing.
HANDLE standard_handle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// An input pipe in PIPE_NOWAIT mode: a read with nothing there fails at once. Windows has no way
// to wait for such a pipe to have bytes but to poll it, which would cost each request up to a
// timer tick, or to set it to PIPE_WAIT for every process that shares the handle; so the
// responder takes it for a stream it cannot use. (An output pipe in that mode is waited out in
// write_all().)
bool nowait_pipe(HANDLE handle) {
  DWORD state = 0;
  return GetFileType(handle) == FILE_TYPE_PIPE &&
         GetNamedPipeHandleStateW(handle, &state, nullptr, nullptr, nullptr, nullptr, 0) &&
         (state & PIPE_NOWAIT) != 0;
}

// A file opened for overlapped I/O refuses a read or write without an OVERLAPPED, and keeps no
// position of its own for one; a transfer of no bytes shows which it is and moves nothing.
// (Overlapped pipe ends are read and written as any other.)
bool overlapped_file(HANDLE handle, bool input) {
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    return false;
  }
  char none = 0;
  DWORD n = 0;
  const BOOL done =
      input ? ReadFile(handle, &none, 0, &n, nullptr) : WriteFile(handle, &none, 0, &n, nullptr);
  return !done && GetLastError() == ERROR_INVALID_PARAMETER;
}

// Whether the responder can read (or write) `handle` with one blocking call a request.
bool usable(HANDLE handle, bool input) {
  return handle != nullptr && !(input && nowait_pipe(handle)) && !overlapped_file(handle, input);
}

}  // namespace

std::optional<StandardStreams> obtain_standard_streams() {
  const HANDLE input = standard_handle(STD_INPUT_HANDLE);
  const HANDLE output = standard_handle(STD_OUTPUT_HANDLE);
  if (!usable(input, true) || !usable(output, false)) {
    return std::nullopt;
  }
  // On a message-type pipe a zero-length write arrives as a read of no bytes that succeeds,
  // whichever end the responder has and in either read mode; the pipe's end is a failed read.
  // So the pipe's type decides, not its read mode. Elsewhere (a byte-type pipe, a file; under
  // Wine, a Linux host's pipe) a read of no bytes is the end of input.
  DWORD flags = 0;
  const bool messages = GetFileType(input) == FILE_TYPE_PIPE &&
                        GetNamedPipeInfo(input, &flags, nullptr, nullptr, nullptr) &&
                        (flags & PIPE_TYPE_MESSAGE) != 0;
  return StandardStreams{reinterpret_cast<std::intptr_t>(input),
                         reinterpret_cast<std::intptr_t>(output), messages};
}

// Raw ReadFile and WriteFile, never the C runtime's stdio: its text mode would rewrite CR LF and
// stop at Ctrl-Z.
std::optional<std::size_t> read_once(const StandardStreams& streams, char* buffer,
                                     std::size_t capacity) {
  DWORD n = 0;
  if (ReadFile(as_handle(streams.input), buffer, static_cast<DWORD>(capacity), &n, nullptr)) {
    if (n == 0 && !streams.empty_reads_are_messages) {
      return std::nullopt;
    }
    return n;
  }
  // A message-mode pipe with more waiting has still filled the buffer: that piece is a request.
  if (GetLastError() == ERROR_MORE_DATA) {
    return n;
  }
  return std::nullopt;
}

bool write_all(const StandardStreams& streams, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    // Any failure ends the loop: a closed host shows as broken pipe, no data or not connected.
    if (!WriteFile(as_handle(streams.output), bytes.data(), static_cast<DWORD>(bytes.size()), &n,
                   nullptr)) {
      return false;
    }
    // A PIPE_NOWAIT pipe with no room takes nothing and says so as a success: its reader has not
    // read the replies before this one. Its room is waited for, a millisecond at a time, as a
    // POSIX stream's is in poll(); a host that keeps its turns never makes it wait.
    if (n == 0) {
      Sleep(1);
    }
    bytes.remove_prefix(n);
  }
  return true;
}

void end_process(int exit_code) {
  ExitProcess(static_cast<UINT>(exit_code));
}

}  // namespace responder
