#include "host/reply_check.h"

#include "protocol/commands.h"
#include "protocol/fields.h"
#include "protocol/tag.h"

namespace responder {

ReplyCheck check_reply(std::string_view request, std::string_view reply, const TagSecret& secret) {
  if (reply == k_bad_message) {
    return {TagVerdict::untagged, reply};
  }
  if (reply.size() <= k_tag_size || reply[k_tag_size] != ';') {
    return {TagVerdict::not_verified, reply};
  }
  const std::string_view result = reply.substr(k_tag_size + 1);
  const FieldList fields = split_fields(trim_request(request));
  if (fields.count < 2) {
    return {TagVerdict::not_verified, result};
  }
  const Tag expected = compute_tag(fields.fields[0], secret);
  const bool matches =
      reply.substr(0, k_tag_size) == std::string_view{expected.data(), expected.size()};
  return {matches ? TagVerdict::verified : TagVerdict::not_verified, result};
}

const char* describe(TagVerdict verdict) {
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
