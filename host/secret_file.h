#pragma once

#include <string>

#include "host/result.h"
#include "protocol/tag_secret.h"

namespace responder {

// Reads a tag secret file: six ASCII letters or digits, optionally one trailing newline. Errors
// name the file and the rule and never show what the file holds.
Result<TagSecret> read_tag_secret_file(const std::string& path);

}  // namespace responder
