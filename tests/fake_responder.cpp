// Children for the host side's tests: programs that are not quite a responder, or not one at
// all, speaking through the responder's own stream layer. Each mode is a row of k_modes below,
// with its arguments and what it does; `fake_responder --help` prints the table. Without
// arguments the fake takes them from RESPONDER_FAKE_ARGUMENTS, one per line, and with none at
// all it echoes.
//   fake_responder [MODE ARGUMENT...]
// The helpers of a hostile tree (flood-helpers, linger, leave-children) are in the fake's own
// process group (POSIX) or job (Windows).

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

// What a mode is given: the arguments, the mode's name first, and the streams once a mode asks
// for them.
class Fake {
 public:
  explicit Fake(std::vector<std::string> arguments) : m_arguments(std::move(arguments)) {}

  // The argument at `i` (1: the first after the mode's name), or "" past the end.
  std::string argument(std::size_t i) const { return i < m_arguments.size() ? m_arguments[i] : ""; }
  int number(std::size_t i) const { return std::atoi(argument(i).c_str()); }
  const std::vector<std::string>& arguments() const { return m_arguments; }

  // The standard streams, obtained at the first call; false when one is missing.
  bool has_streams() {
    if (!m_streams) {
      m_streams = obtain_standard_streams();
    }
    return m_streams.has_value();
  }
  bool write(const std::string& bytes) { return write_all(*m_streams, bytes); }
  std::optional<std::size_t> read(char* buffer, std::size_t size) {
    return read_once(*m_streams, buffer, size);
  }

 private:
  std::vector<std::string> m_arguments;
  std::optional<StandardStreams> m_streams;
};

// What a serving mode writes for one request, given the reply the responder would write
// (`right`): false to stop, and end with 0.
using Answer = std::function<bool(Fake& fake, const std::string& request, const std::string& right,
                                  bool first)>;

// Reads request after request and answers each as `answer` says, the right reply made with the
// secret in the file at `secret_at` (0: none, and every reply wrong); at the end of input, ends
// with `at_end`.
int serve_requests(Fake& fake, std::size_t secret_at, const Answer& answer, int at_end = 0) {
  TagSecret secret{};
  if (secret_at != 0) {
    auto read = read_tag_secret_file(fake.argument(secret_at));
    if (!read) {
      return 2;
    }
    secret = read.value();
  }
  if (!fake.has_streams()) {
    return 1;
  }
  char buffer[4096];
  for (bool first = true;; first = false) {
    const std::optional<std::size_t> size = fake.read(buffer, sizeof buffer);
    if (!size) {
      return at_end;
    }
    const std::string request(buffer, *size);
    if (!answer(fake, request, std::string(handle_request(request, secret).view()), first)) {
      return 0;
    }
  }
}

// The answers of the serving modes.
bool echo(Fake& fake, const std::string& request, const std::string&, bool) {
  return fake.write(request);
}

bool rightly(Fake& fake, const std::string&, const std::string& right, bool) {
  return fake.write(right);
}

void pause_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int sleep_a_minute() {
  std::this_thread::sleep_for(std::chrono::minutes(1));
  return 0;
}

// The "noisy" mode's terminal escapes: a title change and a bell, over and over, `size` bytes of
// what must never reach a terminal raw.
void write_noise(std::size_t size) {
  const std::string escape = "\x1b]0;owned\x07";
  std::string noise;
  while (noise.size() < size) {
    noise += escape;
  }
  noise.resize(size);
  std::fwrite(noise.data(), 1, noise.size(), stderr);
  std::fflush(stderr);
}

struct Mode {
  const char* name;
  const char* usage;  // the arguments after the name
  const char* does;
  std::function<int(Fake&)> run;
};

const std::vector<Mode>& modes();

// The table as usage text, to standard output for --help, else to standard error: the output
// of a fake started by a host is the host's pipe.
void print_modes(std::FILE* to) {
  for (const Mode& mode : modes()) {
    std::fprintf(to, "  %-15s %-24s %s\n", mode.name, mode.usage, mode.does);
  }
}

const std::vector<Mode>& modes() {
  static const std::vector<Mode> k_modes = {
      {"echo", "", "answers every request with the request itself",
       [](Fake& fake) { return serve_requests(fake, 0, echo); }},
      {"exit", "[CODE]", "ends at once with CODE (3)",
       [](Fake& fake) { return fake.argument(1).empty() ? 3 : fake.number(1); }},
      {"bad-message", "", "answers everything with an untagged Bad_Message",
       [](Fake& fake) {
         return serve_requests(fake, 0, [](Fake& f, const std::string&, const std::string&, bool) {
           return f.write("Bad_Message");
         });
       }},
      {"twice", "SECRET_FILE", "writes every right reply twice in one write",
       [](Fake& fake) {
         return serve_requests(fake, 1,
                               [](Fake& f, const std::string&, const std::string& right, bool) {
                                 return f.write(right + right);
                               });
       }},
      {"newline", "SECRET_FILE", "writes every right reply with a line feed after it",
       [](Fake& fake) {
         return serve_requests(fake, 1,
                               [](Fake& f, const std::string&, const std::string& right, bool) {
                                 return f.write(right + "\n");
                               });
       }},
      {"other-version", "SECRET_FILE", "answers Version verified, with version 9.9",
       [](Fake& fake) {
         // Tagged right, so verified, but another version than the one asked for.
         return serve_requests(fake, 1,
                               [](Fake& f, const std::string&, const std::string& right, bool) {
                                 return f.write(right.substr(0, right.size() - 3) + "9.9");
                               });
       }},
      {"end-with-1", "SECRET_FILE", "answers rightly, and ends with 1 at the end of input",
       [](Fake& fake) { return serve_requests(fake, 1, rightly, 1); }},
      {"once", "SECRET_FILE", "answers the first request rightly, and ends with 0 50 ms later",
       [](Fake& fake) {
         return serve_requests(fake, 1,
                               [](Fake& f, const std::string&, const std::string& right, bool) {
                                 if (f.write(right)) {
                                   pause_ms(50);
                                 }
                                 return false;
                               });
       }},
      {"slow", "MS SECRET_FILE [MARKER]",
       "waits MS milliseconds before each right reply, and after it adds a line to MARKER",
       [](Fake& fake) {
         return serve_requests(fake, 2,
                               [](Fake& f, const std::string&, const std::string& right, bool) {
                                 pause_ms(f.number(1));
                                 if (!f.write(right)) {
                                   return false;
                                 }
                                 // Said only once the reply is in the pipe, so that a test can
                                 // wait for that and no more.
                                 if (!f.argument(3).empty()) {
                                   std::ofstream(f.argument(3), std::ios::app) << "replied\n";
                                 }
                                 return true;
                               });
       }},
      {"again", "MS SECRET_FILE", "writes every right reply, then again MS milliseconds later",
       [](Fake& fake) {
         return serve_requests(fake, 2,
                               [](Fake& f, const std::string&, const std::string& right, bool) {
                                 if (!f.write(right)) {
                                   return false;
                                 }
                                 pause_ms(f.number(1));
                                 return f.write(right);
                               });
       }},
      {"split", "MS SECRET_FILE",
       "writes every right reply in two writes, the tag and then the rest, MS ms apart (0: at "
       "once)",
       [](Fake& fake) {
         return serve_requests(fake, 2,
                               [](Fake& f, const std::string&, const std::string& right, bool) {
                                 // The tag, or the start of an untagged Bad_Message, then the rest.
                                 const std::size_t cut = right.size() > 32 ? 32 : 4;
                                 if (!f.write(right.substr(0, cut))) {
                                   return false;
                                 }
                                 pause_ms(f.number(1));
                                 return f.write(right.substr(cut));
                               });
       }},
      {"noisy", "N SECRET_FILE",
       "writes N bytes of terminal escapes to standard error, then answers rightly",
       [](Fake& fake) {
         write_noise(static_cast<std::size_t>(std::max(0, fake.number(1))));
         return serve_requests(fake, 2, rightly);
       }},
      {"flood", "",
       "answers the first request with 100,000 bytes of 'y' and a line feed, then echoes",
       [](Fake& fake) {
         return serve_requests(
             fake, 0, [](Fake& f, const std::string& request, const std::string&, bool first) {
               // In answer to a request, not before one: bytes already waiting at the request
               // would be caught before they were read.
               return f.write(first ? std::string(100'000, 'y') + "\n" : request);
             });
       }},
      {"sleep", "", "reads nothing and ends after a minute",
       [](Fake&) { return sleep_a_minute(); }},
      {"stderr", "TEXT", "writes TEXT to standard error and ends with 0",
       [](Fake& fake) {
         std::fputs(fake.argument(1).c_str(), stderr);
         return 0;
       }},
      {"arguments", "ARG...", "writes each argument and a line feed, then ends",
       [](Fake& fake) {
         if (!fake.has_streams()) {
           return 1;
         }
         std::string all;
         for (std::size_t i = 1; i < fake.arguments().size(); ++i) {
           all += fake.arguments()[i] + "\n";
         }
         return fake.write(all) ? 0 : 1;
       }},
      {"crash", "", "dies of an access violation (SIGSEGV)",
       [](Fake&) {
#ifdef _WIN32
         // Straight to the exception status, as Windows ends a crashed program: no debugger.
         SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
         volatile int* nowhere = nullptr;
         *nowhere = 1;
#else
         // The default action itself, past any handler a sanitizer put in place.
         std::signal(SIGSEGV, SIG_DFL);
         std::raise(SIGSEGV);
#endif
         return 0;
       }},
#ifdef _WIN32
      {"status", "HEX", "ends with ExitProcess(HEX), as a crash would (Windows)",
       [](Fake& fake) -> int {
         ExitProcess(static_cast<UINT>(std::strtoul(fake.argument(1).c_str(), nullptr, 16)));
       }},
      {"smash", "", "overruns a stack buffer, for the stack protector (Windows)",
       [](Fake&) {
         SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
         overrun(std::string(64, 'x'));
         return 0;
       }},
      {"spawn", "ARG...",
       "starts the fake with ARG... on its own streams, leaves it running and sleeps a minute: a "
       "launcher (Windows)",
       [](Fake& fake) {
         wchar_t self[32768];
         const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
         std::vector<std::string> command = {narrow({self, n})};
         command.insert(command.end(), fake.arguments().begin() + 1, fake.arguments().end());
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
         return sleep_a_minute();
       }},
#else
      {"term-self", "", "sends itself SIGTERM (POSIX)",
       [](Fake&) {
         std::raise(SIGTERM);
         std::this_thread::sleep_for(std::chrono::seconds(5));
         return 0;
       }},
      {"fd", "N", "writes \"open\" or \"closed\" for descriptor N (POSIX)",
       [](Fake& fake) {
         if (!fake.has_streams()) {
           return 1;
         }
         return fake.write(fcntl(fake.number(1), F_GETFD) == -1 ? "closed" : "open") ? 0 : 1;
       }},
#endif
      {"linger", "SECRET_FILE",
       "starts a helper that holds none of its streams and sleeps a minute, then answers rightly",
       [](Fake& fake) {
         return start_helper({"sleep"}, false) < 0 ? 2 : serve_requests(fake, 1, rightly);
       }},
      {"flood-helpers", "N SECRET_FILE",
       "starts N helpers that write 64 KiB blocks to its standard error for as long as they can "
       "(on Linux into a pipe grown to 1 MiB), then answers rightly",
       [](Fake& fake) {
#ifdef F_SETPIPE_SZ
         fcntl(STDERR_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
         for (int i = 0; i < fake.number(1); ++i) {
           if (start_helper({"flood-stderr"}, true) < 0) {
             return 2;
           }
         }
         return serve_requests(fake, 2, rightly);
       }},
      {"flood-stderr", "", "writes 64 KiB blocks to standard error until that fails",
       [](Fake&) {
         flood_standard_error();
         return 0;
       }},
      {"flood-silent", "", "the same, and never reads a request",
       [](Fake&) {
         flood_standard_error();
         return 0;
       }},
      {"drip", "SIZE MS [SECRET_FILE]",
       "writes SIZE bytes to standard error at a time, MS ms apart (0: as fast as it can), for as "
       "long as it can; meanwhile answers rightly with SECRET_FILE, and never reads a request "
       "without",
       [](Fake& fake) {
         const auto size = static_cast<std::size_t>(std::max(1, fake.number(1)));
         const int pause = fake.number(2);
         std::thread([size, pause] { flood_standard_error(size, pause); }).detach();
         return fake.argument(3).empty() ? sleep_a_minute() : serve_requests(fake, 3, rightly);
       }},
      {"unread", "MS ID SECRET_FILE",
       "answers \"ID;Version\" rightly for every 4096 bytes that come, without reading them; once "
       "16 of them wait, reads all there is MS ms later (-1: never)",
       [](Fake& fake) {
         auto read = read_tag_secret_file(fake.argument(3));
         if (!read) {
           return 2;
         }
         if (!fake.has_streams()) {
           return 1;
         }
         return serve_unread(fake.number(1), fake.argument(2), read.value(),
                             [&](const std::string& bytes) { return fake.write(bytes); });
       }},
      {"close-late", "MS", "reads a request, closes its output MS ms later and sleeps a minute",
       [](Fake& fake) {
         char request[4096];
         if (!fake.has_streams() || !fake.read(request, sizeof request)) {
           return 0;
         }
         pause_ms(fake.number(1));
#ifdef _WIN32
         CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
#else
         close(STDOUT_FILENO);
#endif
         return sleep_a_minute();
       }},
      {"leave-children", "N PIDFILE",
       "reads a request, starts N helpers that hold none of its streams and sleep a minute, "
       "writes their ids to PIDFILE, a line each, and ends with 0 without a reply",
       [](Fake& fake) {
         char request[4096];
         if (!fake.has_streams() || !fake.read(request, sizeof request)) {
           return 0;
         }
         std::ofstream ids(fake.argument(2), std::ios::binary | std::ios::trunc);
         for (int i = 0; i < fake.number(1); ++i) {
           ids << start_helper({"sleep"}, false) << "\n";
         }
         return ids.flush() ? 0 : 2;
       }},
  };
  return k_modes;
}

int serve(std::vector<std::string> arguments) {
  if (arguments.empty()) {
    arguments = arguments_from_environment();
  }
  if (arguments.empty()) {
    arguments = {"echo"};
  }
  if (arguments[0] == "--help") {
    print_modes(stdout);
    return 0;
  }
  for (const Mode& mode : modes()) {
    if (arguments[0] == mode.name) {
      Fake fake(std::move(arguments));
      return mode.run(fake);
    }
  }
  std::fprintf(stderr, "fake_responder: no mode '%s'; the modes:\n", arguments[0].c_str());
  print_modes(stderr);
  return 2;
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
