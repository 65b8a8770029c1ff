#pragma once

#include <string_view>

#include "host/tag_verdict.h"
#include "protocol/tag_secret.h"

namespace responder {

struct ReplyCheck {
  TagVerdict verdict;
  std::string_view result;  // what follows the tag and its ";", or the whole untagged reply
  const char* problem;      // why it is not verified; "" when it is verified or untagged
};

// Judges what one read returned against the request it answers. The identifier is found
// exactly as the responder finds it, so a request that a host framed oddly is still judged
// fairly. Verified means all of: the bytes are exactly one reply "TAG;RESULT" of at most 44
// bytes, RESULT is "Bad_Message" or a decimal status with optional ";data" free of CR and LF,
// and TAG is the identifier's. Untagged is only a lone "Bad_Message" for a request with fewer
// than two fields.
ReplyCheck check_reply(std::string_view request, std::string_view reply, const TagSecret& secret);

}  // namespace responder
