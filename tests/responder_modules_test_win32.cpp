// The responder's image links no C runtime: a running responder has loaded no DLL beyond the
// system's own three (ntdll, kernelbase, kernel32), whatever its image says it imports. Listed
// from the host's side, as a tool that inspects processes would, while the responder waits in
// its read.

#include <windows.h>
// After windows.h; version 2 names the calls KERNEL32 itself exports (K32...).
#define PSAPI_VERSION 2
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <set>
#include <string>

#include "tests/responder_fixture.h"

namespace responder {
namespace {

class ResponderImage : public testing_support::ResponderTest {};

std::wstring lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

TEST_F(ResponderImage, LoadsNoDllButTheSystemsOwn) {
  ChildProcess child = start();
  // One exchange first: the responder has then started and loaded what it loads.
  EXPECT_EQ(exchange(child, "7;Version"), tagged("7", "0;4.4"));
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                     static_cast<DWORD>(child.process_id()));
  ASSERT_NE(process, nullptr) << GetLastError();
  HMODULE modules[256];
  DWORD needed = 0;
  ASSERT_TRUE(K32EnumProcessModulesEx(process, modules, sizeof modules, &needed, LIST_MODULES_ALL))
      << GetLastError();
  const std::set<std::wstring> allowed = {L"ntdll.dll", L"kernelbase.dll", L"kernel32.dll"};
  std::set<std::wstring> loaded;
  for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 256; ++i) {
    wchar_t name[MAX_PATH] = {};
    if (K32GetModuleBaseNameW(process, modules[i], name, MAX_PATH) > 0) {
      loaded.insert(lower(name));
    }
  }
  CloseHandle(process);
  EXPECT_TRUE(loaded.count(L"responder.exe")) << "the responder's own image is not listed";
  for (const std::wstring& name : loaded) {
    if (name != L"responder.exe") {
      EXPECT_TRUE(allowed.count(name))
          << "the responder loaded " << std::string(name.begin(), name.end());
    }
  }
  EXPECT_EQ(finish(child), 0);
}

}  // namespace
}  // namespace responder
