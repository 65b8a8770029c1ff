#pragma once

// How every part of the host side quotes a name that came from elsewhere (a path, a program) in
// a message: the process layer, the secret file and responder-host alike.

#include <string>
#include <string_view>

namespace responder {

// `name` in single quotes, every control character (below 0x20, and 0x7f) written as \xNN so
// that the message stays one line, and every other byte, UTF-8 included, as it is.
std::string quoted_name(std::string_view name);

}  // namespace responder
