#include "protocol/handle_request.h"

#include <cstring>

#include "protocol/commands.h"
#include "protocol/fields.h"
#include "protocol/tag.h"

namespace responder {
namespace {

void append(Reply& reply, std::string_view bytes) {
  std::memcpy(reply.bytes.data() + reply.size, bytes.data(), bytes.size());
  reply.size += bytes.size();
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
  append(reply, dispatch(fields));
  return reply;
}

}  // namespace responder
