#include "responder/host/reply_check.h"

#include "protocol/commands.h"
#include "protocol/fields.h"
#include "protocol/handle_request.h"
#include "protocol/tag.h"

namespace responder {
namespace {

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool has_tag_shape(std::string_view bytes) {
  // The size test comes first so that the byte after the tag exists to be read; a tag with nothing
  // after it fails here.
  if (bytes.size() <= k_tag_size || bytes[k_tag_size] != ';') {
    return false;
  }
  for (std::size_t i = 0; i < k_tag_size; ++i) {
    if (!is_lower_hex(bytes[i])) {
      return false;
    }
  }
  return true;
}

// "Bad_Message", or a decimal status with optional ";data" that holds no line break.
bool is_result(std::string_view result) {
  if (result == k_bad_message) {
    return true;
  }
  std::size_t digits = 0;
  while (digits < result.size() && result[digits] >= '0' && result[digits] <= '9') {
    ++digits;
  }
  // At least one digit is needed, but the data may be empty: "0;" passes and ";4.4" does not.
  if (digits == 0) {
    return false;
  }
  if (digits < result.size() && result[digits] != ';') {
    return false;
  }
  for (const char c : result) {
    if (c == '\r' || c == '\n') {
      return false;
    }
  }
  return true;
}

// Exactly one reply as the responder writes it: "Bad_Message" alone, or "TAG;RESULT".
bool is_one_reply(std::string_view bytes) {
  if (bytes.size() > k_max_reply_size) {
    return false;
  }
  return bytes == k_bad_message ||
         (has_tag_shape(bytes) && is_result(bytes.substr(k_tag_size + 1)));
}

// Why bytes that are not one reply fail: a reply and then another, a reply and then something
// else, or no reply at all.
const char* malformation(std::string_view bytes) {
  bool starts_with_reply = false;
  const std::size_t longest = std::min(bytes.size(), k_max_reply_size + 1);
  // The first split that fits does not end the search, because a reply cut short can still look
  // whole: in "TAG;0;4.4" sent twice, "TAG;0" already passes at 34 bytes, but only the split at 38
  // leaves a second reply.
  for (std::size_t split = 1; split < longest; ++split) {
    if (is_one_reply(bytes.substr(0, split))) {
      starts_with_reply = true;
      if (is_one_reply(bytes.substr(split, k_max_reply_size + 1))) {
        return "two replies in one read";
      }
    }
  }
  return starts_with_reply ? "bytes after the reply" : "not a reply";
}

}  // namespace

std::string reply_tag(std::string_view identifier, const TagSecret& secret) {
  const Tag tag = compute_tag(identifier, secret);
  return std::string(tag.data(), tag.size());
}

VerifiedReply check_reply(std::string_view request, std::string_view reply,
                          const TagSecret& secret) {
  // The result goes out only with a verdict that vouches for it.
  const auto judged = [&](TagVerdict verdict, std::string problem) {
    std::string result;
    if (verdict == TagVerdict::verified) {
      result = std::string(reply.substr(k_tag_size + 1));
    } else if (verdict == TagVerdict::untagged) {
      result = std::string(reply);
    }
    return VerifiedReply{std::string(reply), verdict, std::move(result), std::move(problem)};
  };
  if (!is_one_reply(reply)) {
    return judged(TagVerdict::not_verified, malformation(reply));
  }
  const FieldList fields = split_fields(trim_request(request));
  const bool has_command = fields.count >= 2;
  if (reply == k_bad_message) {
    if (has_command) {
      return judged(TagVerdict::not_verified,
                    "an untagged Bad_Message for a request with a command");
    }
    return judged(TagVerdict::untagged, "");
  }
  if (!has_command) {
    return judged(TagVerdict::not_verified, "a tag on the reply to a request without a command");
  }
  const Tag expected = compute_tag(fields.fields[0], secret);
  if (reply.substr(0, k_tag_size) != std::string_view{expected.data(), expected.size()}) {
    return judged(TagVerdict::not_verified,
                  "the tag is not the identifier's: the responder may hold another secret, or the "
                  "reply may be a stale one");
  }
  return judged(TagVerdict::verified, "");
}

}  // namespace responder
