#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "responder/protocol/tag_secret.h"
#include "responder/protocol/wire.h"

namespace responder {

struct Reply {
  std::array<char, k_max_reply_size> bytes;
  std::size_t size = 0;

  std::string_view view() const { return {bytes.data(), size}; }
};

// Turns one request's bytes, any values, into its reply. Never fails and keeps no state.
Reply handle_request(std::string_view request, const TagSecret& secret);

}  // namespace responder
