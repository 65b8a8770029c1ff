// The event loop's one handle where the system offers no descriptor that gathers others (no
// epoll) and no timer that is one (no timerfd): the read end of a pipe, into which a thread of
// the handle's own writes a byte when what a send waits for is there.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder {

// The watcher polls, while a send is armed, the output (bytes, or its end), a captured standard
// error that is not resting, and the input while a request waits for room in it, with the
// deadline, or the end of the error's rest, as the poll's timeout. When one of them comes it
// writes the handle's byte and stops watching until the next arming, so that a source that
// stays ready costs it nothing. Each arming takes a byte left from before out of the pipe: the
// take that arms again found nothing, so the wake-up it had is spent. Between sends, and from
// close() or kill() on, the watcher watches nothing, whatever the sources do.
//
// What the watcher watches, and whether it may signal, changes only under the mutex; a change
// while it is in poll() interrupts the poll through a pipe of its own, and a poll that returns
// for an earlier arming (`generation`) signals nothing.
struct ReadySet {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread watcher;
  int signal_end = -1;                // the write end of the handle's pipe
  int wake_read = -1, wake_end = -1;  // interrupts the watcher's poll()
  // Under the mutex:
  bool quit = false;
  bool watching = false;   // armed, and not yet signalled
  bool polling = false;    // in poll(), with what is below
  bool signalled = false;  // the handle's byte is in the pipe
  std::uint64_t generation = 0;
  int output = -1;
  int error = -1;  // -1 while it is not captured, or rests
  int input = -1;  // -1 unless a request waits for room
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<std::chrono::steady_clock::time_point> rest_ends;
};

}  // namespace responder

namespace responder::child_platform {
namespace {

using Lock = std::unique_lock<std::mutex>;

// Under the mutex.
void signal(ReadySet& set) {
  if (!set.signalled) {
    const char byte = 1;
    set.signalled = ::write(set.signal_end, &byte, 1) == 1;
  }
}

void clear_signal(ReadySet& set, int handle) {
  if (set.signalled) {
    char byte = 0;
    set.signalled = ::read(handle, &byte, 1) != 1;
  }
}

void interrupt_poll(const ReadySet& set) {
  // A byte already there interrupts it as well: a full pipe needs no more.
  if (set.polling) {
    const char byte = 1;
    if (::write(set.wake_end, &byte, 1) < 0) {
      return;
    }
  }
}

// The poll's timeout: until the earlier of the deadline and the end of the rest, rounded up;
// -1 for none.
int timeout_ms(const ReadySet& set) {
  std::optional<std::chrono::steady_clock::time_point> until = set.deadline;
  if (set.rest_ends && (!until || *set.rest_ends < *until)) {
    until = set.rest_ends;
  }
  if (!until) {
    return -1;
  }
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

bool time_is_up(const ReadySet& set) {
  const auto now = std::chrono::steady_clock::now();
  return (set.deadline && now >= *set.deadline) || (set.rest_ends && now >= *set.rest_ends);
}

void watch_loop(ReadySet& set) {
  Lock lock(set.mutex);
  for (;;) {
    set.changed.wait(lock, [&] { return set.quit || set.watching; });
    if (set.quit) {
      return;
    }
    const std::uint64_t generation = set.generation;
    pollfd entries[4] = {{set.wake_read, POLLIN, 0},
                         {set.output, POLLIN, 0},
                         {set.error, POLLIN, 0},
                         {set.input, POLLOUT, 0}};
    const int timeout = timeout_ms(set);
    set.polling = true;
    lock.unlock();
    const int ready = poll(entries, 4, timeout);
    lock.lock();
    set.polling = false;
    if (entries[0].revents != 0) {
      char drained[64];
      while (::read(set.wake_read, drained, sizeof drained) > 0) {
      }
    }
    if (set.quit) {
      return;
    }
    if (!set.watching || set.generation != generation) {
      continue;
    }
    const bool source_ready = ready > 0 && (entries[1].revents != 0 || entries[2].revents != 0 ||
                                            entries[3].revents != 0);
    if (source_ready || (ready == 0 && time_is_up(set))) {
      signal(set);
      set.watching = false;
    }
  }
}

// A pipe of the kit's own: both ends close-on-exec, non-blocking, off 0, 1 and 2.
bool make_own_pipe(int ends[2], SystemCode& code) {
  if (pipe2(ends, O_CLOEXEC) != 0) {
    code = static_cast<SystemCode>(errno);
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    ends[i] = above_standard_streams(ends[i]);
  }
  if (ends[0] < 0 || ends[1] < 0) {
    code = static_cast<SystemCode>(errno);
    for (int i = 0; i < 2; ++i) {
      if (ends[i] >= 0) {
        ::close(ends[i]);
      }
    }
    return false;
  }
  set_non_blocking(ends[0]);
  set_non_blocking(ends[1]);
  return true;
}

// The first arming: the handle, the watcher's own pipe and the watcher.
bool make_ready(ChildHandles& handles, SystemCode& code) {
  int handle[2] = {-1, -1};
  int wake[2] = {-1, -1};
  if (!make_own_pipe(handle, code)) {
    return false;
  }
  if (!make_own_pipe(wake, code)) {
    ::close(handle[0]);
    ::close(handle[1]);
    return false;
  }
  auto set = std::make_unique<ReadySet>();
  set->signal_end = handle[1];
  set->wake_read = wake[0];
  set->wake_end = wake[1];
  set->output = fd_of(handles.output);
  try {
    set->watcher = std::thread(watch_loop, std::ref(*set));
  } catch (const std::system_error& error) {
    code = static_cast<SystemCode>(error.code().value());
    for (const int fd : {handle[0], handle[1], wake[0], wake[1]}) {
      ::close(fd);
    }
    return false;
  }
  handles.ready = handle[0];
  handles.ready_set = set.release();
  return true;
}

// What the watcher is to watch no longer: it signals nothing for it, and leaves its poll.
void stop_watching(ChildHandles& handles) {
  ReadySet& set = *handles.ready_set;
  Lock lock(set.mutex);
  set.watching = false;
  ++set.generation;
  set.deadline.reset();
  set.rest_ends.reset();
  clear_signal(set, fd_of(handles.ready));
  interrupt_poll(set);
}

}  // namespace

bool arm_handle(ChildHandles& handles, const Deadline& deadline, Arming, SystemCode& code) {
  if (handles.ready == -1 && !make_ready(handles, code)) {
    return false;
  }
  ReadySet& set = *handles.ready_set;
  const auto rests = error_rests_until(handles);
  Lock lock(set.mutex);
  clear_signal(set, fd_of(handles.ready));
  ++set.generation;
  set.output = fd_of(handles.output);
  set.error = draining(handles) && !rests ? fd_of(handles.error) : -1;
  set.input = handles.input_waiting ? fd_of(handles.input) : -1;
  set.deadline = deadline.end();
  set.rest_ends = rests;
  if (deadline.passed()) {
    signal(set);
    set.watching = false;
  } else {
    set.watching = true;
  }
  interrupt_poll(set);
  set.changed.notify_all();
  return true;
}

void ready_send_over(ChildHandles& handles) {
  if (handles.ready_set != nullptr) {
    stop_watching(handles);
  }
}

void disarm_ready(ChildHandles& handles) {
  ready_send_over(handles);
}

std::intptr_t ready_handle(const ChildHandles& handles) {
  return handles.ready;
}

void release_ready(ChildHandles& handles) {
  if (handles.ready_set != nullptr) {
    ReadySet* set = handles.ready_set;
    {
      Lock lock(set->mutex);
      set->quit = true;
      interrupt_poll(*set);
      set->changed.notify_all();
    }
    set->watcher.join();
    for (const int fd : {set->signal_end, set->wake_read, set->wake_end}) {
      ::close(fd);
    }
    delete set;
    handles.ready_set = nullptr;
  }
  close_stream(handles.ready);
}

}  // namespace responder::child_platform
