#pragma once

// The requests the checker sends, and what each must be answered with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace responder::conformance {

// One request and the reply the README's table gives for it: tagged with the tag of
// `identifier`, or, without one, the result alone.
struct Case {
  std::string request;
  std::optional<std::string> identifier;
  std::string result;
};

struct Group {
  std::string name;
  std::vector<Case> cases;
};

// The README's request table and protocol section, row by row, as literal expectations, and
// the rows a table states better than chance does (a NUL inside the command, identifiers of
// every size, the longest runs of CR and LF).
std::vector<Group> literal_groups();

// How many random requests one responder answers in a row: thousands, since a responder keeps
// no state and must answer the last as it answered the first.
inline constexpr std::size_t k_random_requests = 5000;

// Random requests from `seed` over the whole request space: 1 to 4096 bytes (short ones the
// most), identifiers of every length up to 4088 and any byte but ';', any byte after the first
// ';' (NUL and 128-255 inside the command and the arguments), and runs of CR and LF at the end
// as long as the whole request. Built from the generator's raw output, which the standard
// fixes, so a seed gives the same requests on every platform.
std::vector<std::string> random_requests(std::uint64_t seed, std::size_t count);

}  // namespace responder::conformance
