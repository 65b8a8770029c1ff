#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "responder/protocol/tag_secret.h"
#include "responder/protocol/wire.h"

namespace responder {

using Tag = std::array<char, k_tag_size>;

// The reply tag: MD5 of the identifier's bytes followed by the secret, as 32 lowercase hex digits.
// The responder and the host both call this, so the two sides cannot drift apart.
Tag compute_tag(std::string_view identifier, const TagSecret& secret);

}  // namespace responder
