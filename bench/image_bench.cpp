// Times two responder images side by side, in blocks that alternate which goes first: a cold
// start (spawn, one version query, read the reply, close, reap), a round trip of "7;Version",
// and a round trip whose identifier is 4088 bytes, which is mostly MD5's work. Prints medians and
// the second image's ratio to the first. For a change to an image that must not cost: the
// Windows responder's with and without the C runtime, its libcrypto's start-up hooks included.
//
//   image_bench FIRST SECOND [--blocks N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "raw_child.h"
#include "timing.h"

namespace {

using responder::bench::Clock;
using responder::bench::median;
using responder::bench::microseconds_since;
using responder::bench::RawChild;

void round_trip(RawChild& child, std::string_view request) {
  if (!child.send(request)) {
    std::fprintf(stderr, "image_bench: the child stopped answering\n");
    std::exit(1);
  }
}

void cold_starts(const char* path, int count, std::vector<double>& times) {
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    RawChild child(path);
    round_trip(child, "7;Version");
    child.finish();
    times.push_back(microseconds_since(start));
  }
}

// Each sample is the mean of a batch, so that clock reads stay out of the figure.
void round_trips(const char* path, const std::string& request, int batches, int per_batch,
                 std::vector<double>& times) {
  RawChild child(path);
  for (int i = 0; i < 50; ++i) {
    round_trip(child, request);
  }
  for (int b = 0; b < batches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < per_batch; ++i) {
      round_trip(child, request);
    }
    times.push_back(microseconds_since(start) / per_batch);
  }
  child.finish();
}

void report(const char* figure, const std::vector<double>& first,
            const std::vector<double>& second) {
  const double a = median(first);
  const double b = median(second);
  std::printf("%-16s first %9.2f us   second %9.2f us   ratio %.3f\n", figure, a, b, b / a);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: image_bench FIRST SECOND [--blocks N]\n");
    return 2;
  }
  const char* images[2] = {argv[1], argv[2]};
  int blocks = 10;
  if (argc == 5 && std::strcmp(argv[3], "--blocks") == 0) {
    blocks = std::max(2, std::atoi(argv[4]));
  }
  const std::string version = "7;Version";
  const std::string long_identifier = std::string(4088, 'x') + ";Version";
  std::vector<double> cold[2], trip[2], digest[2];
  for (int b = 0; b < blocks; ++b) {
    for (int turn = 0; turn < 2; ++turn) {
      const int i = (b + turn) % 2;  // which goes first alternates from block to block
      cold_starts(images[i], 20, cold[i]);
      round_trips(images[i], version, 5, 200, trip[i]);
      round_trips(images[i], long_identifier, 5, 200, digest[i]);
    }
  }
  report("cold start", cold[0], cold[1]);
  report("round trip", trip[0], trip[1]);
  report("4 KiB identifier", digest[0], digest[1]);
  return 0;
}
