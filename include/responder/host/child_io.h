#pragma once

// What the host kit's calls on a responder wait for and keep, below the client itself.

#include <chrono>
#include <cstddef>
#include <string>

namespace responder {

// How long one call of the kit may take, unless the host sets another timeout: a send's write,
// its read and any reap, a close's wait for the responder's end, all within it.
inline constexpr std::chrono::milliseconds k_default_timeout{10'000};
// The old name, which said "reply" though it bounds every call; kept for one release.
[[deprecated(
    "use k_default_timeout")]] inline constexpr std::chrono::milliseconds k_default_reply_timeout =
    k_default_timeout;

// Windows: the exit code a killed responder's job is ended with. 128 plus SIGKILL's number, as a
// POSIX shell reports a killed command; no responder ends with it (it uses 0 and 1).
inline constexpr unsigned k_killed_exit_code = 137;

// What a responder wrote to a stream the host captured: the first bytes, and how many came.
struct CapturedOutput {
  std::string bytes;      // at most the limit asked for
  std::size_t total = 0;  // everything that came, kept or not
};

}  // namespace responder
