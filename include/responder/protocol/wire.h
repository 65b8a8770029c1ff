#pragma once

// What the responder and a host say to each other, in numbers and words: one definition each,
// for the responder, the host kit and integrators alike.

#include <cstddef>
#include <string_view>

namespace responder {

// A request is whatever one read returns, so at most this many bytes; more are answered in
// pieces.
inline constexpr std::size_t k_max_request_size = 4096;
// The reply tag: 32 lowercase hex digits.
inline constexpr std::size_t k_tag_size = 32;
// A tag, ";", and the longest result, "Bad_Message".
inline constexpr std::size_t k_max_reply_size = 44;
// The answer to a malformed request or an unknown command.
inline constexpr std::string_view k_bad_message = "Bad_Message";
// Version's result: status 0, version 4.4.
inline constexpr std::string_view k_version_result = "0;4.4";

}  // namespace responder
