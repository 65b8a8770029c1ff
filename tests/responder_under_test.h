#pragma once

#include <string>
#include <vector>

#include "protocol/tag_secret.h"

namespace responder::testing_support {

// The responder the suite drives: RESPONDER_COMMAND holds its command line, words separated by
// spaces, so the same suite runs against "responder" or "wine responder.exe".
std::vector<std::string> responder_command();

// The secret the responder under test was built with, from RESPONDER_SECRET_FILE.
TagSecret responder_secret();

// A setting of the suite: the environment variable when set, else the build's own value.
std::string required_environment(const char* name);

// A fresh directory for one test's files, removed by the caller.
std::string make_temporary_directory();

}  // namespace responder::testing_support
