// The stack protector's runtime for the mingw-w64 programs and libraries other than the
// responder that link the protocol library (responder-host, the C library, the tests and
// integrators' programs), in place of libssp, which draws its canary through advapi32's
// CryptGenRandom and on a smashed stack prints to standard error before it ends the process.
// The responder, which has no C runtime, has its own (bare_stack_guard_win32.cpp). Built
// without the stack protector itself: it sets the canary.

// Before any header that may bring in stdlib.h: it declares rand_s only then.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <cstdint>

extern "C" {

// Read by every protected function on entry and checked on return. Its value before the
// constructor below runs does not matter: only the C runtime's start-up, which is not
// protected, runs before it.
std::uintptr_t __stack_chk_guard = 0x5e4c7a13u;

// Ends the process at once with STATUS_STACK_BUFFER_OVERRUN, as Windows' own /GS check does:
// nothing of the smashed frame is trusted, and nothing is written anywhere.
[[noreturn]] void __stack_chk_fail(void) {
  TerminateProcess(GetCurrentProcess(), 0xC0000409u);
  __builtin_unreachable();
}

}  // extern "C"

namespace {

// rand_s is msvcrt's front to the system's random source (RtlGenRandom).
__attribute__((constructor(101), no_stack_protector)) void draw_stack_guard() {
  std::uintptr_t guard = 0;
  for (std::size_t part = 0; part < sizeof guard / sizeof(unsigned int); ++part) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) {
      value = static_cast<unsigned int>(GetTickCount()) ^ GetCurrentProcessId();
    }
    guard = (guard << 16 << 16) | value;
  }
  // A zero byte at the bottom stops a string overflow from copying the canary it read.
  __stack_chk_guard = guard & ~static_cast<std::uintptr_t>(0xff);
}

}  // namespace
