#pragma once

// responder-host --conformance: the whole protocol, case by case, against one responder.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "responder/host/timeouts.h"
#include "responder/protocol/tag_secret.h"

namespace responder {

struct ConformanceRun {
  std::vector<std::string> command;  // the launcher's words, if any, then the responder
  bool under_launcher = false;       // a launcher stands between the host and the responder
  TagSecret secret;
  std::chrono::milliseconds timeout = k_default_timeout;  // every wait's bound
  std::uint64_t seed = 0;                                 // of the random requests
  bool tap = false;  // TAP version 13 instead of lines for a person
};

// Why the checker cannot be trusted with `secret`, or "": its tag function against known
// answers, then its table of literal cases against its reference reply, two readings of one
// rule.
std::string checker_problem(const TagSecret& secret);

// Checks the checker, then runs every group of cases, writing through `emit` the seed, every
// case's verdict (a line per group and one per failing case, or TAP) and the counts. 0 when
// every case conformed, 1 when one did not, the checker failed its own check, or a line could
// not be written.
int run_conformance(const ConformanceRun& run, const std::function<bool(const std::string&)>& emit);

}  // namespace responder
