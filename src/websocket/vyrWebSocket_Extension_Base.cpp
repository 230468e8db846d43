#define ZLIB_CONST  // next_in points to const bytes
#include "vyrWebSocket_Extension_Base.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "vyrText.h"

namespace vyr {

namespace {

// zlib counts in 32-bit unsigned; larger buffers go through in steps of this size.
constexpr std::size_t cMaxStep = std::size_t{1} << 30;
// First output buffer of an inflate; it doubles from there up to the limit.
constexpr std::size_t cInflateStart = 16 * 1024;
// RFC 7692 7.2.1: a sync flush ends in an empty stored block whose last four bytes are implied.
constexpr std::array<std::uint8_t, 4> cSyncTail = {0x00, 0x00, 0xFF, 0xFF};

std::string ZlibMessage(const z_stream& aStream, int aResult) {
  return aStream.msg ? aStream.msg : zError(aResult);
}

uInt StepSize(std::size_t aBytes) { return static_cast<uInt>(std::min(aBytes, cMaxStep)); }

}  // namespace

int CheckWindowBits(int aValue) {
  if (aValue < 8 || aValue > 15) throw TvyrWSException(FormatText(msg::cErrWindowBits, {std::to_string(aValue)}));
  return aValue;
}

// ---------------------------------------------------------------------------------------------
// Deflate

struct TvyrWSDeflater::TStream {
  explicit TStream(const TvyrWSDeflateParams& aParams) {
    // zlib cannot deflate with a 256-byte window (it rejects 8 for raw streams). Huffman-only
    // output never refers back, so with 9 bits it still suits a peer that allows only 8.
    const bool tiny = aParams.WindowBits == 8;
    const int result = deflateInit2_(&Z, aParams.Level, Z_DEFLATED, -(tiny ? 9 : aParams.WindowBits), aParams.MemLevel,
                                     tiny ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                                     static_cast<int>(sizeof(z_stream)));
    if (result != Z_OK) throw TvyrException(ZlibMessage(Z, result));
  }
  ~TStream() { deflateEnd(&Z); }
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  z_stream Z{};  // zlib keeps a pointer back to it: it never moves
};

TvyrWSDeflater::TvyrWSDeflater() = default;
TvyrWSDeflater::~TvyrWSDeflater() = default;

void TvyrWSDeflater::Deflate(TvyrBytes& aPayload, const TvyrWSDeflateParams& aParams) {
  if (aPayload.empty()) {  // RFC 7692 7.2.3.6: an empty message is one empty stored block, minus its tail
    aPayload.assign(1, 0x00);
    return;
  }
  if (!FStream)
    FStream = std::make_unique<TStream>(aParams);
  else if (!aParams.ContextTakeover)
    deflateReset(&FStream->Z);
  z_stream& z = FStream->Z;
  // deflateBound covers the data; the sync flush adds at most an empty stored block and a partial byte.
  TvyrBytes out(deflateBound(&z, static_cast<uLong>(aPayload.size())) + 16);
  std::size_t pos = 0, used = 0;
  for (;;) {
    const std::size_t feed = std::min(aPayload.size() - pos, cMaxStep);
    const int flush = pos + feed == aPayload.size() ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    z.next_in = aPayload.data() + pos;
    z.avail_in = static_cast<uInt>(feed);
    do {  // zlib stops when its output is full; give it more until it returns with room to spare
      if (used == out.size()) out.resize(out.size() * 2);
      z.next_out = out.data() + used;
      z.avail_out = StepSize(out.size() - used);
      const int result = deflate(&z, flush);
      used = static_cast<std::size_t>(z.next_out - out.data());
      if (result == Z_BUF_ERROR && z.avail_in == 0) break;  // nothing left to do: not a failure
      if (result != Z_OK) throw TvyrException(ZlibMessage(z, result));
    } while (z.avail_out == 0);
    pos += feed;
    if (flush == Z_SYNC_FLUSH) break;
  }
  out.resize(used);
  if (used >= cSyncTail.size() && std::equal(cSyncTail.begin(), cSyncTail.end(), out.end() - static_cast<std::ptrdiff_t>(cSyncTail.size())))
    out.resize(used - cSyncTail.size());
  aPayload.swap(out);
}

// ---------------------------------------------------------------------------------------------
// Inflate

struct TvyrWSInflater::TStream {
  explicit TStream(int aWindowBits) : WindowBits(aWindowBits) {
    const int result = inflateInit2_(&Z, -aWindowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    if (result != Z_OK) throw TvyrException(ZlibMessage(Z, result));
  }
  ~TStream() { inflateEnd(&Z); }
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // The sender ended its deflate stream (a block with BFINAL set). Starts a new one; with context
  // takeover the window is carried over, so later messages may still refer to earlier ones.
  void Restart(bool aKeepHistory) {
    TvyrBytes window(std::size_t{1} << WindowBits);
    uInt length = 0;
    if (aKeepHistory) inflateGetDictionary(&Z, window.data(), &length);
    inflateReset(&Z);
    if (length > 0) inflateSetDictionary(&Z, window.data(), length);
  }

  // Feeds aInput until zlib has taken all of it (or the deflate stream ended: then true, and
  // aConsumed says how far it got). Output goes to aOut[aUsed..], which grows by doubling but
  // never past aCap bytes; filling it to aCap means the message is over the limit.
  bool Feed(std::span<const std::uint8_t> aInput, TvyrBytes& aOut, std::size_t& aUsed, std::size_t aCap,
            std::size_t& aConsumed) {
    aConsumed = 0;
    while (aConsumed < aInput.size()) {
      const std::size_t feed = std::min(aInput.size() - aConsumed, cMaxStep);
      Z.next_in = aInput.data() + aConsumed;
      Z.avail_in = static_cast<uInt>(feed);
      for (;;) {
        if (aUsed == aOut.size()) {
          if (aOut.size() >= aCap) return false;  // the caller reports the limit
          aOut.resize(std::min(std::max(aOut.size() * 2, cInflateStart), aCap));
        }
        Z.next_out = aOut.data() + aUsed;
        Z.avail_out = StepSize(aOut.size() - aUsed);
        const int result = inflate(&Z, Z_SYNC_FLUSH);
        aUsed = static_cast<std::size_t>(Z.next_out - aOut.data());
        if (result == Z_STREAM_END) {
          aConsumed += feed - Z.avail_in;
          return true;
        }
        if (result == Z_BUF_ERROR && Z.avail_in == 0) break;  // all input taken: not a failure
        if (result != Z_OK) throw TvyrException(ZlibMessage(Z, result));
        if (Z.avail_in == 0 && Z.avail_out != 0) break;
      }
      aConsumed += feed;
    }
    return false;
  }

  z_stream Z{};  // zlib keeps a pointer back to it: it never moves
  int WindowBits;
};

TvyrWSInflater::TvyrWSInflater() = default;
TvyrWSInflater::~TvyrWSInflater() = default;

void TvyrWSInflater::Inflate(TvyrBytes& aPayload, const TvyrWSInflateParams& aParams) {
  if (!FStream)
    FStream = std::make_unique<TStream>(aParams.WindowBits);
  else if (!aParams.ContextTakeover)
    inflateReset(&FStream->Z);
  // One byte past the limit is enough to know the limit was passed.
  const std::size_t cap = aParams.MaxSize == std::numeric_limits<std::size_t>::max() ? aParams.MaxSize : aParams.MaxSize + 1;
  TvyrBytes out;
  std::size_t used = 0, consumed = 0;
  std::span<const std::uint8_t> input(aPayload);
  const auto overLimit = [&] { return used > aParams.MaxSize; };
  for (;;) {
    const bool ended = FStream->Feed(input, out, used, cap, consumed);
    if (overLimit()) break;
    if (ended) {
      FStream->Restart(aParams.ContextTakeover);
      input = input.subspan(consumed);
      if (input.empty()) break;  // the message ended its own stream: no tail to add
      continue;                  // a new stream follows inside the same message
    }
    // RFC 7692 7.2.2: append the tail the sender removed. Its empty stored block must close the
    // message on a block boundary; anything else is a truncated or corrupt message.
    if (FStream->Feed(cSyncTail, out, used, cap, consumed)) {
      FStream->Restart(aParams.ContextTakeover);
    } else if (!overLimit() && (FStream->Z.data_type & 128) == 0) {
      throw TvyrException(msg::cErrInflateTruncated);
    }
    break;
  }
  if (overLimit())
    throw TvyrWSInflateLimitException(FormatText(msg::cErrInflateLimit, {std::to_string(aParams.MaxSize)}));
  out.resize(used);
  aPayload.swap(out);
}

}  // namespace vyr
