#pragma once

namespace responder {

// Which way a pipe to a child carries its bytes: to the child (its standard input) or from it
// (its output and error).
enum class PipeFlow { to_child, from_child };

}  // namespace responder
