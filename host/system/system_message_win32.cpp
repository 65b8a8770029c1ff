#include <windows.h>

#include "host/system/system_message.h"
#include "host/system/wide_text.h"

namespace responder {

std::string system_message(SystemCode error) {
  // The W form, turned to UTF-8 like every other string of ours, whatever the ANSI code page.
  wchar_t text[512] = {};
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, text, sizeof text / sizeof text[0], nullptr);
  std::string message = narrow(std::wstring_view(text, n));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : message;
}

std::error_code error_code_of(SystemCode code) {
  return {static_cast<int>(code), std::system_category()};
}

}  // namespace responder
