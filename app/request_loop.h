#pragma once

#include "app/standard_streams.h"
#include "responder/protocol/tag_secret.h"

namespace responder {

// Answers requests until a read or a write fails or the input ends.
void run_request_loop(const StandardStreams& streams, const TagSecret& secret);

}  // namespace responder
