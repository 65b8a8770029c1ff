#pragma once

#include <optional>
#include <string>
#include <utility>

namespace responder {

// A failure said in one line, fit to show a person as it stands.
struct Error {
  std::string message;
};

// A value or the Error that prevented it. Our tools return these instead of throwing.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_value(std::move(value)) {}
  Result(Error error) : m_error(std::move(error.message)) {}

  explicit operator bool() const { return m_value.has_value(); }
  T& value() { return *m_value; }
  const T& value() const { return *m_value; }
  T* operator->() { return &*m_value; }
  const std::string& error() const { return m_error; }

 private:
  std::optional<T> m_value;
  std::string m_error;
};

// The value of a Result that only succeeds or fails.
struct Done {};

}  // namespace responder
