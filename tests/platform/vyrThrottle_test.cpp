// The throttle's delay: computed, then asked for by the intercept; no test waits on a clock.
#include "vyrThrottle.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vyr;
using std::chrono::milliseconds;

TEST(Throttle, DelayIsBufferBitsOverTheRate) {
  struct TCase {
    std::size_t Bytes;
    int BitsPerSec;
    long long Ms;
  } cases[] = {
      {1000, 8000, 1000},           // 1000 bytes at 8000 bit/s take a second
      {1, 8000, 1},                 //
      {1, 9000, 0},                 // whole milliseconds, rounded down
      {65536, 1000000, 524},        //
      {65536, 8000, 60000},         // 65.5 s, held to the bound
      {1000, 0, 0},                 // no limit
      {1000, -5, 0},                //
      {0, 8000, 0},                 //
      {1u << 30, 2147483647, 4000}, // no overflow on the way
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Bytes) + " bytes at " + std::to_string(c.BitsPerSec));
    EXPECT_EQ(TvyrThrottle::DelayFor(c.Bytes, c.BitsPerSec).count(), c.Ms);
  }
}

TEST(Throttle, WaitsAfterEveryBufferBothWays) {
  std::vector<long long> waits;
  TvyrThrottle throttle(8000, [&](milliseconds aDelay) { waits.push_back(aDelay.count()); });
  const std::vector<std::uint8_t> frame(1000), small(10), none;
  throttle.Sent(frame);
  throttle.Received(small);
  throttle.Sent(none);  // nothing to wait for
  EXPECT_EQ(waits, (std::vector<long long>{1000, 10}));

  waits.clear();
  TvyrThrottle unlimited(0, [&](milliseconds aDelay) { waits.push_back(aDelay.count()); });
  unlimited.Sent(frame);
  EXPECT_TRUE(waits.empty());
}

TEST(Throttle, CancelEndsTheWaits) {
  TvyrThrottle throttle(8);  // one byte takes a second, a buffer up to the one-minute bound
  throttle.Cancel();
  const std::vector<std::uint8_t> buffer(100000);
  throttle.Sent(buffer);  // returns at once; were it to wait, the test's timeout would report it
  SUCCEED();
}
