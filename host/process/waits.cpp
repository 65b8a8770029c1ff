#include "host/process/waits.h"

#include <algorithm>
#include <chrono>

namespace responder {

namespace platform = child_platform;
using platform::Either;
using platform::Outcome;
using platform::Transfer;

Waited wait_draining(ChildHandles& handles, const Waitable& awaited, const Deadline& deadline) {
  for (;;) {
    switch (platform::wait_either(handles, awaited, deadline)) {
      case Either::awaited:
        return Waited::ready;
      case Either::timed_out:
        return Waited::timed_out;
      case Either::failed:
        return Waited::failed;
      case Either::error:
        // A bounded share of what waits, as a waitable send's take has: the stream then rests
        // (k_error_interval), so that it costs this wait as little as it costs an event loop.
        platform::take_error_now(handles);
        if (deadline.passed()) {
          // What is awaited may have come while standard error was taken: a last look, no wait.
          const Deadline now(std::chrono::milliseconds::zero());
          return platform::wait_either(handles, awaited, now) == Either::awaited
                     ? Waited::ready
                     : Waited::timed_out;
        }
        break;
    }
  }
}

namespace {

// A wait that failed: the system's code, which the failed call left.
Transfer wait_failed() {
  return {Outcome::failed, 0, static_cast<std::uint32_t>(platform::last_system_code())};
}

}  // namespace

Transfer read_within(ChildHandles& handles, std::intptr_t stream, char* buffer, std::size_t size,
                     const Deadline& deadline) {
  for (;;) {
    Waitable awaited;
    const Transfer started = platform::start_read(handles, stream, awaited);
    if (started.outcome == Outcome::failed) {
      return started;
    }
    if (started.outcome == Outcome::timed_out) {
      const Waited waited = wait_draining(handles, awaited, deadline);
      if (waited == Waited::failed) {
        return wait_failed();
      }
      if (waited == Waited::timed_out) {
        // What completed before the read was given up is still the read's.
        platform::stop_read(handles, stream);
        const Transfer last = platform::read_step(handles, stream, buffer, size);
        return last.outcome == Outcome::done && last.bytes > 0 ? last
                                                               : Transfer{Outcome::timed_out, 0, 0};
      }
    }
    const Transfer read = platform::read_step(handles, stream, buffer, size);
    if (read.outcome != Outcome::timed_out) {
      return read;
    }
  }
}

Transfer write_within(ChildHandles& handles, const char* bytes, std::size_t size,
                      const Deadline& deadline) {
  for (;;) {
    const Transfer wrote = platform::write_now(handles, bytes, size);
    if (wrote.outcome != Outcome::timed_out) {
      return wrote;
    }
    const Waited waited = wait_draining(handles, platform::write_waitable(handles), deadline);
    if (waited == Waited::failed) {
      return wait_failed();
    }
    if (waited == Waited::timed_out) {
      return platform::stop_write(handles);
    }
  }
}

platform::ExitStatus wait_for_exit(ChildHandles& handles, const Deadline& deadline) {
  // Where the child's end cannot be waited on (POSIX without a pidfd), it is looked for again
  // after pauses that double from 1 ms to 50 ms, spent on a captured standard error.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const Waitable end = platform::exit_waitable(handles);
    if (can_wait_on(end) && wait_draining(handles, end, deadline) == Waited::timed_out) {
      return {platform::Exit::timed_out, 0};
    }
    const platform::ExitStatus status = platform::reap_now(handles);
    if (status.how != platform::Exit::timed_out) {
      return status;
    }
    if (deadline.passed()) {
      return status;
    }
    const Deadline nap(std::min(pause, std::chrono::milliseconds(deadline.left_ms(50))));
    (void)wait_draining(handles, can_wait_on(end) ? end : Waitable{}, nap);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace responder
