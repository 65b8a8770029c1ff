#include "responder/host/responder_client.h"

#include <random>

#include "host/printable.h"
#include "host/process/child_process.h"
#include "host/process/deadline.h"
#include "host/reply_reading.h"
#include "host/system/timeout_text.h"

namespace responder {
namespace {

// What request_problem() refuses, without building its message: a send asks this first.
bool can_be_sent(std::string_view request) {
  return !request.empty() && request.size() <= k_max_request_size;
}

Error moved_from() {
  return Error{"the client was moved from: use the client it was moved to", ErrorKind::closed};
}

// How much of what a responder wrote after its last reply close() takes to tell it: a pipe's
// worth, so that one writing for ever is not read for ever.
constexpr std::size_t k_after_last_reply_limit = 64 * 1024;

}  // namespace

ResponderClient::ResponderClient(std::unique_ptr<ChildProcess> child, const TagSecret& secret,
                                 const ResponderOptions& options)
    : m_child(std::move(child)), m_secret(secret), m_timeout(options.timeout) {}

ResponderClient::ResponderClient(ResponderClient&& other) noexcept = default;
ResponderClient& ResponderClient::operator=(ResponderClient&& other) noexcept = default;
ResponderClient::~ResponderClient() = default;

Result<ResponderClient> ResponderClient::start(const std::vector<std::string>& command,
                                               const TagSecret& secret) {
  return start(command, secret, ResponderOptions{});
}

Result<ResponderClient> ResponderClient::start(const std::vector<std::string>& command,
                                               const TagSecret& secret,
                                               const ResponderOptions& options) {
  SpawnOptions spawn;
  spawn.error = options.capture_error ? StreamSetup::pipe : StreamSetup::inherit;
  spawn.capture_error = options.capture_error;
  spawn.capture_limit = options.error_limit;
  auto child = ChildProcess::start(command, spawn);
  if (!child) {
    return child.failure();
  }
  return ResponderClient(std::make_unique<ChildProcess>(std::move(child.value())), secret, options);
}

std::optional<Error> ResponderClient::refusal(Refusing refusing) const {
  if (!m_child) {
    return moved_from();
  }
  if (m_unusable &&
      (refusing == Refusing::when_unusable || m_unusable->kind == ErrorKind::closed)) {
    return *m_unusable;
  }
  return std::nullopt;
}

void ResponderClient::fall_out_of_step(const std::string& why) {
  reading::fall_out_of_step(m_unusable, why);
}

// What may still come would be read as the answer to the next request.
Error ResponderClient::no_reply(const std::string& why, ErrorKind kind) {
  fall_out_of_step("a reply did not come in time");
  return Error{"no reply: " + why, kind};
}

// The responder is gone: reap it within what is left of the call's deadline, and say so now
// and for every later call. The reap takes what it left on a captured standard error.
Error ResponderClient::reap_ended(const std::string& what, const Deadline& deadline) {
  if (!m_exit) {
    m_exit = m_child->finish(deadline);
  }
  const Result<int>& exit = *m_exit;
  const std::string how = exit ? "exit code " + std::to_string(exit.value()) : exit.error();
  m_unusable = Error{"the responder has ended (" + how + ")", ErrorKind::ended};
  return Error{what + " (" + how + ")", ErrorKind::ended};
}

std::optional<Error> ResponderClient::before_writing(std::string_view request) {
  if (auto refused = refusal(Refusing::when_unusable)) {
    return refused;
  }
  if (!can_be_sent(request)) {
    return Error{request_problem(request), ErrorKind::request_refused};
  }
  if (m_pending) {
    return Error{"a send is in flight: take its reply (take_reply()) before the next",
                 ErrorKind::request_refused};
  }
  auto waiting = m_child->look_for_output();
  if (!waiting) {
    return waiting.failure();
  }
  return reading::before_write(m_unusable, waiting.value());
}

// A send, one state at a time. Writing goes on to the reply once the request is taken whole,
// unless a reply came first, which is then judged; a waitable step that would wait stops
// where it is, the handle armed for it.
ResponderClient::SendOutcome ResponderClient::step(std::string_view request, SendState& state,
                                                   const Deadline& deadline, Waiting waiting) {
  if (state.stage == SendStage::writing) {
    if (auto outcome = write_request(request, state, deadline, waiting)) {
      return outcome;
    }
  }
  switch (state.stage) {
    case SendStage::writing:
      return std::nullopt;
    case SendStage::holding_reply:
      return judge_reply(request, state.early, deadline, waiting);
    case SendStage::awaiting_reply:
      return read_reply(request, deadline, waiting);
  }
  return std::nullopt;
}

// The blocking send writes the request whole within the deadline, or fails. The waitable one
// writes what the pipe takes now. While bytes remain, a reply that comes is read, so that it
// cannot keep the handle ready, and held: it is judged once the rest is taken (a Windows write
// can complete a moment after its reader has the bytes), and is no reply at all if the rest
// never is.
ResponderClient::SendOutcome ResponderClient::write_request(std::string_view request,
                                                            SendState& state,
                                                            const Deadline& deadline,
                                                            Waiting waiting) {
  const std::string_view rest = request.substr(state.written);
  if (waiting == Waiting::until_deadline) {
    if (auto written = m_child->write(rest, deadline); !written) {
      return write_failed(written.failure(), deadline, waiting);
    }
    state.written = request.size();
  } else {
    auto taken = m_child->write_now(rest);
    if (!taken) {
      return write_failed(taken.failure(), deadline, waiting);
    }
    state.written += taken.value();
  }
  if (state.written == request.size()) {
    state.stage = state.early.empty() ? SendStage::awaiting_reply : SendStage::holding_reply;
    return std::nullopt;
  }
  char buffer[k_read_buffer_size];
  auto early = m_child->read_now(buffer, sizeof buffer);
  if (!early) {
    fall_out_of_step("a request was not taken whole");
    return early.failure();
  }
  if (early.value() && *early.value() == 0) {
    return end_without_waiting("the responder closed its output before it took the request");
  }
  if (early.value()) {
    state.early.append(buffer, std::min(*early.value(), k_read_buffer_size - state.early.size()));
  }
  if (deadline.passed()) {
    fall_out_of_step("a request was not taken whole");
    return Error{
        "cannot send the request: " + not_taken_within(state.written, request.size(), deadline),
        ErrorKind::timed_out};
  }
  if (auto armed = m_child->arm_ready(deadline, Arming::within_send); !armed) {
    fall_out_of_step("a request was not taken whole");
    return armed.failure();
  }
  return std::nullopt;
}

// The blocking send waits for the reply within the deadline; the waitable one takes what is
// there, and arms the handle while nothing is and the deadline has not passed.
ResponderClient::SendOutcome ResponderClient::read_reply(std::string_view request,
                                                         const Deadline& deadline,
                                                         Waiting waiting) {
  char buffer[k_read_buffer_size];
  if (waiting == Waiting::until_deadline) {
    auto reply = m_child->read_some(buffer, sizeof buffer, deadline);
    if (!reply) {
      return no_reply(reply.error(), reply.error_kind());
    }
    return judge_reply(request, std::string_view(buffer, reply.value()), deadline, waiting);
  }
  auto reply = m_child->read_now(buffer, sizeof buffer);
  if (reply && !reply.value()) {
    if (deadline.passed()) {
      return no_reply(no_answer_within(deadline.timeout()), ErrorKind::timed_out);
    }
    auto armed = m_child->arm_ready(deadline, Arming::within_send);
    if (armed) {
      return std::nullopt;
    }
    return no_reply(armed.error(), armed.error_kind());
  }
  if (!reply) {
    return no_reply(reply.error(), reply.error_kind());
  }
  return judge_reply(request, std::string_view(buffer, *reply.value()), deadline, waiting);
}

Error ResponderClient::write_failed(const Error& error, const Deadline& deadline, Waiting waiting) {
  if (error.kind == ErrorKind::ended) {
    return ended("the responder ended before it took the request", deadline, waiting);
  }
  // A request taken in part, or not at all, would make the next one read as its rest.
  fall_out_of_step("a request was not taken whole");
  return Error{"cannot send the request: " + error.message, error.kind};
}

Result<VerifiedReply> ResponderClient::judge_reply(std::string_view request, std::string_view bytes,
                                                   const Deadline& deadline, Waiting waiting) {
  if (bytes.empty()) {
    return ended("the responder closed its output instead of replying", deadline, waiting);
  }
  return reading::after_read(m_unusable, request, bytes, m_secret);
}

// The blocking send reaps the responder within its deadline; the waitable one says so at once.
Error ResponderClient::ended(const std::string& what, const Deadline& deadline, Waiting waiting) {
  return waiting == Waiting::until_deadline ? reap_ended(what, deadline)
                                            : end_without_waiting(what);
}

Result<VerifiedReply> ResponderClient::send(std::string_view request) {
  if (auto refused = before_writing(request)) {
    return *refused;
  }
  // One deadline for the call: the write and the read of the reply share it. Waiting, the
  // step goes on to the send's outcome.
  const Deadline deadline(m_timeout);
  SendState state;
  return *step(request, state, deadline, Waiting::until_deadline);
}

Result<Done> ResponderClient::begin_send(std::string_view request) {
  if (auto refused = before_writing(request)) {
    return *refused;
  }
  // The send's one timeout runs from here, not from the first take_reply(). The handle is
  // armed before the write, so that a handle that cannot be made sends nothing.
  PendingSend pending{std::string(request), m_timeout, std::chrono::steady_clock::now(), {}};
  const Deadline deadline = Deadline::started_at(pending.timeout, pending.began);
  auto armed = m_child->arm_ready(deadline, Arming::send_begins);
  if (!armed) {
    return armed.failure();
  }
  m_ready = armed.value();
  if (auto outcome = write_request(pending.request, pending.state, deadline, Waiting::never)) {
    m_child->ready_send_over();
    return outcome->failure();
  }
  m_pending = std::move(pending);
  return Done{};
}

std::intptr_t ResponderClient::wait_handle() {
  return m_child && !(m_unusable && m_unusable->kind == ErrorKind::closed) ? m_ready : -1;
}

std::chrono::milliseconds ResponderClient::time_left() const {
  if (!m_pending || !m_child) {
    return k_no_send_in_flight;
  }
  const Deadline deadline = Deadline::started_at(m_pending->timeout, m_pending->began);
  if (deadline.unlimited()) {
    return std::chrono::milliseconds::max();
  }
  return std::chrono::milliseconds(deadline.left_ms(std::chrono::milliseconds::max().count()));
}

Result<std::optional<VerifiedReply>> ResponderClient::take_reply() {
  // A client moved from keeps what its optional held, and no child.
  if (!m_pending || !m_child) {
    if (auto refused = refusal(Refusing::when_unusable)) {
      return *refused;
    }
    return Error{"no send in flight: begin_send() first", ErrorKind::request_refused};
  }
  const Deadline deadline = Deadline::started_at(m_pending->timeout, m_pending->began);
  // Whatever a captured standard error holds is taken first, so that a responder that writes
  // there before it replies never waits on a full pipe for a host that waits on the handle.
  m_child->take_error_now();
  SendOutcome outcome = step(m_pending->request, m_pending->state, deadline, Waiting::never);
  if (!outcome) {
    return std::optional<VerifiedReply>();
  }
  end_pending_send();
  if (!*outcome) {
    return outcome->failure();
  }
  return std::optional<VerifiedReply>(std::move(outcome->value()));
}

void ResponderClient::end_pending_send() {
  m_pending.reset();
  m_child->ready_send_over();
}

// The waitable send's end of a responder that closed its output: said at once, never waited
// for. One that has exited is reaped now, with its exit code; one that lives on is ended with
// its tree, as kill() ends it, and reaped by close(), kill() or the destructor.
Error ResponderClient::end_without_waiting(const std::string& what) {
  std::string how = "it was still running: ended with its tree";
  if (auto exit = m_child->kill_without_waiting();
      exit || exit.error_kind() != ErrorKind::timed_out) {
    m_exit = exit;
    how = exit ? "exit code " + std::to_string(exit.value()) : exit.error();
  }
  m_unusable = Error{"the responder has ended (" + how + ")", ErrorKind::ended};
  return Error{what + " (" + how + ")", ErrorKind::ended};
}

Result<Done> ResponderClient::check_version() {
  auto reply = send(random_identifier() + ";Version");
  if (!reply) {
    return reply.failure();
  }
  if (reply->verdict != TagVerdict::verified) {
    return Error{std::string(describe(reply->verdict)) +
                     (reply->problem.empty() ? "" : " (" + reply->problem + ")") + ": got " +
                     quoted_excerpt(reply->reply),
                 ErrorKind::wrong_reply};
  }
  if (reply->result != k_version_result) {
    return Error{"the version query was answered " + quoted_excerpt(reply->result) + ", not \"" +
                     std::string(k_version_result) + "\"",
                 ErrorKind::wrong_reply};
  }
  return Done{};
}

Result<int> ResponderClient::close() {
  if (auto refused = refusal(Refusing::when_closed)) {
    return *refused;
  }
  give_up_pending_send();
  if (m_unusable && m_unusable->kind == ErrorKind::out_of_step) {
    // The reply that did not come, or the rest of one, may never come, and a responder busy
    // with it would not see its input end: waiting would cost the whole timeout for nothing.
    end_now();
    Error cause = *m_unusable;
    m_unusable = Error{"the client is closed: start a new one", ErrorKind::closed};
    return cause;
  }
  // One wait, within the one timeout: for the responder's end, taking what it writes to a
  // captured standard error meanwhile (so a chatty one cannot block on a full pipe), and then
  // what was left waiting there. A process it left behind holding that stream holds nothing.
  // Its output stays open until it has ended, so that what it wrote after its last reply is
  // there to be told; then what waits is taken without waiting, as much as a pipe holds.
  Result<int> exit = m_exit ? Result<int>(*m_exit) : end_and_wait();
  m_unusable = Error{"the client is closed: start a new one", ErrorKind::closed};
  return exit;
}

Result<int> ResponderClient::end_and_wait() {
  const Deadline deadline(m_timeout);
  m_child->close_input();
  Result<int> exit = m_child->wait(deadline);
  if (!exit && exit.error_kind() == ErrorKind::timed_out) {
    m_child->kill();
  }
  std::string after;
  std::size_t total = 0;
  char buffer[k_read_buffer_size];
  while (total < k_after_last_reply_limit) {
    auto read = m_child->read_now(buffer, sizeof buffer);
    if (!read || !read.value() || *read.value() == 0) {
      break;
    }
    total += *read.value();
    if (after.size() < k_quote_limit) {
      after.append(buffer, std::min(*read.value(), k_quote_limit - after.size()));
    }
  }
  m_child->close_output();
  if (total > 0 && exit) {
    return Error{"the responder wrote " + std::to_string(total) +
                     (total >= k_after_last_reply_limit ? " bytes or more" : " bytes") +
                     " after its last reply, which nobody asked for: " +
                     quoted_excerpt(after, after.size(), total),
                 ErrorKind::wrong_reply};
  }
  return exit;
}

Result<Done> ResponderClient::kill() {
  if (auto refused = refusal(Refusing::when_closed)) {
    return *refused;
  }
  give_up_pending_send();
  end_now();
  m_unusable = Error{"the client was killed: start a new one", ErrorKind::closed};
  return Done{};
}

void ResponderClient::give_up_pending_send() {
  m_pending.reset();
  m_child->disarm_ready();
}

// Kills the responder and what it started, and reaps it, which takes what it had left on a
// captured standard error without waiting for more.
void ResponderClient::end_now() {
  m_child->kill();
  m_child->close_input();
  m_child->close_output();
}

const CapturedOutput& ResponderClient::error_output() const {
  static const CapturedOutput nothing;
  return m_child ? m_child->captured_error() : nothing;
}

std::string request_problem(std::string_view request) {
  if (can_be_sent(request)) {
    return "";
  }
  if (request.empty()) {
    return "an empty request cannot be sent: a pipe carries no empty write";
  }
  return "a request of " + std::to_string(request.size()) + " bytes is longer than " +
         std::to_string(k_max_request_size) + ": the responder would answer it in pieces";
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
