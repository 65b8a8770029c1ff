#include "host/responder_client.h"

#include <random>

#include "host/printable.h"
#include "protocol/handle_request.h"
#include "protocol/tag.h"

namespace responder {

Result<ResponderClient> ResponderClient::start(const std::vector<std::string>& command,
                                               const TagSecret& secret, SpawnOptions options) {
  options.input = StreamSetup::pipe;
  options.output = StreamSetup::pipe;
  auto child = ChildProcess::start(command, options);
  if (!child) {
    return Error{child.error()};
  }
  return ResponderClient(std::move(child.value()), secret);
}

Result<VerifiedReply> ResponderClient::send(std::string_view request) {
  if (const std::string problem = request_problem(request); !problem.empty()) {
    return Error{problem};
  }
  auto written = m_child.write(request);
  if (!written) {
    return Error{"cannot send the request: " + written.error()};
  }
  auto reply = m_child.read_some(m_timeout);
  if (!reply) {
    return Error{"no reply: " + reply.error()};
  }
  if (reply.value().empty()) {
    return Error{"the responder closed its output instead of replying"};
  }
  const ReplyCheck check = check_reply(request, reply.value(), m_secret);
  return VerifiedReply{reply.value(), check.verdict, std::string(check.result)};
}

Result<Done> ResponderClient::check_version() {
  const std::string identifier = random_identifier();
  const Tag tag = compute_tag(identifier, m_secret);
  const std::string expected = std::string(tag.data(), tag.size()) + ";0;4.4";
  auto reply = send(identifier + ";Version");
  if (!reply) {
    return Error{"expected \"" + expected + "\", got " + reply.error()};
  }
  if (reply->reply != expected) {
    return Error{std::string(describe(reply->verdict)) + ": expected \"" + expected + "\", got \"" +
                 printable(reply->reply) + "\""};
  }
  return Done{};
}

Result<int> ResponderClient::close() {
  return m_child.finish(m_timeout);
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
