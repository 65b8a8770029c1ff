#pragma once

// How every part of the host side says a bound: the process layer, the client and the
// conformance checker write the same words for the same timeout.

#include <chrono>
#include <string>

namespace responder {

// "300 ms".
std::string timeout_text(std::chrono::milliseconds timeout);
// "no answer within 300 ms": a reply that did not come in time.
std::string no_answer_within(std::chrono::milliseconds timeout);

}  // namespace responder
