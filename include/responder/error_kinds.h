/* The kinds of failure the host kit reports, for C and C++ alike: one line a kind, from which
 * ErrorKind (responder/host/result.h) and responder_error_kind (responder/responder_c.h) are
 * made.
 *
 *   X(name, NAME, kit_value, c_value, meaning)
 *
 * name is the kind's word ("timed_out"), ErrorKind's enumerator and what error_kind_name() and
 * responder_error_kind_name() return; NAME ends the C constant (RESPONDER_ERROR_TIMED_OUT);
 * kit_value is ErrorKind's value and c_value the C constant's, each fixed once published; meaning
 * is what the kind says, in a phrase.
 *
 * One rule decides between them:
 * - what the caller gave that cannot be sent or started as it is (a NUL, text that is not UTF-8,
 *   a batch file on Windows, an empty or too long request) is request_refused: nothing was sent
 *   or started;
 * - a reply that came but is not the one the call needs (not verified, or a verified result other
 *   than the version a version check asks for) is wrong_reply;
 * - a failure of the system's own, with its code, is other when no other kind says more.
 *
 * A new kind is a line at the end, with the next kit_value and the next c_value.
 */
#ifndef RESPONDER_ERROR_KINDS_H
#define RESPONDER_ERROR_KINDS_H

/* clang-format off */
#define RESPONDER_ERROR_KINDS(X)                                           \
  X(other, OTHER, 0, 1,                                                    \
    "no kind below fits; a system call's own failure among them")          \
  X(cannot_start, CANNOT_START, 1, 2,                                      \
    "the program was not found, or did not start")                         \
  X(timed_out, TIMED_OUT, 2, 3,                                            \
    "a write, a reply or an exit did not come within the timeout")         \
  X(ended, ENDED, 3, 4,                                                    \
    "the responder ended, or closed its output, instead of answering")     \
  X(out_of_step, OUT_OF_STEP, 4, 5,                                        \
    "a late reply or a half request lies between host and responder")      \
  X(request_refused, REQUEST_REFUSED, 5, 6,                                \
    "the request, an argument or the program cannot be used as it is")     \
  X(bad_secret, BAD_SECRET, 6, 7,                                          \
    "the secret file is missing, unreadable or not six letters or digits") \
  X(closed, CLOSED, 7, 8,                                                  \
    "the client was closed, killed or moved from: start a new one")        \
  X(wrong_reply, WRONG_REPLY, 8, 9,                                        \
    "a reply came, but not the one the call needs")                        \
  X(none, NONE, 9, 0,                                                      \
    "no error: what a success reports")
/* clang-format on */

#endif
