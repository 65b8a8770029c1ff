#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace responder {

// The process's standard input and output as raw platform handles (descriptors on POSIX,
// HANDLEs on Windows), kept as integers so this header stays free of platform headers.
struct StandardStreams {
  std::intptr_t input;
  std::intptr_t output;
  // A read that succeeds with no bytes is an empty message, not the end of input: true where the
  // input is a message-mode pipe (Windows), whose end shows as a failed read instead.
  bool empty_reads_are_messages = false;
};

// Input first, then output; empty when either is missing, or is a stream that one blocking call
// cannot read or write (Windows: a PIPE_NOWAIT pipe, a file opened for overlapped I/O).
std::optional<StandardStreams> obtain_standard_streams();

// One read of at most `capacity` bytes: how many arrived (0 for an empty message), or nothing at
// the end of input or on failure, which end the loop alike.
std::optional<std::size_t> read_once(const StandardStreams& streams, char* buffer,
                                     std::size_t capacity);

// Writes all of `bytes`, in one call whenever the platform allows. False when the output failed.
bool write_all(const StandardStreams& streams, std::string_view bytes);

// Ends the process at once, without running any clean-up.
[[noreturn]] void end_process(int exit_code);

}  // namespace responder
