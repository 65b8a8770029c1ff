#include "line_reader.h"

#include <cerrno>
#include <cstring>

namespace responder {

LineReader::Status LineReader::next(std::string& line) {
  line.clear();
  ++m_line_number;
  bool started = false;
  for (;;) {
    if (m_start == m_end) {
      errno = 0;
      m_start = 0;
      m_end = std::fread(m_buffer, 1, sizeof m_buffer, m_stream);
      if (m_end == 0) {
        if (std::ferror(m_stream)) {
          m_error = errno;
          return Status::failed;
        }
        // The last line may lack its line feed.
        return started ? Status::line : Status::end;
      }
    }
    started = true;
    const char* begin = m_buffer + m_start;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', m_end - m_start));
    const std::size_t piece =
        newline != nullptr ? static_cast<std::size_t>(newline - begin) : m_end - m_start;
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
