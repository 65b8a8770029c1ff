#include "line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace responder {
namespace {

struct Read {
  std::vector<std::string> lines;
  LineReader::Status last;
  std::size_t line_number;
};

Read read_all(const std::string& content, std::size_t limit) {
  std::FILE* file = std::tmpfile();
  std::fwrite(content.data(), 1, content.size(), file);
  std::rewind(file);
  LineReader reader(file, limit);
  Read read;
  std::string line;
  while ((read.last = reader.next(line)) == LineReader::Status::line) {
    read.lines.push_back(line);
  }
  read.line_number = reader.line_number();
  std::fclose(file);
  return read;
}

TEST(LineReader, SplitsAtLineFeedsAndStopsAtTheFirstOverlongLine) {
  using Status = LineReader::Status;
  const std::string longest(4096, 'x');
  const struct {
    std::string content;
    std::vector<std::string> lines;
    Status last;
    std::size_t line_number;
  } cases[] = {
      {"", {}, Status::end, 1},
      {"a\nb\r\n\nc", {"a", "b\r", "", "c"}, Status::end, 5},
      {longest + "\n" + longest, {longest, longest}, Status::end, 3},
      {"a\n" + longest + "y\nb\n", {"a"}, Status::too_long, 2},
      // Past every buffer: refused at the limit, not at the line's end.
      {std::string(100'000, 'z'), {}, Status::too_long, 1},
  };
  for (const auto& c : cases) {
    const Read read = read_all(c.content, 4096);
    EXPECT_EQ(read.lines, c.lines) << c.content.size();
    EXPECT_EQ(read.last, c.last) << c.content.size();
    EXPECT_EQ(read.line_number, c.line_number) << c.content.size();
  }
}

}  // namespace
}  // namespace responder
