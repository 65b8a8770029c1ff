#pragma once

// How long the host kit's calls on a responder may take unless the host says otherwise.

#include <chrono>

namespace responder {

// How long one call of the kit may take, unless the host sets another timeout: a send's write,
// its read and any reap, a close's wait for the responder's end, all within it.
inline constexpr std::chrono::milliseconds k_default_timeout{10'000};
// What ResponderClient::time_left() gives while no send is in flight: below zero, where a send
// whose deadline has passed gives zero.
inline constexpr std::chrono::milliseconds k_no_send_in_flight{-1};
// The old name, which said "reply" though it bounds every call. Deprecated in 4.4.1 and removed
// in 4.4.3.
[[deprecated(
    "use k_default_timeout")]] inline constexpr std::chrono::milliseconds k_default_reply_timeout =
    k_default_timeout;

}  // namespace responder
