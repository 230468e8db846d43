// Two costs of the Binance components against the least they could be, measured in the same run:
// a signed order's request (fields, percent-encoding, HMAC-SHA256, hex) against a bare HMAC of the
// same bytes, and the expiry test every received text goes through against one memchr over it.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include "vyrBench_Ratios.h"
#include "vyrWebSocket_API_Binance.h"

namespace {

const std::string cSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
// What a limit order signs: its fields, recvWindow and timestamp.
const std::string cOrderQuery =
    "symbol=BNBBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.50000000&price=0.00800000&recvWindow=5000"
    "&timestamp=1499827319559";

void BM_BareHmac(benchmark::State& aState) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : aState) {
    HMAC(EVP_sha256(), cSecret.data(), static_cast<int>(cSecret.size()),
         reinterpret_cast<const unsigned char*>(cOrderQuery.data()), cOrderQuery.size(), digest, &length);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_BareHmac)->Name("sign/hmac-only");

// The component's whole way to the wire, with the transfer itself left out.
class TOffline : public vyr::TvyrHTTP_API_Binance_Rest {
protected:
  std::string DoPost(const std::string& aURL, const std::string&, const vyr::TvyrHeaderLines&,
                     const vyr::TvyrMultipartFormData*, bool, bool) override {
    benchmark::DoNotOptimize(aURL.data());
    return "{}";
  }
};

void BM_SignedOrder(benchmark::State& aState) {
  TOffline rest;
  rest.BinanceOptions.ApiKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
  rest.BinanceOptions.ApiSecret = cSecret;
  rest.Clock = [] { return std::int64_t{1499827319559}; };
  for (auto _ : aState)
    benchmark::DoNotOptimize(rest.PlaceLimitOrder(vyr::TvyrHTTPBinanceOrderSide::bosBuy, "BNBBTC", 0.5, 0.008));
}
BENCHMARK(BM_SignedOrder)->Name("sign/limit-order");

void BM_SignatureOnly(benchmark::State& aState) {
  for (auto _ : aState) benchmark::DoNotOptimize(vyr::BinanceSignature(cOrderQuery, cSecret));
}
BENCHMARK(BM_SignatureOnly)->Name("sign/signature-hex");

// A depth update as the venue streams it, twenty levels a side.
std::string DepthUpdate() {
  std::string text = R"({"e":"depthUpdate","E":1672515782136,"s":"BNBBTC","U":157,"u":160,"b":[)";
  for (int i = 0; i < 20; ++i) text += (i ? "," : "") + std::string(R"(["0.0024","10.00000000"])");
  text += R"(],"a":[)";
  for (int i = 0; i < 20; ++i) text += (i ? "," : "") + std::string(R"(["0.0026","100.00000000"])");
  return text + "]}";
}

void BM_Memchr(benchmark::State& aState) {
  const std::string text = DepthUpdate();
  for (auto _ : aState) benchmark::DoNotOptimize(std::memchr(text.data(), '!', text.size()));
}
BENCHMARK(BM_Memchr)->Name("peek/memchr");

// What the stream component runs on each text before it is delivered.
class TPeek : public vyr::TvyrWS_API_Binance {
public:
  using vyr::TvyrWS_API_Binance::PeekRawMessage;
};

void BM_Peek(benchmark::State& aState) {
  const std::string text = DepthUpdate();
  TPeek component;
  for (auto _ : aState) benchmark::DoNotOptimize(component.PeekRawMessage(nullptr, text));
}
BENCHMARK(BM_Peek)->Name("peek/depth-update");

}  // namespace

int main(int argc, char** argv) {
  vyr::bench::RunWithRatios(argc, argv);
  return 0;
}
