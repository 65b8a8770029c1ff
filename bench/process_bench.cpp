// Times whole processes: cold starts (spawn, one version query, read the reply, close, reap) and
// round trips in a long conversation, for the responder and for the floor program, alternating
// the two in blocks within one run so that both see the same machine. Prints medians and the
// ratio to the floor, and the responder's peak resident memory.
//
// It is a plain program rather than a Google Benchmark: the work happens in a child, and the
// figures that matter are ratios of medians taken side by side.
//
//   process_bench RESPONDER FLOOR [--blocks N]

#include <sched.h>
#include <unistd.h>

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

using responder::bench::RawChild;

using responder::bench::Clock;
using responder::bench::median;
using responder::bench::microseconds_since;

void round_trip(RawChild& child, std::string_view request) {
  if (!child.send(request)) {
    std::fprintf(stderr, "process_bench: the child stopped answering\n");
    std::exit(1);
  }
}

// The child's peak resident memory in KiB, read while it still runs. The kernel's ru_maxrss
// would not do: a child started by posix_spawn shares its parent's memory until it execs, and
// that is counted too.
long peak_resident_kib(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::FILE* status = std::fopen(path.c_str(), "r");
  long kib = -1;
  if (status != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
        break;
      }
    }
    std::fclose(status);
  }
  return kib;
}

constexpr char k_request[] = "7;Version";

void cold_starts(const char* path, int count, std::vector<double>& times) {
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    RawChild child(path);
    round_trip(child, k_request);
    child.finish();
    times.push_back(microseconds_since(start));
  }
}

// Each sample is the mean of a batch of round trips, so that clock reads stay out of the figure.
void round_trips(const char* path, int batches, int per_batch, std::vector<double>& times) {
  RawChild child(path);
  for (int i = 0; i < 100; ++i) {
    round_trip(child, k_request);
  }
  for (int b = 0; b < batches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < per_batch; ++i) {
      round_trip(child, k_request);
    }
    times.push_back(microseconds_since(start) / per_batch);
  }
  child.finish();
}

// The most the responder ever holds: a conversation that includes the largest requests. One
// run's figure moves by a page with where ASLR puts the stack, so it is the median of several.
long peak_memory_once(const char* path) {
  RawChild child(path);
  const std::string largest = std::string(4088, 'x') + ";Version";
  const std::string semicolons = "7;Version" + std::string(4087, ';');
  for (int i = 0; i < 1000; ++i) {
    round_trip(child, k_request);
    round_trip(child, largest);
    round_trip(child, semicolons);
  }
  const long kib = peak_resident_kib(static_cast<pid_t>(child.process_id()));
  child.finish();
  return kib;
}

long peak_memory(const char* path) {
  std::vector<double> runs;
  for (int i = 0; i < 15; ++i) {
    runs.push_back(static_cast<double>(peak_memory_once(path)));
  }
  return static_cast<long>(median(runs));
}

bool pin_to_current_cpu() {
  const int cpu = sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<std::size_t>(cpu < 0 ? 0 : cpu), &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

void report(const char* figure, const std::vector<double>& responder,
            const std::vector<double>& floor) {
  const double r = median(responder);
  const double f = median(floor);
  std::printf("%-11s responder %8.2f us   floor %8.2f us   ratio %.3f\n", figure, r, f, r / f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: process_bench RESPONDER FLOOR [--blocks N]\n");
    return 2;
  }
  const char* responder = argv[1];
  const char* floor = argv[2];
  int blocks = 20;
  if (argc == 5 && std::strcmp(argv[3], "--blocks") == 0) {
    blocks = std::max(2, std::atoi(argv[4]));
  }

  std::vector<double> cold_responder;
  std::vector<double> cold_floor;
  for (int b = 0; b < blocks; ++b) {
    // Alternate which goes first, so neither always runs on a warmer machine.
    if (b % 2 == 0) {
      cold_starts(responder, 50, cold_responder);
      cold_starts(floor, 50, cold_floor);
    } else {
      cold_starts(floor, 50, cold_floor);
      cold_starts(responder, 50, cold_responder);
    }
  }

  // Pinned, a round trip does not hop between CPUs, and the digest's own cost shows.
  const bool pinned = pin_to_current_cpu();
  std::vector<double> trip_responder;
  std::vector<double> trip_floor;
  for (int b = 0; b < blocks; ++b) {
    if (b % 2 == 0) {
      round_trips(responder, 10, 2000, trip_responder);
      round_trips(floor, 10, 2000, trip_floor);
    } else {
      round_trips(floor, 10, 2000, trip_floor);
      round_trips(responder, 10, 2000, trip_responder);
    }
  }

  report("cold start", cold_responder, cold_floor);
  report(pinned ? "round trip" : "round trip (not pinned)", trip_responder, trip_floor);
  const long responder_kib = peak_memory(responder);
  const long floor_kib = peak_memory(floor);
  std::printf("peak memory responder %ld KiB   floor %ld KiB\n", responder_kib, floor_kib);
  return 0;
}
