#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace responder {

// What went wrong, for a program to branch on; the message says it for a person. One rule:
// - what the caller gave that cannot be sent or started as it is (a NUL, text that is not
//   UTF-8, a batch file on Windows, an empty or too long request) is request_refused: nothing
//   was sent or started;
// - a reply that came but is not the one the call needs (not verified, or a verified result
//   other than the version check_version() asks for) is wrong_reply;
// - a failure of the system's own, with its code in Error::code, is other when no kind above
//   or below says more.
// The values stay as they are; new kinds are added at the end.
enum class ErrorKind {
  other,            // none of the kinds below, a system call's own failure among them
  cannot_start,     // the program was not found, or did not start
  timed_out,        // a write, a reply or an exit did not come within the timeout
  ended,            // the responder ended, or closed its output, instead of answering
  out_of_step,      // a late reply or a half request lies between host and responder
  request_refused,  // the request, an argument or the program cannot be used as it is
  bad_secret,       // the secret file is missing, unreadable or not six letters or digits
  closed,           // the client was closed, killed or moved from: start a new one
  wrong_reply,      // a reply came, but not the one the call needs
  none,             // no error: what error_kind() says of a Result that holds a value
};

// The kind's name as written above ("timed_out"), for logs and for a program's output; "other"
// for a value outside the list.
constexpr const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::cannot_start:
      return "cannot_start";
    case ErrorKind::timed_out:
      return "timed_out";
    case ErrorKind::ended:
      return "ended";
    case ErrorKind::out_of_step:
      return "out_of_step";
    case ErrorKind::request_refused:
      return "request_refused";
    case ErrorKind::bad_secret:
      return "bad_secret";
    case ErrorKind::closed:
      return "closed";
    case ErrorKind::wrong_reply:
      return "wrong_reply";
    case ErrorKind::none:
      return "none";
    case ErrorKind::other:
      break;
  }
  return "other";
}

// A failure said in one line, fit to show a person as it stands, its kind, and the system's
// error code where a system call's failure caused it (empty otherwise): errno values in
// std::generic_category() (POSIX, and the C runtime on Windows), Win32 codes from
// GetLastError() in std::system_category(). The message keeps the system's own words, since
// some runtimes have no text for a code (mingw's message() for a Win32 code says "Unknown
// error").
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::other;
  std::error_code code = {};
};

// A value or the Error that prevented it. Our tools return these instead of throwing.
//
// value() and -> on a Result that holds an Error do not return garbage: they print the error's
// message on standard error and abort the program, as a failed assertion would. Test the Result
// first (if (!result) ...) wherever an Error is possible.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

  explicit operator bool() const { return m_state.index() == 0; }
  T& value() {
    check();
    return *std::get_if<0>(&m_state);
  }
  const T& value() const {
    check();
    return *std::get_if<0>(&m_state);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The Error's message, and "" while the Result holds a value.
  const std::string& error() const { return failure().message; }
  // The Error's kind; ErrorKind::none while the Result holds a value.
  ErrorKind error_kind() const { return failure().kind; }
  // The system's error code behind the Error, if one caused it; empty while the Result holds a
  // value.
  const std::error_code& error_code() const { return failure().code; }
  // The whole Error, to hand on as it is; one of kind none while the Result holds a value.
  const Error& failure() const {
    if (const Error* error = std::get_if<1>(&m_state)) {
      return *error;
    }
    static const Error k_no_error{"", ErrorKind::none};
    return k_no_error;
  }

 private:
  void check() const {
    if (m_state.index() != 0) {
      std::fprintf(stderr, "responder: value of a failed Result: %s\n",
                   std::get_if<1>(&m_state)->message.c_str());
      std::abort();
    }
  }

  // A value or an Error, never both: a success builds no Error, and so no string or code.
  std::variant<T, Error> m_state;
};

// The value of a Result that only succeeds or fails.
struct Done {};

}  // namespace responder
