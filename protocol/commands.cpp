#include "protocol/commands.h"

#include <cstddef>
#include <iterator>

namespace responder {
namespace {

struct Command {
  std::string_view name;
  // The identifier and the name count, so a command without arguments needs 2.
  std::size_t min_field_count;
  std::string_view (*handler)(const FieldList& fields);
  // The longest result the handler gives: one of wire.h's k_results, or no longer than the
  // longest of them.
  std::size_t max_result_size;
};

std::string_view version(const FieldList&) {
  return k_version_result;
}

constexpr Command k_commands[] = {
    {"Version", 2, &version, k_version_result.size()},
};

// The kept count stops at 4, so a row needing 5 could never be met.
constexpr bool fields_kept_suffice() {
  for (const Command& command : k_commands) {
    if (command.min_field_count > k_max_fields_kept) {
      return false;
    }
  }
  return true;
}
static_assert(fields_kept_suffice(), "a command reads more fields than split_fields keeps");

constexpr bool results_fit() {
  for (const Command& command : k_commands) {
    if (command.max_result_size > k_max_result_size) {
      return false;
    }
  }
  return true;
}
static_assert(results_fit(),
              "a command's result is longer than a reply holds: add it to k_results in "
              "responder/protocol/wire.h (and widen RESPONDER_RESULT_CAPACITY)");

}  // namespace

std::size_t command_count() {
  return std::size(k_commands);
}

std::string_view command_name(std::size_t index) {
  return k_commands[index].name;
}

std::string_view dispatch(const FieldList& fields) {
  if (fields.count < 2) {
    return k_bad_message;
  }
  for (const Command& command : k_commands) {
    if (command.name == fields.fields[1]) {
      return fields.count >= command.min_field_count ? command.handler(fields) : k_bad_message;
    }
  }
  return k_bad_message;
}

}  // namespace responder
