// The cost of our permessage-deflate per message against raw zlib calls on the same messages,
// in the same run. Each iteration runs a fresh connection's worth of order-book updates through
// one stream with context takeover (level 1, 15-bit window, memory level 9, sync flush, tail
// removed on deflate and appended on inflate), so the setup cost is shared the same way.
// Groups: deflate-<size>, inflate-<size>; variant zlib is the baseline, ours the extension.
#define ZLIB_CONST  // next_in points to const bytes
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "vyrBench_Ratios.h"
#include "vyrWebSocket_Extensions.h"

namespace {

using vyr::TvyrBytes;

// Messages per iteration: the connection's worth that each variant runs through one stream.
constexpr int cMessages = 256;
// The empty stored block a sync flush ends with. Permessage-deflate drops it from each message,
// and the receiver supplies it again.
constexpr std::uint8_t cTail[4] = {0x00, 0x00, 0xFF, 0xFF};

// Depth updates as a venue streams them: the same keys, moving prices and quantities.
std::vector<TvyrBytes> Updates(std::size_t aSize) {
  // Deterministic: the generator is reseeded to 7 on each call, so both variants and every run see
  // the same bytes.
  std::vector<TvyrBytes> out;
  std::uint32_t x = 7;
  // A linear congruential generator whose arithmetic wraps modulo 2^32 in std::uint32_t.
  const auto next = [&] { return x = x * 1664525u + 1013904223u; };
  for (int m = 0; m < cMessages; ++m) {
    std::string text = "{\"e\":\"depthUpdate\",\"E\":" + std::to_string(1700000000000 + m * 100) +
                       ",\"s\":\"BTCUSDT\",\"U\":" + std::to_string(4000000 + m * 7) + ",\"b\":[";
    // Adding levels stops while 40 bytes of room remain. That leaves room for one more level and
    // the closing text, so each message ends near but below aSize.
    while (text.size() + 40 < aSize) {
      text += "[\"" + std::to_string(30000 + next() % 500) + "." + std::to_string(next() % 100) + "\",\"" +
              std::to_string(next() % 10) + "." + std::to_string(next() % 1000) + "\"],";
    }
    // Replaces the trailing comma of the last level with the closing bracket.
    text.back() = ']';
    text += ",\"a\":[]}";
    out.emplace_back(text.begin(), text.end());
  }
  return out;
}

std::size_t TotalSize(const std::vector<TvyrBytes>& aMessages) {
  std::size_t total = 0;
  for (const auto& m : aMessages) total += m.size();
  return total;
}

// Raw deflate (negative window bits, so no zlib header or trailer) at level 1 with memory level 9.
// One stream serves every message, which is the context takeover.
class TZlibDeflate {
public:
  TZlibDeflate() {
    deflateInit2_(&FZ, Z_BEST_SPEED, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  }
  ~TZlibDeflate() { deflateEnd(&FZ); }
  TZlibDeflate(const TZlibDeflate&) = delete;
  TZlibDeflate& operator=(const TZlibDeflate&) = delete;
  // Compressed size with the tail removed; the bytes stay in aOut (large enough).
  std::size_t Deflate(const TvyrBytes& aPlain, TvyrBytes& aOut) {
    FZ.next_in = aPlain.data();
    FZ.avail_in = static_cast<uInt>(aPlain.size());
    FZ.next_out = aOut.data();
    FZ.avail_out = static_cast<uInt>(aOut.size());
    deflate(&FZ, Z_SYNC_FLUSH);
    // Z_SYNC_FLUSH ends the output with cTail, so 4 is subtracted: if 600 bytes are written, 596
    // are returned.
    return aOut.size() - FZ.avail_out - 4;
  }

private:
  z_stream FZ{};
};

// Feeds the payload and then cTail as two inputs to the same stream, so the tail is appended
// without copying the payload.
class TZlibInflate {
public:
  TZlibInflate() { inflateInit2_(&FZ, -15, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))); }
  ~TZlibInflate() { inflateEnd(&FZ); }
  TZlibInflate(const TZlibInflate&) = delete;
  TZlibInflate& operator=(const TZlibInflate&) = delete;
  std::size_t Inflate(const TvyrBytes& aPayload, TvyrBytes& aOut) {
    FZ.next_out = aOut.data();
    FZ.avail_out = static_cast<uInt>(aOut.size());
    for (const auto& [data, size] : {std::pair{aPayload.data(), aPayload.size()}, std::pair{cTail, sizeof cTail}}) {
      FZ.next_in = data;
      FZ.avail_in = static_cast<uInt>(size);
      inflate(&FZ, Z_SYNC_FLUSH);
    }
    return aOut.size() - FZ.avail_out;
  }

private:
  z_stream FZ{};
};

// A fresh client-side extension set with deflate on and the server's bare permessage-deflate
// answer applied, as a new connection would have after the handshake.
vyr::TvyrWSExtensions Negotiated() {
  vyr::TvyrWSExtensions extensions;
  extensions.Mode = vyr::TwsExtensionMode::appClient;
  extensions.PerMessage_Deflate.Enabled = true;
  extensions.ApplyAnswer("permessage-deflate");
  return extensions;
}

// Compresses all messages through one zlib stream, so each depends on those before it and must be
// inflated in order on one stream, as both inflate variants do.
std::vector<TvyrBytes> Compressed(const std::vector<TvyrBytes>& aMessages) {
  TZlibDeflate zlib;
  std::vector<TvyrBytes> out;
  TvyrBytes buffer(1 << 20);
  for (const auto& m : aMessages) out.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(zlib.Deflate(m, buffer)));
  return out;
}

// Throughput counts plain bytes in both directions, so the deflate and inflate rows compare. The
// wire/plain counter is the compressed share, for example 0.25 for four to one.
void Report(benchmark::State& aState, std::size_t aPlain, std::size_t aWire) {
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * aPlain));
  aState.counters["wire/plain"] = static_cast<double>(aWire) / static_cast<double>(aPlain);
}

void DeflateZlib(benchmark::State& aState) {
  const auto messages = Updates(static_cast<std::size_t>(aState.range(0)));
  TvyrBytes buffer(1 << 20);
  std::size_t wire = 0;
  for (auto _ : aState) {
    // A new stream per iteration, so each starts without history, like a new connection.
    TZlibDeflate zlib;
    wire = 0;
    for (const auto& m : messages) wire += zlib.Deflate(m, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  Report(aState, TotalSize(messages), wire);
}

void DeflateOurs(benchmark::State& aState) {
  const auto messages = Updates(static_cast<std::size_t>(aState.range(0)));
  std::size_t wire = 0;
  for (auto _ : aState) {
    vyr::TvyrWSExtensions extensions = Negotiated();
    wire = 0;
    for (const auto& m : messages) {
      TvyrBytes payload(m);  // the connection hands the extension its own copy too
      extensions.DeflatePayload(payload);
      wire += payload.size();
      benchmark::DoNotOptimize(payload.data());
    }
  }
  Report(aState, TotalSize(messages), wire);
}

void InflateZlib(benchmark::State& aState) {
  const auto messages = Updates(static_cast<std::size_t>(aState.range(0)));
  const auto compressed = Compressed(messages);
  TvyrBytes buffer(1 << 20);
  for (auto _ : aState) {
    TZlibInflate zlib;
    std::size_t plain = 0;
    for (const auto& c : compressed) plain += zlib.Inflate(c, buffer);
    if (plain != TotalSize(messages)) aState.SkipWithError("inflated size differs");
    benchmark::DoNotOptimize(buffer.data());
  }
  Report(aState, TotalSize(messages), TotalSize(compressed));
}

void InflateOurs(benchmark::State& aState) {
  const auto messages = Updates(static_cast<std::size_t>(aState.range(0)));
  const auto compressed = Compressed(messages);
  for (auto _ : aState) {
    vyr::TvyrWSExtensions extensions = Negotiated();
    std::size_t plain = 0;
    for (const auto& c : compressed) {
      TvyrBytes payload(c);  // the decoder's message buffer
      // Recorded before each message, as the decoder would record the frame's first header byte,
      // ahead of InflateMessage.
      extensions.RecordInboundHeader(0xC1);
      extensions.InflateMessage(payload);
      plain += payload.size();
      benchmark::DoNotOptimize(payload.data());
    }
    if (plain != TotalSize(messages)) aState.SkipWithError("inflated size differs");
  }
  Report(aState, TotalSize(messages), TotalSize(compressed));
}

// zlib is registered before ours in each group, and the first of a group is its baseline.
void Register(const std::string& aSize, std::int64_t aBytes) {
  benchmark::RegisterBenchmark(("deflate-" + aSize + "/zlib").c_str(), DeflateZlib)->Arg(aBytes);
  benchmark::RegisterBenchmark(("deflate-" + aSize + "/ours").c_str(), DeflateOurs)->Arg(aBytes);
  benchmark::RegisterBenchmark(("inflate-" + aSize + "/zlib").c_str(), InflateZlib)->Arg(aBytes);
  benchmark::RegisterBenchmark(("inflate-" + aSize + "/ours").c_str(), InflateOurs)->Arg(aBytes);
}

}  // namespace

int main(int argc, char** argv) {
  Register("1K", 1024);
  Register("16K", 16 * 1024);
  vyr::bench::RunWithRatios(argc, argv);
  return 0;
}
