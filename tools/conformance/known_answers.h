#pragma once

#include <string>

namespace responder {

// Holds the tag function the checker uses (the kit's reply_tag) to answers fixed in the
// source: MD5's own test vectors from RFC 1321, and tags under fixed secrets for an empty
// identifier, one with NUL, ';', CR, LF and the bytes 128-255, one of 65 bytes (past MD5's
// block) and one of the longest, 4088 bytes; and tags whose digests hold every byte value
// (every_byte_tags.h), so that a slip in the hex digits of any one value shows. A fault in the tag
// code built into the responder and the checker alike fails here instead of certifying itself. ""
// when every answer holds, else the first that does not.
std::string tag_function_problem();

}  // namespace responder
