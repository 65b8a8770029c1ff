#include <windows.h>

#include "host/system/wide_text.h"
#include "program_directory.h"

namespace responder {

std::string program_directory() {
  wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  // A return equal to the buffer size means truncation.
  if (n == 0 || n == sizeof path / sizeof path[0]) {
    return "";
  }
  const std::string directory = narrow({path, n});
  return directory.substr(0, directory.find_last_of("\\/"));
}

}  // namespace responder
