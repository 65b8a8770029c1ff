// Children for the host side's tests: programs that are not quite a responder, or not one at
// all, speaking through the responder's own stream layer.
// Without arguments it takes them from RESPONDER_FAKE_ARGUMENTS, one per line.
//   fake_responder [echo]              answers every request with the request itself
//   fake_responder exit [CODE]         ends at once with CODE (3)
//   fake_responder bad-message         answers everything with an untagged Bad_Message
//   fake_responder twice SECRET_FILE   writes every right reply twice in one write
//   fake_responder newline SECRET_FILE writes every right reply with a line feed after it
//   fake_responder other-version SECRET_FILE  answers Version verified, with version 9.9
//   fake_responder end-with-1 SECRET_FILE     answers rightly, and ends with 1 at the end of input
//   fake_responder once SECRET_FILE    answers the first request rightly, and ends with 0 50 ms
//                                      later
//   fake_responder slow MS SECRET_FILE [MARKER]  waits MS milliseconds before each right reply,
//                                      and after it adds a line to the file MARKER
//   fake_responder again MS SECRET_FILE writes every right reply, then again MS milliseconds later
//   fake_responder noisy N SECRET_FILE writes N bytes of terminal escapes to standard error,
//                                      then answers rightly
//   fake_responder flood               answers the first request with 100,000 bytes of 'y' and a
//                                      line feed, then echoes
//   fake_responder sleep               reads nothing and ends after a minute
//   fake_responder stderr TEXT         writes TEXT to standard error and ends with 0
//   fake_responder arguments ARG...    writes each argument and a line feed, then ends
//   fake_responder crash               dies of an access violation (SIGSEGV)
//   fake_responder term-self           sends itself SIGTERM (POSIX)
//   fake_responder status HEX          ends with ExitProcess(HEX), as a crash would (Windows)
//   fake_responder smash               overruns a stack buffer, for the stack protector (Windows)
//   fake_responder spawn ARG...        starts the fake with ARG... on its own streams, leaves it
//                                      running and sleeps a minute: a launcher (Windows)
//   fake_responder fd N                writes "open" or "closed" for descriptor N (POSIX)
//   fake_responder split MS SECRET_FILE   writes every right reply in two writes, the tag and
//                                      then the rest, MS milliseconds apart (0: at once)
//   fake_responder linger SECRET_FILE  starts a helper that holds none of its streams and
//                                      sleeps a minute, then answers rightly
// A hostile tree, whose helpers are in the fake's own process group (POSIX) or job (Windows):
//   fake_responder flood-helpers N SECRET_FILE  starts N helpers that write 64 KiB blocks to
//                                      its standard error for as long as they can (on Linux
//                                      into a pipe grown to 1 MiB), then answers rightly
//   fake_responder flood-stderr        writes 64 KiB blocks to standard error until that fails
//   fake_responder flood-silent        the same, and never reads a request
//   fake_responder drip SIZE MS [SECRET_FILE]  writes SIZE bytes to standard error at a time,
//                                      MS milliseconds apart (0: as fast as it can), for as
//                                      long as it can; meanwhile answers rightly with
//                                      SECRET_FILE, and never reads a request without
//   fake_responder unread MS ID SECRET_FILE  answers "ID;Version" rightly for every 4096 bytes
//                                      that come, without reading them; once 16 of them wait,
//                                      reads all there is MS milliseconds later (-1: never)
//   fake_responder close-late MS       reads a request, closes its output MS milliseconds
//                                      later and sleeps a minute
//   fake_responder leave-children N PIDFILE  reads a request, starts N helpers that hold none
//                                      of its streams and sleep a minute, writes their ids to
//                                      PIDFILE, a line each, and ends with 0 without a reply

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/standard_streams.h"
#include "host/process/child_process.h"
#include "protocol/handle_request.h"
#include "responder/host/secret_file.h"

#ifdef _WIN32
#include <windows.h>

#include "host/system/wide_text.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

using namespace responder;

#ifdef _WIN32
// Writes past a buffer on its own stack, which the stack protector must catch on return.
__attribute__((noinline)) void overrun(const std::string& text) {
  char buffer[8];
  volatile char* end = buffer;
  for (std::size_t i = 0; i < text.size(); ++i) {
    end[i] = text[i];
  }
  asm volatile("" : : "r"(buffer) : "memory");
}
#endif

// Starts the fake again with `arguments`, inside its own tree (its process group, its job), as
// a responder's helper would be: it holds none of the fake's streams but, with `keep_error`,
// its standard error. The helper's id, or -1.
long start_helper(const std::vector<std::string>& arguments, bool keep_error) {
#ifdef _WIN32
  wchar_t self[32768];
  const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  std::wstring line = L"\"" + std::wstring(self, length) + L"\"";
  for (const std::string& argument : arguments) {
    line += L" \"" + widen(argument).value() + L"\"";
  }
  HANDLE error = nullptr;
  if (keep_error && !DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE),
                                     GetCurrentProcess(), &error, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return -1;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(self, line.data(), nullptr, nullptr, keep_error,
                                      DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
  if (error != nullptr) {
    CloseHandle(error);
  }
  if (!started) {
    return -1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<long>(process.dwProcessId);
#else
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    return -1;
  }
  self[length] = '\0';
  std::vector<std::string> words = {self};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, 0);
  posix_spawn_file_actions_addclose(&actions, 1);
  if (!keep_error) {
    posix_spawn_file_actions_addclose(&actions, 2);
  }
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? static_cast<long>(pid) : -1;
#endif
}

// 64 KiB blocks to standard error until a write fails.
// Writes `size` bytes to standard error at a time, `pause_ms` milliseconds apart (0: at once),
// until that fails.
void flood_standard_error(std::size_t size = 64 * 1024, int pause_ms = 0) {
  const std::string block(size, 'e');
  for (;;) {
    if (pause_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
#ifdef _WIN32
    DWORD written = 0;
    if (!WriteFile(GetStdHandle(STD_ERROR_HANDLE), block.data(), static_cast<DWORD>(block.size()),
                   &written, nullptr)) {
      return;
    }
#else
    if (::write(STDERR_FILENO, block.data(), block.size()) < 0) {
      return;
    }
#endif
  }
}

// How many bytes wait unread in standard input, or -1 once it has ended and none wait.
long waiting_input() {
#ifdef _WIN32
  DWORD waiting = 0;
  if (!PeekNamedPipe(GetStdHandle(STD_INPUT_HANDLE), nullptr, 0, nullptr, &waiting, nullptr)) {
    return -1;
  }
  return static_cast<long>(waiting);
#else
  int waiting = 0;
  if (ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0) {
    return -1;
  }
  pollfd entry{STDIN_FILENO, POLLIN, 0};
  if (waiting == 0 && poll(&entry, 1, 0) == 1 && (entry.revents & POLLHUP) != 0) {
    return -1;
  }
  return waiting;
#endif
}

// The "unread" mode: answers "ID;Version" rightly for every 4096 bytes that come, without
// reading them, so that requests of 4096 bytes fill the input pipe; once 16 of them wait (a
// pipe's 64 KiB), it reads all that is there DRAIN_MS milliseconds later and goes on (never
// with -1).
int serve_unread(int drain_ms, const std::string& id, const TagSecret& secret,
                 const std::function<bool(const std::string&)>& write) {
  constexpr long k_request = 4096;
  const std::string reply(handle_request(id + ";Version", secret).view());
  long consumed = 0;
  long answered = 0;
  for (;;) {
    const long waiting = waiting_input();
    if (waiting < 0) {
      return 0;
    }
    for (; answered < (consumed + waiting) / k_request; ++answered) {
      if (!write(reply)) {
        return 0;
      }
    }
    if (drain_ms >= 0 && waiting >= 16 * k_request) {
      std::this_thread::sleep_for(std::chrono::milliseconds(drain_ms));
      char buffer[4096];
      for (long left = waiting_input(); left > 0;) {
#ifdef _WIN32
        DWORD n = 0;
        if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr)) {
          return 0;
        }
#else
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
          return 0;
        }
#endif
        consumed += static_cast<long>(n);
        left -= static_cast<long>(n);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Started without arguments, by a host that passes none, the fake takes them from
// RESPONDER_FAKE_ARGUMENTS, one per line.
std::vector<std::string> arguments_from_environment() {
  std::vector<std::string> arguments;
  const char* list = std::getenv("RESPONDER_FAKE_ARGUMENTS");
  std::string word;
  for (const char* c = list != nullptr ? list : ""; *c != '\0'; ++c) {
    if (*c == '\n') {
      arguments.push_back(word);
      word.clear();
    } else {
      word += *c;
    }
  }
  return arguments;
}

int serve(std::vector<std::string> arguments) {
  if (arguments.empty()) {
    arguments = arguments_from_environment();
  }
  const std::string mode = arguments.empty() ? "echo" : arguments[0];
  const auto argument = [&](std::size_t i) { return i < arguments.size() ? arguments[i] : ""; };
  if (mode == "exit") {
    return arguments.size() > 1 ? std::atoi(arguments[1].c_str()) : 3;
  }
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  if (mode == "flood-stderr" || mode == "flood-silent") {
    flood_standard_error();
    return 0;
  }
  if (mode == "stderr") {
    std::fputs(argument(1).c_str(), stderr);
    return 0;
  }
  if (mode == "drip") {
    const auto size = static_cast<std::size_t>(std::max(1, std::atoi(argument(1).c_str())));
    const int pause_ms = std::atoi(argument(2).c_str());
    std::thread([size, pause_ms] { flood_standard_error(size, pause_ms); }).detach();
    if (argument(3).empty()) {
      std::this_thread::sleep_for(std::chrono::minutes(1));
      return 0;
    }
  }
  if (mode == "crash") {
#ifdef _WIN32
    // Straight to the exception status, as Windows ends a crashed program: no debugger asked.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
#else
    // The default action itself, past any handler a sanitizer put in place.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
#endif
    return 0;
  }
#ifdef _WIN32
  if (mode == "status") {
    ExitProcess(static_cast<UINT>(std::strtoul(argument(1).c_str(), nullptr, 16)));
  }
  if (mode == "smash") {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    overrun(std::string(64, 'x'));
    return 0;
  }
  if (mode == "spawn") {
    wchar_t self[32768];
    const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    std::vector<std::string> command = {narrow({self, n})};
    command.insert(command.end(), arguments.begin() + 1, arguments.end());
    SpawnOptions inherited;
    inherited.input = StreamSetup::closed;
    inherited.output = StreamSetup::inherit;
    inherited.error = StreamSetup::inherit;
    auto grandchild = ChildProcess::start(command, inherited);
    if (!grandchild) {
      return 2;
    }
    // Left running: a launcher that is killed runs no destructor either.
    new ChildProcess(std::move(grandchild.value()));
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
#else
  if (mode == "term-self") {
    std::raise(SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 0;
  }
#endif
  const auto streams = obtain_standard_streams();
  if (!streams) {
    return 1;
  }
  const auto write = [&](const std::string& bytes) { return write_all(*streams, bytes); };
  if (mode == "arguments") {
    std::string all;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      all += arguments[i] + "\n";
    }
    return write(all) ? 0 : 1;
  }
  if (mode == "unread") {
    auto read = read_tag_secret_file(argument(3));
    return read ? serve_unread(std::atoi(argument(1).c_str()), argument(2), read.value(), write)
                : 2;
  }
  if (mode == "close-late" || mode == "leave-children") {
    char request[4096];
    if (!read_once(*streams, request, sizeof request)) {
      return 0;
    }
    if (mode == "close-late") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argument(1).c_str())));
#ifdef _WIN32
      CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
#else
      close(STDOUT_FILENO);
#endif
      std::this_thread::sleep_for(std::chrono::minutes(1));
      return 0;
    }
    std::ofstream ids(argument(2), std::ios::binary | std::ios::trunc);
    for (int i = 0; i < std::atoi(argument(1).c_str()); ++i) {
      ids << start_helper({"sleep"}, false) << "\n";
    }
    return ids.flush() ? 0 : 2;
  }
  if (mode == "flood-helpers") {
#ifdef F_SETPIPE_SZ
    fcntl(STDERR_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
    for (int i = 0; i < std::atoi(argument(1).c_str()); ++i) {
      if (start_helper({"flood-stderr"}, true) < 0) {
        return 2;
      }
    }
    arguments.erase(arguments.begin() + 1);  // the secret file comes next now
  }
#ifndef _WIN32
  if (mode == "fd") {
    return write(fcntl(std::atoi(argument(1).c_str()), F_GETFD) == -1 ? "closed" : "open") ? 0 : 1;
  }
#endif
  TagSecret secret{};
  int delay_ms = 0;
  if (mode == "noisy") {
    // A title change and a bell, over and over: what must never reach a terminal raw.
    const std::string escape = "\x1b]0;owned\x07";
    std::string noise;
    while (noise.size() < static_cast<std::size_t>(std::atoi(argument(1).c_str()))) {
      noise += escape;
    }
    noise.resize(static_cast<std::size_t>(std::atoi(argument(1).c_str())));
    std::fwrite(noise.data(), 1, noise.size(), stderr);
    std::fflush(stderr);
    arguments.erase(arguments.begin() + 1);  // the secret file comes next now
  }
  if (mode == "linger" && start_helper({"sleep"}, false) < 0) {
    return 2;
  }
  const bool delayed = mode == "slow" || mode == "again" || mode == "split";
  const bool rightly = mode == "end-with-1" || mode == "drip" || mode == "once";
  if (mode == "twice" || mode == "newline" || mode == "noisy" || mode == "other-version" ||
      mode == "flood-helpers" || mode == "linger" || rightly || delayed) {
    delay_ms = delayed ? std::atoi(argument(1).c_str()) : 0;
    auto read = read_tag_secret_file(argument(mode == "drip" ? 3 : delayed ? 2 : 1));
    if (!read) {
      return 2;
    }
    secret = read.value();
  }
  char buffer[4096];
  for (bool first = true;; first = false) {
    const std::optional<std::size_t> size = read_once(*streams, buffer, sizeof buffer);
    if (!size) {
      return mode == "end-with-1" ? 1 : 0;
    }
    const std::string request(buffer, *size);
    const std::string right(handle_request(request, secret).view());
    std::string reply = request;
    if (mode == "flood" && first) {
      // In answer to a request, not before one: bytes already waiting at the request would be
      // caught before they were read.
      reply = std::string(100'000, 'y') + "\n";
    } else if (mode == "bad-message") {
      reply = "Bad_Message";
    } else if (mode == "twice") {
      reply = right + right;
    } else if (mode == "noisy" || mode == "flood-helpers" || mode == "linger" || rightly) {
      reply = right;
    } else if (mode == "split") {
      // The tag, or the start of an untagged Bad_Message, then the rest.
      const std::size_t cut = right.size() > 32 ? 32 : 4;
      if (!write(right.substr(0, cut))) {
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      reply = right.substr(cut);
    } else if (mode == "newline") {
      reply = right + "\n";
    } else if (mode == "other-version") {
      // Tagged right, so verified, but another version than the one asked for.
      reply = right.substr(0, right.size() - 3) + "9.9";
    } else if (mode == "slow") {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      reply = right;
    } else if (mode == "again") {
      if (!write(right)) {
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      reply = right;
    }
    if (!write(reply)) {
      return 0;
    }
    if (mode == "once") {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return 0;
    }
    if (mode == "slow" && !argument(3).empty()) {
      // Said only once the reply is in the pipe, so that a test can wait for that and no more.
      std::ofstream(argument(3), std::ios::app) << "replied\n";
    }
  }
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(responder::narrow(argv[i]));
  }
  return serve(arguments);
}
#else
int main(int argc, char** argv) {
  return serve(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
