// Reads and writes between the host and a child on Windows: overlapped, each kept in a slot of
// its stream's own until it completes, none waiting; the waiting is the policy's.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "host/process/child_platform.h"
#include "host/process/platform_win32.h"

namespace responder::child_platform {

bool make_pending(PendingRead*& slot, std::size_t capacity) {
  if (slot == nullptr) {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
      return false;
    }
    slot = new PendingRead;
    slot->event = event;
    slot->capacity = static_cast<DWORD>(capacity);
    slot->buffer = std::make_unique<char[]>(capacity);
  }
  return true;
}

void take_result(HANDLE pipe, PendingRead& read) {
  DWORD n = 0;
  const bool completed = GetOverlappedResult(pipe, &read.overlapped, &n, TRUE) != 0;
  read.in_flight = false;
  read.finished = true;
  read.size = completed ? n : 0;
  read.taken = 0;
  read.error = completed ? ERROR_SUCCESS : GetLastError();
}

namespace {

Transfer failed_transfer(DWORD error, DWORD moved) {
  if (error == ERROR_OPERATION_ABORTED) {
    return {Outcome::timed_out, moved, 0};
  }
  // ERROR_NO_DATA: the pipe is being closed, as it is once the child has ended.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA) {
    return {Outcome::gone, moved, error};
  }
  return {Outcome::failed, moved, error};
}

// Each stream's reads have a slot of their own: the output's, and standard error's (whose
// capture, if on, has ended once the caller reads it itself).
PendingRead*& slot_for(ChildHandles& handles, std::intptr_t stream) {
  return stream == handles.error ? handles.error_read : handles.pending_read;
}

}  // namespace

// A read is kept in its stream's slot until it completes: started here unless one is in flight
// or has finished, and waited on through its event.
Transfer start_read(ChildHandles& handles, std::intptr_t stream, Waitable& awaited) {
  if (stream == handles.error && draining(handles)) {
    end_capture(handles);  // the caller reads the stream itself now
  }
  PendingRead*& slot = slot_for(handles, stream);
  if (!make_pending(slot)) {
    return {Outcome::failed, 0, GetLastError()};
  }
  PendingRead& read = *slot;
  const HANDLE pipe = as_handle(stream);
  if (!read.in_flight && !read.finished) {
    read.overlapped = OVERLAPPED{};
    read.overlapped.hEvent = read.event;
    const BOOL started =
        ReadFile(pipe, read.buffer.get(), read.capacity, nullptr, &read.overlapped);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (!started && error != ERROR_IO_PENDING) {
      // Finished with its error, which read_step() reports.
      read.finished = true;
      read.size = 0;
      read.taken = 0;
      read.error = error;
      return {Outcome::done, 0, 0};
    }
    read.in_flight = true;
    read.started_since_arming = true;
  }
  if (read.in_flight && HasOverlappedIoCompleted(&read.overlapped)) {
    take_result(pipe, read);
  }
  awaited = Waitable{as_integer(read.event)};
  return read.finished ? Transfer{Outcome::done, 0, 0} : Transfer{Outcome::timed_out, 0, 0};
}

Transfer read_step(ChildHandles& handles, std::intptr_t stream, char* buffer, std::size_t size) {
  PendingRead* read = slot_for(handles, stream);
  if (read == nullptr) {
    return {Outcome::timed_out, 0, 0};
  }
  if (read->in_flight) {
    if (!HasOverlappedIoCompleted(&read->overlapped)) {
      return {Outcome::timed_out, 0, 0};
    }
    take_result(as_handle(stream), *read);
  }
  if (!read->finished) {
    return {Outcome::timed_out, 0, 0};
  }
  if (read->error != ERROR_SUCCESS) {
    read->finished = false;
    return failed_transfer(read->error, 0);
  }
  const std::size_t n = std::min<std::size_t>(size, read->size - read->taken);
  std::memcpy(buffer, read->buffer.get() + read->taken, n);
  read->taken += static_cast<DWORD>(n);
  read->finished = read->taken < read->size;
  return {Outcome::done, static_cast<std::uint32_t>(n), 0};
}

// A read the deadline gave up on is cancelled; one that completed first keeps its bytes, which
// read_step() then hands out.
void stop_read(ChildHandles& handles, std::intptr_t stream) {
  PendingRead* read = slot_for(handles, stream);
  if (read != nullptr && read->in_flight) {
    CancelIoEx(as_handle(stream), &read->overlapped);
    take_result(as_handle(stream), *read);
  }
}
Transfer write_now(ChildHandles& handles, const char* bytes, std::size_t size) {
  if (!make_pending(handles.pending_write)) {
    return {Outcome::failed, 0, GetLastError()};
  }
  PendingRead& write = *handles.pending_write;
  const HANDLE pipe = as_handle(handles.input);
  if (!write.in_flight) {
    // The bytes go into the write's own buffer, which the system reads until it completes.
    write.size = static_cast<DWORD>(std::min<std::size_t>(size, write.capacity));
    std::memcpy(write.buffer.get(), bytes, write.size);
    write.overlapped = OVERLAPPED{};
    write.overlapped.hEvent = write.event;
    if (!WriteFile(pipe, write.buffer.get(), write.size, nullptr, &write.overlapped)) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) {
        return failed_transfer(error, 0);
      }
    }
    write.in_flight = true;
  }
  if (!HasOverlappedIoCompleted(&write.overlapped)) {
    return {Outcome::timed_out, 0, 0};
  }
  take_result(pipe, write);
  write.finished = false;
  if (write.error != ERROR_SUCCESS) {
    return failed_transfer(write.error, 0);
  }
  if (write.size == 0) {
    return {Outcome::failed, 0, ERROR_WRITE_FAULT};  // completed, yet nothing taken
  }
  return {Outcome::done, write.size, 0};
}

Waitable write_waitable(const ChildHandles& handles) {
  return {handles.pending_write != nullptr ? as_integer(handles.pending_write->event) : -1};
}

// A write the deadline gave up on is cancelled; one that completed first counts what it took.
Transfer stop_write(ChildHandles& handles) {
  PendingRead* write = handles.pending_write;
  if (write == nullptr || !write->in_flight) {
    return {Outcome::timed_out, 0, 0};
  }
  CancelIoEx(as_handle(handles.input), &write->overlapped);
  take_result(as_handle(handles.input), *write);
  write->finished = false;
  if (write->error != ERROR_SUCCESS) {
    return failed_transfer(write->error, 0);
  }
  return write->size > 0 ? Transfer{Outcome::done, write->size, 0}
                         : Transfer{Outcome::failed, 0, ERROR_WRITE_FAULT};
}

Transfer look_for_output(ChildHandles& handles) {
  if (!make_pending(handles.pending_read)) {
    return {Outcome::failed, 0, GetLastError()};
  }
  PendingRead& read = *handles.pending_read;
  const HANDLE pipe = as_handle(handles.output);
  if (read.in_flight && HasOverlappedIoCompleted(&read.overlapped)) {
    take_result(pipe, read);
  }
  if (!read.in_flight && !read.finished) {
    read.overlapped = OVERLAPPED{};
    read.overlapped.hEvent = read.event;
    const BOOL started =
        ReadFile(pipe, read.buffer.get(), read.capacity, nullptr, &read.overlapped);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (started || error == ERROR_IO_PENDING) {
      read.in_flight = true;
      read.started_since_arming = true;
      if (HasOverlappedIoCompleted(&read.overlapped)) {
        take_result(pipe, read);
      }
    } else {
      read.finished = true;
      read.size = 0;
      read.error = error;
    }
  }
  // A read that failed (the child's end is closed, say) leaves nothing waiting; the next read
  // says what happened.
  if (read.finished && read.error == ERROR_SUCCESS) {
    return {Outcome::done, read.size - read.taken, 0};
  }
  return {Outcome::done, 0, 0};
}

Transfer read_now(ChildHandles& handles, char* buffer, std::size_t size) {
  if (draining(handles)) {
    take_error(handles);
  }
  const Transfer looked = look_for_output(handles);
  PendingRead* read = handles.pending_read;
  if (looked.outcome == Outcome::failed || read == nullptr || read->in_flight) {
    return looked.outcome == Outcome::failed ? looked : Transfer{Outcome::timed_out, 0, 0};
  }
  // Finished: what it read, or why it failed.
  return read_step(handles, handles.output, buffer, size);
}

void cancel_pending_read(ChildHandles& handles) {
  if (handles.pending_read != nullptr && handles.pending_read->in_flight) {
    CancelIoEx(as_handle(handles.output), &handles.pending_read->overlapped);
    take_result(as_handle(handles.output), *handles.pending_read);
  }
  ready_read_cancelled(handles);
}

SystemCode last_system_code() {
  return GetLastError();
}

}  // namespace responder::child_platform
