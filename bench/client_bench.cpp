// The host kit's own cost: ResponderClient against the raw loop an integrator would otherwise
// write (raw_child.h: start it, write the request, read the reply), both driving the same responder
// in one run, alternating blocks, pinned to one CPU. Prints medians and the kit's ratio to the raw
// loop for a whole start (spawn, one version query, close, reap) and for one send of
// "7;Version" in a long conversation. A third loop makes the system calls a send of the kit makes
// and nothing else; its row shows how much of the send's ratio those calls are by themselves,
// and how much is the kit's own work (verification, bookkeeping) on top of them. A fourth makes
// those of a waitable send and its host's wait ("wait floor"), beside the third ("send floor"):
// what the handle's rest between sends costs by itself.
// Three more rows compare the ways of sending with the C++ send: the C interface's send
// (through libresponder_c.so or responder_c.dll), and the waitable send, begin, wait on the
// handle as an event loop would, and take, in C++ and in C. The last rows time each waitable
// call by itself, as a share of one blocking send, and say what a responder that writes its
// captured standard error for a whole send, at each of five paces, costs the host, a second at
// a time.
//
//   client_bench RESPONDER SECRET_FILE [--blocks N]

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "raw_child.h"
#include "responder/host/responder_client.h"
#include "responder/host/secret_file.h"
#include "responder/responder_c.h"
#include "timing.h"

namespace {

using responder::ResponderClient;
using responder::TagSecret;
using responder::bench::Calls;
using responder::bench::Clock;
using responder::bench::median;
using responder::bench::microseconds_since;
using responder::bench::RawChild;

constexpr char k_request[] = "7;Version";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "client_bench: %s\n", message.c_str());
  std::exit(1);
}

ResponderClient start_client(const char* path, const TagSecret& secret) {
  auto client = ResponderClient::start({path}, secret);
  if (!client) {
    die(client.error());
  }
  return std::move(client.value());
}

void send_checked(ResponderClient& client) {
  auto reply = client.send(k_request);
  if (!reply || reply->verdict != responder::TagVerdict::verified) {
    die("the kit's responder did not answer rightly");
  }
}

void raw_starts(const char* path, int count, std::vector<double>& times) {
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    RawChild child(path);
    if (!child.send(k_request)) {
      die("the raw loop's responder stopped answering");
    }
    child.finish();
    times.push_back(microseconds_since(start));
  }
}

void client_starts(const char* path, const TagSecret& secret, int count,
                   std::vector<double>& times) {
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    ResponderClient client = start_client(path, secret);
    send_checked(client);
    if (!client.close()) {
      die("the kit's responder did not end cleanly");
    }
    times.push_back(microseconds_since(start));
  }
}

// A hundred sends to warm up, then `batches` samples of `per_batch` sends each. Each sample is
// the mean of its batch, so that clock reads stay out of the figure.
template <class Send>
void timed_sends(Send send, int batches, int per_batch, std::vector<double>& times) {
  for (int i = 0; i < 100; ++i) {
    send();
  }
  for (int b = 0; b < batches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < per_batch; ++i) {
      send();
    }
    times.push_back(microseconds_since(start) / per_batch);
  }
}

void raw_sends(const char* path, Calls calls, int batches, int per_batch,
               std::vector<double>& times) {
  RawChild child(path, calls);
  timed_sends(
      [&] {
        if (!child.send(k_request)) {
          die("the raw loop's responder stopped answering");
        }
      },
      batches, per_batch, times);
  child.finish();
}

// What an event loop does with the handle: wait until it is ready.
void wait_ready(std::intptr_t handle) {
#ifdef _WIN32
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
#else
  pollfd entry{static_cast<int>(handle), POLLIN, 0};
  poll(&entry, 1, -1);
#endif
}

void waitable_send_checked(ResponderClient& client) {
  if (!client.begin_send(k_request)) {
    die("the kit's responder did not take a request");
  }
  for (;;) {
    wait_ready(client.wait_handle());
    auto reply = client.take_reply();
    if (!reply) {
      die(reply.error());
    }
    if (reply.value()) {
      if (reply.value()->verdict != responder::TagVerdict::verified) {
        die("the kit's responder did not answer rightly");
      }
      return;
    }
  }
}

// The host's own CPU time so far, user and system, in microseconds.
double cpu_microseconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto units = [](const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return static_cast<double>(units(kernel) + units(user)) / 10.0;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
#endif
}

// Responders that write to their captured standard error for ever and never answer, at the
// paces of the tests' table of writers: SIZE bytes at a time, MS milliseconds apart. For each,
// one waitable send of a second, driven as an event loop drives it, and one blocking send of a
// second; what each costs the host: its wake-ups (the waitable send's) and its CPU time, a
// second.
void flood_cost(const char* self, const TagSecret& secret) {
  const struct {
    const char* what;
    int size;
    int pause_ms;
  } writers[] = {{"1 B", 1, 0},
                 {"80 B", 80, 0},
                 {"512 B", 512, 0},
                 {"64 KiB", 65536, 0},
                 {"1 B every 1 ms", 1, 1}};
  for (const auto& writer : writers) {
    responder::ResponderOptions options;
    options.capture_error = true;
    options.timeout = std::chrono::seconds(1);
    const std::vector<std::string> command = {self, "--flood-child", std::to_string(writer.size),
                                              std::to_string(writer.pause_ms)};
    auto started = ResponderClient::start(command, secret, options);
    if (!started) {
      die(started.error());
    }
    ResponderClient client = std::move(started.value());
    auto began = Clock::now();
    double cpu = cpu_microseconds();
    if (!client.begin_send(k_request)) {
      die("the flooding child did not take a request");
    }
    long wakes = 0;
    for (;;) {
      wait_ready(client.wait_handle());
      ++wakes;
      auto taken = client.take_reply();
      if (!taken) {
        break;
      }
    }
    double seconds = microseconds_since(began) / 1e6;
    const double waitable_cpu = (cpu_microseconds() - cpu) / 1e3 / seconds;
    const double rate = static_cast<double>(wakes) / seconds;
    (void)client.kill();

    auto again = ResponderClient::start(command, secret, options);
    if (!again) {
      die(again.error());
    }
    began = Clock::now();
    cpu = cpu_microseconds();
    (void)again->send(k_request);
    seconds = microseconds_since(began) / 1e6;
    const double blocking_cpu = (cpu_microseconds() - cpu) / 1e3 / seconds;
    std::printf(
        "stderr %-15s waitable %6.0f wake-ups/s  host CPU %6.1f ms/s   blocking host CPU "
        "%6.1f ms/s (not pinned)\n",
        writer.what, rate, waitable_cpu, blocking_cpu);
    (void)again->kill();
  }
}

// The child flood_cost() starts: SIZE bytes at a time to standard error, MS milliseconds apart,
// until a write fails.
int flood_child(int size, int pause_ms) {
  const std::string block(static_cast<std::size_t>(std::max(size, 1)), 'e');
  for (;;) {
    if (pause_ms > 0) {
#ifdef _WIN32
      Sleep(static_cast<DWORD>(pause_ms));
#else
      usleep(static_cast<useconds_t>(pause_ms) * 1000);
#endif
    }
#ifdef _WIN32
    DWORD written = 0;
    if (!WriteFile(GetStdHandle(STD_ERROR_HANDLE), block.data(), static_cast<DWORD>(block.size()),
                   &written, nullptr)) {
      return 0;
    }
#else
    if (::write(2, block.data(), block.size()) < 0) {
      return 0;
    }
#endif
  }
}

// Each waitable call timed by itself, over `count` sends: begin_send(), a take_reply() made
// at once, before the handle is ready, and the take_reply() once it is. Measured before the
// process is pinned: on one CPU the responder runs inside the host's write, so begin_send()
// would hold its whole turn and the early take would find the reply. A call that waited on
// anything would cost a round trip; these cost a fraction of one. Each sample holds one clock
// read, a few tens of nanoseconds.
struct CallCosts {
  std::vector<double> begin;
  std::vector<double> early_take;
  std::vector<double> take;
  std::vector<double> blocking;  // whole blocking sends, in turn with the waitable ones
  std::vector<double> waitable;  // whole waitable sends, begin to the take of the reply
  int early_replies = 0;         // early takes that found the reply all the same
};

void waitable_call_costs(const char* path, const TagSecret& secret, int count, CallCosts& costs) {
  ResponderClient client = start_client(path, secret);
  const auto waitable_send = [&](bool timed) {
    const auto whole_start = Clock::now();
    auto start = whole_start;
    if (!client.begin_send(k_request)) {
      die("the kit's responder did not take a request");
    }
    auto end = Clock::now();
    if (timed) {
      costs.begin.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    bool taken = false;
    for (bool early = true; !taken; early = false) {
      if (!early) {
        wait_ready(client.wait_handle());
      }
      start = Clock::now();
      auto reply = client.take_reply();
      end = Clock::now();
      if (!reply) {
        die(reply.error());
      }
      taken = reply.value().has_value();
      if (taken && reply.value()->verdict != responder::TagVerdict::verified) {
        die("the kit's responder did not answer rightly");
      }
      if (timed) {
        const double spent = std::chrono::duration<double, std::micro>(end - start).count();
        (early && !taken ? costs.early_take : costs.take).push_back(spent);
        costs.early_replies += early && taken ? 1 : 0;
      }
    }
    if (timed) {
      costs.waitable.push_back(microseconds_since(whole_start));
    }
  };
  // Two of each kind in turn, the second timed: each timed send follows one of its own kind, as
  // in a conversation of one kind, since a send may leave work done for the next (the Windows
  // waitable send starts the next send's read as it ends), while both kinds share the machine
  // as it is at the time.
  for (int i = 0; i < 100 + count; ++i) {
    const bool timed = i >= 100;
    send_checked(client);
    const auto start = Clock::now();
    send_checked(client);
    if (timed) {
      costs.blocking.push_back(microseconds_since(start));
    }
    waitable_send(false);
    waitable_send(timed);
  }
  (void)client.close();
}

// The kit's sends, blocking (send_checked) or waitable (waitable_send_checked).
void client_sends(const char* path, const TagSecret& secret, void (*send)(ResponderClient&),
                  int batches, int per_batch, std::vector<double>& times) {
  ResponderClient client = start_client(path, secret);
  timed_sends([&] { send(client); }, batches, per_batch, times);
  (void)client.close();
}

// The same sends through the C interface, blocking or waitable.
void c_sends(const char* path, const char* secret_file, bool waitable, int batches, int per_batch,
             std::vector<double>& times) {
  responder_client* client = nullptr;
  responder_error error;
  const char* command[] = {path};
  if (responder_start(command, 1, secret_file, nullptr, &client, &error) != RESPONDER_OK) {
    die(error.message);
  }
  responder_reply reply;
  responder_reply_init(&reply);
  const auto one = [&] {
    int status = RESPONDER_OK;
    if (waitable) {
      if (responder_begin_send(client, k_request, sizeof k_request - 1, &error) != RESPONDER_OK) {
        die(error.message);
      }
      do {
        wait_ready(responder_wait_handle(client));
        status = responder_take_reply(client, &reply, &error);
      } while (status == RESPONDER_PENDING);
    } else {
      status = responder_send(client, k_request, sizeof k_request - 1, &reply, &error);
    }
    if (status != RESPONDER_OK || reply.verdict != RESPONDER_VERIFIED) {
      die("the C interface's responder did not answer rightly");
    }
  };
  timed_sends(one, batches, per_batch, times);
  (void)responder_close(client, nullptr, nullptr);
  responder_free(client);
}

void compare(const char* figure, const char* name, const std::vector<double>& measured,
             const char* against, const std::vector<double>& baseline) {
  const double m = median(measured);
  const double b = median(baseline);
  std::printf("%-11s %-12s %8.2f us   %-12s %8.2f us   ratio %.3f\n", figure, name, m, against, b,
              m / b);
}

void report(const char* figure, const char* name, const std::vector<double>& kit,
            const std::vector<double>& raw) {
  const double k = median(kit);
  const double r = median(raw);
  std::printf("%-11s %-9s %8.2f us   raw loop %8.2f us   ratio %.3f\n", figure, name, k, r, k / r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--flood-child") == 0) {
    return flood_child(std::atoi(argv[2]), std::atoi(argv[3]));
  }
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: client_bench RESPONDER SECRET_FILE [--blocks N]\n");
    return 2;
  }
  const char* path = argv[1];
  auto secret = responder::read_tag_secret_file(argv[2]);
  if (!secret) {
    die(secret.error());
  }
  int blocks = 20;
  if (argc == 5 && std::strcmp(argv[3], "--blocks") == 0) {
    blocks = std::max(2, std::atoi(argv[4]));
  }
  CallCosts costs;
  waitable_call_costs(path, secret.value(), 20000, costs);
  flood_cost(argv[0], secret.value());
  // One CPU for the host and the responder alike (children inherit it): a round trip does
  // not hop between CPUs.
#ifdef _WIN32
  const bool pinned = SetProcessAffinityMask(GetCurrentProcess(), 1) != 0;
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpu = sched_getcpu();
  CPU_SET(static_cast<std::size_t>(cpu < 0 ? 0 : cpu), &set);
  const bool pinned = sched_setaffinity(0, sizeof set, &set) == 0;
#endif

  std::vector<double> start_kit;
  std::vector<double> start_raw;
  std::vector<double> send_kit;
  std::vector<double> send_raw;
  std::vector<double> send_calls;
  std::vector<double> send_waitable_calls;
  std::vector<double> send_waitable;
  std::vector<double> send_c;
  std::vector<double> send_c_waitable;
  const auto the_other_sends = [&] {
    client_sends(path, secret.value(), waitable_send_checked, 10, 2000, send_waitable);
    c_sends(path, argv[2], false, 10, 2000, send_c);
    c_sends(path, argv[2], true, 10, 2000, send_c_waitable);
  };
  for (int b = 0; b < blocks; ++b) {
    // Alternate which goes first, so neither always runs on a warmer machine.
    if (b % 2 == 0) {
      client_starts(path, secret.value(), 50, start_kit);
      raw_starts(path, 50, start_raw);
      client_sends(path, secret.value(), send_checked, 10, 2000, send_kit);
      raw_sends(path, Calls::raw, 10, 2000, send_raw);
      raw_sends(path, Calls::the_kits, 10, 2000, send_calls);
      raw_sends(path, Calls::the_waitable_kits, 10, 2000, send_waitable_calls);
      the_other_sends();
    } else {
      the_other_sends();
      raw_starts(path, 50, start_raw);
      client_starts(path, secret.value(), 50, start_kit);
      raw_sends(path, Calls::the_waitable_kits, 10, 2000, send_waitable_calls);
      raw_sends(path, Calls::the_kits, 10, 2000, send_calls);
      raw_sends(path, Calls::raw, 10, 2000, send_raw);
      client_sends(path, secret.value(), send_checked, 10, 2000, send_kit);
    }
  }
  const char* send = pinned ? "send" : "send (not pinned)";
  report("start", "client", start_kit, start_raw);
  report(send, "client", send_kit, send_raw);
  report(send, "its calls", send_calls, send_raw);
  compare(send, "waitable", send_waitable, "blocking", send_kit);
  compare(send, "wait floor", send_waitable_calls, "send floor", send_calls);
  compare(send, "c", send_c, "c++", send_kit);
  compare(send, "c waitable", send_c_waitable, "c blocking", send_c);
  // The waitable calls one by one, beside the whole blocking send.
  const double whole = median(costs.blocking);
  const auto call = [&](const char* name, const std::vector<double>& times) {
    if (times.empty()) {
      std::printf("call        %-22s     none taken\n", name);
      return;
    }
    const double m = median(times);
    std::printf("call        %-22s %8.2f us   blocking send %8.2f us   share %.3f (not pinned)\n",
                name, m, whole, m / whole);
  };
  // The two sends in turn on one client, two of each kind at a time, so that neither meets a
  // machine the other did not: the waitable send's cost beside the blocking one's, unpinned.
  compare("interleaved", "waitable", costs.waitable, "blocking", costs.blocking);
  call("begin_send", costs.begin);
  call("take_reply, not come", costs.early_take);
  call("take_reply, come", costs.take);
  if (costs.early_replies > 0) {
    std::printf("call        (%d early takes found the reply already)\n", costs.early_replies);
  }
  return 0;
}
