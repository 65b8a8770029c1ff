#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "responder/error_kinds.h"

namespace responder {

// What went wrong, for a program to branch on; the message says it for a person. The kinds,
// their values, what each means and the rule between them are the list in
// responder/error_kinds.h.
enum class ErrorKind {
#define RESPONDER_KIT_KIND(name, NAME, kit_value, c_value, meaning) name = kit_value,
  RESPONDER_ERROR_KINDS(RESPONDER_KIT_KIND)
#undef RESPONDER_KIT_KIND
};

// The kind's name as the list writes it ("timed_out"), for logs and for a program's output;
// "other" for a value outside the list.
constexpr const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
#define RESPONDER_KIT_KIND_NAME(name, NAME, kit_value, c_value, meaning) \
  case ErrorKind::name:                                                  \
    return #name;
    RESPONDER_ERROR_KINDS(RESPONDER_KIT_KIND_NAME)
#undef RESPONDER_KIT_KIND_NAME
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
