#include "reference_reply.h"

#include "responder/host/reply_check.h"
#include "words.h"

namespace responder {

namespace {

// The request as the rules read it: trailing CR and LF gone, in any mix, unless nothing else
// is there.
std::string_view trimmed(std::string_view request) {
  std::size_t end = request.size();
  while (end > 0 && (request[end - 1] == '\r' || request[end - 1] == '\n')) {
    --end;
  }
  return request.substr(0, end == 0 ? request.size() : end);
}

}  // namespace

std::optional<std::string_view> reference_identifier(std::string_view request) {
  const std::string_view kept = trimmed(request);
  const std::size_t first = kept.find(';');
  if (first == std::string_view::npos || first + 1 == kept.size()) {
    return std::nullopt;
  }
  return request.substr(0, first);
}

std::string reference_reply(std::string_view request, const TagSecret& secret) {
  const std::string_view kept = trimmed(request);
  // The identifier runs to the first ';'. Without one, or with nothing after it (a ';' at the
  // very end makes no field), there is no command.
  const std::size_t first = kept.find(';');
  if (first == std::string_view::npos || first + 1 == kept.size()) {
    return std::string(conformance::k_bad_message);
  }
  // The command runs to the next ';' or the end, compared whole, byte for byte: a NUL ends
  // nothing. Whatever follows is arguments, never read.
  const std::string_view rest = kept.substr(first + 1);
  const std::string_view command = rest.substr(0, rest.find(';'));
  std::string_view result = conformance::k_bad_message;
  for (const conformance::CommandWords& known : conformance::k_commands) {
    if (command == known.name) {
      result = known.result;
    }
  }
  std::string reply = reply_tag(kept.substr(0, first), secret);
  reply += ';';
  reply += result;
  return reply;
}

}  // namespace responder
