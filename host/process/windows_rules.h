#pragma once

// How Windows says things, as pure functions: built and tested on every platform, used by the
// Windows half of ChildProcess.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "responder/host/result.h"

namespace responder {

// A process's exit code as GetExitCodeProcess gives it. An NTSTATUS-style exception status
// (severity warning or error with the reserved bit clear: 0xC0000005, 0x80000003, the C++
// runtime's 0xE06D7363) is an Error "the child ended with exception status 0x...". Anything
// else is an ordinary exit code, read as signed: 0xFFFFFFFF is -1.
Result<int> windows_exit_status(std::uint32_t code);

// True when CreateProcess would run `path` through cmd.exe: it ends in .bat or .cmd, in any
// case, once the trailing dots and spaces that Windows drops from a file name are dropped.
bool is_batch_file(std::string_view path);

// The longest program path, in UTF-16 units, that CreateProcessW is given: MAX_PATH (260) less
// its terminating NUL. A longer application name is refused by Windows, and under Wine some
// lengths crash inside CreateProcessW, so the kit refuses it before the call.
inline constexpr std::size_t k_windows_program_path_limit = 259;

// True for a console pseudo-handle (Windows 7 and earlier give those for a console's streams:
// the low two bits set, on a character device), which PROC_THREAD_ATTRIBUTE_HANDLE_LIST refuses;
// such a handle reaches a child through STARTUPINFO alone.
bool is_console_pseudo_handle(std::uintptr_t handle, bool character_device);

}  // namespace responder
