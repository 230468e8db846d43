#include "vyrRandom.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "vyrPlatform_Exceptions.h"

namespace vyr {

namespace {
std::mutex gSourceLock;  // guards gSource
TvyrRandomSource gSource;
std::atomic<bool> gReplaced{false};         // gSource is set
std::atomic<unsigned> gForkGeneration{0};  // counts forks, so a child never reuses its parent's block
}  // namespace

void RandomBytes(std::span<std::uint8_t> aBytes) {
  {
    std::scoped_lock lock(gSourceLock);
    if (gSource) {
      gSource(aBytes);
      return;
    }
  }
  while (!aBytes.empty()) {
    const auto chunk = std::min<std::size_t>(aBytes.size(), INT_MAX);
    if (RAND_bytes(aBytes.data(), static_cast<int>(chunk)) != 1) throw TvyrException("Random source failed.");
    aBytes = aBytes.subspan(chunk);
  }
}

void RandomBytesPooled(std::span<std::uint8_t> aBytes) {
  struct TBlock {
    std::array<std::uint8_t, 256> Bytes;
    std::size_t Used = sizeof Bytes;
    unsigned Generation = 0;
  };
  thread_local TBlock block;
  static const bool forkWatched =
      ::pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1, std::memory_order_relaxed); }) == 0;
  if (!forkWatched || aBytes.size() > block.Bytes.size() || gReplaced.load(std::memory_order_acquire)) {
    RandomBytes(aBytes);
    return;
  }
  const unsigned generation = gForkGeneration.load(std::memory_order_relaxed);
  if (block.Used + aBytes.size() > block.Bytes.size() || block.Generation != generation) {
    RandomBytes(block.Bytes);
    block.Used = 0;
    block.Generation = generation;
  }
  std::memcpy(aBytes.data(), block.Bytes.data() + block.Used, aBytes.size());
  block.Used += aBytes.size();
}

void SetRandomSource(TvyrRandomSource aSource) {
  std::scoped_lock lock(gSourceLock);
  gReplaced = static_cast<bool>(aSource);
  gSource = std::move(aSource);
}

}  // namespace vyr
