// The event loop's one handle on POSIX: an epoll set on Linux; elsewhere none.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/epoll.h>
#include <sys/timerfd.h>
#endif

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>

#include "host/process/child_platform.h"
#include "host/process/platform_posix.h"

namespace responder::child_platform {

// Linux: the handle is an epoll set, which poll() finds readable while any descriptor in it is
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
#ifdef __linux__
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
  if (!all || !watch(made[1], made[2], code) || !watch(made[1], fd_of(handles.output), code)) {
    for (const int fd : made) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    return false;
  }
  // The sources join the handle once, resting: adding an epoll set to another costs the
  // kernel a search for loops, where changing what its entry waits for costs little.
  epoll_event resting{};
  resting.data.fd = made[1];
  if (epoll_ctl(made[0], EPOLL_CTL_ADD, made[1], &resting) != 0) {
    code = static_cast<SystemCode>(errno);
    for (const int fd : made) {
      ::close(fd);
    }
    return false;
  }
  handles.ready = made[0];
  handles.ready_sources = made[1];
  handles.ready_timer = made[2];
  return true;
}

// The sources' entry in the handle: waited on for EPOLLIN, or resting with no event at all,
// which an epoll set never reports (it has no hang-up or error to give).
bool rest_sources(ChildHandles& handles, bool rest, SystemCode& code) {
  epoll_event event{};
  event.events = rest ? 0u : static_cast<std::uint32_t>(EPOLLIN);
  event.data.fd = fd_of(handles.ready_sources);
  if (epoll_ctl(fd_of(handles.ready), EPOLL_CTL_MOD, fd_of(handles.ready_sources), &event) != 0) {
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
bool pause_error(ChildHandles& handles, std::optional<std::chrono::steady_clock::time_point> until,
                 SystemCode& code) {
  if (!until && !handles.ready_paused) {
    return true;
  }
  if (handles.ready_pause == -1) {
    const int timer =
        above_standard_streams(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (timer < 0) {
      code = static_cast<SystemCode>(errno);
      return false;
    }
    if (!watch(fd_of(handles.ready_sources), timer, code)) {
      ::close(timer);
      return false;
    }
    handles.ready_pause = timer;
  }
  const itimerspec when = until ? at(*until) : itimerspec{};
  if (timerfd_settime(fd_of(handles.ready_pause), TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
    code = static_cast<SystemCode>(errno);
    return false;
  }
  handles.ready_paused = until.has_value();
  return true;
}

}  // namespace

bool arm_handle(ChildHandles& handles, const Deadline& deadline, Arming, SystemCode& code) {
  if (handles.ready == -1 && !make_ready(handles, code)) {
    return false;
  }
  const int sources = fd_of(handles.ready_sources);
  const auto rests = error_rests_until(handles);
  if (!pause_error(handles, rests, code)) {
    return false;
  }
  const bool watch_error = draining(handles) && !rests;
  if (watch_error && !handles.ready_watches_error) {
    if (!watch(sources, fd_of(handles.error), code)) {
      return false;
    }
    handles.ready_watches_error = true;
  } else if (!watch_error && handles.ready_watches_error) {
    epoll_ctl(sources, EPOLL_CTL_DEL, fd_of(handles.error), nullptr);
    handles.ready_watches_error = false;
  }
  if (handles.input_waiting != handles.ready_watches_input) {
    if (handles.input_waiting) {
      epoll_event event{};
      event.events = EPOLLOUT;
      event.data.fd = fd_of(handles.input);
      if (epoll_ctl(sources, EPOLL_CTL_ADD, fd_of(handles.input), &event) != 0) {
        code = static_cast<SystemCode>(errno);
        return false;
      }
    } else {
      epoll_ctl(sources, EPOLL_CTL_DEL, fd_of(handles.input), nullptr);
    }
    handles.ready_watches_input = handles.input_waiting;
  }
  if (!handles.ready_armed) {
    if (!rest_sources(handles, false, code)) {
      return false;
    }
    handles.ready_armed = true;
  }
  // A timer already set to fire at or before this deadline, and not yet fired, is left to fire:
  // a wake-up before the deadline is one the handle may give (the take that finds nothing arms
  // it again), and a run of sends, each within one timeout of the last, then sets the timer
  // about once a timeout instead of twice a send.
  const auto end = deadline.end();
  if (end && handles.ready_timer_set && handles.ready_fires_at <= *end &&
      handles.ready_fires_at > std::chrono::steady_clock::now()) {
    return true;
  }
  const itimerspec when = end ? at(*end) : itimerspec{};
  // Setting it also clears an expiry not yet read, so a timer that fired between sends leaves
  // nothing behind.
  if (timerfd_settime(fd_of(handles.ready_timer), TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
    handles.ready_timer_set = false;
    code = static_cast<SystemCode>(errno);
    return false;
  }
  handles.ready_timer_set = end.has_value();
  handles.ready_fires_at = end.value_or(std::chrono::steady_clock::time_point{});
  return true;
}

// The sources rest in the handle; the timer runs on inside their set, where it wakes nobody.
void ready_send_over(ChildHandles& handles) {
  if (handles.ready_armed) {
    SystemCode ignored = 0;
    (void)rest_sources(handles, true, ignored);
    handles.ready_armed = false;
  }
}

void disarm_ready(ChildHandles& handles) {
  ready_send_over(handles);
  if (handles.ready_timer != -1) {
    const itimerspec never{};
    timerfd_settime(fd_of(handles.ready_timer), 0, &never, nullptr);
    handles.ready_timer_set = false;
  }
}
#else
// Elsewhere the output's own descriptor: a host that waits on it alone needs a timer of its own.
bool arm_handle(ChildHandles& handles, const Deadline&, Arming, SystemCode&) {
  handles.ready = handles.output;
  return true;
}

void ready_send_over(ChildHandles&) {}

void disarm_ready(ChildHandles&) {}
#endif

std::intptr_t ready_handle(const ChildHandles& handles) {
  return handles.ready;
}

void release_ready(ChildHandles& handles) {
  close_stream(handles.ready);
#ifdef __linux__
  close_stream(handles.ready_sources);
  close_stream(handles.ready_timer);
  close_stream(handles.ready_pause);
#endif
}

}  // namespace responder::child_platform
