#pragma once

// Verification on its own: a host that starts the responder with process code of its own
// (Boost.Process, QProcess, libuv, a language's subprocess module) judges what it read with
// these, and needs nothing else of the kit. ResponderClient judges its replies the same way.

#include <string>
#include <string_view>

#include "responder/host/tag_verdict.h"
#include "responder/protocol/tag_secret.h"

namespace responder {

struct VerifiedReply {
  std::string reply;   // the bytes as the responder wrote them
  TagVerdict verdict;  // verified, not_verified or untagged
  // What follows the tag ("0;4.4") when verified; "Bad_Message" when untagged; empty when not
  // verified, so that a forged or malformed reply can never be used as a result by mistake.
  std::string result;
  std::string problem;  // why it is not verified; empty when verified or untagged
};

// The tag a responder holding `secret` puts on its reply to a request whose identifier is
// `identifier`: MD5 of the identifier's bytes followed by the secret, as 32 lowercase hex digits.
std::string reply_tag(std::string_view identifier, const TagSecret& secret);

// Judges `reply`, exactly what one read returned, as the answer to `request`, exactly the bytes
// written. The identifier is found as the responder finds it (trailing CR and LF trimmed, then
// split at semicolons), so a request that a host framed oddly is still judged fairly. Verified
// means all of: the bytes are exactly one reply "TAG;RESULT" of at most 44 bytes, RESULT is
// "Bad_Message" or a decimal status with optional ";data" free of CR and LF, and TAG is the
// identifier's. Untagged is only a lone "Bad_Message" for a request with fewer than two
// fields. Anything else is not verified, and `problem` says which of these it is:
//   "two replies in one read", "bytes after the reply", "not a reply",
//   "an untagged Bad_Message for a request with a command",
//   "a tag on the reply to a request without a command", and "the tag is not the identifier's:
//   the responder may hold another secret, or the reply may be a stale one", which names the
//   likeliest causes: a secret file that is not the responder's, or a reply to an earlier
//   request read late.
VerifiedReply check_reply(std::string_view request, std::string_view reply,
                          const TagSecret& secret);

}  // namespace responder
