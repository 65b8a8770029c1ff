#pragma once

// The host side of a conversation with one responder.
//
// Contract, in six parts: the child; requests and replies; when a conversation cannot go on;
// errors and time; trees; threads and the secret.
//
// The child:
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
//
// Requests and replies:
// - The protocol has no framing: whatever the responder reads at once is one request. send()
//   writes one request, 1 to 4096 bytes, and reads what one read returns as its reply. Use a
//   fresh identifier for every request: the tag binds the identifier alone, so a stale reply
//   to an identifier used before cannot be told from the answer to the same identifier now.
// - Replies are judged by check_reply() (reply_check.h): VerifiedReply::result holds the
//   result only when the verdict is verified ("Bad_Message" when untagged) and is empty
//   otherwise, the bytes staying in VerifiedReply::reply.
//
// When a conversation cannot go on:
// - Out of step: a late reply or a half request lies between host and responder after a send()
//   whose reply did not come within the timeout, whose request was not taken whole, whose
//   reply was not verified (a stale reply, part of one, two at once, or a responder with
//   another secret: whatever was read is not this request's answer, which may still come), or
//   before which bytes were already waiting from the responder (looked at before every write).
//   That send() still returns its VerifiedReply, with the verdict and the problem. The client is
//   then unusable: every later send() and check_version() fails with ErrorKind::out_of_step, and a
//   new client must be started. A late reply is never taken for a later request's.
// - A responder that ended (it closed its output, or its input is gone) is ErrorKind::ended,
//   with its exit code or signal where it could be had, for that send() and every later one.
// - A client that was closed, or moved from, returns ErrorKind::closed from every call.
//
// Errors and time:
// - Every call returns a Result; nothing throws. Result::error_kind() says what happened for a
//   program to branch on, error() says it for a person. Errors quote what came, cut to about
//   100 bytes with a count of the rest, and never the tag that was expected.
// - The timeout (k_default_timeout unless set) bounds each public call as a whole: one
//   deadline for a send()'s write, read and, when the responder ended instead of replying, its
//   reap; and for close()'s read of standard error and reap. milliseconds::max() means no
//   limit. kill(), and destroying the client, end the responder at once and need none. No
//   process of the responder's tree can stretch a call: however much comes on a captured
//   standard error, every wait looks at its deadline between bounded reads of it. The slack
//   past the timeout is one such read, and after a reap the reads that take what was then
//   waiting in standard error's pipe, at most what the pipe holds. A kill adds the system's
//   own time to end the processes.
//
// Trees:
// - A kill (kill(), a timed-out close(), an out-of-step close(), the destructor) reaches
//   what the responder started as well. On POSIX the responder leads a process group of its
//   own, and the whole group is sent SIGKILL; a child that leaves the group (setsid) is not
//   reached. kill() reaches the group even after the responder itself has ended (a send()
//   that found it ended): the client keeps the ended responder unreaped until it is destroyed,
//   so that the group's id cannot pass to another process meanwhile. After a clean close() the
//   group is not signalled: a launcher's background helpers (wine's wineserver, say) go on, as
//   they are meant to. If the host itself dies, nothing is
//   killed on POSIX: the responder sees its input end and ends, but a hung launcher tree stays.
//   On Windows the responder runs in a job object that is terminated by a kill and kills
//   whatever is left in it when the client is destroyed, or the host dies and the system closes
//   the job's last handle.
//
// Threads and the secret:
// - Threads: a client is for one thread at a time; calls on one client must not overlap.
//   Different clients may be used from different threads at once, and a TagSecret is a plain
//   value that any number of threads may share.
// - The secret comes from the caller (as bytes, or read_tag_secret_file()); the library holds
//   none of its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "responder/host/captured_output.h"
#include "responder/host/exit_codes.h"
#include "responder/host/reply_check.h"
#include "responder/host/result.h"
#include "responder/host/tag_verdict.h"
#include "responder/host/timeouts.h"
#include "responder/host/utf8_path.h"
#include "responder/protocol/tag_secret.h"
#include "responder/protocol/wire.h"

namespace responder {

class ChildProcess;
class Deadline;

struct ResponderOptions {
  // Bounds each call (see "The timeout" above); set_timeout() changes it later.
  std::chrono::milliseconds timeout = k_default_timeout;
  // Capture the responder's standard error instead of handing it the host's own; what comes is
  // kept bounded (see error_output()).
  bool capture_error = false;
  std::size_t error_limit = 4096;  // bytes of it kept; the rest is counted
};

class ResponderClient {
 public:
  // Starts `command` (the responder's path, or a launcher and the path) with pipes for its
  // standard input and output. Every string is UTF-8 on every platform; on Windows it is
  // turned into UTF-16, never read in the ANSI code page. A batch file (.bat, .cmd) is refused
  // on Windows: cmd.exe would parse its arguments as commands. Name cmd.exe itself to mean it.
  // On Windows a program path longer than 259 UTF-16 characters (MAX_PATH less its NUL) is
  // ErrorKind::cannot_start before anything is started.
  static Result<ResponderClient> start(const std::vector<std::string>& command,
                                       const TagSecret& secret);
  static Result<ResponderClient> start(const std::vector<std::string>& command,
                                       const TagSecret& secret, const ResponderOptions& options);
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

  // The same send for a host that cannot block, such as one driven by an event loop. No call of
  // it waits on anything:
  // - begin_send() writes what of the request the pipe takes at once, which is all of it while
  //   the responder reads, and arms the handle. A responder that stops reading fills the pipe:
  //   the rest then goes out from take_reply() as the pipe has room, within the same send and
  //   its deadline, and the handle is ready also when more can be written. A reply that comes
  //   before the request is taken whole is held until it is, and a request never taken whole
  //   ends timed_out at the deadline, "the child took only N of M bytes".
  // - The host waits until wait_handle() is ready, in its own loop: POSIX, poll() (or epoll,
  //   select) for POLLIN on the descriptor; Windows, WaitForMultipleObjects() (or any wait) on
  //   the HANDLE. It becomes ready when reply bytes have come, when the responder's output has
  //   ended, when a captured standard error has bytes, and when the call's timeout has passed,
  //   so a loop that waits on the handles alone, with no timer of its own, sees every outcome.
  //   Ready may still give std::nullopt: a wake-up for standard error, which take_reply() took,
  //   or for an earlier send's deadline.
  // - take_reply() takes what is there: the verdict, std::nullopt while the reply has not come
  //   and the timeout has not passed, ErrorKind::timed_out (the client then out of step) once it
  //   has, and ErrorKind::ended at once when the output has ended. A responder found ended is
  //   ended with its tree as kill() ends it, and reaped without waiting, now if it has exited
  //   (the error names its exit code), else by close() (which gives it), kill() or the
  //   destructor. Captured standard error is taken without waiting, a bounded share each call.
  // - The one timeout counts from begin_send(). A take_reply() after the deadline gives the
  //   reply if one is there by then, whether it came in time or after the deadline, and
  //   timed_out only when none is. The verdicts, kinds and out-of-step
  //   rules are send()'s. A second begin_send() before the reply was taken, and take_reply() with
  //   no send in flight, are ErrorKind::request_refused.
  // - time_left(): how long is left of the send's timeout, rounded up, for a host that keeps
  //   timers of its own: a wait of that long, then take_reply(), gives timed_out, never nullopt.
  //   Zero once the deadline has passed; milliseconds::max() with no limit; k_no_send_in_flight
  //   (below zero) with no send in flight, before the first begin_send(), once a send's outcome
  //   is taken, and on a client closed, killed or moved from.
  // - The handle: -1 until the first begin_send(), and from close() or kill() on; in between
  //   the same for every send of the client. It stays open, never ready again, from close() or
  //   kill() until the client is destroyed or assigned to, which closes it; a host stops
  //   watching it before that, since the system may give its number to the next one opened. It
  //   is close-on-exec (Windows: not inheritable), and is only waited on, never read. Once a
  //   send's outcome is taken the handle rests until the next begin_send(): a loop that still
  //   watches it is woken at most once meanwhile, whatever the responder does then (writes,
  //   ends, writes to a captured standard error), and the next begin_send() says what it did.
  //   During a send it may also wake once before anything is there.
  // - A send in flight at close() or kill() is given up: its reply, if one comes, is not read,
  //   and close() ends the responder as it does with no send in flight.
  Result<Done> begin_send(std::string_view request);
  std::intptr_t wait_handle();
  Result<std::optional<VerifiedReply>> take_reply();
  std::chrono::milliseconds time_left() const;

  // A version query with a fresh random identifier; succeeds only on a verified
  // k_version_result ("0;4.4").
  Result<Done> check_version();

  // Closes the pipes, which ends the responder, and returns its exit code (0 when all is well).
  // A responder that crashed is an Error (ErrorKind::ended) naming the signal (POSIX) or
  // status (Windows); one that has not ended within the timeout is killed, and the timeout is
  // the Error (ErrorKind::timed_out). A client that is out of step (a reply did not come, was
  // not verified, or came unasked) is not waited for, since what it owes may never come: its
  // responder is killed at once, and close() returns the Error that made the client unusable,
  // with its kind and reason. A responder that wrote to its output after its last reply (by the
  // time it ended: a reply written twice, a late one, anything unasked) is an Error too,
  // ErrorKind::wrong_reply, which says how many bytes and quotes them as replies are quoted,
  // in place of its exit code. All of it takes at most one timeout, standard error captured or
  // not. Afterwards the client is closed.
  Result<int> close();

  // Ends the responder and everything it started at once (see "Trees" above), reaps it, and
  // leaves the client closed: every later call returns ErrorKind::closed. Needs no timeout, as a
  // kill cannot be refused. Succeeds once the responder is gone; ErrorKind::closed for a client
  // already closed, killed or moved from. On Windows the job is ended with exit code
  // k_killed_exit_code.
  Result<Done> kill();

  // With ResponderOptions::capture_error, what the responder has written to its standard error
  // so far. It is read whenever the client waits (for a reply, for a request to be taken, for
  // the responder's end), so however much a responder writes there it is never blocked; once
  // the responder is reaped, what was waiting is taken and no more is read, so a process it
  // left behind holding the stream cannot hold the host.
  const CapturedOutput& error_output() const;

  // Zero (or less) makes send() and take_reply() fail at once with ErrorKind::timed_out, the
  // client then out of step; the C interface refuses a zero timeout instead.
  void set_timeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

 private:
  ResponderClient(std::unique_ptr<ChildProcess> child, const TagSecret& secret,
                  const ResponderOptions& options);

  std::unique_ptr<ChildProcess> m_child;
  TagSecret m_secret;
  std::chrono::milliseconds m_timeout = k_default_timeout;
  // The Error every later call returns once the client is out of step, the responder has
  // ended, or the client is closed; empty while it is usable.
  std::optional<Error> m_unusable;
  // The responder's exit, once it was found ended and was reaped.
  std::optional<Result<int>> m_exit;
  // Where a send stands. A blocking send() goes from writing to its outcome within one step; a
  // waitable one stops wherever the pipes would make it wait, and take_reply() steps it on.
  enum class SendStage : std::uint8_t {
    writing,         // bytes of the request are still to be taken by the child
    awaiting_reply,  // the request is taken whole; its reply has not come
    holding_reply,   // a reply came before the request was taken whole, and waits for it
  };
  // How a step meets what is not there yet: by waiting for it within the deadline (send()), or
  // not at all, arming the handle instead (begin_send(), take_reply()).
  enum class Waiting : std::uint8_t { until_deadline, never };
  struct SendState {
    SendStage stage = SendStage::writing;
    std::size_t written = 0;  // of the request, taken by the child so far
    std::string early;        // a reply read before the request was taken whole
  };
  // The send begin_send() began and take_reply() has not finished: its request, and when its
  // one timeout started.
  struct PendingSend {
    std::string request;
    std::chrono::milliseconds timeout;
    std::chrono::steady_clock::time_point began;
    SendState state;
  };
  // What a step made of a send: its outcome, or nothing while it is in flight.
  using SendOutcome = std::optional<Result<VerifiedReply>>;
  // Which calls a client that cannot go on refuses: every send once it is unusable for any
  // reason, or (close() and kill()) only once it is closed.
  enum class Refusing : std::uint8_t { when_unusable, when_closed };

  std::optional<PendingSend> m_pending;
  // The handle of the waitable send, once begin_send() made it.
  std::intptr_t m_ready = -1;

  // The Error a call returns before it does anything, if any: the client moved from, or closed
  // or unusable as `refusing` says.
  std::optional<Error> refusal(Refusing refusing) const;
  // Puts the client out of step: every later call says it is, "since `why`".
  void fall_out_of_step(const std::string& why);
  // The reply did not come within the call's deadline: it may still come.
  Error no_reply(const std::string& why, ErrorKind kind);
  Error reap_ended(const std::string& what, const Deadline& deadline);
  // What send() and begin_send() check before a request is written: the Error the send
  // returns, if any.
  std::optional<Error> before_writing(std::string_view request);
  // The send's one step: on from where `state` stands, as far as `waiting` lets it go.
  SendOutcome step(std::string_view request, SendState& state, const Deadline& deadline,
                   Waiting waiting);
  // The transitions a step makes: the request's bytes written (all of them, or what the pipe
  // takes now), and the reply read.
  SendOutcome write_request(std::string_view request, SendState& state, const Deadline& deadline,
                            Waiting waiting);
  SendOutcome read_reply(std::string_view request, const Deadline& deadline, Waiting waiting);
  // take_reply()'s end of the send it stepped: nothing more is pending, and the handle rests.
  void end_pending_send();
  // The Error of a write that failed: the responder's end, or the client out of step.
  Error write_failed(const Error& error, const Deadline& deadline, Waiting waiting);
  // What a send makes of the bytes one read returned (0: the output ended).
  Result<VerifiedReply> judge_reply(std::string_view request, std::string_view bytes,
                                    const Deadline& deadline, Waiting waiting);
  // The responder closed its output: reaped within the deadline, or ended without waiting.
  Error ended(const std::string& what, const Deadline& deadline, Waiting waiting);
  Error end_without_waiting(const std::string& what);
  void give_up_pending_send();
  void end_now();
  Result<int> end_and_wait();
};

// Why a request cannot be sent as one write that the responder reads whole, or "" if it can.
std::string request_problem(std::string_view request);

// 16 hex digits from the system's random source: an identifier no earlier reply can match.
std::string random_identifier();

}  // namespace responder
