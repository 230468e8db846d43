// Bitstamp: signing a private request (the UUID nonce, the signed text, HMAC-SHA256, hexadecimal,
// the five X-Auth lines and the content type) against a bare HMAC-SHA256 of the same text, and the
// whole offline way of a limit order to the wire. Ratios to the baseline measured in the same run.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "vyrBench_Ratios.h"
#include "vyrHTTP_API_Bitstamp.h"

namespace {

const std::string cKey = "k0e1y2k3e4y5k6e7y8k9e0y1k2e3y4k5";
const std::string cSecret = "s0e1c2r3e4t5s6e7c8r9e0t1s2e3c4r5";
const std::string cBody = "amount=0.002&price=100.00";
const std::string cSignedText = vyr::BitstampSignedText(cKey, "POST", "www.bitstamp.net", "/api/v2/buy/btcusd/", "",
                                                        "00010203-0405-4607-8809-0a0b0c0d0e0f", "1767225600000", cBody);

void BM_BareHmac(benchmark::State& aState) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : aState) {
    HMAC(EVP_sha256(), cSecret.data(), static_cast<int>(cSecret.size()), reinterpret_cast<const unsigned char*>(cSignedText.data()),
         cSignedText.size(), digest, &length);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_BareHmac)->Name("sign/hmac-only");

// Sign as the catalogue calls it, on a request already filled.
class TSigner : public vyr::TvyrHTTP_API_Bitstamp {
public:
  using vyr::TvyrHTTP_API_Bitstamp::Sign;
};

void BM_SignRequest(benchmark::State& aState) {
  static constexpr vyr::TvyrRestOp cOp{vyr::TvyrHTTPMethod::hmPost, "/api/v2/buy/{pair}/", vyr::TvyrRestAuth::raSigned,
                                       vyr::TvyrRestArgs::raForm};
  TSigner signer;
  signer.BitstampOptions.ApiKey = cKey;
  signer.BitstampOptions.ApiSecret = cSecret;
  signer.Clock = [] { return std::int64_t{1767225600000}; };
  for (auto _ : aState) {
    vyr::TvyrRestRequest request;
    request.Op = &cOp;
    request.BaseURL = "https://www.bitstamp.net";
    request.Path = "/api/v2/buy/btcusd/";
    request.Body = cBody;
    signer.Sign(request);
    benchmark::DoNotOptimize(request.Headers.data());
  }
}
BENCHMARK(BM_SignRequest)->Name("sign/private-request");

// The component's whole way to the wire for a limit order, the transfer itself left out.
class TOffline : public vyr::TvyrHTTP_API_Bitstamp_Rest {
protected:
  std::string DoPost(const std::string& aURL, const std::string&, const vyr::TvyrHeaderLines&, const vyr::TvyrMultipartFormData*,
                     bool, bool) override {
    benchmark::DoNotOptimize(aURL.data());
    return "{}";
  }
};

void BM_LimitOrder(benchmark::State& aState) {
  TOffline rest;
  rest.BitstampOptions.ApiKey = cKey;
  rest.BitstampOptions.ApiSecret = cSecret;
  for (auto _ : aState) benchmark::DoNotOptimize(rest.BuyLimitOrder("btcusd", "0.002", "100.00", ""));
}
BENCHMARK(BM_LimitOrder)->Name("sign/limit-order");

}  // namespace

int main(int argc, char** argv) {
  vyr::bench::RunWithRatios(argc, argv);
  return 0;
}
