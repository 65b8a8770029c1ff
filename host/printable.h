#pragma once

#include <string>
#include <string_view>

namespace responder {

// Bytes as one line of text: printable ASCII stays, backslash, CR, LF and tab get C escapes, all
// else becomes \xNN. A reply can hold any byte and must not break the terminal or the line.
std::string printable(std::string_view bytes);

}  // namespace responder
