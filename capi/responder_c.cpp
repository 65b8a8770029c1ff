// The C interface: each call checks what C cannot (NULLs, struct sizes, live clients), calls
// ResponderClient, and copies the outcome into the caller's structs. Nothing thrown leaves.

#include "responder/responder_c.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capi/client_registry.h"
#include "capi/utf8_text.h"
#include "responder/host/responder_client.h"
#include "responder/host/secret_file.h"

struct responder_client {
  responder_client(responder::ResponderClient started, std::string warning)
      : client(std::move(started)), secret_file_warning(std::move(warning)) {}

  responder::ResponderClient client;
  std::string secret_file_warning;
  // Set while a call runs: a second thread's call on the client is refused instead of waiting
  // on pipes the first one is using.
  std::atomic<bool> in_call{false};
  // Once responder_close() or responder_kill() has run: responder_set_timeout() is refused.
  bool closed = false;
};

namespace {

using responder::Error;
using responder::ErrorKind;

// C's kinds have values of their own, so that 0 is no error; both come from the one list.
constexpr int32_t c_kind(ErrorKind kind) {
  switch (kind) {
#define RESPONDER_TO_C(name, NAME, kit_value, c_value, meaning) \
  case ErrorKind::name:                                         \
    return RESPONDER_ERROR_##NAME;
    RESPONDER_ERROR_KINDS(RESPONDER_TO_C)
#undef RESPONDER_TO_C
  }
  return RESPONDER_ERROR_OTHER;
}

// The other way, indexed by C's kind, for responder_error_kind_name(). (The count is taken
// first: the list's macro cannot expand inside itself.)
constexpr int32_t k_c_kinds = RESPONDER_ERROR_KIND_COUNT;
struct KitKinds {
  ErrorKind kinds[k_c_kinds] = {};
  bool dense = true;  // every C value from 0 to the count's has exactly one kind
};

constexpr KitKinds kit_kinds() {
  KitKinds table;
  bool seen[k_c_kinds] = {};
#define RESPONDER_FROM_C(name, NAME, kit_value, c_value, meaning) \
  if ((c_value) < 0 || (c_value) >= k_c_kinds || seen[c_value]) { \
    table.dense = false;                                          \
  } else {                                                        \
    seen[c_value] = true;                                         \
    table.kinds[c_value] = ErrorKind::name;                       \
  }
  RESPONDER_ERROR_KINDS(RESPONDER_FROM_C)
#undef RESPONDER_FROM_C
  return table;
}
constexpr KitKinds k_kit_kinds = kit_kinds();
static_assert(k_kit_kinds.dense, "the C values run from 0 with no gap and no value twice");

#define RESPONDER_SAME_VALUE(c_name, kind) \
  static_assert(static_cast<int>(c_name) == static_cast<int>(kind), #c_name)
RESPONDER_SAME_VALUE(RESPONDER_VERIFIED, responder::TagVerdict::verified);
RESPONDER_SAME_VALUE(RESPONDER_NOT_VERIFIED, responder::TagVerdict::not_verified);
RESPONDER_SAME_VALUE(RESPONDER_UNTAGGED, responder::TagVerdict::untagged);
#undef RESPONDER_SAME_VALUE
static_assert(RESPONDER_MAX_REQUEST_SIZE == responder::k_max_request_size);
static_assert(RESPONDER_DEFAULT_TIMEOUT_MS == responder::k_default_timeout.count());
static_assert(RESPONDER_RESULT_CAPACITY > responder::k_max_reply_size - responder::k_tag_size - 1);

// Copies `text` into a fixed buffer as UTF-8, cut where a character ends, always NUL-terminated.
void copy_text(std::string_view raw, char* buffer, std::size_t capacity) {
  const std::string text = responder::c_api::valid_utf8(raw);
  std::size_t size = std::min(text.size(), capacity - 1);
  if (size < text.size()) {
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xc0) == 0x80) {
      --size;
    }
  }
  std::memcpy(buffer, text.data(), size);
  buffer[size] = '\0';
}

// A failure's return value: the negative of its kind, never 0 (a failure of kind none, which
// no call makes, would read as success, so it is said as other).
int fail(responder_error* error, const Error& failure) {
  const int32_t kind =
      failure.kind == ErrorKind::none ? RESPONDER_ERROR_OTHER : c_kind(failure.kind);
  if (error != nullptr) {
    error->kind = kind;
    error->code_kind = RESPONDER_CODE_NONE;
    error->code = failure.code.value();
    if (failure.code) {
#ifdef _WIN32
      const bool win32 = failure.code.category() == std::system_category();
#else
      const bool win32 = false;
#endif
      error->code_kind = win32 ? RESPONDER_CODE_WIN32 : RESPONDER_CODE_ERRNO;
    }
    copy_text(failure.message, error->message, sizeof error->message);
  }
  return -kind;
}

int refuse(responder_error* error, const std::string& why) {
  return fail(error, Error{why, ErrorKind::request_refused});
}

// Writes all the fields on success too, so a struct that is reused does not keep the error of an
// earlier call.
int succeed(responder_error* error) {
  if (error != nullptr) {
    error->kind = RESPONDER_ERROR_NONE;
    error->code_kind = RESPONDER_CODE_NONE;
    error->code = 0;
    error->message[0] = '\0';
  }
  return RESPONDER_OK;
}

// The one place where an exception (std::bad_alloc, from a string or a vector) could leave;
// C has nothing to catch it with, so it becomes an Error.
template <class Call>
int guarded(responder_error* error, Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    // bad_alloc is caught apart from the rest so that the caller is told about memory. Both
    // handlers leave the kind at the default of Error.
    return fail(error, Error{"out of memory"});
  } catch (...) {
    return fail(error, Error{"an unexpected failure inside the library"});
  }
}

// A call on a live client, for as long as it runs: entered only when no other thread is in a
// call on the same client, and left as it returns.
class InCall {
 public:
  explicit InCall(responder_client* client)
      : m_client(client), m_entered(!client->in_call.exchange(true, std::memory_order_acquire)) {}
  InCall(const InCall&) = delete;
  InCall& operator=(const InCall&) = delete;
  ~InCall() {
    if (m_entered) {
      m_client->in_call.store(false, std::memory_order_release);
    }
  }
  bool entered() const { return m_entered; }

 private:
  responder_client* m_client;
  bool m_entered;
};

// A call on a client: `body` runs, guarded, only for a client this library made and has not
// freed; for any other pointer the call fails without reading through it.
template <class Body>
int on_live_client(responder_client* client, const char* call, responder_error* error, Body body) {
  return guarded(error, [&] {
    if (client == nullptr) {
      return refuse(error, std::string(call) + ": the client is NULL");
    }
    if (!responder::c_api::is_live(client)) {
      return fail(error,
                  Error{std::string(call) + ": not a client of this library, or one already freed",
                        ErrorKind::closed});
    }
    const InCall in_call(client);
    if (!in_call.entered()) {
      return refuse(error, std::string(call) +
                               ": the client is in use by another thread; calls on one client "
                               "must not overlap");
    }
    return body();
  });
}

// A call that returns a value rather than a status: `body` runs only for a live client that no
// other thread is in a call on, else the call gives `refused`, what it gives for a client this
// library does not know.
template <class Value, class Body>
Value in_call_on(responder_client* client, Value refused, Body body) {
  if (client == nullptr || !responder::c_api::is_live(client)) {
    return refused;
  }
  const InCall in_call(client);
  return in_call.entered() ? body() : refused;
}

// The sizes of each struct that this library knows, one for each version of the header that
// changed it, oldest first. A caller built against an older header passes an older size: the
// library reads and writes only the fields within it, and the rest keep their defaults. Adding
// a field at the end adds its new size here, and every older caller goes on working.
constexpr std::size_t k_options_sizes[] = {sizeof(responder_options)};
constexpr std::size_t k_reply_sizes[] = {sizeof(responder_reply)};

template <std::size_t count>
bool known_size(std::size_t size, const std::size_t (&sizes)[count]) {
  return std::find(std::begin(sizes), std::end(sizes), size) != std::end(sizes);
}

// Why `reply` cannot take a reply, or "" if it can.
std::string reply_problem(const responder_reply* reply) {
  if (reply == nullptr) {
    return "the reply is NULL";
  }
  if (!known_size(reply->size, k_reply_sizes)) {
    return "the reply's size is " + std::to_string(reply->size) +
           ", not one this library knows: set it with responder_reply_init()";
  }
  if (reply->bytes != nullptr && reply->bytes_capacity < RESPONDER_READ_SIZE) {
    return "the reply buffer holds " + std::to_string(reply->bytes_capacity) +
           " bytes; a reply can be " + std::to_string(RESPONDER_READ_SIZE);
  }
  return "";
}

// Fills in the outcome of an exchange. It relies on reply_problem() having accepted `reply` and
// leaves `size`, `bytes` and `bytes_capacity` as the caller set them, so the struct can be used
// again.
void fill_reply(const responder::VerifiedReply& from, responder_reply* reply) {
  reply->verdict = static_cast<int32_t>(from.verdict);
  // check_reply() verifies no reply longer than 44 bytes, so a result always fits (see the
  // static_assert above); the size is the bytes', a NUL among them included.
  const std::size_t result_size = std::min(from.result.size(), sizeof reply->result - 1);
  std::memcpy(reply->result, from.result.data(), result_size);
  reply->result[result_size] = '\0';
  reply->result_size = static_cast<uint32_t>(result_size);
  copy_text(from.problem, reply->problem, sizeof reply->problem);
  // Set first, so that a caller without a buffer reads 0 and not the size from an earlier reply.
  reply->bytes_size = 0;
  if (reply->bytes != nullptr) {
    reply->bytes_size = std::min(from.reply.size(), reply->bytes_capacity);
    std::memcpy(reply->bytes, from.reply.data(), reply->bytes_size);
  }
}

// A zero timeout would fail every call before it wrote anything; a host that sets one has
// almost always meant "no limit", which is RESPONDER_NO_TIMEOUT.
const char* const k_zero_timeout =
    "a timeout of 0 ms fails every call at once; RESPONDER_NO_TIMEOUT means no limit";

std::chrono::milliseconds timeout_of(uint32_t timeout_ms) {
  // RESPONDER_NO_TIMEOUT is a marker and not a duration; it becomes the largest duration instead
  // of being counted as milliseconds.
  return timeout_ms == RESPONDER_NO_TIMEOUT ? std::chrono::milliseconds::max()
                                            : std::chrono::milliseconds(timeout_ms);
}

}  // namespace

extern "C" {

const char* RESPONDER_CALL responder_version(void) {
  return RESPONDER_LIBRARY_VERSION;
}

int32_t RESPONDER_CALL responder_c_version_number(void) {
  return RESPONDER_C_VERSION_NUMBER;
}

const char* RESPONDER_CALL responder_error_kind_name(int32_t kind) {
  // A call's return value names its kind too; INT32_MIN has no positive, and is outside.
  if (kind < 0 && kind != INT32_MIN) {
    kind = -kind;
  }
  if (kind < 0 || kind >= RESPONDER_ERROR_KIND_COUNT) {
    return "other";
  }
  return responder::error_kind_name(k_kit_kinds.kinds[kind]);
}

const char* RESPONDER_CALL responder_status_name(int32_t status) {
  if (status == RESPONDER_OK) {
    return "ok";
  }
  if (status == RESPONDER_PENDING) {
    return "pending";
  }
  if (status > -RESPONDER_ERROR_KIND_COUNT && status < 0) {
    return responder::error_kind_name(k_kit_kinds.kinds[-status]);
  }
  return "other";
}

const char* RESPONDER_CALL responder_verdict_name(int32_t verdict) {
  if (verdict < RESPONDER_VERIFIED || verdict > RESPONDER_UNTAGGED) {
    return "?";
  }
  return responder::describe(static_cast<responder::TagVerdict>(verdict));
}

void RESPONDER_CALL responder_options_init(responder_options* options) {
  if (options != nullptr) {
    const responder::ResponderOptions defaults;
    options->size = sizeof *options;
    options->timeout_ms = RESPONDER_DEFAULT_TIMEOUT_MS;
    options->capture_error = defaults.capture_error ? 1 : 0;
    options->error_limit = static_cast<uint32_t>(defaults.error_limit);
  }
}

void RESPONDER_CALL responder_reply_init(responder_reply* reply) {
  if (reply != nullptr) {
    // Clears the buffer pointer too: a caller who wants the raw bytes sets `bytes` and
    // `bytes_capacity` after this call, and again after each further init.
    std::memset(reply, 0, sizeof *reply);
    reply->size = sizeof *reply;
    // Set explicitly, so that a struct which no call has filled in reads as not verified.
    reply->verdict = RESPONDER_NOT_VERIFIED;
  }
}

int RESPONDER_CALL responder_start(const char* const* command, size_t count,
                                   const char* secret_file, const responder_options* options,
                                   responder_client** client, responder_error* error) {
  return guarded(error, [&] {
    if (client == nullptr) {
      return refuse(error, "responder_start: the out-pointer for the client is NULL");
    }
    *client = nullptr;
    if (command == nullptr || count == 0) {
      return refuse(error, "responder_start: no program to start");
    }
    if (secret_file == nullptr) {
      return refuse(error, "responder_start: the secret file is NULL");
    }
    if (options != nullptr && !known_size(options->size, k_options_sizes)) {
      return refuse(error,
                    "responder_start: the options' size is " + std::to_string(options->size) +
                        ", not one this library knows: set it with responder_options_init()");
    }
    if (options != nullptr && options->timeout_ms == 0) {
      return refuse(error, std::string("responder_start: ") + k_zero_timeout);
    }
    std::vector<std::string> arguments;
    for (size_t i = 0; i < count; ++i) {
      if (command[i] == nullptr) {
        return refuse(error, "responder_start: argument " + std::to_string(i) + " is NULL");
      }
      arguments.emplace_back(command[i]);
    }
    responder_options settings;
    responder_options_init(&settings);
    if (options != nullptr) {
      std::memcpy(&settings, options, options->size);  // a known size: the fields it holds
    }
    std::string warning;
    auto secret = responder::read_tag_secret_file(std::string(secret_file), &warning);
    if (!secret) {
      return fail(error, secret.failure());
    }
    responder::ResponderOptions kit;
    kit.capture_error = settings.capture_error != 0;
    kit.error_limit = settings.error_limit;
    kit.timeout = timeout_of(settings.timeout_ms);
    auto started = responder::ResponderClient::start(arguments, secret.value(), kit);
    if (!started) {
      return fail(error, started.failure());
    }
    auto made = std::make_unique<responder_client>(std::move(started.value()),
                                                   responder::c_api::valid_utf8(warning));
    responder::c_api::add_live(made.get());
    *client = made.release();
    return succeed(error);
  });
}

int RESPONDER_CALL responder_send(responder_client* client, const void* request, size_t size,
                                  responder_reply* reply, responder_error* error) {
  return on_live_client(client, "responder_send", error, [&] {
    if (request == nullptr) {
      return refuse(error, "responder_send: the request is NULL");
    }
    // All of the caller's arguments are checked before the request goes out. A refusal after
    // sending would leave a reply unread and the client out of step.
    if (const std::string problem = reply_problem(reply); !problem.empty()) {
      return refuse(error, "responder_send: " + problem);
    }
    // The request is a pointer and a length, so it needs no terminator. Limits on its size are
    // left to ResponderClient, whose failure is passed on with its own kind and message.
    auto sent = client->client.send({static_cast<const char*>(request), size});
    if (!sent) {
      return fail(error, sent.failure());
    }
    fill_reply(sent.value(), reply);
    return succeed(error);
  });
}

int RESPONDER_CALL responder_check_version(responder_client* client, responder_error* error) {
  return on_live_client(client, "responder_check_version", error, [&] {
    auto checked = client->client.check_version();
    return checked ? succeed(error) : fail(error, checked.failure());
  });
}

int RESPONDER_CALL responder_begin_send(responder_client* client, const void* request, size_t size,
                                        responder_error* error) {
  return on_live_client(client, "responder_begin_send", error, [&] {
    if (request == nullptr) {
      return refuse(error, "responder_begin_send: the request is NULL");
    }
    // Takes no reply struct: that is handed over, and checked, in responder_take_reply().
    auto begun = client->client.begin_send({static_cast<const char*>(request), size});
    return begun ? succeed(error) : fail(error, begun.failure());
  });
}

intptr_t RESPONDER_CALL responder_wait_handle(responder_client* client) {
  return in_call_on(client, intptr_t{-1}, [&] { return client->client.wait_handle(); });
}

uint32_t RESPONDER_CALL responder_time_left(responder_client* client) {
  return in_call_on(client, uint32_t{0}, [&] {
    const std::chrono::milliseconds left = client->client.time_left();
    if (left == std::chrono::milliseconds::max()) {
      return RESPONDER_NO_TIMEOUT;
    }
    if (left < std::chrono::milliseconds::zero()) {
      return RESPONDER_NO_SEND_IN_FLIGHT;
    }
    // The two values above are taken. What is left of a timeout C can set is below
    // RESPONDER_NO_TIMEOUT, so the cap shortens only what is left of the longest such timeout,
    // and by a millisecond.
    return static_cast<uint32_t>(
        std::min<long long>(left.count(), RESPONDER_NO_SEND_IN_FLIGHT - 1));
  });
}

int RESPONDER_CALL responder_take_reply(responder_client* client, responder_reply* reply,
                                        responder_error* error) {
  return on_live_client(client, "responder_take_reply", error, [&] {
    // Checked before the reply is taken, so a struct that is refused does not cost the caller the
    // reply: the call can be repeated with a correct one.
    if (const std::string problem = reply_problem(reply); !problem.empty()) {
      return refuse(error, "responder_take_reply: " + problem);
    }
    auto taken = client->client.take_reply();
    if (!taken) {
      return fail(error, taken.failure());
    }
    // The call succeeded but holds no reply yet. The error is cleared and `reply` is left
    // untouched, so the caller may read it after RESPONDER_OK but not after RESPONDER_PENDING.
    if (!taken.value()) {
      succeed(error);
      return RESPONDER_PENDING;
    }
    fill_reply(*taken.value(), reply);
    return succeed(error);
  });
}

int RESPONDER_CALL responder_close(responder_client* client, int* exit_code,
                                   responder_error* error) {
  return on_live_client(client, "responder_close", error, [&] {
    auto closed = client->client.close();
    client->closed = true;
    if (!closed) {
      return fail(error, closed.failure());
    }
    if (exit_code != nullptr) {
      *exit_code = closed.value();
    }
    return succeed(error);
  });
}

int RESPONDER_CALL responder_kill(responder_client* client, responder_error* error) {
  return on_live_client(client, "responder_kill", error, [&] {
    auto killed = client->client.kill();
    client->closed = true;
    return killed ? succeed(error) : fail(error, killed.failure());
  });
}

int RESPONDER_CALL responder_set_timeout(responder_client* client, uint32_t timeout_ms,
                                         responder_error* error) {
  return on_live_client(client, "responder_set_timeout", error, [&] {
    if (client->closed) {
      return fail(error, Error{"responder_set_timeout: the client is closed: start a new one",
                               ErrorKind::closed});
    }
    if (timeout_ms == 0) {
      return refuse(error, std::string("responder_set_timeout: ") + k_zero_timeout);
    }
    client->client.set_timeout(timeout_of(timeout_ms));
    return succeed(error);
  });
}

size_t RESPONDER_CALL responder_error_output(responder_client* client, char* buffer,
                                             size_t capacity, uint64_t* total) {
  if (total != nullptr) {
    *total = 0;
  }
  return in_call_on(client, size_t{0}, [&] {
    const responder::CapturedOutput& output = client->client.error_output();
    if (buffer != nullptr) {
      std::memcpy(buffer, output.bytes.data(), std::min(capacity, output.bytes.size()));
    }
    if (total != nullptr) {
      *total = output.total;
    }
    return output.bytes.size();
  });
}

const char* RESPONDER_CALL responder_secret_file_warning(responder_client* client) {
  if (client == nullptr || !responder::c_api::is_live(client)) {
    return "";
  }
  return client->secret_file_warning.c_str();
}

void RESPONDER_CALL responder_free(responder_client* client) {
  // The address is taken out of the registry before the memory is released, so no lookup finds a
  // client that is already deleted. remove_live() is true for one caller alone, which makes a
  // second free, or one of a foreign pointer, do nothing.
  if (client != nullptr && responder::c_api::remove_live(client)) {
    delete client;
  }
}

}  // extern "C"
