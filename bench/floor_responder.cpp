// The floor a responder can reach: the same reads and writes, a fixed 38-byte reply, no parsing
// and no digest. Built and linked like the responder, so what the two differ by is our work.

#include <unistd.h>

int main() {
  static const char k_reply[] = "00000000000000000000000000000000;0;4.4";
  char request[4096];
  for (;;) {
    if (read(0, request, sizeof request) <= 0) {
      return 0;
    }
    if (write(1, k_reply, sizeof k_reply - 1) <= 0) {
      return 0;
    }
  }
}
