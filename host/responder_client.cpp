#include "host/responder_client.h"

#include <random>

#include "host/child_process.h"
#include "host/printable.h"
#include "host/reply_check.h"
#include "protocol/handle_request.h"

namespace responder {

ResponderClient::ResponderClient(std::unique_ptr<ChildProcess> child, const TagSecret& secret)
    : m_child(std::move(child)), m_secret(secret) {}

ResponderClient::ResponderClient(ResponderClient&& other) noexcept = default;
ResponderClient& ResponderClient::operator=(ResponderClient&& other) noexcept = default;
ResponderClient::~ResponderClient() = default;

Result<ResponderClient> ResponderClient::start(const std::vector<std::string>& command,
                                               const TagSecret& secret) {
  auto child = ChildProcess::start(command);
  if (!child) {
    return Error{child.error()};
  }
  return ResponderClient(std::make_unique<ChildProcess>(std::move(child.value())), secret);
}

Result<VerifiedReply> ResponderClient::send(std::string_view request) {
  if (!m_out_of_step.empty()) {
    return Error{"out of step with its responder since " + m_out_of_step + ": start a new one"};
  }
  if (const std::string problem = request_problem(request); !problem.empty()) {
    return Error{problem};
  }
  auto written = m_child->write(request, m_timeout);
  if (!written) {
    // A request taken in part, or not at all, would make the next one read as its rest.
    m_out_of_step = "a request was not taken whole";
    return Error{"cannot send the request: " + written.error()};
  }
  auto reply = m_child->read_some(m_timeout);
  if (!reply) {
    // The reply may still come, and would be read as the answer to the next request.
    m_out_of_step = "a reply did not come in time";
    return Error{"no reply: " + reply.error()};
  }
  if (reply.value().empty()) {
    return Error{"the responder closed its output instead of replying"};
  }
  const ReplyCheck check = check_reply(request, reply.value(), m_secret);
  return VerifiedReply{reply.value(), check.verdict, std::string(check.result), check.problem};
}

Result<Done> ResponderClient::check_version() {
  auto reply = send(random_identifier() + ";Version");
  if (!reply) {
    return Error{reply.error()};
  }
  if (reply->verdict != TagVerdict::verified) {
    return Error{std::string(describe(reply->verdict)) +
                 (reply->problem.empty() ? "" : " (" + reply->problem + ")") + ": got " +
                 quoted_excerpt(reply->reply)};
  }
  if (reply->result != "0;4.4") {
    return Error{"the version query was answered " + quoted_excerpt(reply->result) +
                 ", not \"0;4.4\""};
  }
  return Done{};
}

Result<int> ResponderClient::close() {
  return m_child->finish(m_timeout);
}

std::string request_problem(std::string_view request) {
  if (request.empty()) {
    return "an empty request cannot be sent: a pipe carries no empty write";
  }
  if (request.size() > k_max_request_size) {
    return "a request of " + std::to_string(request.size()) + " bytes is longer than " +
           std::to_string(k_max_request_size) + ": the responder would answer it in pieces";
  }
  return "";
}

std::string random_identifier() {
  std::random_device source;
  static constexpr char k_hex_digits[] = "0123456789abcdef";
  std::string identifier;
  for (int i = 0; i < 16; ++i) {
    identifier += k_hex_digits[source() & 0x0f];
  }
  return identifier;
}

}  // namespace responder
