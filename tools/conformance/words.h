#pragma once

// The protocol's words as the checker knows them, written here once and nowhere else in it.
// Not taken from the kit's wire.h: a slip there, built into a responder and its checker alike,
// would otherwise certify itself.

#include <cstddef>
#include <string_view>

namespace responder::conformance {

// Every command the protocol has, with the result it gives: the one table the reference reply,
// the case groups and the fuzzer's model read. A command the responder knows and this table
// does not (or the other way) fails the suites (conformance_test.cpp).
struct CommandWords {
  std::string_view name;
  std::string_view result;
};
inline constexpr CommandWords k_commands[] = {
    {"Version", "0;4.4"},
};

inline constexpr std::string_view k_command = k_commands[0].name;
inline constexpr std::string_view k_version_result = k_commands[0].result;
inline constexpr std::string_view k_bad_message = "Bad_Message";
inline constexpr std::size_t k_request_limit = 4096;

}  // namespace responder::conformance
