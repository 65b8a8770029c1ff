/*
 * Drives LineReader with callbacks that play back prepared text in place of a real stream. One
 * test drains whole contents in small pieces and compares the lines, the final status and the line
 * number. The other counts the callback's calls, to show that a line already in the buffer is
 * returned without another read.
 */
#include "line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace responder {
namespace {

// last is the status that ended the reading, and line_number belongs to that final call, not to
// the last line stored.
struct Read {
  std::vector<std::string> lines;
  LineReader::Status last;
  std::size_t line_number;
};

// The content arrives in reads of at most `piece` bytes, as a pipe may hand it over.
Read read_all(const std::string& content, std::size_t limit, std::size_t piece = 7) {
  std::size_t offset = 0;
  LineReader reader(
      [&](char* buffer, std::size_t size, std::string&) -> long {
        // Once everything is delivered the remainder is 0, so the callback returns 0, which
        // LineReader takes as the end of the input.
        const std::size_t n = std::min({size, piece, content.size() - offset});
        content.copy(buffer, n, offset);
        offset += n;
        return static_cast<long>(n);
      },
      limit);
  Read read;
  std::string line;
  while ((read.last = reader.next(line)) == LineReader::Status::line) {
    read.lines.push_back(line);
  }
  read.line_number = reader.line_number();
  return read;
}

TEST(LineReader, SplitsAtLineFeedsAndStopsAtTheFirstOverlongLine) {
  using Status = LineReader::Status;
  const std::string longest(4096, 'x');
  // The call that finds the end is counted too: empty content finishes at 1, and the four lines of
  // the second case finish at 5.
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
    // Failures are labelled with the content's size, as the content itself can be 100,000 bytes
    // long.
    EXPECT_EQ(read.lines, c.lines) << c.content.size();
    EXPECT_EQ(read.last, c.last) << c.content.size();
    EXPECT_EQ(read.line_number, c.line_number) << c.content.size();
  }
}

TEST(LineReader, HandsOnEachLineWithoutReadingFurther) {
  // A co-process's input: one line is all there is until its verdict has been written.
  const std::vector<std::string> arrivals = {"7;Version\n", "8;Ver", "sion\n9;Version\n"};
  std::size_t reads = 0;
  LineReader reader(
      [&](char* buffer, std::size_t, std::string& error) -> long {
        // A read too many fails here instead of blocking as a real pipe would, so it shows up as a
        // status.
        if (reads == arrivals.size()) {
          error = "read past what had arrived";
          return -1;
        }
        const std::string& piece = arrivals[reads++];
        piece.copy(buffer, piece.size());
        return static_cast<long>(piece.size());
      },
      4096);
  std::string line;
  // "8;Version" is split over the second and third arrivals, so it takes three reads. The third
  // also brings all of "9;Version", which then comes from the buffer with the count still at 3.
  const struct {
    const char* line;
    std::size_t reads;
  } expected[] = {{"7;Version", 1}, {"8;Version", 3}, {"9;Version", 3}};
  for (const auto& e : expected) {
    ASSERT_EQ(reader.next(line), LineReader::Status::line) << reader.error();
    EXPECT_EQ(line, e.line);
    EXPECT_EQ(reads, e.reads) << e.line;
  }
  EXPECT_EQ(reader.next(line), LineReader::Status::failed);
  EXPECT_EQ(reader.error(), "read past what had arrived");
}

}  // namespace
}  // namespace responder
