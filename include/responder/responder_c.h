/* The host kit in C: starts a responder, sends it requests and verifies its replies' tags, for
 * hosts that cannot link C++ built by our compiler (MSVC, C#, Delphi, Python, Rust, Go) or that
 * cannot block (an event loop). This header and error_kinds.h beside it are the whole contract.
 *
 * The conversation:
 * - A client owns one responder, a child process started with pipes as its standard input and
 *   output. Closing or freeing the client ends it.
 * - The protocol has no framing: what the responder reads at once is one request.
 *   responder_send() writes one request of 1 to RESPONDER_MAX_REQUEST_SIZE bytes and takes what
 *   one read returns as its reply. The reply is judged into a responder_reply: its tag is MD5 of
 *   the request's identifier (its first field) and the secret, so use a fresh identifier for
 *   every request; a stale reply to an identifier used before cannot be told from a new one.
 * - Out of step: after a send whose reply did not come within the timeout, whose request was
 *   not taken whole, whose reply was not verified, or before which bytes were already waiting
 *   from the responder, a late reply or a half request lies between host and responder. That
 *   send still gives its verdict; every later send and version check is then
 *   RESPONDER_ERROR_OUT_OF_STEP, and a new client must be started. A late reply is never taken
 *   for a later request's.
 * - A responder that ended instead of answering is RESPONDER_ERROR_ENDED, for that send and every
 *   later one, with its exit code in the message where it could be had.
 * - The timeout (RESPONDER_DEFAULT_TIMEOUT_MS unless set) bounds each call as a whole: a send's
 *   write, read and, for a responder that ended, its reap; a close's wait for the end. However
 *   much the responder's tree writes to a captured standard error, a call ends at most one
 *   bounded read of it past the timeout, and after a reap, the reads that take what its pipe
 *   then held. A kill adds the system's own time to end the processes.
 * - A kill (responder_kill(), a close that timed out or found the client out of step,
 *   responder_free()) ends what the responder started too: on POSIX its process group, on
 *   Windows its job object, which also ends what is left when the host itself dies.
 * - The program, command[0], is a path when it holds a slash (on Windows a backslash too), else
 *   a name looked up in PATH's absolute directories, never in the current directory. The child
 *   gets its two pipes and the host's standard error, or a pipe in place of it with
 *   capture_error, and no other handle. Windows: the child has no console of its own; a batch
 *   file (.bat, .cmd) is refused, since cmd.exe would parse its arguments as commands.
 *
 * The calls:
 * - A call that can fail returns RESPONDER_OK (0) or the negative of its failure's kind
 *   (-RESPONDER_ERROR_TIMED_OUT), so that `rc < 0` is failure and a host that passes no
 *   responder_error can still branch on what failed; responder_take_reply() may also return
 *   RESPONDER_PENDING (1). When `error` is not NULL it is filled in: on success its kind is
 *   RESPONDER_ERROR_NONE and its message "". Each call's "Errors:" lists the kinds it gives;
 *   any call that can fail may also give RESPONDER_ERROR_OTHER (out of memory, or a failure of
 *   the system's own that no kind says more of, its code in responder_error::code).
 * - Misuse is an error, never a crash: a NULL client, request, reply, argument, secret file or
 *   out-pointer, a struct whose size field this library does not know, or a reply buffer too
 *   small is RESPONDER_ERROR_REQUEST_REFUSED with nothing sent; a client that was closed or
 *   killed is RESPONDER_ERROR_CLOSED. A pointer that responder_start() did not give, or gave and
 *   responder_free() has freed, is RESPONDER_ERROR_CLOSED too, and responder_free() of it does
 *   nothing: the library knows its live clients. (A freed client's address may be given to a
 *   client made later; the calls then reach that one.)
 * - Nothing allocated crosses the interface except the client, which responder_start() makes
 *   and responder_free() frees; everything else goes into the caller's structs and buffers. No
 *   call throws, aborts or prints.
 * - Strings are UTF-8, NUL-terminated; on Windows they are turned into UTF-16, never read in the
 *   ANSI code page. Requests and replies are bytes with their sizes.
 * - Threads: a client is for one thread at a time; different clients may be used from different
 *   threads at once. A call on a client that another thread's call is still in is refused at
 *   once, never left to wait: RESPONDER_ERROR_REQUEST_REFUSED ("in use by another thread") from
 *   a call that returns a status; responder_wait_handle() -1, responder_time_left() 0 and
 *   responder_error_output() 0, as for a client this library does not know.
 *   responder_secret_file_warning() reads only what responder_start() fixed, and any thread may
 *   call it at any time. responder_free() must not overlap another call on the same client.
 * - The structs hold 32-bit integers, chars, size_t and pointers, each at its natural alignment,
 *   and no 64-bit integer, so that every compiler of one architecture, and ctypes, lays them out
 *   alike.
 * - RESPONDER_C_API and RESPONDER_CALL go before every function. A host may define either
 *   before including this header; otherwise RESPONDER_CALL is __cdecl on Windows and empty
 *   elsewhere, and RESPONDER_C_API is __declspec(dllimport) on Windows (dllexport while the
 *   library itself is built) and default visibility elsewhere. Windows: responder_c.dll exports
 *   every function by name and imports system DLLs alone.
 */
#ifndef RESPONDER_RESPONDER_C_H
#define RESPONDER_RESPONDER_C_H

#include <stddef.h>
#include <stdint.h>

#include "error_kinds.h"

#ifndef RESPONDER_CALL
#if defined(_WIN32)
#define RESPONDER_CALL __cdecl
#else
#define RESPONDER_CALL
#endif
#endif

#ifndef RESPONDER_C_API
#if defined(_WIN32)
#if defined(RESPONDER_C_BUILDING)
#define RESPONDER_C_API __declspec(dllexport)
#else
#define RESPONDER_C_API __declspec(dllimport)
#endif
#else
#define RESPONDER_C_API __attribute__((visibility("default")))
#endif
#endif

/* The C interface's own version, apart from the product's (responder_version()): MAJOR counts
 * changes that break a host built before, and names the Linux library (libresponder_c.so.1);
 * MINOR counts additions; PATCH, fixes. The build takes all three from here. An entry below
 * that came after 1.0 ends with "Since 1.N."; one whose meaning changed says "Changed in 1.N"
 * and what it gave before. */
#define RESPONDER_C_VERSION_MAJOR 1
#define RESPONDER_C_VERSION_MINOR 3
#define RESPONDER_C_VERSION_PATCH 0
#define RESPONDER_C_VERSION_NUMBER \
  (RESPONDER_C_VERSION_MAJOR * 10000 + RESPONDER_C_VERSION_MINOR * 100 + RESPONDER_C_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* What a call returns besides the negative of a kind. */
#define RESPONDER_OK 0
#define RESPONDER_PENDING 1 /* responder_take_reply(): the reply has not come yet */

/* The kinds of failure: RESPONDER_ERROR_ and the kind's NAME, one for each line of
 * RESPONDER_ERROR_KINDS in error_kinds.h, which gives its value, what it means and the rule
 * between them. RESPONDER_ERROR_NONE is 0, so that a zeroed responder_error reads as no error. */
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
/* What responder_time_left() gives with no send in flight. Since 1.2. */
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

/* The product's version, "4.4.1"; a static string. */
RESPONDER_C_API const char* RESPONDER_CALL responder_version(void);
/* The loaded library's RESPONDER_C_VERSION_NUMBER. A host built against the header's version
 * runs with a library of the same major version and the same minor version or a later one:
 *   int32_t v = responder_c_version_number();
 *   if (v / 10000 != RESPONDER_C_VERSION_MAJOR || v < RESPONDER_C_VERSION_NUMBER) { ... } */
RESPONDER_C_API int32_t RESPONDER_CALL responder_c_version_number(void);

/* A kind's name as the list writes it ("timed_out"), for logs; "other" for a value outside the
 * list. A negative kind, as a failed call returns it, is named as its kind. A static string.
 * RESPONDER_OK and RESPONDER_PENDING share their values with RESPONDER_ERROR_NONE and
 * RESPONDER_ERROR_OTHER, so this names them as those kinds: name a return value with
 * responder_status_name(). */
RESPONDER_C_API const char* RESPONDER_CALL responder_error_kind_name(int32_t kind);
/* A call's return value in words, for logs: "ok" for RESPONDER_OK, "pending" for
 * RESPONDER_PENDING, a failure's kind name ("timed_out") for the negative of a kind, and
 * "other" for any other value. A static string. Since 1.1. */
RESPONDER_C_API const char* RESPONDER_CALL responder_status_name(int32_t status);
/* A verdict in words: "tag verified", "tag not verified", "untagged"; "?" for a value outside
 * the list. A static string. */
RESPONDER_C_API const char* RESPONDER_CALL responder_verdict_name(int32_t verdict);

/* The defaults, with `size` set: the size tells the library which fields the caller has, so
 * that fields can be added at the end without breaking callers built before. The library
 * accepts the size of each version of a struct it knows, and refuses any other. NULL is
 * ignored. */
RESPONDER_C_API void RESPONDER_CALL responder_options_init(responder_options* options);
/* An empty reply with `size` set and no buffer for the bytes. NULL is ignored. */
RESPONDER_C_API void RESPONDER_CALL responder_reply_init(responder_reply* reply);

/* Starts command[0] with arguments command[1..count-1] and the secret read from `secret_file`:
 * six ASCII letters or digits, then optionally one LF or CRLF, in a regular file (opened so
 * that a FIFO or a device cannot block the call). `options` may be NULL for the defaults. On
 * success *client is a new client for responder_free(); on failure it is NULL.
 * Errors:
 *   REQUEST_REFUSED  `client`, `command`, `secret_file` or an argument is NULL; `count` is 0;
 *                    the options' size is unknown or their timeout 0; an argument is not
 *                    UTF-8; Windows: the program is a batch file. Nothing was started.
 *   BAD_SECRET       the secret file is missing, unreadable, not a regular file, or not six
 *                    letters or digits; the message never shows what it holds.
 *   CANNOT_START     the program was not found, or the system did not start it, or its pipes
 *                    could not be made; Windows: its path is longer than 259 UTF-16 characters.
 */
RESPONDER_C_API int RESPONDER_CALL responder_start(const char* const* command, size_t count,
                                                   const char* secret_file,
                                                   const responder_options* options,
                                                   responder_client** client,
                                                   responder_error* error);

/* Writes one request of 1 to RESPONDER_MAX_REQUEST_SIZE bytes, reads its reply within the
 * timeout and judges it into `reply`. A reply that came but is not verified is RESPONDER_OK
 * with that verdict and its problem, and the client is then out of step.
 * Errors:
 *   REQUEST_REFUSED  `request` or `reply` is NULL, the reply's size is unknown or its buffer
 *                    smaller than RESPONDER_READ_SIZE, the request is empty or longer than
 *                    RESPONDER_MAX_REQUEST_SIZE; a send begun by responder_begin_send() is
 *                    still in flight. Nothing was sent, and the client stays as it was.
 *   TIMED_OUT        the request was not taken whole, or no reply came, within the timeout;
 *                    the client is then out of step.
 *   ENDED            the responder ended, or closed its output, instead of answering.
 *   OUT_OF_STEP      an earlier send left the client out of step, or bytes were waiting from
 *                    the responder before this one was written: start a new client.
 *   CLOSED           the client was closed or killed, or is not one of this library's.
 */
RESPONDER_C_API int RESPONDER_CALL responder_send(responder_client* client, const void* request,
                                                  size_t size, responder_reply* reply,
                                                  responder_error* error);

/* Asks the version with a fresh random identifier: RESPONDER_OK only for a verified "0;4.4".
 * Errors: those of responder_send() but for its arguments', and
 *   WRONG_REPLY      a reply came but is not a verified "0;4.4"; the message says what came.
 */
RESPONDER_C_API int RESPONDER_CALL responder_check_version(responder_client* client,
                                                           responder_error* error);

/* The send for an event loop, in which no call waits on anything.
 * - responder_begin_send() writes what of the request the pipe takes at once, which is all of
 *   it while the responder reads; the rest, for a responder that stopped reading, goes out
 *   from responder_take_reply() as the pipe has room, within the same timeout. The timeout
 *   counts from responder_begin_send().
 * - The host waits until responder_wait_handle() is ready, in its own loop: POSIX, poll() (or
 *   epoll, select) for POLLIN on the descriptor; Windows, WaitForMultipleObjects() (or any
 *   wait) on the HANDLE. It is ready when reply bytes have come, when the responder's output
 *   has ended, when a captured standard error has bytes, when more of the request can be
 *   written, and when the timeout has passed, so a loop that waits on the handles alone sees
 *   every outcome. Ready may still give RESPONDER_PENDING: a wake-up for standard error, or for
 *   an earlier send's deadline.
 * - responder_take_reply() takes what is there: RESPONDER_OK with `reply` filled in, as
 *   responder_send() fills it; RESPONDER_PENDING while the reply has not come and the timeout
 *   has not passed. A take after the deadline gives the reply if one is there by then, whether
 *   it came in time or after, and -RESPONDER_ERROR_TIMED_OUT only when none is.
 * - A send in flight at responder_close() or responder_kill() is given up: its reply, if one
 *   comes, is not read.
 * responder_begin_send()'s errors are responder_send()'s, but for TIMED_OUT, which only
 * responder_take_reply() gives; a handle that cannot be made is OTHER, with nothing sent. */
RESPONDER_C_API int RESPONDER_CALL responder_begin_send(responder_client* client,
                                                        const void* request, size_t size,
                                                        responder_error* error);
/* The handle to wait on: -1 before the first responder_begin_send(), after responder_close()
 * or responder_kill(), and for a client this library does not know; else the same handle for
 * every send. Between sends it rests: a loop that still watches it is woken at most once before
 * the next responder_begin_send(), whatever the responder does meanwhile (what it wrote, or its
 * end, that send then reports), and after responder_close() or responder_kill() never
 * again. During a send it may wake once before anything is there. The handle is the client's:
 * the host waits on it and never reads or closes it, and stops watching it before
 * responder_free(), which closes it (the system may give its number to the next one opened).
 * It is close-on-exec, on Windows not inheritable. */
RESPONDER_C_API intptr_t RESPONDER_CALL responder_wait_handle(responder_client* client);
/* How long is left of the send in flight's timeout, in milliseconds rounded up, for a host that
 * keeps timers of its own: a wait of that long, then responder_take_reply(), gives
 * RESPONDER_ERROR_TIMED_OUT, never RESPONDER_PENDING. 0 once the deadline has passed, and for a
 * client this library does not know; RESPONDER_NO_TIMEOUT with no limit;
 * RESPONDER_NO_SEND_IN_FLIGHT with no send in flight: before the first
 * responder_begin_send(), once a send's outcome is taken, and after responder_close() or
 * responder_kill(). Any other value is below RESPONDER_NO_SEND_IN_FLIGHT. Changed in 1.2: with
 * no send in flight 1.1 gave 0. */
RESPONDER_C_API uint32_t RESPONDER_CALL responder_time_left(responder_client* client);
/* Errors:
 *   REQUEST_REFUSED  `reply` is NULL, its size is unknown or its buffer too small; no send is
 *                    in flight. The send, if one is in flight, goes on.
 *   TIMED_OUT        the deadline has passed with no reply there; the client is out of step.
 *   ENDED            the responder's output has ended: the responder and its tree are then
 *                    ended as responder_kill() ends them, and reaped without waiting (its exit
 *                    code is in the message if it had exited, else responder_close() gives it).
 *   OUT_OF_STEP, CLOSED  as responder_send(). */
RESPONDER_C_API int RESPONDER_CALL responder_take_reply(responder_client* client,
                                                        responder_reply* reply,
                                                        responder_error* error);

/* Closes the pipes, which ends the responder, and waits within the timeout for its end:
 * *exit_code (which may be NULL) is its exit code, 0 when all is well. A client out of step is
 * not waited for: its responder is killed at once. The client stays to be freed; every later
 * call is RESPONDER_ERROR_CLOSED.
 * Errors:
 *   ENDED            the responder crashed: the message names the signal (POSIX) or the
 *                    status (Windows). One that a send found ended gives its exit code here.
 *   TIMED_OUT        it had not ended within the timeout, and was killed.
 *   OUT_OF_STEP      the client was out of step, with its reason; the responder was killed.
 *   WRONG_REPLY      the responder ended, but had written to its output after its last reply
 *                    (a reply twice, a late one, anything unasked): the message says how many
 *                    bytes and quotes them; *exit_code is not set. Since 1.3.
 *   CLOSED           the client was already closed or killed. */
RESPONDER_C_API int RESPONDER_CALL responder_close(responder_client* client, int* exit_code,
                                                   responder_error* error);

/* Ends the responder and what it started at once, and reaps it; the client is then closed. No
 * timeout applies. Windows: the job ends with exit code 137, as a POSIX shell reports a
 * killed command.
 * Errors:
 *   CLOSED           the client was already closed or killed. */
RESPONDER_C_API int RESPONDER_CALL responder_kill(responder_client* client, responder_error* error);

/* Sets the timeout of every later call; RESPONDER_NO_TIMEOUT for none.
 * Errors:
 *   REQUEST_REFUSED  a timeout of 0, which would fail every call at once; the timeout stays.
 *   CLOSED           the client was closed or killed. */
RESPONDER_C_API int RESPONDER_CALL responder_set_timeout(responder_client* client,
                                                         uint32_t timeout_ms,
                                                         responder_error* error);

/* With capture_error, what the responder wrote to its standard error: copies up to `capacity`
 * of the bytes kept into `buffer` (no NUL added) and returns how many were kept, so a return
 * above `capacity` says the buffer was too small. *total (which may be NULL) is how many came,
 * kept or not. The stream is read whenever the client waits, so a responder is never blocked
 * writing there; once it is reaped, no more is read. 0 for a client this library does not
 * know. */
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
