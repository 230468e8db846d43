// A proxy's answers to our HTTP CONNECT request or SOCKS 4/4A/5 negotiation, served from memory.
// Byte 0 picks the proxy type, the credentials and the target's form; byte 1 the size of each read
// (so that answers arrive split anywhere); the rest is what the proxy sends. The negotiation either
// succeeds, fails with our exception, or runs out of bytes (the proxy closed): never more.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "vyrPlatform_Exceptions.h"
#include "vyrProxy_Classes.h"

namespace {

// The proxy's side of the socket: hands out the input in reads of at most FChunk bytes, then
// reports the end; whatever we send is counted and dropped.
struct TInput {
  std::span<const std::uint8_t> Data;
  std::size_t Pos = 0;
  std::size_t Chunk = 1;
  std::size_t Sent = 0;
};

class TMemoryStream final : public vyr::IvyrByteStream {
public:
  explicit TMemoryStream(TInput& aInput) : FInput(aInput) {}
  std::size_t Recv(std::span<std::uint8_t> aBuffer) override {
    const std::size_t n = std::min({aBuffer.size(), FInput.Chunk, FInput.Data.size() - FInput.Pos});
    if (n > 0) std::memcpy(aBuffer.data(), FInput.Data.data() + FInput.Pos, n);
    FInput.Pos += n;
    return n;  // 0 once the input is used up: the proxy closed
  }
  void Send(std::span<const std::uint8_t> aData) override { FInput.Sent += aData.size(); }

private:
  TInput& FInput;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize < 2) return 0;
  const std::uint8_t settings = aData[0];
  TInput input{{aData + 2, aSize - 2}, 0, static_cast<std::size_t>(aData[1] % 32) + 1};

  vyr::TvyrWSProxy_Options options;
  options.Enabled = true;
  options.Host = "proxy.test";
  options.ProxyType = static_cast<vyr::TwsProxy>(settings % 4);
  if (settings & 4) options.Username = "user";
  if (settings & 8) options.Password = "secret";
  // SOCKS 4 resolves a name itself; a literal address keeps the fuzzer off the resolver.
  const bool socks4 = options.ProxyType == vyr::TwsProxy::pxySocks4;
  const std::string host = socks4 || (settings & 16) ? "127.0.0.1" : (settings & 32) ? "::1" : "target.test";

  int reconnects = 0;
  const vyr::IvyrTransportStage::TReconnect reconnect = [&]() -> std::unique_ptr<vyr::IvyrByteStream> {
    if (++reconnects > 2) __builtin_trap();  // credentials are sent once: one new connection at most
    return std::make_unique<TMemoryStream>(input);
  };
  try {
    const auto stage = vyr::CreateProxyStage(options);
    const auto tunnel = stage->OpenOnSocket(std::make_unique<TMemoryStream>(input), host, 443, reconnect);
    if (!tunnel) __builtin_trap();
  } catch (const vyr::TvyrException&) {  // a refusal, a malformed answer or the proxy closing: all reported
  }
  if (input.Pos > input.Data.size()) __builtin_trap();
  return 0;
}
