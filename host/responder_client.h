#pragma once

// The host side of a conversation with one responder.
//
// Contract:
// - A ResponderClient owns its child process. Destroying it closes both pipes and, if the
//   responder has not been reaped by close(), kills and reaps it.
// - The protocol has no framing: whatever the responder reads at once is one request. Send one
//   request at a time and only after the previous reply has been read; send() does exactly that.
//   A request must be 1 to 4096 bytes; longer ones would be answered in pieces.
// - Every call returns a Result. A responder that died or closed its output makes send() and
//   check_version() fail with an Error that says so; one that answered wrongly makes send()
//   succeed with a verdict other than verified, and check_version() fail with an Error that
//   quotes what was expected and what came. Nothing throws.
// - The secret comes from the caller (as bytes, or read_tag_secret_file()); the library holds
//   none of its own.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "host/child_process.h"
#include "host/reply_check.h"
#include "host/result.h"
#include "protocol/tag_secret.h"

namespace responder {

struct VerifiedReply {
  std::string reply;   // the reply's bytes as the responder wrote them
  TagVerdict verdict;  // verified, not_verified or untagged
  std::string result;  // what follows the tag, e.g. "0;4.4"
};

class ResponderClient {
 public:
  // Starts `command` (the responder's path, or a launcher and the path) with pipes for its
  // standard input and output.
  static Result<ResponderClient> start(const std::vector<std::string>& command,
                                       const TagSecret& secret, SpawnOptions options = {});

  // Writes one request, reads its reply and judges the reply's tag.
  Result<VerifiedReply> send(std::string_view request);

  // A version query with a fresh random identifier; succeeds only on a verified "0;4.4".
  Result<Done> check_version();

  // Closes the pipes, which ends the responder, and returns its exit code (0 when all is well).
  Result<int> close();

  void set_timeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

 private:
  ResponderClient(ChildProcess child, const TagSecret& secret)
      : m_child(std::move(child)), m_secret(secret) {}

  ChildProcess m_child;
  TagSecret m_secret;
  std::chrono::milliseconds m_timeout = k_default_timeout;
};

// Why a request cannot be sent as one write that the responder reads whole, or "" if it can.
std::string request_problem(std::string_view request);

// 16 hex digits from the system's random source: an identifier no earlier reply can match.
std::string random_identifier();

}  // namespace responder
