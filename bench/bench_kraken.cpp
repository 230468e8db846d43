// Kraken: the cost of signing a private spot request (form, nonce, SHA-256, HMAC-SHA512, Base64)
// against a bare HMAC-SHA512 of the same bytes; and routing a book update, which as an array needs
// no parse, against a JSON parse of the same text. Ratios to baselines measured in the same run.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "vyrBench_Ratios.h"
#include "vyrJSON.h"
#include "vyrWebSocket_API_Kraken.h"

namespace {

const std::string cSecret = "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
const std::string cBody = "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25";
const std::string cBookUpdate =
    R"([10002,{"a":[["64251.00000","0.25000000","1718030568.456738"]],"c":"974942666"},"book-25","XBT/USD"])";

void BM_BareHmac(benchmark::State& aState) {
  const std::string key(64, 'k');
  const std::string message = "/0/private/AddOrder" + cBody;
  unsigned char digest[64];
  unsigned int length = 0;
  for (auto _ : aState) {
    HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), digest, &length);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_BareHmac)->Name("sign/bare-hmac-sha512");

void BM_SpotSign(benchmark::State& aState) {
  for (auto _ : aState) {
    vyr::TvyrRequestFields fields{{"ordertype", "limit"}, {"pair", "XBTUSD"}, {"price", "37500"}, {"type", "buy"}, {"volume", "1.25"}};
    const std::string nonce = std::to_string(vyr::NextKrakenNonce(1616492376594));
    const std::string body = "nonce=" + nonce + "&" + fields.EncodedQuery();
    benchmark::DoNotOptimize(vyr::KrakenSpotSignature("/0/private/AddOrder", nonce, body, cSecret));
  }
}
BENCHMARK(BM_SpotSign)->Name("sign/private-request");

void BM_ParseBookUpdate(benchmark::State& aState) {
  vyr::TvyrJSON json;
  for (auto _ : aState) {
    json.Read(cBookUpdate);
    benchmark::DoNotOptimize(json.Count());
  }
}
BENCHMARK(BM_ParseBookUpdate)->Name("dispatch/json-parse");

void BM_RouteBookUpdate(benchmark::State& aState) {
  for (auto _ : aState) benchmark::DoNotOptimize(vyr::IsKrakenChannelData(cBookUpdate));
}
BENCHMARK(BM_RouteBookUpdate)->Name("dispatch/book-update");

}  // namespace

int main(int argc, char** argv) {
  vyr::bench::RunWithRatios(argc, argv);
  return 0;
}
