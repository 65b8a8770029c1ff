// The event loop's one handle on Linux: an epoll set, with timerfds for the deadline and for a
// captured standard error's rest.

#include <errno.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder {

// The handle is an epoll set, which poll() finds readable while any descriptor in it is
// ready. It holds one descriptor, a second epoll set of the sources, waited on while a send is
// in flight: the output (bytes, or its end), a captured standard error while the capture lasts
// (a stream that has ended would be ready for ever, so it leaves the set then), the input while
// a request waits for room in it, a timerfd set to the deadline on the steady clock
// (CLOCK_MONOTONIC, as libstdc++'s), and the timer that ends a captured standard error's rest
// (k_error_interval), which stands in for the stream while it rests. Between
// sends, and from close() or kill() on, the sources' entry rests (it waits for no event), so
// whatever the sources do then (an output at its end, a timer run out) cannot keep a loop that
// still watches the handle awake: one epoll_ctl() each way a send, where taking each source out
// would cost one a source. One descriptor, so a host polls it as it polls its own; its
// readiness is level-triggered, as poll()'s is.
struct ReadySet {
  int sources = -1;  // the set of sources, the handle's one member
  int timer = -1;    // at the send's deadline
  bool armed = false;
  bool watches_error = false;
  bool watches_input = false;  // the sources watch the input for room (input_waiting)
  // While a captured standard error rests (error_rests_until()), the sources leave it out and a
  // timer of its own, `pause`, wakes the loop when the rest is over instead.
  int pause = -1;
  bool paused = false;
  // When the timer fires, while it is set: a send whose deadline is no earlier, begun before
  // then, leaves it as it is (see arm_handle()).
  bool timer_set = false;
  std::chrono::steady_clock::time_point fires_at{};
};

}  // namespace responder

namespace responder::child_platform {
namespace {

bool watch(int set, int fd, SystemCode& code) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) != 0) {
    code = static_cast<SystemCode>(errno);
    return false;
  }
  return true;
}

// The first arming: the handle, the set of sources and the timer; false with nothing made.
bool make_ready(ChildHandles& handles, SystemCode& code) {
  int made[3] = {-1, -1, -1};  // the handle, the sources, the timer
  bool all = true;
  for (int i = 0; i < 2 && all; ++i) {
    made[i] = above_standard_streams(epoll_create1(EPOLL_CLOEXEC));
    all = made[i] >= 0;
  }
  if (all) {
    made[2] = above_standard_streams(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    all = made[2] >= 0;
  }
  if (!all) {
    code = static_cast<SystemCode>(errno);
  }
  // The sources join the handle once, resting: adding an epoll set to another costs the
  // kernel a search for loops, where changing what its entry waits for costs little.
  all = all && watch(made[1], made[2], code) && watch(made[1], fd_of(handles.output), code);
  if (all) {
    epoll_event resting{};
    resting.data.fd = made[1];
    all = epoll_ctl(made[0], EPOLL_CTL_ADD, made[1], &resting) == 0;
    if (!all) {
      code = static_cast<SystemCode>(errno);
    }
  }
  if (!all) {
    for (const int fd : made) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    return false;
  }
  handles.ready = made[0];
  handles.ready_set = new ReadySet;
  handles.ready_set->sources = made[1];
  handles.ready_set->timer = made[2];
  return true;
}

// The sources' entry in the handle: waited on for EPOLLIN, or resting with no event at all,
// which an epoll set never reports (it has no hang-up or error to give).
enum class Sources : std::uint8_t { watched, resting };

bool set_sources(ChildHandles& handles, Sources sources, SystemCode& code) {
  epoll_event event{};
  event.events = sources == Sources::resting ? 0u : static_cast<std::uint32_t>(EPOLLIN);
  event.data.fd = handles.ready_set->sources;
  if (epoll_ctl(fd_of(handles.ready), EPOLL_CTL_MOD, handles.ready_set->sources, &event) != 0) {
    code = static_cast<SystemCode>(errno);
    return false;
  }
  return true;
}

// A point on the steady clock as an absolute CLOCK_MONOTONIC time.
itimerspec at(std::chrono::steady_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  itimerspec value{};
  value.it_value.tv_sec = static_cast<time_t>(seconds.count());
  value.it_value.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  // A zero it_value would disarm the timer instead of firing it.
  if (value.it_value.tv_sec == 0 && value.it_value.tv_nsec == 0) {
    value.it_value.tv_nsec = 1;
  }
  return value;
}

// With `until`, the pause timer set to fire then (made, and put among the sources, at its first
// use); without, stopped, which also clears an expiry not yet read.
bool pause_error(ReadySet& set, std::optional<std::chrono::steady_clock::time_point> until,
                 SystemCode& code) {
  if (!until && !set.paused) {
    return true;
  }
  if (set.pause == -1) {
    const int timer =
        above_standard_streams(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (timer < 0) {
      code = static_cast<SystemCode>(errno);
      return false;
    }
    if (!watch(set.sources, timer, code)) {
      ::close(timer);
      return false;
    }
    set.pause = timer;
  }
  const itimerspec when = until ? at(*until) : itimerspec{};
  if (timerfd_settime(set.pause, TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
    code = static_cast<SystemCode>(errno);
    return false;
  }
  set.paused = until.has_value();
  return true;
}

}  // namespace

bool arm_handle(ChildHandles& handles, const Deadline& deadline, Arming, SystemCode& code) {
  if (handles.ready == -1 && !make_ready(handles, code)) {
    return false;
  }
  ReadySet& set = *handles.ready_set;
  const auto rests = error_rests_until(handles);
  if (!pause_error(set, rests, code)) {
    return false;
  }
  const bool watch_error = draining(handles) && !rests;
  if (watch_error && !set.watches_error) {
    if (!watch(set.sources, fd_of(handles.error), code)) {
      return false;
    }
    set.watches_error = true;
  } else if (!watch_error && set.watches_error) {
    epoll_ctl(set.sources, EPOLL_CTL_DEL, fd_of(handles.error), nullptr);
    set.watches_error = false;
  }
  if (handles.input_waiting != set.watches_input) {
    if (handles.input_waiting) {
      epoll_event event{};
      event.events = EPOLLOUT;
      event.data.fd = fd_of(handles.input);
      if (epoll_ctl(set.sources, EPOLL_CTL_ADD, fd_of(handles.input), &event) != 0) {
        code = static_cast<SystemCode>(errno);
        return false;
      }
    } else {
      epoll_ctl(set.sources, EPOLL_CTL_DEL, fd_of(handles.input), nullptr);
    }
    set.watches_input = handles.input_waiting;
  }
  if (!set.armed) {
    if (!set_sources(handles, Sources::watched, code)) {
      return false;
    }
    set.armed = true;
  }
  // A timer already set to fire at or before this deadline, and not yet fired, is left to fire:
  // a wake-up before the deadline is one the handle may give (the take that finds nothing arms
  // it again), and a run of sends, each within one timeout of the last, then sets the timer
  // about once a timeout instead of twice a send.
  const auto end = deadline.end();
  if (end && set.timer_set && set.fires_at <= *end &&
      set.fires_at > std::chrono::steady_clock::now()) {
    return true;
  }
  const itimerspec when = end ? at(*end) : itimerspec{};
  // Setting it also clears an expiry not yet read, so a timer that fired between sends leaves
  // nothing behind.
  if (timerfd_settime(set.timer, TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
    set.timer_set = false;
    code = static_cast<SystemCode>(errno);
    return false;
  }
  set.timer_set = end.has_value();
  set.fires_at = end.value_or(std::chrono::steady_clock::time_point{});
  return true;
}

// The sources rest in the handle; the timer runs on inside their set, where it wakes nobody.
void ready_send_over(ChildHandles& handles) {
  if (handles.ready_set != nullptr && handles.ready_set->armed) {
    SystemCode ignored = 0;
    (void)set_sources(handles, Sources::resting, ignored);
    handles.ready_set->armed = false;
  }
}

void disarm_ready(ChildHandles& handles) {
  ready_send_over(handles);
  if (handles.ready_set != nullptr) {
    const itimerspec never{};
    timerfd_settime(handles.ready_set->timer, 0, &never, nullptr);
    handles.ready_set->timer_set = false;
  }
}

std::intptr_t ready_handle(const ChildHandles& handles) {
  return handles.ready;
}

void release_ready(ChildHandles& handles) {
  close_stream(handles.ready);
  if (handles.ready_set != nullptr) {
    for (const int fd :
         {handles.ready_set->sources, handles.ready_set->timer, handles.ready_set->pause}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    delete handles.ready_set;
    handles.ready_set = nullptr;
  }
}

}  // namespace responder::child_platform
