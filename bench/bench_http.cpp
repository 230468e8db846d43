// Sequential signed GETs (HMAC-SHA256 over the query, with an API-key header, as the venue clients
// send them) to a local HTTPS peer with the test CA, certificates verified throughout:
//   reused_handle  libcurl alone with one easy handle kept: connection and TLS session reused (baseline)
//   fresh_handle   libcurl alone with a new easy handle per request: TCP and TLS handshake each time
//   fresh_client   the REST base, which makes a fresh HTTP client per request as its callers expect,
//                  on the connection (and TLS session) the REST client keeps between calls
// The ratios are of the calling thread's CPU time; the items/s column is requests per wall second.
// The last line gives the REST client's speed as a share of the reused handle's (1.0: as fast).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "vyrBase_Helpers.h"
#include "vyrBench_Ratios.h"
#include "vyrHTTPServer.h"
#include "vyrHTTP_API.h"

namespace {

using vyrtest::THTTPServer;

constexpr const char* cApiKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
constexpr const char* cSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
const std::string cAnswer = R"({"makerCommission":15,"balances":[{"asset":"BTC","free":"4723846.89208129","locked":"0.00000000"}]})";

THTTPServer& Peer() {
  static THTTPServer server(vyrtest::THTTPServerOptions{true});
  static const bool routed = [] {
    vyrtest::THTTPResponse answer;
    answer.Headers = {{"Content-Type", "application/json;charset=UTF-8"}};
    answer.Body = cAnswer;
    server.Route("/api/v3/account", answer);
    return true;
  }();
  (void)routed;
  return server;
}

std::string SignedURL(std::int64_t aRequest) {
  const std::string query = "recvWindow=5000&timestamp=" + std::to_string(1700000000000 + aRequest);
  return Peer().Url("/api/v3/account?" + query + "&signature=" + vyr::GetHMACSHA256(query, cSecret, false));
}

std::size_t Collect(char* aData, std::size_t aSize, std::size_t aCount, void* aBody) {
  static_cast<std::string*>(aBody)->append(aData, aSize * aCount);
  return aSize * aCount;
}

struct TCurlRequest {
  TCurlRequest() {
    headers = curl_slist_append(nullptr, (std::string("X-MBX-APIKEY: ") + cApiKey).c_str());
    headers = curl_slist_append(headers, "Content-Type:");
  }
  ~TCurlRequest() { curl_slist_free_all(headers); }
  void Setup(CURL* aEasy) {
    curl_easy_setopt(aEasy, CURLOPT_CAINFO, vyrtest::CaFile().c_str());
    curl_easy_setopt(aEasy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));  // the test CA alone, as for ours
    curl_easy_setopt(aEasy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(aEasy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(aEasy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(aEasy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(aEasy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // TLS 1.2, as the REST base asks for, so the three rows differ only in what they keep.
    curl_easy_setopt(aEasy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
  }
  bool Get(CURL* aEasy, const std::string& aURL) {
    body.clear();
    curl_easy_setopt(aEasy, CURLOPT_URL, aURL.c_str());
    return curl_easy_perform(aEasy) == CURLE_OK && body == cAnswer;
  }
  curl_slist* headers = nullptr;
  std::string body;
};

void GET_reused_handle(benchmark::State& aState) {
  TCurlRequest request;
  CURL* easy = curl_easy_init();
  request.Setup(easy);
  std::int64_t n = 0;
  for (auto _ : aState)
    if (!request.Get(easy, SignedURL(n++))) aState.SkipWithError("request failed");
  curl_easy_cleanup(easy);
  aState.SetItemsProcessed(aState.iterations());
}

void GET_fresh_handle(benchmark::State& aState) {
  TCurlRequest request;
  std::int64_t n = 0;
  for (auto _ : aState) {
    CURL* easy = curl_easy_init();
    request.Setup(easy);
    if (!request.Get(easy, SignedURL(n++))) aState.SkipWithError("request failed");
    curl_easy_cleanup(easy);
  }
  aState.SetItemsProcessed(aState.iterations());
}

void GET_fresh_client(benchmark::State& aState) {
  vyr::TvyrHTTPAPI_client rest;
  rest.TLSOptions().RootCertFile = vyrtest::CaFile();
  const vyr::TvyrHeaderLines headers{std::string("X-MBX-APIKEY: ") + cApiKey};
  std::int64_t n = 0;
  for (auto _ : aState)
    if (rest.Get(SignedURL(n++), headers) != cAnswer) aState.SkipWithError("request failed");
  aState.SetItemsProcessed(aState.iterations());
}

// The first of the group is its baseline.
BENCHMARK(GET_reused_handle)->Name("GET/reused_handle")->UseRealTime();
BENCHMARK(GET_fresh_handle)->Name("GET/fresh_handle")->UseRealTime();
BENCHMARK(GET_fresh_client)->Name("GET/fresh_client")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto results = vyr::bench::RunWithRatios(argc, argv);
  const auto find = [&](const std::string& aVariant) -> const vyr::bench::TBenchResult* {
    for (const auto& r : results)  // "reused_handle/real_time": the variant starts with the name
      if (r.Group == "GET" && r.Variant.rfind(aVariant, 0) == 0) return &r;
    return nullptr;
  };
  const auto* baseline = find("reused_handle");
  const auto* ours = find("fresh_client");
  if (baseline && ours && ours->NsPerOp > 0)
    std::printf("\nREST client / reused handle, speed: %.2f\n", baseline->NsPerOp / ours->NsPerOp);
  return 0;
}
