#pragma once

// responder-host's own standard streams.

#include <cstddef>
#include <string>

namespace responder {

// One read of responder-host's standard input, straight from the descriptor or handle: it
// returns as soon as any bytes are there, never waiting for a buffer to fill. How many, 0 at
// the end of the input, or -1 with the system's words in `error`. A non-blocking input (a
// parent that shares its file description may have made it so) is waited out, not an error.
long read_standard_input(char* buffer, std::size_t size, std::string& error);

// All of `text` to standard output, now; false with errno set when it cannot be written. A
// non-blocking output is waited out with the program's own writes: stdio drops what a write
// refused with EAGAIN.
bool write_standard_output(const std::string& text);

// What a program started oddly needs before it starts children. On POSIX: SIGCHLD back to its
// default (a supervisor may leave it ignored, and then the kernel reaps our children before we
// can), SIGPIPE ignored (a closed output is then an error we report, not a silent death), and
// the null device opened onto any of descriptors 0, 1 and 2 that is closed, so that no pipe
// to a child can land there and take what we print. On Windows: a missing standard handle is
// replaced by the null device the same way.
void prepare_process();

}  // namespace responder
