#include "app/request_loop.h"
#include "app/standard_streams.h"
#include "built_in_tag_secret.h"

// Arguments are ignored: the responder is configured at build time only.
int main() {
  const auto streams = responder::obtain_standard_streams();
  if (!streams) {
    responder::end_process(1);
  }
  responder::run_request_loop(*streams, responder::k_built_in_tag_secret);
  return 0;
}
