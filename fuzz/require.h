#pragma once

// What every fuzz target checks its rules with: one that does not hold stops the run, saying
// which, and libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>

namespace responder::fuzzing {

inline void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace responder::fuzzing
