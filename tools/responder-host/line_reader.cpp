/*
 * Cuts lines out of a fixed buffer that is refilled only once it is used up, so bytes after a line
 * feed wait there for the next call.
 */
#include "line_reader.h"

#include <cstring>

namespace responder {

LineReader::Status LineReader::next(std::string& line) {
  line.clear();
  ++m_line_number;
  bool started = false;
  for (;;) {
    if (m_start == m_end) {
      m_start = 0;
      m_end = 0;
      const long n = m_read(m_buffer, sizeof m_buffer, m_error);
      if (n < 0) {
        return Status::failed;
      }
      if (n == 0) {
        // The last line may lack its line feed.
        return started ? Status::line : Status::end;
      }
      m_end = static_cast<std::size_t>(n);
    }
    started = true;
    const char* begin = m_buffer + m_start;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', m_end - m_start));
    const std::size_t piece =
        newline != nullptr ? static_cast<std::size_t>(newline - begin) : m_end - m_start;
    // Checked before appending, so line never outgrows m_limit and the unsigned subtraction cannot
    // wrap. A line of exactly m_limit bytes passes.
    if (piece > m_limit - line.size()) {
      return Status::too_long;
    }
    line.append(begin, piece);
    m_start += piece;
    if (newline != nullptr) {
      ++m_start;
      return Status::line;
    }
  }
}

}  // namespace responder
