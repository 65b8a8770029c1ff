#pragma once

// responder-host --conformance: the whole protocol, case by case, against one responder.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "responder/protocol/tag_secret.h"

namespace responder {

struct ConformanceRun {
  std::vector<std::string> command;  // the launcher's words, if any, then the responder
  bool under_launcher = false;       // a launcher stands between the host and the responder
  TagSecret secret;
  std::chrono::milliseconds timeout{10'000};  // every wait's bound
  std::uint64_t seed = 0;                     // of the random requests
};

// Runs every group of cases, writing through `emit` a line for the seed, one line per group
// ("ok ..." or "FAILED ..." with the request and what differed, escaped) and a last line with
// the counts. 0 when every case conformed, 1 when one did not, or a line could not be written.
int run_conformance(const ConformanceRun& run, const std::function<bool(const std::string&)>& emit);

}  // namespace responder
