#include "host/process/deadline.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

namespace responder {
namespace {

using namespace std::chrono_literals;

TEST(Deadline, TimeoutsAtTheEdges) {
  struct Case {
    std::chrono::milliseconds timeout;
    bool unlimited;
    bool passed;
    long long left;  // left_ms(1000) at the first question
  };
  const Case cases[] = {
      {0ms, false, true, 0},
      {-5ms, false, true, 0},
      {250ms, false, false, 250},
      {5000ms, false, false, 1000},  // capped at what one wait takes
      {std::chrono::milliseconds::max(), true, false, 1000},
      {std::chrono::milliseconds::max() - 1ms, true, false, 1000},  // would wrap the clock
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout.count());
    EXPECT_EQ(Deadline(c.timeout).left_ms(1000), c.left);
    EXPECT_EQ(Deadline(c.timeout).passed(), c.passed);
    EXPECT_EQ(Deadline(c.timeout).unlimited(), c.unlimited);
  }
}

// The clock starts at the first wait, so a deadline made early loses nothing to the work done
// before it; from then on it runs.
TEST(Deadline, RunsFromItsFirstWait) {
  const Deadline deadline(50ms);
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(deadline.left_ms(INT_MAX), 50);
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(deadline.passed());
  EXPECT_EQ(deadline.left_ms(INT_MAX), 0);
}

TEST(Deadline, RoundsWhatIsLeftUp) {
  const Deadline deadline(10s);
  EXPECT_FALSE(deadline.passed());
  std::this_thread::sleep_for(2ms);
  const long long left = deadline.left_ms(INT_MAX);
  EXPECT_GT(left, 0);
  EXPECT_LT(left, 10'000);
  EXPECT_EQ(deadline.left_ms(3), 3);
}

}  // namespace
}  // namespace responder
