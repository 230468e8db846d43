// Server bytes into the frame decoder, in every fragment mode, fed whole and in two parts.
#include <cstdint>
#include <vector>

#include "vyrWebSocket_Frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize < 1) return 0;
  const auto mode = static_cast<vyr::TwsFragmentedMessages>(aData[0] % 3);
  const std::span<const std::uint8_t> bytes(aData + 1, aSize - 1);
  const std::size_t split = bytes.empty() ? 0 : aData[0] % bytes.size();
  vyr::TvyrWSFrameDecoder decoder(mode, nullptr);
  std::vector<vyr::TvyrWSDecoded> events;
  std::size_t pos = 0;
  for (const auto part : {bytes.first(split), bytes.subspan(split)}) {
    std::size_t used = 0;
    while (used < part.size()) {  // each step consumes at least one byte or ends on a drop
      events.clear();
      const std::size_t n = decoder.Step(part.subspan(used), events);
      used += n;
      pos += n;
      if (!events.empty() && events.back().Kind == vyr::TvyrWSDecoded::TKind::dkDrop) return 0;
      if (n == 0) __builtin_trap();
    }
  }
  (void)pos;
  vyr::IsValidUTF8(bytes);
  (void)vyr::DecodeUTF8(bytes);
  return 0;
}
