// The Windows responder's entry point, in place of the C runtime's start-up, which it does not
// link: the image imports KERNEL32 alone, and nothing runs before this (no environment copied, no
// command line parsed, no constructors; the responder has none). It seeds the stack protector,
// then does what main() does elsewhere, and ends with ExitProcess.

#include <windows.h>

#include "app/request_loop.h"
#include "app/standard_streams.h"
#include "built_in_tag_secret.h"
#include "runtime/stack_guard_seed_win32.h"

namespace {

// In a frame of its own, entered once the guard is set: a protected function that began before
// the guard changed would find another value on its return.
[[noreturn]] __attribute__((noinline)) void serve() {
  const auto streams = responder::obtain_standard_streams();
  if (!streams) {
    responder::end_process(1);
  }
  responder::run_request_loop(*streams, responder::k_built_in_tag_secret);
  responder::end_process(0);
}

}  // namespace

// Windows enters with the stack aligned to 4 bytes only; the code below may assume 16.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, no_stack_protector)) void
responder_start() {
  responder::seed_stack_guard();
  serve();
}
