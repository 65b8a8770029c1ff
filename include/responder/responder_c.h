/* The host kit for hosts that cannot link C++ built by our compiler (MSVC, C#, Delphi, Python,
 * Rust, Go) or that cannot block (an event loop): ResponderClient behind a C99 interface.
 *
 * Contract:
 * - Every call is ResponderClient's (responder/host/responder_client.h) with the same rules:
 *   one timeout per call, the same verdicts, error kinds and out-of-step rules, the same trees
 *   killed. That header's contract holds here too; what follows is what C adds.
 * - Nothing allocated crosses the interface except the client itself, which responder_start()
 *   makes and responder_free() frees. Everything else goes into the caller's structs and
 *   buffers. No call throws, aborts or prints.
 * - Calls that can fail return RESPONDER_OK (0) or the negative of their failure's kind, and,
 *   when `error` is not NULL, fill it in: on success its kind is RESPONDER_ERROR_NONE (0) and its
 *   message "".
 * - Misuse is an error, never a crash: a NULL client, request, reply, argument, secret file or
 *   out-pointer, a struct whose size field this library does not know, or a reply buffer too
 *   small is RESPONDER_ERROR_REQUEST_REFUSED with nothing sent; a client that was closed or
 *   killed is RESPONDER_ERROR_CLOSED. A pointer that responder_start() did not give, or gave and
 *   responder_free() has freed, is RESPONDER_ERROR_CLOSED too, and responder_free() of it does
 *   nothing: the library knows its live clients. (A freed client's address may be given to a
 *   client made later; the calls then reach that one.)
 * - Strings are UTF-8, NUL-terminated; on Windows they are turned into UTF-16, never read in the
 *   ANSI code page. Requests and replies are bytes with their sizes.
 * - Threads: as ResponderClient, one thread at a time per client; different clients may be
 *   used from different threads at once. A call on a client that another thread's call is still
 *   in is refused at once, never left to wait: a call that returns a status with
 *   RESPONDER_ERROR_REQUEST_REFUSED ("in use by another thread"); responder_wait_handle() with
 *   -1, responder_time_left() with 0 and responder_error_output() with 0, as for a client this
 *   library does not know. responder_secret_file_warning() reads only what responder_start()
 *   fixed, and any thread may call it at any time. responder_free() must not overlap another
 *   call on the same client.
 * - Windows: every function is __cdecl (RESPONDER_CALL), exported by name from responder_c.dll,
 *   which imports system DLLs alone.
 * - The structs hold 32-bit integers, chars, size_t and pointers, each at its natural alignment,
 *   and no 64-bit integer (which MSVC aligns to 8 bytes on 32-bit x86 and GCC to 4), so that
 *   every compiler of one architecture, and ctypes, lays them out alike.
 */
#ifndef RESPONDER_RESPONDER_C_H
#define RESPONDER_RESPONDER_C_H

#include <stddef.h>
#include <stdint.h>

#include "error_kinds.h"

#if defined(_WIN32)
#define RESPONDER_CALL __cdecl
#if defined(RESPONDER_C_BUILDING)
#define RESPONDER_C_API __declspec(dllexport)
#else
#define RESPONDER_C_API __declspec(dllimport)
#endif
#else
#define RESPONDER_CALL
#define RESPONDER_C_API __attribute__((visibility("default")))
#endif

/* The C interface's own version, apart from the product's (responder_version()): MAJOR counts
 * changes that break a host built before, and names the Linux library (libresponder_c.so.1);
 * MINOR counts additions; PATCH, fixes. The build takes all three from here. */
#define RESPONDER_C_VERSION_MAJOR 1
#define RESPONDER_C_VERSION_MINOR 2
#define RESPONDER_C_VERSION_PATCH 0
#define RESPONDER_C_VERSION_NUMBER \
  (RESPONDER_C_VERSION_MAJOR * 10000 + RESPONDER_C_VERSION_MINOR * 100 + RESPONDER_C_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* What a call returns: RESPONDER_OK (0), RESPONDER_PENDING (1, from responder_take_reply()
 * alone), or the negative of the failure's kind (-RESPONDER_ERROR_TIMED_OUT), so that `rc < 0`
 * is failure and a host that passes no responder_error can still branch on what failed. (This
 * replaced a single RESPONDER_FAILED of -1 before the interface's first release.) */
#define RESPONDER_OK 0
#define RESPONDER_PENDING 1 /* responder_take_reply(): the reply has not come yet */

/* The kinds of failure, RESPONDER_ERROR_ and the kind's NAME: the list in
 * responder/error_kinds.h gives each kind's value and what it means. RESPONDER_ERROR_NONE is 0,
 * so that a zeroed responder_error reads as no error. */
typedef enum responder_error_kind {
#define RESPONDER_C_KIND(name, NAME, kit_value, c_value, meaning) RESPONDER_ERROR_##NAME = c_value,
  RESPONDER_ERROR_KINDS(RESPONDER_C_KIND)
#undef RESPONDER_C_KIND
} responder_error_kind;
/* How many kinds there are: every kind is at least 0 and below this. */
#define RESPONDER_ERROR_KIND_ONE_(name, NAME, kit_value, c_value, meaning) +1
#define RESPONDER_ERROR_KIND_COUNT (0 RESPONDER_ERROR_KINDS(RESPONDER_ERROR_KIND_ONE_))

/* What responder_error::code is. */
typedef enum responder_code_kind {
  RESPONDER_CODE_NONE = 0,  /* no system call's failure caused the error */
  RESPONDER_CODE_ERRNO = 1, /* an errno value (POSIX, and the C runtime on Windows) */
  RESPONDER_CODE_WIN32 = 2  /* a Win32 code from GetLastError() */
} responder_code_kind;

#define RESPONDER_ERROR_MESSAGE_SIZE 512

typedef struct responder_error {
  int32_t kind;      /* a responder_error_kind */
  int32_t code_kind; /* a responder_code_kind */
  int32_t code;      /* the system's code, 0 with RESPONDER_CODE_NONE */
  /* One line for a person, UTF-8, NUL-terminated; a longer one is cut at a character's end. */
  char message[RESPONDER_ERROR_MESSAGE_SIZE];
} responder_error;

/* TagVerdict's values. */
typedef enum responder_verdict {
  RESPONDER_VERIFIED = 0,     /* one well-formed reply with the identifier's tag */
  RESPONDER_NOT_VERIFIED = 1, /* anything else; `problem` says what */
  RESPONDER_UNTAGGED = 2      /* "Bad_Message" alone, the answer to a request without a command */
} responder_verdict;

#define RESPONDER_MAX_REQUEST_SIZE 4096
/* The most bytes one read of a reply takes: the size a reply buffer must have. */
#define RESPONDER_READ_SIZE 4096
/* The longest result, "Bad_Message", and its NUL. */
#define RESPONDER_RESULT_CAPACITY 12
#define RESPONDER_PROBLEM_CAPACITY 128

/* The timeout responder_options_init() sets: k_default_timeout's, in milliseconds. */
#define RESPONDER_DEFAULT_TIMEOUT_MS 10000u
/* No limit, for responder_options::timeout_ms and responder_set_timeout(). A timeout of 0 is
 * refused by both (RESPONDER_ERROR_REQUEST_REFUSED): it would fail every call at once. */
#define RESPONDER_NO_TIMEOUT UINT32_MAX
/* (1.2) What responder_time_left() gives with no send in flight. */
#define RESPONDER_NO_SEND_IN_FLIGHT (UINT32_MAX - 1u)

typedef struct responder_options {
  size_t size;         /* sizeof(responder_options): set by responder_options_init() */
  uint32_t timeout_ms; /* bounds each call (RESPONDER_DEFAULT_TIMEOUT_MS); RESPONDER_NO_TIMEOUT for
                          none */
  int32_t capture_error; /* nonzero: capture the responder's standard error (0) */
  uint32_t error_limit;  /* bytes of it kept; the rest is counted (4096) */
} responder_options;

typedef struct responder_reply {
  size_t size;     /* sizeof(responder_reply): set by responder_reply_init() */
  int32_t verdict; /* a responder_verdict */
  /* The result ("0;4.4") when verified, "Bad_Message" when untagged, "" when not verified, so
   * that a forged reply is never taken for a result; NUL-terminated, result_size bytes. */
  uint32_t result_size;
  char result[RESPONDER_RESULT_CAPACITY];
  /* Why it is not verified, "" otherwise. */
  char problem[RESPONDER_PROBLEM_CAPACITY];
  /* In: a buffer of the caller's for the bytes as they came, or NULL for none. It must hold
   * RESPONDER_READ_SIZE bytes, so that no reply is ever cut. Out: bytes_size of them. */
  char* bytes;
  size_t bytes_capacity;
  size_t bytes_size;
} responder_reply;

typedef struct responder_client responder_client;

/* The product's version, "4.4.0"; a static string. */
RESPONDER_C_API const char* RESPONDER_CALL responder_version(void);
/* The loaded library's RESPONDER_C_VERSION_NUMBER. A host built against the header's version
 * runs with a library of the same major version and the same minor version or a later one:
 *   int32_t v = responder_c_version_number();
 *   if (v / 10000 != RESPONDER_C_VERSION_MAJOR || v < RESPONDER_C_VERSION_NUMBER) { ... } */
RESPONDER_C_API int32_t RESPONDER_CALL responder_c_version_number(void);

/* A kind's name as ErrorKind writes it ("timed_out"), for logs; "other" for a value outside the
 * list. A negative kind, as a failed call returns it, is named as its kind. A static string.
 * RESPONDER_OK and RESPONDER_PENDING share their values with RESPONDER_ERROR_NONE and
 * RESPONDER_ERROR_OTHER, so this names them as those kinds: name a return value with
 * responder_status_name(). */
RESPONDER_C_API const char* RESPONDER_CALL responder_error_kind_name(int32_t kind);
/* (1.1) A call's return value in words, for logs: "ok" for RESPONDER_OK, "pending" for
 * RESPONDER_PENDING, a failure's kind name ("timed_out") for the negative of a kind, and
 * "other" for any other value. A static string. */
RESPONDER_C_API const char* RESPONDER_CALL responder_status_name(int32_t status);
/* A verdict in words: "tag verified", "tag not verified", "untagged"; "?" for a value outside
 * the list. A static string. */
RESPONDER_C_API const char* RESPONDER_CALL responder_verdict_name(int32_t verdict);

/* The defaults, with `size` set: the size tells the library which fields the caller has, so
 * that fields can be added at the end without breaking callers built before. The library
 * accepts the size of each version of a struct it knows, and refuses any other. */
RESPONDER_C_API void RESPONDER_CALL responder_options_init(responder_options* options);
/* An empty reply with `size` set and no buffer for the bytes. */
RESPONDER_C_API void RESPONDER_CALL responder_reply_init(responder_reply* reply);

/* Starts command[0] with arguments command[1..count-1] (a path, or a name looked up in PATH's
 * absolute directories) and the secret read from `secret_file`. `options` may be NULL for the
 * defaults. On success *client is a new client for responder_free(); on failure it is NULL. */
RESPONDER_C_API int RESPONDER_CALL responder_start(const char* const* command, size_t count,
                                                   const char* secret_file,
                                                   const responder_options* options,
                                                   responder_client** client,
                                                   responder_error* error);

/* Writes one request of 1 to RESPONDER_MAX_REQUEST_SIZE bytes, reads its reply within the
 * timeout and judges it into `reply`. A reply that came but is not verified is RESPONDER_OK
 * with that verdict, and the client is then out of step, as in C++. */
RESPONDER_C_API int RESPONDER_CALL responder_send(responder_client* client, const void* request,
                                                  size_t size, responder_reply* reply,
                                                  responder_error* error);

/* Asks the version with a fresh identifier: RESPONDER_OK only for a verified "0;4.4". */
RESPONDER_C_API int RESPONDER_CALL responder_check_version(responder_client* client,
                                                           responder_error* error);

/* The send for an event loop, in which no call waits on anything: responder_begin_send() writes
 * what of the request the pipe takes at once (the rest, for a responder that stopped reading,
 * goes out from responder_take_reply() as the pipe has room, and the handle is ready for that
 * too); the host waits until responder_wait_handle() is ready (Linux: a descriptor to
 * poll() for POLLIN; Windows: a HANDLE for WaitForMultipleObjects()); responder_take_reply()
 * takes what is there: RESPONDER_OK with `reply` filled in, RESPONDER_PENDING while the reply
 * has not come and the timeout (counted from responder_begin_send()) has not passed,
 * -RESPONDER_ERROR_TIMED_OUT once it has, and -RESPONDER_ERROR_ENDED at once when the responder's
 * output has ended (the responder and its tree are then ended as responder_kill() ends them, and
 * reaped without waiting). The handle is ready when reply bytes have come, when the output has
 * ended, when a captured standard error has bytes, and when the timeout has passed, so a loop that
 * waits on the handles alone sees every outcome; ready may still give RESPONDER_PENDING (a wake-up
 * for standard error, or for an earlier send's deadline). A take after the deadline gives the
 * reply if one is there by then, whether it came in time or after, and
 * -RESPONDER_ERROR_TIMED_OUT only when none is. The rest of the contract, the handle's life
 * included, is ResponderClient's (responder/host/responder_client.h). */
RESPONDER_C_API int RESPONDER_CALL responder_begin_send(responder_client* client,
                                                        const void* request, size_t size,
                                                        responder_error* error);
/* -1 before the first responder_begin_send(), after responder_close() or responder_kill(), and
 * for a client this library does not know; else the same handle for every send. Between sends
 * it rests: a loop that still watches it is woken at most once before the next
 * responder_begin_send(), and after responder_close() or responder_kill() never again. The
 * handle is the client's: the host waits on it and never closes it, and stops watching it before
 * responder_free(), which closes it. */
RESPONDER_C_API intptr_t RESPONDER_CALL responder_wait_handle(responder_client* client);
/* How long is left of the send in flight's timeout, in milliseconds rounded up, for a host that
 * keeps timers of its own: a wait of that long, then responder_take_reply(), gives
 * RESPONDER_ERROR_TIMED_OUT, never RESPONDER_PENDING. 0 once the deadline has passed, and for a
 * client this library does not know; RESPONDER_NO_TIMEOUT with no limit;
 * (1.2) RESPONDER_NO_SEND_IN_FLIGHT with no send in flight: before the first
 * responder_begin_send(), once a send's outcome is taken, and after responder_close() or
 * responder_kill() (1.1 gave 0). Any other value is below RESPONDER_NO_SEND_IN_FLIGHT. */
RESPONDER_C_API uint32_t RESPONDER_CALL responder_time_left(responder_client* client);
RESPONDER_C_API int RESPONDER_CALL responder_take_reply(responder_client* client,
                                                        responder_reply* reply,
                                                        responder_error* error);

/* Closes the pipes and waits, within the timeout, for the responder's end: *exit_code (which
 * may be NULL) is its exit code. The client stays to be freed; every later call is
 * RESPONDER_ERROR_CLOSED. */
RESPONDER_C_API int RESPONDER_CALL responder_close(responder_client* client, int* exit_code,
                                                   responder_error* error);

/* Ends the responder and what it started at once, and reaps it; the client is then closed. */
RESPONDER_C_API int RESPONDER_CALL responder_kill(responder_client* client, responder_error* error);

/* Sets the timeout of every later call; RESPONDER_NO_TIMEOUT for none. 0 is refused
 * (RESPONDER_ERROR_REQUEST_REFUSED) and the timeout stays as it was. A client closed or killed
 * is RESPONDER_ERROR_CLOSED. */
RESPONDER_C_API int RESPONDER_CALL responder_set_timeout(responder_client* client,
                                                         uint32_t timeout_ms,
                                                         responder_error* error);

/* With capture_error, what the responder wrote to its standard error: copies up to `capacity`
 * of the bytes kept into `buffer` (no NUL added) and returns how many were kept, so a return
 * above `capacity` says the buffer was too small. *total (which may be NULL) is how many came,
 * kept or not. 0 for a client this library does not know. */
RESPONDER_C_API size_t RESPONDER_CALL responder_error_output(responder_client* client, char* buffer,
                                                             size_t capacity, uint64_t* total);

/* The warning responder_start() had about the secret file, as responder-host prints it: one
 * line when others than its owner may read or write it (POSIX; Windows keeps access in ACLs,
 * which are not judged), "" otherwise. The string is the client's, valid until
 * responder_free(); "" for a client this library does not know. */
RESPONDER_C_API const char* RESPONDER_CALL responder_secret_file_warning(responder_client* client);

/* Kills what is still running, as responder_kill(), and frees the client. NULL, or a client
 * already freed, is ignored. */
RESPONDER_C_API void RESPONDER_CALL responder_free(responder_client* client);

#ifdef __cplusplus
}
#endif

#endif
