#pragma once

#include <string>
#include <string_view>

namespace responder::c_api {

// `text` with every byte that is not part of a well-formed UTF-8 character written as \xNN:
// what a C host gets in a message, which the header promises is UTF-8 whatever a path or a
// system message held. The rest is kept as it is, backslashes included.
// Overlong forms, surrogates and code points past U+10FFFF are not well-formed.
std::string valid_utf8(std::string_view text);

}  // namespace responder::c_api
