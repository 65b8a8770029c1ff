#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace responder {

// Reads a stream line by line, holding at most one line of at most `limit` bytes: a longer one
// is refused as soon as its limit is passed, so an endless line costs no memory.
class LineReader {
 public:
  enum class Status { line, end, too_long, failed };

  LineReader(std::FILE* stream, std::size_t limit) : m_stream(stream), m_limit(limit) {}

  // The next line, without its line feed; too_long and failed are final.
  Status next(std::string& line);

  // The number of the line that next() returned last, counting from 1.
  std::size_t line_number() const { return m_line_number; }
  // errno as it was when reading failed.
  int error() const { return m_error; }

 private:
  std::FILE* m_stream;
  std::size_t m_limit;
  std::size_t m_line_number = 0;
  int m_error = 0;
  char m_buffer[16384];
  std::size_t m_start = 0;
  std::size_t m_end = 0;
};

}  // namespace responder
