// The pipes between the host and a child on Windows: overlapped named pipes, made by
// named_pipe_win32.cpp.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "host/process/child_platform.h"
#include "host/process/named_pipe_win32.h"
#include "host/process/platform_win32.h"

namespace responder::child_platform {

PipeFailure make_pipe(PipeFlow flow, std::intptr_t& parent, std::intptr_t& child) {
  PipeEnds ends;
  const PipeFailure failure = make_child_pipe(flow, ends);
  if (failure.step == PipeStep::none) {
    parent = as_integer(ends.parent);
    child = as_integer(ends.child);
  }
  return failure;
}

void close_stream(std::intptr_t& stream) {
  if (stream != -1) {
    CloseHandle(as_handle(stream));
    stream = -1;
  }
}

void make_non_blocking(std::intptr_t) {}

void set_pipe_capacity(std::intptr_t, int) {}

}  // namespace responder::child_platform
