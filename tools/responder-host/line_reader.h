#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace responder {

// Reads at most `size` bytes, returning as soon as any are there: how many, 0 at the end of the
// input, or -1 with the system's words for the failure in `error`.
using ReadSome = std::function<long(char* buffer, std::size_t size, std::string& error)>;

// Splits a stream into lines, holding at most one line of at most `limit` bytes: a longer one is
// refused as soon as its limit is passed, so an endless line costs no memory. It reads only
// when it holds no whole line, and then takes what one read returns, so a line is handed on as
// soon as it has arrived, whatever follows it.
class LineReader {
 public:
  enum class Status { line, end, too_long, failed };

  LineReader(ReadSome read, std::size_t limit) : m_read(std::move(read)), m_limit(limit) {}

  // The next line, without its line feed; too_long and failed are final.
  Status next(std::string& line);

  // The number of the line that next() returned last, counting from 1.
  std::size_t line_number() const { return m_line_number; }
  // Why reading failed.
  const std::string& error() const { return m_error; }

 private:
  ReadSome m_read;
  std::size_t m_limit;
  std::size_t m_line_number = 0;
  std::string m_error;
  char m_buffer[16384];
  std::size_t m_start = 0;
  std::size_t m_end = 0;
};

}  // namespace responder
