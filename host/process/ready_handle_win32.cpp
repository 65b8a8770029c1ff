// The event loop's one handle on Windows: an event set by the output read's completion or the
// thread pool's waits, and a pool timer at the deadline.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "host/process/child_platform.h"
#include "host/process/platform_win32.h"

namespace responder {

// Windows: the handle is an event that a reply, the output's end and the deadline set. Two ways:
// - Without a captured standard error, the output read's own event (a duplicate, so that it
//   outlives the read), which the read's completion sets with no thread in between; and a pool
//   timer that sets it once the send's deadline has passed. The timer is set when none is
//   pending or the pending one fires after the new deadline; one that fires for a send already
//   over, or too early, sees the deadline it holds now and sets nothing, or waits again.
// - With one, an event of the handle's own, set by the thread pool: one wait on the event of
//   the output's read in flight, which also times out at the deadline and at the end of a
//   captured standard error's rest, and one on the event of standard error's read. The reads keep their own events, on which the blocking calls wait.
//   Each arming resets it and sets the waits again, and a read that has finished already sets
//   it at once. The pool's callbacks set it only while a send is armed (`armed`, under the
//   lock): a callback that the pool runs after the send is over, or after close(), which a
//   stopped wait does not always prevent, finds the send over and sets nothing.
// Between sends no read of the output is in flight, so that what a responder writes then, or
// its end, sets nothing: the next send's read finds it.
struct ReadyWaits {
  bool direct = false;
  PTP_WAIT output = nullptr;
  PTP_WAIT error = nullptr;
  // On the event of a request's write in flight, made at its first need; and whether the last
  // arming set it, whose wake-up the next arming clears.
  PTP_WAIT input = nullptr;
  bool input_was_waited = false;
  PTP_TIMER timer = nullptr;
  HANDLE event = nullptr;  // the handle, which the timer sets
  SRWLOCK lock = SRWLOCK_INIT;
  bool armed = false;  // under the lock: a send is armed, and the pool's waits may set the handle
  // Under the lock, on the steady clock: the deadline of the send in flight, and when the
  // timer fires; nullopt for no send, and for no timer set.
  std::optional<std::chrono::steady_clock::time_point> due;
  std::optional<std::chrono::steady_clock::time_point> timer_due;
};

}  // namespace responder

namespace responder::child_platform {
namespace {

// Sets the handle while a send is armed.
void set_if_armed(ReadyWaits& waits) {
  AcquireSRWLockExclusive(&waits.lock);
  if (waits.armed) {
    SetEvent(waits.event);
  }
  ReleaseSRWLockExclusive(&waits.lock);
}

void set_armed(ReadyWaits& waits, bool armed) {
  AcquireSRWLockExclusive(&waits.lock);
  waits.armed = armed;
  ReleaseSRWLockExclusive(&waits.lock);
}

void CALLBACK set_ready(PTP_CALLBACK_INSTANCE, void* context, PTP_WAIT, TP_WAIT_RESULT) {
  set_if_armed(*static_cast<ReadyWaits*>(context));
}

// Sets the timer to fire once `at` has passed, rounded up to the millisecond and one more, as a
// timer of coarser ticks may fire a little early. Under the lock.
void set_timer(ReadyWaits& waits, std::chrono::steady_clock::time_point at) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(at - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  const long long units = -(left.count() + 1) * 10000;  // relative, in 100 ns units
  FILETIME when{};
  when.dwLowDateTime = static_cast<DWORD>(units & 0xffffffff);
  when.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(units) >> 32);
  SetThreadpoolTimer(waits.timer, &when, 0, 0);
  waits.timer_due = at;
}

void CALLBACK deadline_reached(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER) {
  ReadyWaits& waits = *static_cast<ReadyWaits*>(context);
  AcquireSRWLockExclusive(&waits.lock);
  waits.timer_due.reset();
  if (waits.due && std::chrono::steady_clock::now() >= *waits.due) {
    SetEvent(waits.event);
  } else if (waits.due) {
    set_timer(waits, *waits.due);
  }
  ReleaseSRWLockExclusive(&waits.lock);
}

// Stops a wait and waits for a callback of it that is running, so that the event outlives it.
void stop_wait(PTP_WAIT wait) {
  if (wait != nullptr) {
    SetThreadpoolWait(wait, nullptr, nullptr);
    WaitForThreadpoolWaitCallbacks(wait, TRUE);
  }
}

void stop_timer(ReadyWaits& waits) {
  AcquireSRWLockExclusive(&waits.lock);
  waits.due.reset();
  ReleaseSRWLockExclusive(&waits.lock);
  if (waits.timer != nullptr) {
    SetThreadpoolTimer(waits.timer, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(waits.timer, TRUE);
  }
  waits.timer_due.reset();
}

void close_ready(ChildHandles& handles) {
  if (handles.ready_waits != nullptr) {
    ReadyWaits& waits = *handles.ready_waits;
    for (PTP_WAIT wait : {waits.output, waits.error, waits.input}) {
      if (wait != nullptr) {
        stop_wait(wait);
        CloseThreadpoolWait(wait);
      }
    }
    if (waits.timer != nullptr) {
      stop_timer(waits);
      CloseThreadpoolTimer(waits.timer);
    }
    delete handles.ready_waits;
    handles.ready_waits = nullptr;
  }
  close_stream(handles.ready);
}

// The first arming: the handle, and what sets it.
bool make_ready(ChildHandles& handles, SystemCode& code) {
  auto waits = std::make_unique<ReadyWaits>();
  waits->direct = !handles.capture.on && handles.pending_read != nullptr;
  HANDLE event = nullptr;
  if (waits->direct) {
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, handles.pending_read->event, process, &event, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      code = GetLastError();
      return false;
    }
  } else {
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
      code = GetLastError();
      return false;
    }
  }
  waits->event = event;
  handles.ready = as_integer(event);
  handles.ready_waits = waits.release();
  ReadyWaits& made = *handles.ready_waits;
  if (made.direct) {
    made.timer = CreateThreadpoolTimer(deadline_reached, &made, nullptr);
  } else {
    made.output = CreateThreadpoolWait(set_ready, &made, nullptr);
    made.error = CreateThreadpoolWait(set_ready, &made, nullptr);
  }
  if (made.direct ? made.timer == nullptr : made.output == nullptr || made.error == nullptr) {
    code = GetLastError();
    close_ready(handles);
    return false;
  }
  return true;
}

// A write of a request still in flight: the pool sets the handle when it completes. False, with
// the system's code, when the wait cannot be made.
bool wait_for_write(ChildHandles& handles, SystemCode& code) {
  ReadyWaits& waits = *handles.ready_waits;
  PendingRead* write = handles.pending_write;
  waits.input_was_waited = write != nullptr && write->in_flight;
  if (!waits.input_was_waited) {
    return true;
  }
  if (waits.input == nullptr) {
    waits.input = CreateThreadpoolWait(set_ready, &waits, nullptr);
    if (waits.input == nullptr) {
      code = GetLastError();
      return false;
    }
  }
  SetThreadpoolWait(waits.input, write->event, nullptr);
  return true;
}

// Without a capture: the read's completion sets the handle itself; the timer covers the
// deadline.
bool arm_direct(ChildHandles& handles, const Deadline& deadline, Arming arming,
                SystemCode& code) {
  ReadyWaits& waits = *handles.ready_waits;
  const HANDLE event = as_handle(handles.ready);
  const Transfer looked = look_for_output(handles);
  PendingRead* read = handles.pending_read;
  AcquireSRWLockExclusive(&waits.lock);
  waits.due = deadline.end();
  const bool now =
      looked.outcome == Outcome::failed || read == nullptr || !read->in_flight || deadline.passed();
  if (!now && waits.due && (!waits.timer_due || *waits.timer_due > *waits.due)) {
    set_timer(waits, *waits.due);
  }
  ReleaseSRWLockExclusive(&waits.lock);
  const bool started_since = read != nullptr && read->started_since_arming;
  if (read != nullptr) {
    read->started_since_arming = false;
  }
  if (now) {
    SetEvent(event);  // finished, failed or past its deadline: ready now
  } else if ((arming == Arming::send_begins || waits.input_was_waited) && !started_since) {
    // A wake-up an earlier send left (its timer, or its read still in flight), or the one the
    // pool gave for a write: cleared, unless the read has completed meanwhile, which a reset
    // would otherwise hide. A read started since needs none, and under Wine that saves a
    // wineserver round trip a send.
    ResetEvent(event);
    if (HasOverlappedIoCompleted(&read->overlapped)) {
      SetEvent(event);
    }
  }
  return wait_for_write(handles, code);
}

}  // namespace

bool arm_handle(ChildHandles& handles, const Deadline& deadline, Arming arming, SystemCode& code) {
  if (handles.ready == -1) {
    (void)look_for_output(handles);  // the read whose event a handle without capture is
    if (!make_ready(handles, code)) {
      return false;
    }
  }
  if (handles.ready_waits->direct) {
    return arm_direct(handles, deadline, arming, code);
  }
  const HANDLE event = as_handle(handles.ready);
  ReadyWaits& waits = *handles.ready_waits;
  // Setting a wait replaces what it waited on, so neither is stopped first; a callback of an
  // earlier arming that runs after the reset only wakes the loop once for nothing, which the
  // handle may do.
  ResetEvent(event);
  set_armed(waits, true);
  const Transfer looked = look_for_output(handles);
  PendingRead* read = handles.pending_read;
  if (looked.outcome == Outcome::failed || read == nullptr || !read->in_flight ||
      deadline.passed()) {
    SetEvent(event);  // finished, failed or past its deadline: ready now
    return true;
  }
  if (!wait_for_write(handles, code)) {
    return false;
  }
  // The output's wait also ends the wait of the loop at the deadline, and at the end of a
  // captured standard error's rest, which stands in for the stream's own wait meanwhile: one
  // pool object for both, as each costs the pool's threads a round trip to set. Relative, in
  // 100 ns units: the deadline's time left, rounded up, and a millisecond more for a timer of
  // coarser ticks, since a wake-up before the deadline would give the loop a take that finds
  // nothing, and another wait; the rest's, rounded up.
  const auto rests = error_rests_until(handles);
  std::optional<long long> units;
  if (!deadline.unlimited()) {
    units = (static_cast<long long>(deadline.left_ms(INFINITE - 2)) + 1) * 10000;
  }
  if (rests) {
    const auto rest = std::chrono::ceil<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
        *rests - std::chrono::steady_clock::now());
    units = std::min(units.value_or(rest.count()), std::max<long long>(rest.count(), 1));
  }
  FILETIME left{};
  if (units) {
    const long long relative = -*units;
    left.dwLowDateTime = static_cast<DWORD>(relative & 0xffffffff);
    left.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(relative) >> 32);
  }
  SetThreadpoolWait(waits.output, read->event, units ? &left : nullptr);
  if (!rests && draining(handles) && error_read_started(handles)) {
    if (handles.error_read->finished) {
      SetEvent(event);
    } else {
      SetThreadpoolWait(waits.error, handles.error_read->event, nullptr);
    }
  }
  return true;
}

// The handle rests until the next arming. Without a capture, the event is reset and no read is
// started until the next send's look for output, so that neither a late write nor the
// responder's end can set it meanwhile; the timer, told there is no send, sets nothing. With
// one, the send is disarmed, so that no callback sets it any more, and the pool's waits are
// stopped before the event is reset.
void ready_send_over(ChildHandles& handles) {
  if (handles.ready_waits == nullptr) {
    return;
  }
  ReadyWaits& waits = *handles.ready_waits;
  if (waits.input_was_waited) {
    stop_wait(waits.input);
    waits.input_was_waited = false;
  }
  if (!waits.direct) {
    set_armed(waits, false);
    stop_wait(waits.output);
    stop_wait(waits.error);
    ResetEvent(as_handle(handles.ready));
    return;
  }
  AcquireSRWLockExclusive(&waits.lock);
  waits.due.reset();
  ReleaseSRWLockExclusive(&waits.lock);
  ResetEvent(as_handle(handles.ready));
}

void disarm_ready(ChildHandles& handles) {
  if (handles.ready_waits != nullptr) {
    set_armed(*handles.ready_waits, false);
    stop_wait(handles.ready_waits->output);
    stop_wait(handles.ready_waits->error);
    stop_wait(handles.ready_waits->input);
    stop_timer(*handles.ready_waits);
    ResetEvent(as_handle(handles.ready));
  }
}

std::intptr_t ready_handle(const ChildHandles& handles) {
  return handles.ready;
}

void release_ready(ChildHandles& handles) {
  close_ready(handles);
}

// Without a capture the handle is the output read's event, which the cancel has set.
void ready_read_cancelled(ChildHandles& handles) {
  if (handles.ready_waits != nullptr && handles.ready_waits->direct) {
    ResetEvent(as_handle(handles.ready));
  }
}

}  // namespace responder::child_platform
