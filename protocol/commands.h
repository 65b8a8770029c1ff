#pragma once

#include <string_view>

#include "protocol/fields.h"
#include "responder/protocol/wire.h"

namespace responder {

// The result for a request's fields: the handler's result when field 1 names a command and the
// request has the fields that command needs, "Bad_Message" otherwise.
std::string_view dispatch(const FieldList& fields);

}  // namespace responder
