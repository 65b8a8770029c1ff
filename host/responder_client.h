#pragma once

// The host side of a conversation with one responder.
//
// Contract:
// - A ResponderClient owns its child process. Destroying it closes both pipes and, if the
//   responder has not been reaped by close(), kills and reaps it.
// - The program is command[0]: a path when it holds a slash (on Windows also a backslash), else
//   a name looked up in PATH's absolute directories, never in the current directory. The child
//   gets its two pipes and the host's standard error, and no other handle or descriptor.
// - Windows: the child starts with no console of its own (DETACHED_PROCESS), so no console
//   host is started beside it. Its pipes are named with 128 random bits and grant the current
//   user alone. Limit: while start() runs, the child's pipe ends are inheritable for the length
//   of one CreateProcessW call. Starts made by this library are serialised against it, but a
//   CreateProcess of another library or thread of the host that passes bInheritHandles=TRUE
//   without a PROC_THREAD_ATTRIBUTE_HANDLE_LIST (system(), _spawn*, most process libraries) may
//   pick them up, and then the responder's output ends only when that other child ends too.
//   Win32 offers no way to close this for code we do not own; a host that starts children of
//   its own should give them a handle list, or not start them while start() runs.
// - The protocol has no framing: whatever the responder reads at once is one request. send()
//   writes one request, 1 to 4096 bytes, and reads what one read returns as its reply.
// - A reply is verified only when it is exactly one reply, "TAG;RESULT" of at most 44 bytes,
//   whose RESULT is "Bad_Message" or a decimal status with optional ";data" free of CR and LF,
//   and whose TAG is the identifier's. It is untagged only when a request with fewer than two
//   fields gets "Bad_Message" alone. Anything else is not verified, and VerifiedReply::problem
//   says why: an untagged "Bad_Message" for a request with a command, bytes after the reply,
//   two replies in one read, a wrong tag.
// - Out of step: a send() whose reply did not come within the timeout, or whose request was not
//   taken whole, leaves a late reply or a half request between host and responder. The client
//   is then unusable: every later send() and check_version() fails with an Error saying so, and
//   a new client must be started. A late reply is never taken for a later request's.
// - Every call returns a Result; nothing throws. Errors quote what came, cut to about 100 bytes
//   with a count of the rest, and never the tag that was expected.
// - The timeout (10 s unless set) bounds each write and each reply, and close();
//   milliseconds::max() means no limit.
// - The secret comes from the caller (as bytes, or read_tag_secret_file()); the library holds
//   none of its own.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../protocol/tag_secret.h"
#include "result.h"
#include "tag_verdict.h"
#include "utf8_path.h"

namespace responder {

class ChildProcess;

struct VerifiedReply {
  std::string reply;    // the reply's bytes as the responder wrote them
  TagVerdict verdict;   // verified, not_verified or untagged
  std::string result;   // what follows the tag, e.g. "0;4.4"
  std::string problem;  // why it is not verified; empty when verified or untagged
};

inline constexpr std::chrono::milliseconds k_default_reply_timeout{10'000};

class ResponderClient {
 public:
  // Starts `command` (the responder's path, or a launcher and the path) with pipes for its
  // standard input and output. Every string is UTF-8 on every platform; on Windows it is
  // turned into UTF-16, never read in the ANSI code page. A batch file (.bat, .cmd) is refused
  // on Windows: cmd.exe would parse its arguments as commands. Name cmd.exe itself to mean it.
  static Result<ResponderClient> start(const std::vector<std::string>& command,
                                       const TagSecret& secret);
  // The same for a responder given as a std::filesystem::path, as a host that holds one (from
  // a wide string on Windows, say) has it, with no conversion of its own.
  template <class Path, if_filesystem_path<Path> = 0>
  static Result<ResponderClient> start(const Path& program, const TagSecret& secret) {
    return start(std::vector<std::string>{utf8_path(program)}, secret);
  }

  ResponderClient(ResponderClient&& other) noexcept;
  ResponderClient& operator=(ResponderClient&& other) noexcept;
  ~ResponderClient();

  // Writes one request, reads its reply and judges it.
  Result<VerifiedReply> send(std::string_view request);

  // A version query with a fresh random identifier; succeeds only on a verified "0;4.4".
  Result<Done> check_version();

  // Closes the pipes, which ends the responder, and returns its exit code (0 when all is well).
  // A responder that crashed is an Error naming the signal (POSIX) or status (Windows).
  Result<int> close();

  void set_timeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

 private:
  ResponderClient(std::unique_ptr<ChildProcess> child, const TagSecret& secret);

  std::unique_ptr<ChildProcess> m_child;
  TagSecret m_secret;
  std::chrono::milliseconds m_timeout = k_default_reply_timeout;
  std::string m_out_of_step;  // what put the client out of step; empty while in step
};

// Why a request cannot be sent as one write that the responder reads whole, or "" if it can.
std::string request_problem(std::string_view request);

// 16 hex digits from the system's random source: an identifier no earlier reply can match.
std::string random_identifier();

}  // namespace responder
