#include "protocol/handle_request.h"

#include <cstring>

#include "protocol/commands.h"
#include "protocol/fields.h"
#include "protocol/tag.h"

namespace responder {
namespace {

// Copies what fits, all of it or nothing.
bool append(Reply& reply, std::string_view bytes) {
  if (bytes.size() > reply.bytes.size() - reply.size) {
    return false;
  }
  std::memcpy(reply.bytes.data() + reply.size, bytes.data(), bytes.size());
  reply.size += bytes.size();
  return true;
}

}  // namespace

Reply handle_request(std::string_view request, const TagSecret& secret) {
  Reply reply;
  const FieldList fields = split_fields(trim_request(request));
  if (fields.count < 2) {
    // Without a command there is nothing to answer for, so the reply carries no tag.
    append(reply, k_bad_message);
    return reply;
  }
  const Tag tag = compute_tag(fields.fields[0], secret);
  append(reply, {tag.data(), tag.size()});
  append(reply, ";");
  if (!append(reply, dispatch(fields))) {
    // A handler gave more than its entry in the command table says, which the build cannot
    // see: the reply stays whole, and says so rather than cut a result short.
    reply.size = k_tag_size + 1;
    append(reply, k_bad_message);
  }
  return reply;
}

}  // namespace responder
