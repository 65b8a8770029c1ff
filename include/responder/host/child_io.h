#pragma once

// The old home of k_default_timeout, k_killed_exit_code and CapturedOutput, named after a
// private class; each now has a header of its own. Kept for one release: include those.

#include "responder/host/captured_output.h"
#include "responder/host/exit_codes.h"
#include "responder/host/timeouts.h"
