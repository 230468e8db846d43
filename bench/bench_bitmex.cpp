// Bitmex: the cost of signing a request (expiry from the clock, HMAC-SHA256, hex, the four header
// lines) and of placing an order up to the wire (body, fields, signature) against a bare
// HMAC-SHA256 of the same bytes; and raising the event of an orderBookL2_25 update against parsing
// the same text with the JSON document alone. Ratios to baselines measured in the same run.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "vyrBench_Ratios.h"
#include "vyrJSON.h"
#include "vyrWebSocket_API_Bitmex.h"

namespace {

const std::string cSecret = "chNOOS4KvNXR_Xq4k4c9qsfoKWvnDecLATCRlcBwyKDYnWgO";
const std::string cBody =
    R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"Limit","price":"4500.000000","displayQty":0,)"
    R"("timeInForce":"GoodTillCancel"})";
const std::string cUpdate =
    R"({"table":"orderBookL2_25","action":"update","data":[{"symbol":"XBTUSD","id":8799059400,"side":"Sell","size":900,)"
    R"("price":94060.5,"timestamp":"2026-01-01T00:00:00.350Z"}]})";

void BM_BareHmac(benchmark::State& aState) {
  const std::string message = "POST/api/v1/order1767225630" + cBody;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : aState) {
    HMAC(EVP_sha256(), cSecret.data(), static_cast<int>(cSecret.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_BareHmac)->Name("sign/hmac-only");

// The component's whole way to the wire, with the transfer itself left out.
class TOffline : public vyr::TvyrHTTP_API_Bitmex_Rest {
public:
  TOffline() {
    BitmexOptions.ApiKey = "LAqUlngMIQkIUjXMUreyu3qn";
    BitmexOptions.ApiSecret = cSecret;
    Clock = [] { return std::int64_t{1767225600000}; };
  }

protected:
  std::string DoPost(const std::string& aURL, const std::string&, const vyr::TvyrHeaderLines&,
                     const vyr::TvyrMultipartFormData*, bool, bool) override {
    benchmark::DoNotOptimize(aURL.data());
    return "{}";
  }
};

void BM_SignatureHeaders(benchmark::State& aState) {
  TOffline rest;
  for (auto _ : aState) benchmark::DoNotOptimize(rest.SignatureHeaders("POST", "/api/v1/order", cBody));
}
BENCHMARK(BM_SignatureHeaders)->Name("sign/headers");

void BM_PlaceOrder(benchmark::State& aState) {
  TOffline rest;
  for (auto _ : aState)
    benchmark::DoNotOptimize(rest.PlaceLimitOrder(vyr::TvyrHTTPBitmexOrderSide::bmosBuy, "XBTUSD", 100, 4500, true));
}
BENCHMARK(BM_PlaceOrder)->Name("sign/limit-order");

void BM_ParseUpdate(benchmark::State& aState) {
  vyr::TvyrJSON json;
  for (auto _ : aState) {
    json.Read(cUpdate);
    benchmark::DoNotOptimize(json.Count());
  }
}
BENCHMARK(BM_ParseUpdate)->Name("dispatch/json-parse");

// The component's routing of a received text, as FireMessage runs it.
class TRouting : public vyr::TvyrWS_API_Bitmex {
public:
  using vyr::TvyrWS_API_Bitmex::Route;
};

void BM_RouteUpdate(benchmark::State& aState) {
  TRouting venue;
  std::size_t size = 0;
  venue.OnBitmexMessage = [&size](vyr::TvyrWS_API_Bitmex&, vyr::TwsBitmexTopics, const std::string& aText) {
    size += aText.size();
  };
  for (auto _ : aState) benchmark::DoNotOptimize(venue.Route(cUpdate));
  benchmark::DoNotOptimize(size);
}
BENCHMARK(BM_RouteUpdate)->Name("dispatch/book-update");

}  // namespace

int main(int argc, char** argv) {
  vyr::bench::RunWithRatios(argc, argv);
  return 0;
}
