#pragma once

#include <string_view>

#include "protocol/tag_secret.h"

namespace responder {

enum class TagVerdict {
  verified,      // the reply's tag is the one the secret gives for the request's identifier
  not_verified,  // the reply carries a tag, but not that one
  untagged,      // "Bad_Message" alone, the answer to a request without a command
};

struct ReplyCheck {
  TagVerdict verdict;
  std::string_view result;  // what follows the tag and its ";", or the whole untagged reply
};

// Judges a reply against the request it answers. The identifier is found exactly as the
// responder finds it, so a request that a host framed oddly is still judged fairly.
ReplyCheck check_reply(std::string_view request, std::string_view reply, const TagSecret& secret);

const char* describe(TagVerdict verdict);

}  // namespace responder
