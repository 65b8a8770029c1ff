// The C interface through its header alone, against the real responder and the fakes: every
// call, every error kind a caller can meet, and misuse, which must be an error and not a crash.

#include "responder/responder_c.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "responder/host/result.h"
#include "tests/responder_under_test.h"

namespace {

using responder::testing_support::fake_responder;
using responder::testing_support::ready_within;
using responder::testing_support::required_environment;
using responder::testing_support::responder_command;

// A command as C hands it over: the strings stay in `words`.
struct Command {
  std::vector<std::string> words;
  // These point into `words`, so `words` must not change once the constructor has run, and a
  // Command is used where it was built: a copy would carry pointers into the strings of the
  // original.
  std::vector<const char*> pointers;

  // The pointers are taken after the whole vector is in place. A short string can keep its
  // characters inside the string object itself, so a later reallocation of `words` would leave
  // c_str() pointers dangling.
  explicit Command(std::vector<std::string> command) : words(std::move(command)) {
    for (const std::string& word : words) {
      pointers.push_back(word.c_str());
    }
  }
};

std::string secret_file() {
  return required_environment("RESPONDER_SECRET_FILE");
}

responder_client* start(const std::vector<std::string>& command,
                        uint32_t timeout_ms = RESPONDER_DEFAULT_TIMEOUT_MS,
                        bool capture_error = false) {
  const Command c(command);
  responder_options options;
  responder_options_init(&options);
  options.timeout_ms = timeout_ms;
  options.capture_error = capture_error ? 1 : 0;
  responder_client* client = nullptr;
  responder_error error;
  const std::string secret = secret_file();
  EXPECT_EQ(responder_start(c.pointers.data(), c.pointers.size(), secret.c_str(), &options, &client,
                            &error),
            RESPONDER_OK)
      << error.message;
  EXPECT_EQ(error.kind, RESPONDER_ERROR_NONE);
  EXPECT_STREQ(error.message, "");
  return client;
}

// Passes the length of the string rather than relying on a terminator, so an empty request arrives
// as a valid pointer with size 0, which is a different case from a NULL request.
int send(responder_client* client, const std::string& request, responder_reply* reply,
         responder_error* error) {
  return responder_send(client, request.data(), request.size(), reply, error);
}

TEST(CInterface, NamesItsKindsAndVerdicts) {
  // Every kind, by its value and by a failed call's return value, as published: a name or value
  // changed in the list fails here, and so does a kind added to the list and not to this table.
  const struct {
    int32_t constant;
    int32_t value;
    const char* kind;
  } k_kinds[] = {
      {RESPONDER_ERROR_NONE, 0, "none"},
      {RESPONDER_ERROR_OTHER, 1, "other"},
      {RESPONDER_ERROR_CANNOT_START, 2, "cannot_start"},
      {RESPONDER_ERROR_TIMED_OUT, 3, "timed_out"},
      {RESPONDER_ERROR_ENDED, 4, "ended"},
      {RESPONDER_ERROR_OUT_OF_STEP, 5, "out_of_step"},
      {RESPONDER_ERROR_REQUEST_REFUSED, 6, "request_refused"},
      {RESPONDER_ERROR_BAD_SECRET, 7, "bad_secret"},
      {RESPONDER_ERROR_CLOSED, 8, "closed"},
      {RESPONDER_ERROR_WRONG_REPLY, 9, "wrong_reply"},
  };
  ASSERT_EQ(std::size(k_kinds), static_cast<std::size_t>(RESPONDER_ERROR_KIND_COUNT));
  for (const auto& row : k_kinds) {
    EXPECT_EQ(row.constant, row.value) << row.kind;
    EXPECT_STREQ(responder_error_kind_name(row.value), row.kind) << row.value;
    EXPECT_STREQ(responder_error_kind_name(-row.value), row.kind) << row.value;
    if (row.value != RESPONDER_ERROR_NONE) {
      EXPECT_STREQ(responder_status_name(-row.value), row.kind) << row.value;
    }
  }
  const struct {
    int32_t value;
    const char* kind;
    const char* verdict;
  } k_names[] = {
      {RESPONDER_ERROR_NONE, "none", "tag verified"},
      {RESPONDER_ERROR_OTHER, "other", "tag not verified"},
      {RESPONDER_ERROR_CANNOT_START, "cannot_start", "untagged"},
      {RESPONDER_ERROR_TIMED_OUT, "timed_out", "?"},
      {RESPONDER_ERROR_KIND_COUNT, "other", "?"},
      {-RESPONDER_ERROR_KIND_COUNT, "other", "?"},
      {INT32_MIN, "other", "?"},
  };
  for (const auto& row : k_names) {
    EXPECT_STREQ(responder_error_kind_name(row.value), row.kind) << row.value;
    EXPECT_STREQ(responder_verdict_name(row.value), row.verdict) << row.value;
  }
  // Every value a call returns has a name of its own.
  const struct {
    int32_t status;
    const char* name;
  } k_statuses[] = {
      {RESPONDER_OK, "ok"},
      {RESPONDER_PENDING, "pending"},
      {-RESPONDER_ERROR_OTHER, "other"},
      {-RESPONDER_ERROR_TIMED_OUT, "timed_out"},
      {-RESPONDER_ERROR_WRONG_REPLY, "wrong_reply"},
      {-RESPONDER_ERROR_NONE, "ok"},  // the same value as RESPONDER_OK
      {2, "other"},
      {-RESPONDER_ERROR_KIND_COUNT, "other"},
      {INT32_MIN, "other"},
  };
  for (const auto& row : k_statuses) {
    EXPECT_STREQ(responder_status_name(row.status), row.name) << row.status;
  }
}

// Every ErrorKind has a C kind of the same name, and the other way round: a kind added in C++
// alone, or in C alone, shows here. ErrorKind's values run from 0 with no gap, and
// error_kind_name() calls anything past them "other".
TEST(CInterface, HasOneKindForEveryKindOfTheKit) {
  std::set<std::string> kit;
  for (int i = 0;
       responder::error_kind_name(static_cast<responder::ErrorKind>(i)) != std::string("other") ||
       static_cast<responder::ErrorKind>(i) == responder::ErrorKind::other;
       ++i) {
    kit.insert(responder::error_kind_name(static_cast<responder::ErrorKind>(i)));
  }
  std::set<std::string> c;
  for (int32_t kind = 0; kind < RESPONDER_ERROR_KIND_COUNT; ++kind) {
    c.insert(responder_error_kind_name(kind));
  }
  EXPECT_EQ(c.size(), static_cast<std::size_t>(RESPONDER_ERROR_KIND_COUNT));
  EXPECT_EQ(c, kit);
  responder_error zeroed{};
  EXPECT_EQ(zeroed.kind, RESPONDER_ERROR_NONE);
}

// A host that passes no responder_error still learns what failed, from the return value.
TEST(CInterface, SaysTheKindWithNoErrorStruct) {
  const char* command[] = {"/no-directory-of-the-suite/none"};
  responder_client* client = nullptr;
  EXPECT_EQ(responder_start(command, 1, secret_file().c_str(), nullptr, &client, nullptr),
            -RESPONDER_ERROR_CANNOT_START);
  EXPECT_EQ(responder_check_version(nullptr, nullptr), -RESPONDER_ERROR_REQUEST_REFUSED);
  EXPECT_LT(responder_kill(nullptr, nullptr), 0);
}

TEST(CInterface, DrivesTheRealResponderThroughEveryCall) {
  EXPECT_STREQ(responder_version(), RESPONDER_LIBRARY_VERSION);
  EXPECT_EQ(responder_c_version_number(), RESPONDER_C_VERSION_NUMBER);
  EXPECT_EQ(RESPONDER_C_VERSION_NUMBER, RESPONDER_C_VERSION_MAJOR * 10000 +
                                            RESPONDER_C_VERSION_MINOR * 100 +
                                            RESPONDER_C_VERSION_PATCH);
  responder_client* client = start(responder_command());
  ASSERT_NE(client, nullptr);

  char bytes[RESPONDER_READ_SIZE];
  responder_reply reply;
  responder_reply_init(&reply);
  reply.bytes = bytes;
  reply.bytes_capacity = sizeof bytes;
  responder_error error;
  ASSERT_EQ(send(client, "7;Version", &reply, &error), RESPONDER_OK) << error.message;
  EXPECT_EQ(reply.verdict, RESPONDER_VERIFIED);
  EXPECT_STREQ(reply.result, "0;4.4");
  EXPECT_EQ(reply.result_size, 5u);
  EXPECT_STREQ(reply.problem, "");
  ASSERT_EQ(reply.bytes_size, 38u);
  EXPECT_EQ(std::string(bytes + 32, 6), ";0;4.4");

  responder_reply_init(&reply);  // no buffer for the bytes: none are kept
  ASSERT_EQ(send(client, "lonely", &reply, nullptr), RESPONDER_OK);
  EXPECT_EQ(reply.verdict, RESPONDER_UNTAGGED);
  EXPECT_STREQ(reply.result, "Bad_Message");
  EXPECT_EQ(reply.bytes_size, 0u);
  EXPECT_EQ(responder_check_version(client, &error), RESPONDER_OK) << error.message;

  // The waitable send: no handle before it, one after begin, the reply once it is ready.
  EXPECT_EQ(responder_wait_handle(client), -1);
  ASSERT_EQ(responder_begin_send(client, "8;Version", 9, &error), RESPONDER_OK) << error.message;
  ASSERT_TRUE(
      ready_within({responder_wait_handle(client)}, responder::testing_support::prompt())[0]);
  ASSERT_EQ(responder_take_reply(client, &reply, &error), RESPONDER_OK) << error.message;
  EXPECT_EQ(reply.verdict, RESPONDER_VERIFIED);
  EXPECT_STREQ(reply.result, "0;4.4");

  EXPECT_EQ(responder_set_timeout(client, RESPONDER_NO_TIMEOUT, &error), RESPONDER_OK);
  int exit_code = -1;
  ASSERT_EQ(responder_close(client, &exit_code, &error), RESPONDER_OK) << error.message;
  EXPECT_EQ(exit_code, 0);
  responder_free(client);
}

TEST(CInterface, TakeReplyIsPendingUntilTheReplyComes) {
  // The fake holds its reply back for 300 ms, which leaves time for the first take to find nothing
  // there.
  responder_client* client = start(fake_responder({"slow", "300", secret_file()}));
  ASSERT_NE(client, nullptr);
  responder_reply reply;
  responder_reply_init(&reply);
  responder_error error;
  ASSERT_EQ(responder_begin_send(client, "9;Version", 9, &error), RESPONDER_OK) << error.message;
  // Pending is a status of its own, neither OK nor failed. The error struct is cleared as on
  // success, so a caller that looks only at `kind` sees no error.
  EXPECT_EQ(responder_take_reply(client, &reply, &error), RESPONDER_PENDING);
  EXPECT_EQ(error.kind, RESPONDER_ERROR_NONE);
  // The limit is the fake's own delay plus the usual allowance, because the 300 ms are spent
  // before a reply can exist at all.
  ASSERT_TRUE(
      ready_within({responder_wait_handle(client)},
                   std::chrono::milliseconds(300) + responder::testing_support::prompt())[0]);
  ASSERT_EQ(responder_take_reply(client, &reply, &error), RESPONDER_OK) << error.message;
  EXPECT_EQ(reply.verdict, RESPONDER_VERIFIED);
  responder_free(client);
}

// What was captured on standard error, copied as far as the caller's buffer goes.
// As in C++: a take after the deadline gives a reply that came after it.
TEST(CInterface, ALateTakeGivesTheReplyThatIsThere) {
  const std::string directory = responder::testing_support::make_temporary_directory();
  const std::string marker = directory + "/replied";
  responder_client* client = start(fake_responder({"slow", "300", secret_file(), marker}), 100);
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(responder_begin_send(client, "7;Version", 9, nullptr), RESPONDER_OK);
  const auto given_up = std::chrono::steady_clock::now() +
                        responder::testing_support::scaled(std::chrono::seconds(10));
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < given_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(std::filesystem::exists(marker)) << "no reply came";
  while (responder_time_left(client) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // it rounds up
  responder_reply reply;
  responder_reply_init(&reply);
  EXPECT_EQ(responder_take_reply(client, &reply, nullptr), RESPONDER_OK);
  EXPECT_EQ(reply.verdict, RESPONDER_VERIFIED);
  responder_free(client);
  std::filesystem::remove_all(directory);
}

TEST(CInterface, GivesWhatTheResponderWroteToStandardError) {
  responder_client* client =
      start(fake_responder({"stderr", "twelve bytes"}), RESPONDER_DEFAULT_TIMEOUT_MS, true);
  ASSERT_NE(client, nullptr);
  int exit_code = -1;
  responder_error error;
  ASSERT_EQ(responder_close(client, &exit_code, &error), RESPONDER_OK) << error.message;
  char small[5];
  uint64_t total = 0;
  EXPECT_EQ(responder_error_output(client, small, sizeof small, &total), 12u);
  EXPECT_EQ(std::string(small, sizeof small), "twelv");
  EXPECT_EQ(total, 12u);
  char whole[64];
  ASSERT_EQ(responder_error_output(client, whole, sizeof whole, nullptr), 12u);
  EXPECT_EQ(std::string(whole, 12), "twelve bytes");
  responder_free(client);
}

// One row: what a call returned, and the error it filled in.
struct Outcome {
  int status;
  responder_error error;
};

// `call` is run by the test loop and not while the table is built, so each row starts its own
// process when its turn comes and a failure is traced to the row's name.
struct ErrorCase {
  const char* name;
  std::function<Outcome()> call;
  int kind;
  const char* words;  // in the message
};

// Runs a call with an error struct full of non-zero bytes. A field the library forgot to write
// keeps the pattern, and a message without its NUL is caught by the memchr() in the test loop.
Outcome outcome(const std::function<int(responder_error*)>& call) {
  Outcome result{};
  std::memset(&result.error, 0x55, sizeof result.error);  // filled in, whatever it held
  result.status = call(&result.error);
  return result;
}

// Runs a start that is expected to fail. A successful start would break the EXPECT on the client
// below, since the pointer would then not be NULL.
Outcome start_outcome(const std::vector<std::string>& command, const std::string& secret,
                      const responder_options* options = nullptr) {
  return outcome([&](responder_error* error) {
    const Command c(command);
    // Begins as a non-NULL pointer that belongs to no client. If responder_start() failed without
    // resetting it, the EXPECT_EQ below would see the old value.
    responder_client* client = reinterpret_cast<responder_client*>(&error);  // must be reset
    const int status = responder_start(c.pointers.data(), c.pointers.size(), secret.c_str(),
                                       options, &client, error);
    EXPECT_EQ(client, nullptr);
    return status;
  });
}

// A call on a client brought first into a state: fresh, closed, killed or freed.
Outcome on_client(const std::vector<std::string>& command, uint32_t timeout_ms,
                  const std::function<void(responder_client*)>& before,
                  const std::function<int(responder_client*, responder_error*)>& call) {
  // start() has already recorded why it failed. The RESPONDER_OK returned here then also fails the
  // row's check for RESPONDER_FAILED, so the row cannot pass without having made its call.
  responder_client* client = start(command, timeout_ms);
  if (client == nullptr) {
    return Outcome{RESPONDER_OK, {}};
  }
  before(client);
  // The outcome of `call` alone is kept; whatever `before` met is ignored. The Outcome holds the
  // message in its own array, so it stays readable after the client is freed.
  Outcome result = outcome([&](responder_error* error) { return call(client, error); });
  responder_free(client);
  return result;
}

void nothing(responder_client*) {}

// Leaves the client closed but not freed: it is still found among the live clients, and the error
// of a later call comes from the client itself. Both out-pointers may be NULL.
void close_first(responder_client* client) {
  responder_close(client, nullptr, nullptr);
}

int send_version(responder_client* client, responder_error* error) {
  responder_reply reply;
  responder_reply_init(&reply);
  return send(client, "7;Version", &reply, error);
}

std::vector<ErrorCase> error_cases() {
  const std::vector<std::string> real = responder_command();
  const std::string secret = secret_file();
  const std::string missing = "/no-directory-of-the-suite/none";
  static responder_options wrong_size;
  responder_options_init(&wrong_size);
  wrong_size.size = sizeof wrong_size - 4;
  return {
      {"missing program", [=] { return start_outcome({missing}, secret); },
       RESPONDER_ERROR_CANNOT_START, "none"},
      {"missing secret file", [=] { return start_outcome(real, missing); },
       RESPONDER_ERROR_BAD_SECRET, "none"},
      {"no program", [=] { return start_outcome({}, secret); }, RESPONDER_ERROR_REQUEST_REFUSED,
       "no program"},
      {"options of an unknown size", [=] { return start_outcome(real, secret, &wrong_size); },
       RESPONDER_ERROR_REQUEST_REFUSED, "responder_options_init"},
      {"a zero timeout at start",
       [=] {
         static responder_options zero;
         responder_options_init(&zero);
         zero.timeout_ms = 0;
         return start_outcome(real, secret, &zero);
       },
       RESPONDER_ERROR_REQUEST_REFUSED, "RESPONDER_NO_TIMEOUT"},
      {"a zero timeout set, and the one before kept",
       [=] {
         return on_client(real, RESPONDER_DEFAULT_TIMEOUT_MS, nothing,
                          [](responder_client* c, responder_error* e) {
                            const int status = responder_set_timeout(c, 0, e);
                            EXPECT_EQ(responder_check_version(c, nullptr), RESPONDER_OK);
                            return status;
                          });
       },
       RESPONDER_ERROR_REQUEST_REFUSED, "0 ms"},
      {"NULL secret file",
       [=] {
         return outcome([&](responder_error* error) {
           const Command c(real);
           responder_client* client = nullptr;
           return responder_start(c.pointers.data(), 1, nullptr, nullptr, &client, error);
         });
       },
       RESPONDER_ERROR_REQUEST_REFUSED, "secret file is NULL"},
      {"NULL argument",
       [=] {
         return outcome([&](responder_error* error) {
           const char* command[] = {real[0].c_str(), nullptr};
           responder_client* client = nullptr;
           return responder_start(command, 2, secret.c_str(), nullptr, &client, error);
         });
       },
       RESPONDER_ERROR_REQUEST_REFUSED, "argument 1 is NULL"},
      {"NULL out-pointer",
       [=] {
         return outcome([&](responder_error* error) {
           const Command c(real);
           return responder_start(c.pointers.data(), 1, secret.c_str(), nullptr, nullptr, error);
         });
       },
       RESPONDER_ERROR_REQUEST_REFUSED, "out-pointer"},
      {"NULL client",
       [] { return outcome([](responder_error* e) { return send_version(nullptr, e); }); },
       RESPONDER_ERROR_REQUEST_REFUSED, "client is NULL"},
      {"a pointer the library never gave",
       [] {
         return outcome([](responder_error* error) {
           auto* foreign = reinterpret_cast<responder_client*>(&error);
           responder_free(foreign);  // does nothing: it is not the library's
           EXPECT_EQ(responder_wait_handle(foreign), -1);
           EXPECT_EQ(responder_error_output(foreign, nullptr, 0, nullptr), 0u);
           return responder_check_version(foreign, error);
         });
       },
       RESPONDER_ERROR_CLOSED, "not a client of this library"},
      {"NULL request",
       [=] {
         return on_client(real, RESPONDER_DEFAULT_TIMEOUT_MS, nothing,
                          [](responder_client* c, responder_error* e) {
                            return responder_begin_send(c, nullptr, 1, e);
                          });
       },
       RESPONDER_ERROR_REQUEST_REFUSED, "request is NULL"},
      {"empty request",
       [=] {
         return on_client(real, RESPONDER_DEFAULT_TIMEOUT_MS, nothing,
                          [](responder_client* c, responder_error* e) {
                            responder_reply reply;
                            responder_reply_init(&reply);
                            return send(c, "", &reply, e);
                          });
       },
       RESPONDER_ERROR_REQUEST_REFUSED, "empty request"},
      {"request too long",
       [=] {
         return on_client(real, RESPONDER_DEFAULT_TIMEOUT_MS, nothing,
                          [](responder_client* c, responder_error* e) {
                            return responder_begin_send(c, std::string(4097, 'a').data(), 4097, e);
                          });
       },
       RESPONDER_ERROR_REQUEST_REFUSED, "4097 bytes"},
      {"NULL reply",
       [=] {
         return on_client(real, RESPONDER_DEFAULT_TIMEOUT_MS, nothing,
                          [](responder_client* c, responder_error* e) {
                            return send(c, "7;Version", nullptr, e);
                          });
       },
       RESPONDER_ERROR_REQUEST_REFUSED, "reply is NULL"},
      {"reply of an unknown size",
       [=] {
         return on_client(real, RESPONDER_DEFAULT_TIMEOUT_MS, nothing,
                          [](responder_client* c, responder_error* e) {
                            responder_reply reply;
                            responder_reply_init(&reply);
                            reply.size = 8;
                            return send(c, "7;Version", &reply, e);
                          });
       },
       RESPONDER_ERROR_REQUEST_REFUSED, "responder_reply_init"},
      {"reply buffer too small, and the client still in step",
       [=] {
         return on_client(real, RESPONDER_DEFAULT_TIMEOUT_MS, nothing,
                          [](responder_client* c, responder_error* e) {
                            char bytes[44];
                            responder_reply reply;
                            responder_reply_init(&reply);
                            reply.bytes = bytes;
                            reply.bytes_capacity = sizeof bytes;
                            const int status = send(c, "7;Version", &reply, e);
                            EXPECT_EQ(responder_check_version(c, nullptr), RESPONDER_OK);
                            return status;
                          });
       },
       RESPONDER_ERROR_REQUEST_REFUSED, "holds 44 bytes"},
      {"take before begin",
       [=] {
         return on_client(real, RESPONDER_DEFAULT_TIMEOUT_MS, nothing,
                          [](responder_client* c, responder_error* e) {
                            responder_reply reply;
                            responder_reply_init(&reply);
                            return responder_take_reply(c, &reply, e);
                          });
       },
       RESPONDER_ERROR_REQUEST_REFUSED, "begin_send"},
      {"begin twice, and the first send's reply still taken",
       [=] {
         return on_client(real, RESPONDER_DEFAULT_TIMEOUT_MS, nothing,
                          [](responder_client* c, responder_error* e) {
                            responder_begin_send(c, "7;Version", 9, nullptr);
                            const int status = responder_begin_send(c, "8;Version", 9, e);
                            responder_reply reply;
                            responder_reply_init(&reply);
                            int taken = RESPONDER_PENDING;
                            while (taken == RESPONDER_PENDING) {
                              ready_within({responder_wait_handle(c)},
                                           responder::testing_support::prompt());
                              taken = responder_take_reply(c, &reply, nullptr);
                            }
                            EXPECT_EQ(taken, RESPONDER_OK);
                            EXPECT_EQ(reply.verdict, RESPONDER_VERIFIED);
                            return status;
                          });
       },
       RESPONDER_ERROR_REQUEST_REFUSED, "in flight"},
      {"no reply in time",
       [] { return on_client(fake_responder({"sleep"}), 300, nothing, send_version); },
       RESPONDER_ERROR_TIMED_OUT, "300 ms"},
      {"waitable: no reply in time",
       [] {
         return on_client(
             fake_responder({"sleep"}), 300, nothing, [](responder_client* c, responder_error* e) {
               EXPECT_EQ(responder_time_left(c), RESPONDER_NO_SEND_IN_FLIGHT);
               responder_begin_send(c, "7;Version", 9, nullptr);
               EXPECT_GT(responder_time_left(c), 0u);
               EXPECT_LE(responder_time_left(c), 300u);
               // The deadline itself wakes a loop that waits on the handle alone.
               EXPECT_TRUE(ready_within(
                   {responder_wait_handle(c)},
                   std::chrono::milliseconds(300) + responder::testing_support::prompt())[0]);
               // Once the deadline has passed, and until the outcome is taken, zero is left.
               for (uint32_t left = responder_time_left(c);
                    left > 0 && left < RESPONDER_NO_SEND_IN_FLIGHT; left = responder_time_left(c)) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(left));
               }
               EXPECT_EQ(responder_time_left(c), 0u);
               responder_reply reply;
               responder_reply_init(&reply);
               const int taken = responder_take_reply(c, &reply, e);
               EXPECT_EQ(responder_time_left(c), RESPONDER_NO_SEND_IN_FLIGHT);
               return taken;
             });
       },
       RESPONDER_ERROR_TIMED_OUT, "300 ms"},
      {"out of step after a timeout",
       [] {
         return on_client(
             fake_responder({"sleep"}), 300, [](responder_client* c) { send_version(c, nullptr); },
             send_version);
       },
       RESPONDER_ERROR_OUT_OF_STEP, "start a new one"},
      {"ended",
       [] {
         return on_client(fake_responder({"exit", "3"}), RESPONDER_DEFAULT_TIMEOUT_MS, nothing,
                          send_version);
       },
       RESPONDER_ERROR_ENDED, "exit code 3"},
      {"wrong version",
       [=] {
         return on_client(fake_responder({"other-version", secret}), RESPONDER_DEFAULT_TIMEOUT_MS,
                          nothing, responder_check_version);
       },
       RESPONDER_ERROR_WRONG_REPLY, "9.9"},
      {"closed",
       [=] { return on_client(real, RESPONDER_DEFAULT_TIMEOUT_MS, close_first, send_version); },
       RESPONDER_ERROR_CLOSED, "closed"},
      {"closed twice",
       [=] {
         return on_client(real, RESPONDER_DEFAULT_TIMEOUT_MS, close_first,
                          [](responder_client* c, responder_error* e) {
                            return responder_close(c, nullptr, e);
                          });
       },
       RESPONDER_ERROR_CLOSED, "closed"},
      {"a timeout set on a closed client",
       [=] {
         return on_client(real, RESPONDER_DEFAULT_TIMEOUT_MS, close_first,
                          [](responder_client* c, responder_error* e) {
                            return responder_set_timeout(c, 1000, e);
                          });
       },
       RESPONDER_ERROR_CLOSED, "closed"},
      {"a timeout set on a killed client",
       [=] {
         return on_client(
             real, RESPONDER_DEFAULT_TIMEOUT_MS,
             [](responder_client* c) { responder_kill(c, nullptr); },
             [](responder_client* c, responder_error* e) {
               return responder_set_timeout(c, 1000, e);
             });
       },
       RESPONDER_ERROR_CLOSED, "closed"},
      {"killed",
       [=] {
         return on_client(
             real, RESPONDER_DEFAULT_TIMEOUT_MS,
             [](responder_client* c) { responder_kill(c, nullptr); }, responder_check_version);
       },
       RESPONDER_ERROR_CLOSED, "killed"},
      {"freed",
       [=] {
         responder_client* client = start(real);
         responder_free(client);
         Outcome result = outcome([&](responder_error* e) { return send_version(client, e); });
         responder_free(client);  // a second free of it does nothing
         return result;
       },
       RESPONDER_ERROR_CLOSED, "already freed"},
  };
}

// Every call on a client closed or killed says so, one row a call; those that return a value
// give what they give with no send in flight.
TEST(CInterface, SaysClosedFromEveryCallOnceClosed) {
  const struct {
    const char* call;
    std::function<int(responder_client*, responder_error*)> make;
  } calls[] = {
      {"responder_send", send_version},
      {"responder_check_version", responder_check_version},
      {"responder_begin_send",
       [](responder_client* c, responder_error* e) {
         return responder_begin_send(c, "7;Version", 9, e);
       }},
      {"responder_take_reply",
       [](responder_client* c, responder_error* e) {
         responder_reply reply;
         responder_reply_init(&reply);
         return responder_take_reply(c, &reply, e);
       }},
      {"responder_close",
       [](responder_client* c, responder_error* e) { return responder_close(c, nullptr, e); }},
      {"responder_kill", responder_kill},
      {"responder_set_timeout",
       [](responder_client* c, responder_error* e) { return responder_set_timeout(c, 1000, e); }},
  };
  for (const bool kill : {false, true}) {
    for (const auto& call : calls) {
      responder_client* client = start(responder_command());
      ASSERT_NE(client, nullptr);
      ASSERT_EQ(kill ? responder_kill(client, nullptr) : responder_close(client, nullptr, nullptr),
                RESPONDER_OK);
      responder_error error;
      EXPECT_EQ(call.make(client, &error), -RESPONDER_ERROR_CLOSED)
          << call.call << (kill ? " after responder_kill()" : " after responder_close()");
      EXPECT_EQ(error.kind, RESPONDER_ERROR_CLOSED) << call.call;
      EXPECT_EQ(responder_wait_handle(client), -1);
      EXPECT_EQ(responder_time_left(client), RESPONDER_NO_SEND_IN_FLIGHT);
      responder_free(client);
    }
  }
}

TEST(CInterface, SaysEveryErrorAsItsKind) {
  // Errors are values: nothing goes to the host's standard error.
  testing::internal::CaptureStderr();
  for (const ErrorCase& row : error_cases()) {
    SCOPED_TRACE(row.name);
    const Outcome got = row.call();
    // The return value alone says the kind: -kind, below 0.
    EXPECT_EQ(got.status, -row.kind);
    EXPECT_EQ(got.error.kind, row.kind) << got.error.message;
    ASSERT_NE(std::memchr(got.error.message, '\0', sizeof got.error.message), nullptr);
    EXPECT_NE(std::strstr(got.error.message, row.words), nullptr) << got.error.message;
    if (got.error.code_kind == RESPONDER_CODE_NONE) {
      EXPECT_EQ(got.error.code, 0);
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The system's own code comes through with what it is, errno or Win32. A message longer than
// the buffer is cut whole characters short, so that it stays UTF-8.
TEST(CInterface, GivesTheSystemsCodeAndCutsLongMessagesAtACharacter) {
  std::string missing = "/no-directory-of-the-suite";
#ifdef _WIN32
  // Within the 259 characters Windows takes, and still more bytes than a message holds.
  for (int part = 0; part < 5; ++part) {
    missing += "/";
    for (int i = 0; i < 45; ++i) {
      missing += "\xc3\xa9";  // é
    }
  }
#else
  while (missing.size() < 2 * RESPONDER_ERROR_MESSAGE_SIZE) {
    missing += "/";
    for (int i = 0; i < 40; ++i) {
      missing += "\xc3\xa9";  // é
    }
  }
#endif
  const Outcome got = start_outcome({missing}, secret_file());
  EXPECT_EQ(got.error.kind, RESPONDER_ERROR_CANNOT_START) << got.error.message;
#ifdef _WIN32
  EXPECT_EQ(got.error.code_kind, RESPONDER_CODE_WIN32);
#else
  EXPECT_EQ(got.error.code_kind, RESPONDER_CODE_ERRNO);
#endif
  EXPECT_GT(got.error.code, 0);
  const std::size_t length = std::strlen(got.error.message);
  ASSERT_GT(length, RESPONDER_ERROR_MESSAGE_SIZE - 4);
  const std::string message(got.error.message);
  const auto last = static_cast<unsigned char>(message.back());
  // The last byte ends a character: ASCII, or the second byte of é.
  EXPECT_TRUE(last < 0x80 || last == 0xa9) << message;
}

// A message is UTF-8 whatever the path it names held: bytes of no well-formed character are
// written as \xNN, and well-formed ones are kept.
TEST(CInterface, WritesEveryMessageAsUtf8) {
  const struct {
    const char* what;
    std::string bytes;  // in the path
    std::string shown;  // in the message
  } rows[] = {
      {"a byte that starts nothing", "\xff", "\\xff"},
      {"a character cut short", std::string("\xc3") + "-", "\\xc3-"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"well-formed, kept", "\xc3\xa9\xf0\x9f\x98\x80", "\xc3\xa9\xf0\x9f\x98\x80"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome got =
        start_outcome({"/no-directory-of-the-suite/x" + row.bytes + "y"}, secret_file());
    EXPECT_LT(got.status, 0);
    const std::string message(got.error.message);
#ifdef _WIN32
    // A path that is not UTF-8 is refused before it is turned into UTF-16, and not quoted.
    if (message.find("/no-directory-of-the-suite") == std::string::npos) {
      EXPECT_EQ(message.find(row.bytes), std::string::npos) << message;
      continue;
    }
#endif
    EXPECT_NE(message.find("x" + row.shown + "y"), std::string::npos) << message;
  }
}

// responder_start() passes on what it found wrong with the secret file; the client still starts.
TEST(CInterface, PassesOnTheSecretFilesWarning) {
  const std::string directory = responder::testing_support::make_temporary_directory();
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "readable by others" : "the owner's alone");
    const std::string path = directory + (shared ? "/shared" : "/own");
    {
      std::ifstream from(secret_file(), std::ios::binary);
      std::ofstream to(path, std::ios::binary);
      to << from.rdbuf();
    }
    std::filesystem::permissions(
        path, shared ? std::filesystem::perms(0644) : std::filesystem::perms(0600));
    const Command c(responder_command());
    responder_client* client = nullptr;
    ASSERT_EQ(responder_start(c.pointers.data(), c.pointers.size(), path.c_str(), nullptr, &client,
                              nullptr),
              RESPONDER_OK);
    const std::string warning = responder_secret_file_warning(client);
#ifdef _WIN32
    EXPECT_EQ(warning, "");  // access is in ACLs, which are not judged
#else
    EXPECT_EQ(warning.empty(), !shared) << warning;
    if (shared) {
      EXPECT_NE(warning.find(path), std::string::npos) << warning;
    }
#endif
    EXPECT_EQ(responder_check_version(client, nullptr), RESPONDER_OK);
    responder_free(client);
  }
  EXPECT_STREQ(responder_secret_file_warning(nullptr), "");
}

// A second thread's call on a client already in a call is refused at once, not left to wait
// for the first call's pipes.
TEST(CInterface, RefusesACallFromASecondThreadWhileOneRuns) {
  responder_client* client = start(fake_responder({"sleep"}), 2000);
  ASSERT_NE(client, nullptr);
  Outcome first{};
  std::thread other([&] {
    first = outcome([&](responder_error* e) { return responder_check_version(client, e); });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto asked = std::chrono::steady_clock::now();
  const Outcome second =
      outcome([&](responder_error* e) { return responder_check_version(client, e); });
  const auto took = std::chrono::steady_clock::now() - asked;
  other.join();
  // Whichever came second was refused; the other waited its timeout for the silent responder.
  const Outcome& refused = first.status == -RESPONDER_ERROR_REQUEST_REFUSED ? first : second;
  const Outcome& waited = &refused == &first ? second : first;
  EXPECT_EQ(refused.status, -RESPONDER_ERROR_REQUEST_REFUSED);
  EXPECT_NE(std::strstr(refused.error.message, "in use by another thread"), nullptr)
      << refused.error.message;
  EXPECT_EQ(waited.status, -RESPONDER_ERROR_TIMED_OUT) << waited.error.message;
  if (&refused == &second) {
    EXPECT_LT(took, responder::testing_support::prompt());
  }
  responder_free(client);
}

// The calls that return a value rather than a status keep the same rule: while another thread
// is in a call on the client, each gives what it gives for a client this library does not
// know. What they gave counts only when a refused call stands on either side of them, so that
// the other thread was in its call all along.
TEST(CInterface, RefusesValueCallsFromASecondThreadWhileOneRuns) {
  // A responder that answers each request 300 ms after it came: the other thread's call lasts
  // that long.
  responder_client* client = start(fake_responder({"slow", "300", secret_file()}));
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(responder_check_version(client, nullptr), RESPONDER_OK);
  ASSERT_EQ(responder_begin_send(client, "7;Version", 9, nullptr), RESPONDER_OK);
  const intptr_t handle = responder_wait_handle(client);
  ASSERT_NE(handle, -1);
  responder_reply reply;
  responder_reply_init(&reply);
  int taken = RESPONDER_PENDING;
  while (taken == RESPONDER_PENDING) {
    ready_within({handle}, responder::testing_support::scaled(std::chrono::seconds(10)));
    taken = responder_take_reply(client, &reply, nullptr);
  }
  ASSERT_EQ(taken, RESPONDER_OK);
  std::atomic<bool> done{false};
  std::thread other([&] {
    responder_check_version(client, nullptr);
    done = true;
  });
  // A call that changes nothing when it gets in: the timeout set as it stands.
  const auto in_use = [&] {
    return responder_set_timeout(client, RESPONDER_DEFAULT_TIMEOUT_MS, nullptr) ==
           -RESPONDER_ERROR_REQUEST_REFUSED;
  };
  bool bracketed = false;
  while (!bracketed && !done) {
    if (!in_use()) {
      std::this_thread::yield();
      continue;
    }
    uint64_t total = 1;
    const intptr_t refused_handle = responder_wait_handle(client);
    const uint32_t refused_left = responder_time_left(client);
    const size_t refused_output = responder_error_output(client, nullptr, 0, &total);
    if (!in_use()) {
      continue;  // the other call ended meanwhile: nothing to judge
    }
    bracketed = true;
    EXPECT_EQ(refused_handle, -1);
    EXPECT_EQ(refused_left, 0u);
    EXPECT_EQ(refused_output, 0u);
    EXPECT_EQ(total, 0u);
  }
  other.join();
  // Alone again, the client answers as before.
  EXPECT_EQ(responder_wait_handle(client), handle);
  responder_free(client);
}

// Clients made, used and freed from several threads at once: the set of live clients is
// shared, and each thread's calls must reach its own clients alone.
TEST(CInterface, ServesClientsOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // One counter per thread, allocated before the first thread starts. The vector does not grow,
  // and no two threads write the same element, so the counters need no lock.
  std::vector<int> verified(4, 0);
  for (std::size_t t = 0; t < verified.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([t, &verified] {
      for (int round = 0; round < 5; ++round) {
        responder_client* client = start(responder_command());
        if (client != nullptr && responder_check_version(client, nullptr) == RESPONDER_OK &&
            responder_close(client, nullptr, nullptr) == RESPONDER_OK) {
          ++verified[t];
        }
        // Reached when a step above failed as well, with NULL if the start did; responder_free()
        // ignores NULL.
        responder_free(client);
      }
    });
  }
  // The counters are read after the joins, which make the threads' writes visible here. Four
  // threads with five good rounds give {5, 5, 5, 5}.
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(verified, std::vector<int>(4, 5));
}

// The structs have the layout of the natural alignment of their members on each architecture,
// which MSVC, GCC, Clang and ctypes share there: no member is a 64-bit integer, which MSVC
// aligns to 8 bytes on 32-bit x86 and GCC to 4. A host that declares them again (ctypes, C#)
// relies on these offsets.
TEST(CInterface, LaysOutItsStructsAsEveryCompilerOfTheArchitectureDoes) {
  constexpr std::size_t p = sizeof(void*);
  EXPECT_EQ(offsetof(responder_error, message), 12u);
  EXPECT_EQ(sizeof(responder_error), 12u + RESPONDER_ERROR_MESSAGE_SIZE);
  EXPECT_EQ(offsetof(responder_options, timeout_ms), p);
  EXPECT_EQ(offsetof(responder_options, error_limit), p + 8);
  // The members end at p + 12. With 8-byte pointers that is 20, padded to 24 so that the size is a
  // multiple of 8; with 4-byte pointers it is 16 and needs no padding.
  EXPECT_EQ(sizeof(responder_options), p == 8 ? 24u : 16u);
  EXPECT_EQ(offsetof(responder_reply, verdict), p);
  EXPECT_EQ(offsetof(responder_reply, result), p + 8);
  EXPECT_EQ(offsetof(responder_reply, problem), p + 8 + RESPONDER_RESULT_CAPACITY);
  const std::size_t bytes = p + 8 + RESPONDER_RESULT_CAPACITY + RESPONDER_PROBLEM_CAPACITY;
  // Rounds up to the next multiple of the pointer size, where the pointer member `bytes` must
  // start. With p = 8, an end at 13 would give (13 + 7) / 8 * 8 = 16, and an end at 16 stays 16.
  EXPECT_EQ(offsetof(responder_reply, bytes), (bytes + p - 1) / p * p);
  EXPECT_EQ(sizeof(responder_reply), offsetof(responder_reply, bytes) + 3 * p);
}

}  // namespace
