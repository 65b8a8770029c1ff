#include "host/reply_reading.h"

namespace responder::reading {

std::optional<Error> before_write(std::optional<Error>& unusable, std::size_t waiting) {
  if (waiting == 0) {
    return std::nullopt;
  }
  fall_out_of_step(unusable, "it wrote bytes nobody asked for");
  return Error{"the responder wrote " + std::to_string(waiting) +
                   " bytes before this request was sent: out of step, start a new one",
               ErrorKind::out_of_step};
}

VerifiedReply after_read(std::optional<Error>& unusable, std::string_view request,
                         std::string_view bytes, const TagSecret& secret) {
  VerifiedReply checked = check_reply(request, bytes, secret);
  // Whatever was read is not this request's answer: a late reply to an earlier request, part
  // of one, or more than one.
  if (checked.verdict == TagVerdict::not_verified) {
    fall_out_of_step(unusable, "a reply was not verified (" + checked.problem + ")");
  }
  return checked;
}

void fall_out_of_step(std::optional<Error>& unusable, const std::string& why) {
  unusable = Error{"out of step with its responder since " + why + ": start a new one",
                   ErrorKind::out_of_step};
}

}  // namespace responder::reading
