// A captured standard error on Windows: a read kept in flight while the host waits on something
// else, waited on beside that something, and taken in bounded turns.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "host/process/child_platform.h"
#include "host/process/platform_win32.h"

namespace responder::child_platform {
namespace {

// How many reads of captured standard error one turn of a wait takes at most, before it looks
// at the deadline and at what it waits for again: a stream written faster than it is read
// completes every read at once, and must not keep the wait from its deadline or its object.
constexpr int k_error_reads_per_turn = 4;

// Takes a read of the captured standard error that has finished and starts the next, until
// one pends or `reads` reads were taken; the capture ends with the stream, or with a read that
// cannot be started.
void keep_error_read_going(ChildHandles& handles, int reads) {
  if (!make_pending(handles.error_read, k_error_share)) {
    handles.capture.ended = true;
    return;
  }
  PendingRead& read = *handles.error_read;
  const HANDLE pipe = as_handle(handles.error);
  for (; reads > 0; --reads) {
    if (read.in_flight) {
      if (!HasOverlappedIoCompleted(&read.overlapped)) {
        return;
      }
      take_result(pipe, read);
    }
    if (read.finished) {
      read.finished = false;
      if (read.error != ERROR_SUCCESS || read.size == 0) {
        handles.capture.ended = true;
        return;
      }
      handles.capture.take(read.buffer.get(), read.size);
    }
    read.overlapped = OVERLAPPED{};
    read.overlapped.hEvent = read.event;
    if (!ReadFile(pipe, read.buffer.get(), read.capacity, nullptr, &read.overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      handles.capture.ended = true;
      return;
    }
    read.in_flight = true;
  }
}

}  // namespace

// Starts the read of a captured standard error that its wait waits on, unless one is in flight
// or finished already; whether there is one now.
bool error_read_started(ChildHandles& handles) {
  if (handles.error_read == nullptr ||
      (!handles.error_read->in_flight && !handles.error_read->finished)) {
    keep_error_read_going(handles, 1);
  }
  return draining(handles);
}

// One wait on what is awaited and, while it is captured and not resting, on the event of
// standard error's read in flight; the awaited first when both are signalled.
Either wait_either(ChildHandles& handles, const Waitable& awaited, const Deadline& deadline) {
  const HANDLE object = as_handle(awaited.object);
  for (;;) {
    const auto rests = error_rests_until(handles);
    const bool also_error = draining(handles) && !rests && error_read_started(handles);
    DWORD wait =
        deadline.unlimited() ? INFINITE : static_cast<DWORD>(deadline.left_ms(INFINITE - 1));
    if (rests) {
      const auto rest =
          std::chrono::ceil<std::chrono::milliseconds>(*rests - std::chrono::steady_clock::now());
      wait = std::min<DWORD>(wait, static_cast<DWORD>(std::max<long long>(rest.count(), 0)));
    }
    const HANDLE objects[2] = {object, also_error ? handles.error_read->event : nullptr};
    const DWORD result = also_error ? WaitForMultipleObjects(2, objects, FALSE, wait)
                                    : WaitForSingleObject(object, wait);
    if (result == WAIT_OBJECT_0) {
      return Either::awaited;
    }
    if (also_error && result == WAIT_OBJECT_0 + 1) {
      return Either::error;
    }
    if (result != WAIT_TIMEOUT) {
      return Either::failed;
    }
    if (deadline.passed()) {
      return Either::timed_out;
    }
  }
}

void take_error(ChildHandles& handles) {
  keep_error_read_going(handles, k_error_reads_per_turn);
}

// Ends the capture: a read in flight is cancelled, and what it had read before is kept.
void end_capture(ChildHandles& handles) {
  if (handles.error_read != nullptr && handles.error_read->in_flight) {
    CancelIoEx(as_handle(handles.error), &handles.error_read->overlapped);
    take_result(as_handle(handles.error), *handles.error_read);
    PendingRead& read = *handles.error_read;
    if (read.error == ERROR_SUCCESS && read.size > 0) {
      handles.capture.take(read.buffer.get(), read.size);
    }
    read.finished = false;
  }
  handles.capture.ended = true;
}

void take_error_now(ChildHandles& handles) {
  // Two reads at most, of k_error_share each: what the pipe holds (64 KiB), and a bounded share
  // of a stream that is written for ever.
  if (draining(handles)) {
    keep_error_read_going(handles, 2);
  }
}

void stop_error_capture(ChildHandles& handles) {
  end_capture(handles);
}

// Ended: what waited on a captured standard error then is taken, and it is read no more. That
// is the read in flight and at most what the pipe holds (64 KiB, as make_child_pipe makes it),
// so a process the child left behind writing there for ever cannot keep the capture going.
void take_what_waits(ChildHandles& handles) {
  if (draining(handles)) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(as_handle(handles.error), nullptr, 0, nullptr, &waiting, nullptr)) {
      waiting = 0;
    }
    keep_error_read_going(handles,
                          1 + static_cast<int>((waiting + k_error_share - 1) / k_error_share));
  }
  end_capture(handles);
}

}  // namespace responder::child_platform
