#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace responder {

// What went wrong, for a program to branch on; the message says it for a person.
enum class ErrorKind {
  other,            // none of the kinds below, a system call's own failure among them
  cannot_start,     // the program was not found, is refused (a batch file), or did not start
  timed_out,        // a write, a reply or an exit did not come within the timeout
  ended,            // the responder ended, or closed its output, instead of answering
  out_of_step,      // a late reply or a half request lies between host and responder
  request_refused,  // the request or argument cannot be sent as it is: nothing was sent
  bad_secret,       // the secret file is missing, unreadable or not six letters or digits
  closed,           // the client was closed, or moved from: start a new one
};

// A failure said in one line, fit to show a person as it stands, and its kind.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::other;
};

// A value or the Error that prevented it. Our tools return these instead of throwing.
//
// value() and -> on a Result that holds an Error do not return garbage: they print the error's
// message on standard error and abort the program, as a failed assertion would. Test the Result
// first (if (!result) ...) wherever an Error is possible.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_value(std::move(value)) {}
  Result(Error error) : m_error(std::move(error)) {}

  explicit operator bool() const { return m_value.has_value(); }
  T& value() {
    check();
    return *m_value;
  }
  const T& value() const {
    check();
    return *m_value;
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The Error's message, and "" while the Result holds a value.
  const std::string& error() const { return m_error.message; }
  // The Error's kind; ErrorKind::other while the Result holds a value.
  ErrorKind error_kind() const { return m_error.kind; }
  // The whole Error, to hand on as it is.
  const Error& failure() const { return m_error; }

 private:
  void check() const {
    if (!m_value) {
      std::fprintf(stderr, "responder: value of a failed Result: %s\n", m_error.message.c_str());
      std::abort();
    }
  }

  std::optional<T> m_value;
  Error m_error;
};

// The value of a Result that only succeeds or fails.
struct Done {};

}  // namespace responder
