#include "tests/responder_under_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

#include "responder/host/responder_client.h"
#include "responder/host/secret_file.h"

#ifdef _WIN32
#include <windows.h>

#include "host/system/wide_text.h"
#else
#include <poll.h>
#include <sys/resource.h>
#endif

namespace responder::testing_support {

namespace {

// The build's own programs, unless the environment points the suite elsewhere.
const char* built_default(std::string_view name) {
  if (name == "RESPONDER_PATH") {
    return RESPONDER_BUILT_RESPONDER;
  }
  if (name == "RESPONDER_HOST") {
    return RESPONDER_BUILT_HOST;
  }
  if (name == "RESPONDER_FAKE") {
    return RESPONDER_BUILT_FAKE;
  }
  if (name == "RESPONDER_SECRET_FILE") {
    return RESPONDER_BUILT_SECRET_FILE;
  }
  // A name without a built default makes required_environment() abort when the variable is missing
  // too.
  return nullptr;
}

// The environment as UTF-8 on every platform; the C runtime's getenv on Windows would give
// the ANSI code page's version of a path and lose every letter outside it.
std::optional<std::string> environment(const char* name) {
#ifdef _WIN32
  const std::wstring wide_name = widen(name).value();
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    return std::nullopt;
  }
  std::wstring value(size, L'\0');
  // The first call's size counts the terminating null, the second call's result does not, so this
  // resize also trims the terminator.
  value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
  return narrow(value);
#else
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
#endif
}

// Empty lines are dropped: "valgrind\n\n-q" gives "valgrind" from 0 to 8, nothing at 9, then "-q"
// from 10 to the end at 12. Unset or empty yields no words, which under_launcher() takes as no
// launcher.
std::vector<std::string> launcher() {
  std::vector<std::string> words;
  const std::string list = environment("RESPONDER_LAUNCHER").value_or("");
  std::size_t start = 0;
  while (start < list.size()) {
    // Without a final newline find() returns npos; the cap at size() ends the last word there and
    // the loop after it.
    const std::size_t end = std::min(list.find('\n', start), list.size());
    if (end > start) {
      words.push_back(list.substr(start, end - start));
    }
    start = end + 1;
  }
  return words;
}

}  // namespace

std::string required_environment(const char* name) {
  std::optional<std::string> value = environment(name);
  // A variable set to nothing counts as unset here, whereas setting() would read it as 0.
  if (!value || value->empty()) {
    const char* built = built_default(name);
    if (built == nullptr) {
      ADD_FAILURE() << name << " is not set";
      std::abort();
    }
    value = built;
  }
  return *value;
}

std::vector<std::string> responder_command() {
  std::vector<std::string> command = launcher();
  command.push_back(required_environment("RESPONDER_PATH"));
  return command;
}

bool under_launcher(const char* name) {
  const std::vector<std::string> words = launcher();
  if (words.empty()) {
    return false;
  }
  // Compares only the file name of the first word, so "/usr/bin/valgrind" matches "valgrind".
  return name == nullptr || std::filesystem::path(words[0]).filename() == name;
}

TagSecret responder_secret() {
  auto secret = read_tag_secret_file(required_environment("RESPONDER_SECRET_FILE"));
  // With no secret to return, the failure is recorded first so that its reason is printed before
  // the abort.
  if (!secret) {
    ADD_FAILURE() << secret.error();
    std::abort();
  }
  return secret.value();
}

std::vector<std::string> fake_responder(const std::vector<std::string>& arguments) {
  // Runs directly, without the launcher's words that responder_command() puts in front.
  std::vector<std::string> command = {required_environment("RESPONDER_FAKE")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

int setting(const char* name, int fallback) {
  const std::optional<std::string> value = environment(name);
  return value ? std::atoi(value->c_str()) : fallback;
}

std::chrono::milliseconds start_cost() {
  static const std::chrono::milliseconds cost = [] {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::duration> samples;
    for (int i = 0; i < 3; ++i) {
      const auto started = Clock::now();
      auto client = ResponderClient::start(responder_command(), responder_secret());
      if (!client) {
        continue;  // the suite's own tests say why
      }
      (void)client->check_version();
      (void)client->close();
      samples.push_back(Clock::now() - started);
    }
    if (samples.empty()) {
      return std::chrono::milliseconds(0);
    }
    std::sort(samples.begin(), samples.end());
    return std::chrono::ceil<std::chrono::milliseconds>(samples[samples.size() / 2]);
  }();
  return cost;
}

std::chrono::milliseconds prompt() {
  const std::chrono::milliseconds floor(setting("RESPONDER_PROMPT_MS", 1000));
  return std::max(floor, 5 * start_cost());
}

std::chrono::milliseconds scaled(std::chrono::milliseconds quiet) {
  using std::chrono::milliseconds;
  if (quiet == milliseconds::max()) {
    return quiet;
  }
  const long long stretch = prompt().count();
  return std::max(quiet, milliseconds(quiet.count() * stretch / 1000));
}

std::chrono::microseconds process_cpu_time() {
#ifdef _WIN32
  FILETIME created{}, ended{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  const auto units = [](const FILETIME& time) {
    return (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return std::chrono::microseconds((units(kernel) + units(user)) / 10);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& time) {
    return static_cast<long long>(time.tv_sec) * 1'000'000 + time.tv_usec;
  };
  return std::chrono::microseconds(micros(usage.ru_utime) + micros(usage.ru_stime));
#endif
}

double error_cpu_share() {
  const double stretch = static_cast<double>(prompt().count()) / 1000;
  return 0.05 * std::clamp(stretch, 1.0, 4.0);
}

std::string make_temporary_directory() {
  static std::atomic<int> counter{0};
  std::random_device random;
  // The random number keeps concurrent test processes apart, the atomic counter calls within one
  // process.
  const auto path =
      std::filesystem::temp_directory_path() /
      ("responder-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path);
  return path.string();
}

std::vector<bool> ready_within(const std::vector<std::intptr_t>& handles,
                               std::chrono::milliseconds timeout) {
  std::vector<bool> ready(handles.size(), false);
#ifdef _WIN32
  std::vector<HANDLE> objects;
  for (const std::intptr_t handle : handles) {
    objects.push_back(reinterpret_cast<HANDLE>(handle));
  }
  WaitForMultipleObjects(static_cast<DWORD>(objects.size()), objects.data(), FALSE,
                         static_cast<DWORD>(timeout.count()));
  // The wait above ends at the first signalled object and names just one, so each is asked again
  // with a zero timeout.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    ready[i] = WaitForSingleObject(objects[i], 0) == WAIT_OBJECT_0;
  }
#else
  std::vector<pollfd> entries;
  for (const std::intptr_t handle : handles) {
    entries.push_back({static_cast<int>(handle), POLLIN, 0});
  }
  poll(entries.data(), entries.size(), static_cast<int>(timeout.count()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Any event counts, not just POLLIN: poll() also reports hang-ups and errors, which an event
    // loop would wake for.
    ready[i] = entries[i].revents != 0;
  }
#endif
  return ready;
}

}  // namespace responder::testing_support
