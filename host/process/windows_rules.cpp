#include "host/process/windows_rules.h"

#include <cstdio>
#include <string>

namespace responder {

Result<int> windows_exit_status(std::uint32_t code) {
  // NTSTATUS: bits 31-30 the severity (10 warning, 11 error), bit 29 the customer flag, bit 28
  // reserved and always clear. -1 and its neighbours have bit 28 set, so they stay exit codes.
  const bool severe = (code & 0x80000000u) != 0;
  const bool reserved_clear = (code & 0x10000000u) == 0;
  if (severe && reserved_clear) {
    char status[16];
    std::snprintf(status, sizeof status, "0x%08lX", static_cast<unsigned long>(code));
    return Error{std::string("the child ended with exception status ") + status, ErrorKind::ended};
  }
  return static_cast<int>(code);
}

bool is_batch_file(std::string_view path) {
  while (!path.empty() && (path.back() == '.' || path.back() == ' ')) {
    path.remove_suffix(1);
  }
  if (path.size() < 4) {
    return false;
  }
  std::string extension(path.substr(path.size() - 4));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return extension == ".bat" || extension == ".cmd";
}

bool is_console_pseudo_handle(std::uintptr_t handle, bool character_device) {
  return (handle & 3u) == 3u && character_device;
}

}  // namespace responder
