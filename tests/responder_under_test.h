#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "responder/protocol/tag_secret.h"

namespace responder::testing_support {

// The responder the suite drives: RESPONDER_PATH, run through RESPONDER_LAUNCHER when that is
// set. The launcher is a list, one argument per line ("wine", or "valgrind" and its options),
// so that no path is ever split at its spaces.
std::vector<std::string> responder_command();

// True when a launcher (Wine, valgrind) owns the real process; `name` narrows it to one.
bool under_launcher(const char* name = nullptr);

// The secret the responder under test was built with, from RESPONDER_SECRET_FILE.
TagSecret responder_secret();

// A setting of the suite: the environment variable when set, else the build's own value.
std::string required_environment(const char* name);

// The build's fake responder (tests/fake_responder.cpp) with these arguments.
std::vector<std::string> fake_responder(const std::vector<std::string>& arguments = {});

// A number from the environment, or `fallback` when the variable is not set.
int setting(const char* name, int fallback);

// Every time bound a test sets for what it does not itself check (a reply it waits for, a
// child it reaps, the slack past a kit timeout that it does check) comes from here, so that
// the suites hold on a busy machine, under valgrind and under Wine alike.
//
// The start cost: the median of three starts, version queries and exits of the responder
// under test, through its launcher, measured once per test program when first asked. It
// covers whatever slows this run: the launcher, a host that runs under valgrind itself, and
// the machine's load at the time.
std::chrono::milliseconds start_cost();

// How long "at once" is: a second, or five start costs when that is longer; never below
// RESPONDER_PROMPT_MS when that is set.
std::chrono::milliseconds prompt();

// A bound that holds on a quiet machine, stretched as much as prompt() stretches a second in
// this run: never below `quiet`.
std::chrono::milliseconds scaled(std::chrono::milliseconds quiet);

// Which of `handles` (ResponderClient::wait_handle()'s) an event loop would find ready within
// `timeout`: poll() on POSIX, WaitForMultipleObjects() on Windows, as the header says a host
// waits.
std::vector<bool> ready_within(const std::vector<std::intptr_t>& handles,
                               std::chrono::milliseconds timeout);

// The CPU this process has used so far, all its threads, user and system.
std::chrono::microseconds process_cpu_time();

// A table of standard error writers that no host may be kept busy by: each row a fake
// responder's drip mode (tests/fake_responder.cpp), SIZE bytes at a time MS apart.
struct ErrorWriter {
  const char* what;
  int size;
  int pause_ms;
};
inline constexpr ErrorWriter k_error_writers[] = {
    {"a byte at a time", 1, 0},         {"80-byte lines", 80, 0},
    {"512-byte pieces", 512, 0},        {"64 KiB blocks", 64 * 1024, 0},
    {"a byte every millisecond", 1, 1},
};
// What one such writer may cost the host while it waits: wake-ups a second, and the share of
// a core (in a run that prompt() stretches, the share stretched as much, up to four times).
inline constexpr double k_error_wakes_per_second = 500;
double error_cpu_share();

// A fresh directory for one test's files, removed by the caller.
std::string make_temporary_directory();

}  // namespace responder::testing_support
