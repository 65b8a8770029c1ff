#pragma once

// The exit codes the host kit gives a responder itself.

namespace responder {

// Windows: the exit code a killed responder's job is ended with. 128 plus SIGKILL's number, as a
// POSIX shell reports a killed command; no responder ends with it (it uses 0 and 1).
inline constexpr unsigned k_killed_exit_code = 137;

}  // namespace responder
