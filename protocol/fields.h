#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace responder {

// No command reads more fields than this, so splitting stops here: a request of 4096 semicolons
// then costs no more than a short one.
inline constexpr std::size_t k_max_fields_kept = 4;

// The leading fields of a request, as views into its bytes. Field 0 is the identifier, field 1
// the command name. `count` is exact below k_max_fields_kept and means "at least" when it
// reaches it.
struct FieldList {
  std::array<std::string_view, k_max_fields_kept> fields;
  std::size_t count = 0;
};

// Drops trailing carriage returns and line feeds; a request made only of them stays as it is.
std::string_view trim_request(std::string_view request);

// Splits at semicolons: consecutive semicolons give empty fields, a semicolon at the very end
// gives no empty last field, and an empty request gives no fields.
FieldList split_fields(std::string_view trimmed_request);

}  // namespace responder
