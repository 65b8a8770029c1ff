// A child that answers every request with the request itself: a stand-in for a program that is
// not a responder, speaking through the responder's own stream layer. With --exit it ends at
// once with 3, as a responder that died would.

#include <cstring>

#include "app/standard_streams.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--exit") == 0) {
    return 3;
  }
  const auto streams = responder::obtain_standard_streams();
  if (!streams) {
    return 1;
  }
  char buffer[4096];
  for (;;) {
    const std::size_t size = responder::read_once(*streams, buffer, sizeof buffer);
    if (size == 0 || !responder::write_all(*streams, {buffer, size})) {
      return 0;
    }
  }
}
