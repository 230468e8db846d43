/*
 * Turns each buffer's size into a wait at the configured rate. DelayFor computes the wait. Delay
 * either hands it to the injected wait, which Cancel does not reach, or sleeps on the condition
 * variable until Cancel sets the shared flag.
 */
#include "vyrThrottle.h"

#include <algorithm>
#include <cstdint>

namespace vyr {

TvyrThrottle::TvyrThrottle(int aBitsPerSec, TWait aWait) : FBitsPerSec(aBitsPerSec), FWait(std::move(aWait)) {}

std::chrono::milliseconds TvyrThrottle::DelayFor(std::size_t aBytes, int aBitsPerSec) {
  if (aBitsPerSec <= 0) return std::chrono::milliseconds(0);
  // In 64 bits: a 64 KiB buffer times 8000 would overflow an int.
  const std::uint64_t ms = static_cast<std::uint64_t>(aBytes) * 8 * 1000 / static_cast<std::uint64_t>(aBitsPerSec);
  return std::chrono::milliseconds(std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(cMaxDelay.count())));
}

void TvyrThrottle::Cancel() {
  {
    std::scoped_lock lock(FLock);
    FCancelled = true;
  }
  FWake.notify_all();
}

void TvyrThrottle::Delay(std::size_t aBytes) {
  const auto delay = DelayFor(aBytes, FBitsPerSec);
  if (delay.count() == 0) return;
  if (FWait) {
    FWait(delay);
    return;
  }
  // The predicate is checked before sleeping, so no sleep starts once Cancel has run.
  std::unique_lock lock(FLock);
  FWake.wait_for(lock, delay, [this] { return FCancelled; });
}

}  // namespace vyr
