#pragma once

namespace responder {

enum class TagVerdict {
  verified,      // exactly one well-formed reply, with the tag the secret gives the identifier
  not_verified,  // anything else: a wrong tag, a malformed reply, bytes after it, two replies
  untagged,      // "Bad_Message" alone, the answer to a request without a command
};

// "tag verified", "tag not verified" or "untagged".
inline const char* describe(TagVerdict verdict) {
  switch (verdict) {
    case TagVerdict::verified:
      return "tag verified";
    case TagVerdict::not_verified:
      return "tag not verified";
    case TagVerdict::untagged:
      return "untagged";
  }
  return "?";
}

}  // namespace responder
