// libFuzzer target over the C interface's arguments: struct sizes and fields, requests and
// their sizes, reply buffers and their capacities, pointers the library never gave, and any
// value given to the naming calls, against a real responder that one client keeps talking to
// (started again whenever the input has put it out of step or closed it). For every call:
//   - it returns RESPONDER_OK, RESPONDER_PENDING (a take alone) or the negative of a kind, and
//     the responder_error says the same kind, with a message that is NUL-terminated UTF-8
//     within its array and of one line;
//   - misuse is refused and touches nothing it was not given: a struct of a size the library
//     does not know, a buffer too small, a NULL, a pointer of no client;
//   - a reply that is OK has a verdict of the list, a result and a problem NUL-terminated in
//     their arrays, no more bytes than the buffer holds, and, read from the real responder, the
//     verdict the reference model gives the request;
//   - the names are static strings of their lists.
// The responder and its secret are the ones the build put beside this program: bin/responder
// and tag-secret in the directory above.
// With RESPONDER_FUZZ_INTERRUPT_US=N in the environment, a signal with a handler that does
// nothing comes every N microseconds, so that every wait of the library's, and of this target's,
// is interrupted now and then: each must go on where it was, as a host's signals may interrupt
// it. (libFuzzer's own -timeout alarm does the same every few seconds.)

#include <errno.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/require.h"
#include "responder/responder_c.h"
#include "tools/conformance/reference_reply.h"

using namespace responder;
using responder::fuzzing::require;

namespace {

std::string g_responder;
std::string g_secret_file;
TagSecret g_secret{};
responder_client* g_client = nullptr;

bool well_formed_utf8(const char* text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  while (*at != 0) {
    const unsigned char lead = *at;
    const int length = lead < 0x80                    ? 1
                       : lead >= 0xc2 && lead <= 0xdf ? 2
                       : lead >= 0xe0 && lead <= 0xef ? 3
                       : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                      : 0;
    if (length == 0) {
      return false;
    }
    for (int i = 1; i < length; ++i) {
      if ((at[i] & 0xc0) != 0x80) {
        return false;
      }
    }
    at += length;
  }
  return true;
}

// What every call that returns a status promises of it and of its error.
void check_status(int status, const responder_error& error, bool may_pend = false) {
  require(status == RESPONDER_OK || (may_pend && status == RESPONDER_PENDING) ||
              (status < 0 && -status < RESPONDER_ERROR_KIND_COUNT),
          "a status outside the list");
  require(std::memchr(error.message, 0, sizeof error.message) != nullptr,
          "a message without its NUL");
  require(well_formed_utf8(error.message), "a message that is not UTF-8");
  require(std::strchr(error.message, '\n') == nullptr, "a message of more than one line");
  if (status < 0) {
    require(error.kind == -status && error.message[0] != 0, "an error that is not the status's");
  } else {
    require(error.kind == RESPONDER_ERROR_NONE && error.message[0] == 0, "an error on success");
  }
}

responder_client* client() {
  if (g_client == nullptr) {
    const char* command[] = {g_responder.c_str()};
    responder_error error;
    const int started =
        responder_start(command, 1, g_secret_file.c_str(), nullptr, &g_client, &error);
    require(started == RESPONDER_OK, error.message);
  }
  return g_client;
}

void restart() {
  responder_free(g_client);
  g_client = nullptr;
}

// A reply struct as the input makes it: the size it claims, a buffer and what it says it holds.
struct FuzzedReply {
  responder_reply reply;
  char bytes[RESPONDER_READ_SIZE + 16];
  // `right`: one the library takes, whatever the input says.
  FuzzedReply(FuzzedDataProvider& input, bool right = false) {
    responder_reply_init(&reply);
    if (right) {
      return;
    }
    if (input.ConsumeIntegralInRange(0, 7) == 0) {
      reply.size = input.ConsumeIntegral<std::size_t>();
    }
    if (input.ConsumeBool()) {
      reply.bytes = bytes;
      reply.bytes_capacity = input.ConsumeBool()
                                 ? sizeof bytes
                                 : input.ConsumeIntegralInRange<std::size_t>(0, sizeof bytes);
    }
  }
  bool acceptable() const {
    return reply.size == sizeof reply &&
           (reply.bytes == nullptr || reply.bytes_capacity >= RESPONDER_READ_SIZE);
  }
};

void check_reply(const std::string& request, const FuzzedReply& fuzzed) {
  const responder_reply& reply = fuzzed.reply;
  require(reply.verdict >= RESPONDER_VERIFIED && reply.verdict <= RESPONDER_UNTAGGED,
          "a verdict outside the list");
  require(reply.result_size < sizeof reply.result && reply.result[reply.result_size] == 0,
          "a result without its NUL");
  require(std::memchr(reply.problem, 0, sizeof reply.problem) != nullptr,
          "a problem without its NUL");
  require(reply.bytes_size <= (reply.bytes == nullptr ? 0 : reply.bytes_capacity),
          "more bytes than the buffer holds");
  const bool tagged = reference_identifier(request).has_value();
  require(reply.verdict == (tagged ? RESPONDER_VERIFIED : RESPONDER_UNTAGGED),
          "the real responder's reply judged otherwise than the model says");
  if (reply.bytes != nullptr) {
    require(std::string(reply.bytes, reply.bytes_size) == reference_reply(request, g_secret),
            "the bytes are not the model's reply");
  }
}

enum class Call { start, send, waitable, timeout, output, unknown, names };

// Whether the handle becomes ready within `ms`, as an event loop waits: a signal that
// interrupts the poll is no answer, and the wait goes on for what is left.
bool ready_within(int fd, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    const int found = poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (found >= 0 || errno != EINTR) {
      return found == 1;
    }
  }
}

void do_nothing(int) {}

// The interrupting signal, when the environment asks for it (see the top of this file).
void start_interrupts() {
  const char* every = std::getenv("RESPONDER_FUZZ_INTERRUPT_US");
  const long micros = every == nullptr ? 0 : std::atol(every);
  if (micros <= 0) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = do_nothing;
  sigemptyset(&action.sa_mask);
  require(sigaction(SIGURG, &action, nullptr) == 0, "cannot handle SIGURG");
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGURG;
  timer_t timer{};
  require(timer_create(CLOCK_MONOTONIC, &event, &timer) == 0, "cannot make the interrupt timer");
  itimerspec period{};
  period.it_interval.tv_sec = micros / 1'000'000;
  period.it_interval.tv_nsec = (micros % 1'000'000) * 1000;
  period.it_value = period.it_interval;
  require(timer_settime(timer, 0, &period, nullptr) == 0, "cannot start the interrupt timer");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  require(n > 0, "cannot find this program's directory");
  const std::string directory =
      std::string(self, static_cast<std::size_t>(n)).substr(0, std::string(self).rfind('/'));
  g_responder = directory + "/responder";
  g_secret_file = directory + "/../tag-secret";
  char text[6] = {};
  FILE* file = std::fopen(g_secret_file.c_str(), "rb");
  require(file != nullptr && std::fread(text, 1, sizeof text, file) == sizeof text,
          "cannot read the secret beside this program");
  std::fclose(file);
  g_secret = *parse_tag_secret(std::string(text, sizeof text));
  start_interrupts();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  for (int turn = 0; turn < 8 && input.remaining_bytes() > 0; ++turn) {
    responder_error error;
    std::memset(&error, 0x55, sizeof error);
    switch (static_cast<Call>(input.ConsumeIntegralInRange(0, static_cast<int>(Call::names)))) {
      case Call::start: {
        // Options of any size and fields, a command of pieces that may be NULL, a program that
        // is not there: refused, or cannot_start, never a client.
        responder_options options;
        responder_options_init(&options);
        if (input.ConsumeBool()) {
          options.size = input.ConsumeIntegral<std::size_t>();
        }
        options.timeout_ms = input.ConsumeIntegral<std::uint32_t>();
        options.capture_error = input.ConsumeIntegral<std::int32_t>();
        options.error_limit = input.ConsumeIntegral<std::uint32_t>();
        const std::string program = "/no-such-directory/" + input.ConsumeRandomLengthString(16);
        const char* command[] = {program.c_str(), input.ConsumeBool() ? nullptr : "x"};
        const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 2);
        const char* secret = input.ConsumeBool() ? g_secret_file.c_str() : nullptr;
        const char* const* given = input.ConsumeBool() ? command : nullptr;
        const responder_options* with = input.ConsumeBool() ? &options : nullptr;
        responder_client* made = reinterpret_cast<responder_client*>(&options);
        const int started = responder_start(given, count, secret, with, &made, &error);
        check_status(started, error);
        require(started < 0 && made == nullptr, "a client for a program that is not there");
        break;
      }
      case Call::send: {
        const std::string request = input.ConsumeRandomLengthString(RESPONDER_MAX_REQUEST_SIZE + 8);
        FuzzedReply fuzzed(input);
        const int sent =
            responder_send(client(), request.data(), request.size(), &fuzzed.reply, &error);
        check_status(sent, error);
        const bool sendable = !request.empty() && request.size() <= RESPONDER_MAX_REQUEST_SIZE;
        require((sent == -RESPONDER_ERROR_REQUEST_REFUSED) == (!sendable || !fuzzed.acceptable()),
                "misuse not refused, or use refused");
        if (sent == RESPONDER_OK) {
          check_reply(request, fuzzed);
        } else if (sent != -RESPONDER_ERROR_REQUEST_REFUSED) {
          restart();
        }
        break;
      }
      case Call::waitable: {
        const std::string request = input.ConsumeRandomLengthString(64);
        const int begun = responder_begin_send(client(), request.data(), request.size(), &error);
        check_status(begun, error);
        if (begun != RESPONDER_OK) {
          require(begun == -RESPONDER_ERROR_REQUEST_REFUSED && request.empty(),
                  "a waitable send refused that could go");
          break;
        }
        for (int take = 0;; ++take) {
          FuzzedReply fuzzed(input, take >= 3);
          const int handle = static_cast<int>(responder_wait_handle(client()));
          require(handle >= 0, "no handle during a send");
          // Past the send's own timeout (the default), by which the handle must be ready.
          require(ready_within(handle, RESPONDER_DEFAULT_TIMEOUT_MS + 5000),
                  "the handle was not ready within the timeout");
          const int taken = responder_take_reply(client(), &fuzzed.reply, &error);
          check_status(taken, error, true);
          if (taken == RESPONDER_OK) {
            require(fuzzed.acceptable(), "a reply struct of the wrong size taken");
            check_reply(request, fuzzed);
            require(responder_time_left(client()) == RESPONDER_NO_SEND_IN_FLIGHT,
                    "a send still in flight once its reply is taken");
            break;
          }
          if (taken != RESPONDER_PENDING) {
            require(taken == -RESPONDER_ERROR_REQUEST_REFUSED && !fuzzed.acceptable(),
                    "a take failed against a real responder");
          }
        }
        break;
      }
      case Call::timeout: {
        const std::uint32_t timeout = input.ConsumeIntegral<std::uint32_t>();
        const int set = responder_set_timeout(client(), timeout, &error);
        check_status(set, error);
        require((set == -RESPONDER_ERROR_REQUEST_REFUSED) == (timeout == 0),
                "a timeout refused that could be set, or 0 taken");
        // Short timeouts would make the responder's answers late: the next sends use the default.
        responder_set_timeout(client(), RESPONDER_DEFAULT_TIMEOUT_MS, nullptr);
        break;
      }
      case Call::output: {
        char buffer[64];
        const std::size_t capacity = input.ConsumeIntegralInRange<std::size_t>(0, sizeof buffer);
        std::uint64_t total = 77;
        std::memset(buffer, 0x55, sizeof buffer);
        const std::size_t kept = responder_error_output(
            client(), input.ConsumeBool() ? buffer : nullptr, capacity, &total);
        require(kept == 0 && total == 0, "a responder that wrote on standard error, or a count");
        break;
      }
      case Call::unknown: {
        // A pointer the library never gave: every call refuses it without reading through it.
        char stranger[64];
        std::memset(stranger, input.ConsumeIntegral<std::uint8_t>(), sizeof stranger);
        auto* unknown = reinterpret_cast<responder_client*>(stranger);
        responder_reply reply;
        responder_reply_init(&reply);
        check_status(responder_send(unknown, "7;Version", 9, &reply, &error), error);
        require(error.kind == RESPONDER_ERROR_CLOSED, "an unknown client not refused as closed");
        require(responder_wait_handle(unknown) == -1 && responder_time_left(unknown) == 0 &&
                    responder_error_output(unknown, nullptr, 0, nullptr) == 0 &&
                    *responder_secret_file_warning(unknown) == 0,
                "an unknown client given something");
        responder_free(unknown);
        break;
      }
      case Call::names: {
        const std::int32_t value = input.ConsumeIntegral<std::int32_t>();
        for (const char* name : {responder_error_kind_name(value), responder_status_name(value),
                                 responder_verdict_name(value)}) {
          require(name != nullptr && *name != 0 && well_formed_utf8(name),
                  "a name that is not one");
        }
        break;
      }
    }
  }
  return 0;
}
