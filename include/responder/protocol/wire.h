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
// Every result a responder gives. The reply's bound is worked out from this list, and the
// responder's command table is held to it: a command whose result is longer does not build.
inline constexpr std::string_view k_results[] = {k_bad_message, k_version_result};
constexpr std::size_t longest_result() {
  std::size_t longest = 0;
  for (const std::string_view result : k_results) {
    longest = result.size() > longest ? result.size() : longest;
  }
  return longest;
}
inline constexpr std::size_t k_max_result_size = longest_result();
// A tag, ";", and the longest result.
inline constexpr std::size_t k_max_reply_size = k_tag_size + 1 + k_max_result_size;
static_assert(k_max_reply_size == 44);

}  // namespace responder
