#pragma once

namespace responder {

// Which way a pipe to a child carries its bytes: to the child (its standard input) or from it
// (its output and error).
enum class PipeFlow { to_child, from_child };

// Windows: how many random names a pipe tries before it gives up.
inline constexpr int k_pipe_name_tries = 8;

// The step at which making a pipe failed, and the system's code: the caller says it in words.
enum class PipeStep {
  none,
  create,                       // the pipe itself
  move_above_standard_streams,  // POSIX: an end could not be moved off 0, 1 and 2
  security_descriptor,          // Windows: the owner-only DACL
  name_source,                  // Windows: the random source gave no bits for a name
  open,                         // Windows: the client end
  names_taken,                  // Windows: every name tried was someone else's
};
struct PipeFailure {
  PipeStep step = PipeStep::none;
  unsigned long code = 0;  // errno or GetLastError()
};

}  // namespace responder
