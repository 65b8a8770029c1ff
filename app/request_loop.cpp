#include "app/request_loop.h"

#include "protocol/handle_request.h"

namespace responder {

void run_request_loop(const StandardStreams& streams, const TagSecret& secret) {
  // Whatever one read returns is one request: the protocol has no framing.
  char request[k_max_request_size];
  for (;;) {
    const std::optional<std::size_t> size = read_once(streams, request, sizeof request);
    if (!size) {
      return;
    }
    const Reply reply = handle_request({request, *size}, secret);
    if (!write_all(streams, reply.view())) {
      return;
    }
  }
}

}  // namespace responder
