#include "vyrRandom.h"

#include <openssl/rand.h>

#include <climits>
#include <mutex>

#include "vyrPlatform_Exceptions.h"

namespace vyr {

namespace {
std::mutex gSourceLock;  // guards gSource
TvyrRandomSource gSource;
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

void SetRandomSource(TvyrRandomSource aSource) {
  std::scoped_lock lock(gSourceLock);
  gSource = std::move(aSource);
}

}  // namespace vyr
