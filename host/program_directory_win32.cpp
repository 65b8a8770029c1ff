/*
 * Cuts the running executable's path at its last separator.
 */
#include <windows.h>

#include "host/program_directory.h"

namespace responder {

std::string program_directory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A return of MAX_PATH means the path was cut short.
  if (n == 0 || n == MAX_PATH) {
    return "";
  }
  std::string directory(path, n);
  return directory.substr(0, directory.find_last_of("\\/"));
}

}  // namespace responder
