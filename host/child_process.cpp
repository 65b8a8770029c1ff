#include "host/child_process.h"

namespace responder {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    std::swap(m_process, other.m_process);
    std::swap(m_watch, other.m_watch);
    std::swap(m_process_id, other.m_process_id);
    std::swap(m_input, other.m_input);
    std::swap(m_output, other.m_output);
    std::swap(m_error, other.m_error);
    std::swap(m_waited, other.m_waited);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

Result<std::string> ChildProcess::read_some(std::chrono::milliseconds timeout) {
  return read_stream(m_output, Deadline(timeout), timeout);
}

namespace {

// One deadline for the whole read, however many pieces the child writes it in.
template <class Read>
Result<std::string> read_until_end(Read read, std::size_t limit) {
  std::string all;
  for (;;) {
    Result<std::string> piece = read();
    if (!piece) {
      return piece;
    }
    if (piece.value().empty()) {
      return all;
    }
    if (piece.value().size() > limit - all.size()) {
      return Error{"the child wrote more than " + std::to_string(limit) + " bytes"};
    }
    all += piece.value();
  }
}

}  // namespace

Result<std::string> ChildProcess::read_to_end(std::chrono::milliseconds timeout,
                                              std::size_t limit) {
  const Deadline deadline(timeout);
  return read_until_end([&] { return read_stream(m_output, deadline, timeout); }, limit);
}

Result<std::string> ChildProcess::read_error_to_end(std::chrono::milliseconds timeout,
                                                    std::size_t limit) {
  const Deadline deadline(timeout);
  return read_until_end([&] { return read_stream(m_error, deadline, timeout); }, limit);
}

void ChildProcess::close_input() {
  close_stream(m_input);
}

void ChildProcess::close_output() {
  close_stream(m_output);
}

long ChildProcess::process_id() const {
  return m_process_id;
}

Result<int> ChildProcess::finish(std::chrono::milliseconds timeout) {
  close_input();
  close_output();
  return wait(timeout);
}

}  // namespace responder
