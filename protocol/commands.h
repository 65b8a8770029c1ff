#pragma once

#include <string_view>

#include "protocol/fields.h"

namespace responder {

inline constexpr std::string_view k_bad_message = "Bad_Message";

// The result for a request's fields: the handler's result when field 1 names a command and the
// request has the fields that command needs, "Bad_Message" otherwise.
std::string_view dispatch(const FieldList& fields);

}  // namespace responder
