/*
 * Compresses and inflates through the shared streams with one window size, zlib's default level,
 * memory level 1 and history always kept.
 */
#include "vyrWebSocket_Extension_DeflateFrame.h"

#include <zlib.h>

namespace vyr {

void TvyrWSExtension_DeflateFrame::Deflate(TvyrBytes& aPayload) {
  FDefStream.Deflate(aPayload, {Z_DEFAULT_COMPRESSION, FWindowBits, 1, true});
}

void TvyrWSExtension_DeflateFrame::Inflate(TvyrBytes& aPayload, std::size_t aMaxSize) {
  FInfStream.Inflate(aPayload, {FWindowBits, true, aMaxSize});
}

}  // namespace vyr
