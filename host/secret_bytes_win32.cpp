#include <windows.h>

#include "host/secret_bytes.h"
#include "host/system_message.h"
#include "host/wide_text.h"

namespace responder {

Result<std::string> read_secret_bytes(const std::string& path, std::size_t limit, bool& exposed) {
  exposed = false;
  const auto wide = widen(path);
  if (!wide) {
    return Error{"cannot read secret file '" + path + "': the path is not UTF-8"};
  }
  const HANDLE file = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return system_failure("cannot read secret file '" + path + "'", GetLastError());
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return Error{"secret file '" + path + "' is not a regular file"};
  }
  std::string bytes(limit, '\0');
  DWORD n = 0;
  const BOOL read = ReadFile(file, bytes.data(), static_cast<DWORD>(limit), &n, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!read) {
    return system_failure("cannot read secret file '" + path + "'", error);
  }
  bytes.resize(n);
  return bytes;
}

}  // namespace responder
