#pragma once
// Bandwidth limit on the TCP client: after every buffer sent or received, the thread that moved it
// waits as long as the buffer takes at the allowed rate.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>

#include "vyrExport.h"
#include "vyrTCP_Client.h"

VYR_PUBLIC_BEGIN
namespace vyr {

class TvyrThrottle final : public IvyrIntercept {
public:
  using TWait = std::function<void(std::chrono::milliseconds)>;

  // One buffer never waits longer than this: a rate of a few bits per second would otherwise hold
  // a reader or writer for days.
  static constexpr std::chrono::milliseconds cMaxDelay{60000};

  // aWait replaces the wait itself (tests); by default the thread sleeps, ended early by Cancel.
  explicit TvyrThrottle(int aBitsPerSec, TWait aWait = {});

  // N bytes at aBitsPerSec take N * 8 * 1000 / aBitsPerSec ms (whole ms, at most cMaxDelay); no
  // delay when aBitsPerSec <= 0.
  static std::chrono::milliseconds DelayFor(std::size_t aBytes, int aBitsPerSec);

  void Sent(std::span<const std::uint8_t> aData) override { Delay(aData.size()); }
  void Received(std::span<const std::uint8_t> aData) override { Delay(aData.size()); }
  // Ends the waits under way and every later one: the connection is being torn down.
  void Cancel();

private:
  void Delay(std::size_t aBytes);

  int FBitsPerSec;
  TWait FWait;
  std::mutex FLock;  // guards FCancelled
  std::condition_variable FWake;
  bool FCancelled = false;
};

}  // namespace vyr
VYR_PUBLIC_END
