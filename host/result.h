#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace responder {

// A failure said in one line, fit to show a person as it stands.
struct Error {
  std::string message;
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
  Result(Error error) : m_error(std::move(error.message)) {}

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
  const std::string& error() const { return m_error; }

 private:
  void check() const {
    if (!m_value) {
      std::fprintf(stderr, "responder: value of a failed Result: %s\n", m_error.c_str());
      std::abort();
    }
  }

  std::optional<T> m_value;
  std::string m_error;
};

// The value of a Result that only succeeds or fails.
struct Done {};

}  // namespace responder
