#pragma once

// How the client reads what a responder writes, apart from the pipes: what bytes that wait
// before a write, and the bytes of one read, make of the conversation. ResponderClient's sends
// call these between their system calls, in this order: refused while `unusable` is set, then
// before_write() with what waits, then after_read() with what one read returned (or
// fall_out_of_step() when nothing came in time). The fuzzer calls them with bytes of its own.
//
// `unusable` is the client's: once set, the client is out of step (or has ended, or is closed)
// and every later send returns it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "responder/host/reply_check.h"
#include "responder/host/result.h"

namespace responder::reading {

// Before a request is written, `waiting` bytes were already there from the responder: a late
// or doubled reply, which the next read would take for this request's answer. Any puts the
// client out of step, and the Error is the send's.
std::optional<Error> before_write(std::optional<Error>& unusable, std::size_t waiting);

// The bytes one read returned (at least one) as the answer to `request`, judged as
// check_reply() judges them. One that is not verified puts the client out of step: it is not
// this request's answer, which may still come.
VerifiedReply after_read(std::optional<Error>& unusable, std::string_view request,
                         std::string_view bytes, const TagSecret& secret);

// No answer within the deadline, or a request not taken whole: what may still come would be
// read as the next request's answer. Every later send says it is out of step "since `why`".
void fall_out_of_step(std::optional<Error>& unusable, const std::string& why);

}  // namespace responder::reading
