// The cost of a Coinbase token, built afresh for every private subscription and signed request,
// against the ECDSA P-256 signature every such token needs at the least (a key already loaded, one
// digest and one signature), measured in the same run.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "vyrBench_Ratios.h"
#include "vyrHTTP_API_Coinbase.h"

namespace {

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TBio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using TMdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

const std::string cApiKey = "organizations/5f2c0c9e-0000-4000-8000-000000000000/apiKeys/0a1b2c3d-0000-4000-8000-000000000000";

TKey NewKey() {
  return TKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

std::string PemOf(EVP_PKEY* aKey) {
  TBio bio(BIO_new(BIO_s_mem()), BIO_free);
  // SEC1 ("BEGIN EC PRIVATE KEY"), as the venue hands keys out.
  if (PEM_write_bio_PrivateKey_traditional(bio.get(), aKey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// What a token costs at the least: digest and sign header.payload with a loaded key.
void BM_SignOnly(benchmark::State& aState) {
  const auto key = NewKey();
  const std::string input(220, 'x');  // about the size of a header.payload of a stream token
  unsigned char signature[80];
  for (auto _ : aState) {
    TMdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = sizeof(signature);
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size()) != 1)
      aState.SkipWithError("sign");
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_SignOnly)->Name("token/sign-only");

// A stream token with the PEM text read again for each: members, base64url, R||S.
void BM_StreamToken(benchmark::State& aState) {
  const auto pem = PemOf(NewKey().get());
  for (auto _ : aState) benchmark::DoNotOptimize(vyr::CoinbaseJWT(cApiKey, pem));
}
BENCHMARK(BM_StreamToken)->Name("token/stream-reread");

// The same with the signer the component keeps: the key is read once.
void BM_StreamTokenKept(benchmark::State& aState) {
  const auto pem = PemOf(NewKey().get());
  vyr::TvyrJWTSigner_ES256 signer;
  for (auto _ : aState) benchmark::DoNotOptimize(vyr::CoinbaseJWT(signer, cApiKey, pem));
}
BENCHMARK(BM_StreamTokenKept)->Name("token/stream");

// A REST token adds the nonce (32 random bytes) and the uri.
void BM_RestToken(benchmark::State& aState) {
  const auto pem = PemOf(NewKey().get());
  vyr::TvyrJWTSigner_ES256 signer;
  for (auto _ : aState)
    benchmark::DoNotOptimize(vyr::CoinbaseJWT(signer, cApiKey, pem, "GET api.coinbase.com/api/v3/brokerage/accounts"));
}
BENCHMARK(BM_RestToken)->Name("token/rest");

}  // namespace

int main(int argc, char** argv) {
  vyr::bench::RunWithRatios(argc, argv);
  return 0;
}
