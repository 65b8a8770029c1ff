#include "protocol/find_semicolon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace responder {
namespace {

// Every length up to a few vector turns, with the ';' at every place or nowhere, a second ';'
// after the first, and the range cut out of a larger buffer of semicolons, so that a search
// that read a byte outside its range would find one there: each way of searching must give
// what memchr gives.
TEST(FindSemicolon, FindsWhatMemchrFindsAndLooksNowhereElse) {
  constexpr std::size_t k_margin = 64;
  for (std::size_t size = 0; size <= 300; ++size) {
    std::vector<char> buffer(size + 2 * k_margin, ';');
    char* const range = buffer.data() + k_margin;
    for (std::size_t place = 0; place <= size; ++place) {
      std::memset(range, 'x', size);
      if (place < size) {
        range[place] = ';';
        if (place + 3 < size) {
          range[place + 3] = ';';
        }
      }
      const void* expected = std::memchr(range, ';', size);
      SCOPED_TRACE("size " + std::to_string(size) + ", ';' at " + std::to_string(place));
      EXPECT_EQ(find_semicolon(range, size), expected);
      EXPECT_EQ(find_semicolon_bytewise(range, size), expected);
      const char* found = nullptr;
      if (find_semicolon_vector(range, size, &found)) {
        EXPECT_EQ(found, expected);
      }
    }
  }
}

}  // namespace
}  // namespace responder
