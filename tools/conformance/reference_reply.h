#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "responder/protocol/tag_secret.h"

namespace responder {

// The reply the protocol asks for, worked out from the README's rules by code of its own: it
// shares nothing with the responder's trimming, splitting and dispatch, so that a fault there
// cannot pass its own check. Only the tag (MD5 of the identifier and the secret) is the kit's,
// and the checker holds that to known answers before it trusts it (known_answers.h).
std::string reference_reply(std::string_view request, const TagSecret& secret);

// The identifier a tagged reply to `request` is tagged for, by the same reading; nullopt when
// the request has no command and its answer is untagged.
std::optional<std::string_view> reference_identifier(std::string_view request);

}  // namespace responder
