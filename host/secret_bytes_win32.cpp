#include <windows.h>

#include "host/secret_bytes.h"
#include "host/system/system_message.h"
#include "host/system/wide_text.h"

namespace responder {

SecretBytes read_secret_bytes(const std::string& path, std::size_t limit) {
  const auto wide = widen(path);
  if (!wide) {
    return {SecretBytes::Outcome::not_utf8, 0, "", false};
  }
  // Sharing only reads makes the open fail while another handle has the file open for writing.
  const HANDLE file = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return {SecretBytes::Outcome::failed, GetLastError(), "", false};
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return {SecretBytes::Outcome::not_regular, 0, "", false};
  }
  std::string bytes(limit, '\0');
  DWORD n = 0;
  const BOOL read = ReadFile(file, bytes.data(), static_cast<DWORD>(limit), &n, nullptr);
  // Taken before CloseHandle, which may replace it; it counts only when the read failed.
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!read) {
    return {SecretBytes::Outcome::failed, error, "", false};
  }
  // Cuts the zero padding after a short file.
  bytes.resize(n);
  return {SecretBytes::Outcome::read, 0, std::move(bytes), false};
}

}  // namespace responder
