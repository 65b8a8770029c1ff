#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "protocol/tag_secret.h"

namespace responder {

inline constexpr std::size_t k_max_request_size = 4096;
// A tag, ";", and the longest result, "Bad_Message".
inline constexpr std::size_t k_max_reply_size = 44;

struct Reply {
  std::array<char, k_max_reply_size> bytes;
  std::size_t size = 0;

  std::string_view view() const { return {bytes.data(), size}; }
};

// Turns one request's bytes, any values, into its reply. Never fails and keeps no state.
Reply handle_request(std::string_view request, const TagSecret& secret);

}  // namespace responder
