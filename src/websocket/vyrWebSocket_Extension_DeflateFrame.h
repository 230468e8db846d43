#pragma once
// x-webkit-deflate-frame: the older per-frame deflate, negotiated without parameters. One window
// size serves both directions and history is always kept.
#include <string_view>

#include "vyrExport.h"
#include "vyrWebSocket_Extension_Base.h"

VYR_PUBLIC_BEGIN
namespace vyr {

class TvyrWSExtensions;

class TvyrWSExtension_DeflateFrame : public TvyrWSExtension_Base {
public:
  int WindowBits() const { return FWindowBits; }  // 8..15, both directions
  void SetWindowBits(int aValue) { FWindowBits = CheckWindowBits(aValue); }

private:
  friend class TvyrWSExtensions;
  static constexpr std::string_view cName = "x-webkit-deflate-frame";

  void Deflate(TvyrBytes& aPayload);
  void Inflate(TvyrBytes& aPayload, std::size_t aMaxSize);

  int FWindowBits = 15;
};

}  // namespace vyr
VYR_PUBLIC_END
