#pragma once

namespace responder {

// Sets the stack protector's canary (__stack_chk_guard) from what KERNEL32 gives at start, for an
// image without the C runtime. Called once, first, by a function that is not itself protected.
void seed_stack_guard();

}  // namespace responder
