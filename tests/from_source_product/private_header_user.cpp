// The kit's private headers are reached by its own targets alone.
#include "host/printable.h"

int main() {
  return 0;
}
