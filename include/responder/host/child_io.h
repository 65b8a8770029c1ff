#pragma once

// The old home of k_default_timeout, k_killed_exit_code and CapturedOutput, named after a
// private class; each has a header of its own. Deprecated in 4.4.1 and removed in 4.4.3: include
// those.

#include "responder/host/captured_output.h"
#include "responder/host/exit_codes.h"
#include "responder/host/timeouts.h"
