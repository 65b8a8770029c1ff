#pragma once

// What a responder wrote to a stream the host captured (its standard error).

#include <cstddef>
#include <string>

namespace responder {

// The first bytes, and how many came.
struct CapturedOutput {
  std::string bytes;      // at most the limit asked for
  std::size_t total = 0;  // everything that came, kept or not
};

}  // namespace responder
