// Frame decoding and writing in memory, each against memcpy of the same bytes in the same run.
// Groups: decode<size> (server frames -> messages), mask<size> (masking in place), write<size>
// (a whole masked client frame built from a payload).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "vyrBench_Ratios.h"
#include "vyrWebSocket_Frames.h"

namespace {

using vyr::TvyrBytes;

// 4 << 20 is 4 MiB; the decode, mask and write loops each cover about this many bytes per
// iteration.
constexpr std::size_t cBufferBytes = 4 << 20;  // each decode pass covers about this much

// Builds one server frame and repeats it to fill about cBufferBytes, reporting the copy count in
// aCount. For a 16-byte payload BuildFrame gives 2 header + 4 key + 16 payload = 22 bytes. The
// header is then 22 - 16 - 4 = 2, the frame shrinks to 18 bytes, and aCount is 4194304 / 18 =
// 233016.
TvyrBytes ServerFrames(std::size_t aPayload, vyr::TOpcode aOpcode, std::size_t& aCount) {
  TvyrBytes frame = vyr::BuildFrame(aOpcode, true, 0, TvyrBytes(aPayload, 'a'), {0, 0, 0, 0});
  // A server frame is unmasked: clear the MASK bit and drop the (zero) key.
  const std::size_t header = frame.size() - aPayload - 4;
  // 0x7F keeps the 7-bit length field and clears the MASK bit above it.
  frame[1] &= 0x7F;
  frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(header), frame.begin() + static_cast<std::ptrdiff_t>(header + 4));
  // At least one copy. A 1 MiB payload gives a 1048586-byte frame with a 10-byte header, and 3
  // copies.
  aCount = std::max<std::size_t>(1, cBufferBytes / frame.size());
  TvyrBytes all;
  all.reserve(aCount * frame.size());
  for (std::size_t i = 0; i < aCount; ++i) all.insert(all.end(), frame.begin(), frame.end());
  return all;
}

// Baseline for decode: one memcpy of the whole byte stream the decoders read.
void Memcpy(benchmark::State& aState) {
  const auto size = static_cast<std::size_t>(aState.range(0));
  std::size_t count = 0;
  const TvyrBytes source = ServerFrames(size, vyr::TOpcode::opBinary, count);
  TvyrBytes target(source.size());
  for (auto _ : aState) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * source.size()));
}

// A fresh decoder per iteration, so no state carries over. Step returns the bytes it consumed and
// fills the events it completed; the events summed over all steps must equal the frame count, or
// the run is flagged.
void Decode(benchmark::State& aState, vyr::TOpcode aOpcode) {
  const auto size = static_cast<std::size_t>(aState.range(0));
  std::size_t count = 0;
  const TvyrBytes source = ServerFrames(size, aOpcode, count);
  std::vector<vyr::TvyrWSDecoded> events;
  for (auto _ : aState) {
    vyr::TvyrWSFrameDecoder decoder(vyr::TwsFragmentedMessages::frgOnlyBuffer, nullptr);
    std::size_t pos = 0, messages = 0;
    while (pos < source.size()) {
      events.clear();
      pos += decoder.Step(std::span(source).subspan(pos), events);
      messages += events.size();
    }
    if (messages != count) aState.SkipWithError("lost messages");
    benchmark::DoNotOptimize(events.data());
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * source.size()));
}

void DecodeBinary(benchmark::State& aState) { Decode(aState, vyr::TOpcode::opBinary); }
void DecodeText(benchmark::State& aState) { Decode(aState, vyr::TOpcode::opText); }

// The buffer is cut to a whole number of size blocks, and each block is masked in place with the
// same key. The data is not reset between iterations, which leaves the amount of work unchanged.
void Mask(benchmark::State& aState) {
  const auto size = static_cast<std::size_t>(aState.range(0));
  TvyrBytes data(cBufferBytes / size * size, 'x');
  for (auto _ : aState) {
    for (std::size_t i = 0; i < data.size(); i += size)
      vyr::MaskBytes(std::span(data).subspan(i, size), {0x12, 0x34, 0x56, 0x78});
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * data.size()));
}

// Baseline for mask: the same blocks copied with one memcpy each.
void MemcpyBlocks(benchmark::State& aState) {
  const auto size = static_cast<std::size_t>(aState.range(0));
  TvyrBytes source(cBufferBytes / size * size, 'x'), target(source.size());
  for (auto _ : aState) {
    for (std::size_t i = 0; i < source.size(); i += size) std::memcpy(target.data() + i, source.data() + i, size);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * source.size()));
}

// Builds rounds whole masked frames per iteration. The bytes reported are payload only, so writing
// the header and key counts as cost.
void Write(benchmark::State& aState) {
  const auto size = static_cast<std::size_t>(aState.range(0));
  const TvyrBytes payload(size, 'p');
  const std::size_t rounds = std::max<std::size_t>(1, cBufferBytes / size);
  for (auto _ : aState) {
    for (std::size_t i = 0; i < rounds; ++i) {
      TvyrBytes frame = vyr::BuildFrame(vyr::TOpcode::opBinary, true, 0, payload, {1, 2, 3, 4});
      benchmark::DoNotOptimize(frame.data());
    }
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * rounds * size));
}

// Baseline for write: one vector copy of the same payload per round.
void MemcpyAlloc(benchmark::State& aState) {
  const auto size = static_cast<std::size_t>(aState.range(0));
  const TvyrBytes payload(size, 'p');
  const std::size_t rounds = std::max<std::size_t>(1, cBufferBytes / size);
  for (auto _ : aState) {
    for (std::size_t i = 0; i < rounds; ++i) {
      TvyrBytes copy(payload);  // the same allocation and copy a frame needs, without header or mask
      benchmark::DoNotOptimize(copy.data());
    }
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * rounds * size));
}

// Registers the seven variants of one size. The memcpy variant comes first in each group, as the
// baseline the ratios are taken against.
void Register(const std::string& aGroup, std::int64_t aSize) {
  benchmark::RegisterBenchmark((aGroup + "-decode/memcpy").c_str(), Memcpy)->Arg(aSize);
  benchmark::RegisterBenchmark((aGroup + "-decode/binary").c_str(), DecodeBinary)->Arg(aSize);
  benchmark::RegisterBenchmark((aGroup + "-decode/text").c_str(), DecodeText)->Arg(aSize);
  benchmark::RegisterBenchmark((aGroup + "-mask/memcpy").c_str(), MemcpyBlocks)->Arg(aSize);
  benchmark::RegisterBenchmark((aGroup + "-mask/mask").c_str(), Mask)->Arg(aSize);
  benchmark::RegisterBenchmark((aGroup + "-write/memcpy").c_str(), MemcpyAlloc)->Arg(aSize);
  benchmark::RegisterBenchmark((aGroup + "-write/frame").c_str(), Write)->Arg(aSize);
}

}  // namespace

int main(int argc, char** argv) {
  Register("16B", 16);
  Register("1K", 1024);
  Register("16K", 16 * 1024);
  Register("1M", 1024 * 1024);
  vyr::bench::RunWithRatios(argc, argv);
  return 0;
}
