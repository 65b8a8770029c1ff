// The stack protector's runtime for the responder's image, which links no C runtime: the canary,
// the check's failure, and the canary's seed. The seed is drawn as Windows' own /GS cookie is
// (__security_init_cookie): the system time, the process and thread ids, the tick count and the
// performance counter, mixed by exclusive or, with the addresses ASLR chose for the stack and the
// image. It is not a secret random number: it varies from start to start and machine to machine,
// and a local attacker who can read those values can know it. advapi32's random source, which
// the C runtime's rand_s reaches, would cost the load of a second DLL at every start.

#include <windows.h>

#include <cstdint>

#include "runtime/stack_guard_seed_win32.h"

extern "C" {

// Read by every protected function on entry and checked on return; seed_stack_guard() sets it
// before any protected function runs.
std::uintptr_t __stack_chk_guard = 0x2f7a1c5bu;

// Ends the process at once with STATUS_STACK_BUFFER_OVERRUN, as Windows' own /GS check does:
// nothing of the smashed frame is trusted, and nothing is written anywhere.
[[noreturn]] void __stack_chk_fail(void) {
  TerminateProcess(GetCurrentProcess(), 0xC0000409u);
  __builtin_unreachable();
}

}  // extern "C"

namespace responder {

__attribute__((no_stack_protector)) void seed_stack_guard() {
  FILETIME time{};
  GetSystemTimeAsFileTime(&time);
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  const volatile char here = 0;
  std::uintptr_t guard = time.dwLowDateTime ^ time.dwHighDateTime;
  guard ^= GetCurrentProcessId() ^ (static_cast<std::uintptr_t>(GetCurrentThreadId()) << 8);
  guard ^= GetTickCount();
  guard ^= static_cast<std::uintptr_t>(counter.LowPart) ^ (static_cast<std::uintptr_t>(counter.HighPart) << 16);
  guard ^= reinterpret_cast<std::uintptr_t>(&here) ^ (reinterpret_cast<std::uintptr_t>(&seed_stack_guard) << 7);
  // A zero byte at the bottom stops a string overflow from copying the canary it read.
  __stack_chk_guard = guard & ~static_cast<std::uintptr_t>(0xff);
}

}  // namespace responder
