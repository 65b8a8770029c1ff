#pragma once

// The protocol's words as the checker knows them, written here once and nowhere else in it.
// Not taken from the kit's wire.h: a slip there, built into a responder and its checker alike,
// would otherwise certify itself.

#include <cstddef>
#include <string_view>

namespace responder::conformance {

inline constexpr std::string_view k_command = "Version";
inline constexpr std::string_view k_version_result = "0;4.4";
inline constexpr std::string_view k_bad_message = "Bad_Message";
inline constexpr std::size_t k_request_limit = 4096;

}  // namespace responder::conformance
