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
// The answer to a malformed request or an unknown command.
inline constexpr std::string_view k_bad_message = "Bad_Message";
// The version the responder reports, and Version's result: status 0, then that version.
inline constexpr std::string_view k_version_text = "4.4";
inline constexpr std::string_view k_version_result = "0;4.4";
static_assert(k_version_result.substr(2) == k_version_text);
// A tag, ";", and the longest result, "Bad_Message".
inline constexpr std::size_t k_max_reply_size =
    k_tag_size + 1 +
    (k_bad_message.size() > k_version_result.size() ? k_bad_message.size()
                                                    : k_version_result.size());
static_assert(k_max_reply_size == 44);

}  // namespace responder
