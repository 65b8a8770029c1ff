#pragma once

#include <cstddef>
#include <string_view>

#include "protocol/fields.h"
#include "responder/protocol/wire.h"

namespace responder {

// The result for a request's fields: the handler's result when field 1 names a command and the
// request has the fields that command needs, "Bad_Message" otherwise.
std::string_view dispatch(const FieldList& fields);

// How many commands there are, and the name of each: for the tests that hold the checker's
// table of commands to this one.
std::size_t command_count();
std::string_view command_name(std::size_t index);

}  // namespace responder
