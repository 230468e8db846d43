// Loopback echo of 16 KiB messages through the TCP client, plain and with the OpenSSL stage, against
// echo servers that use the socket API and OpenSSL directly. A third line prices the cipher work
// of one TLS round trip (four AES-256-GCM passes over 16 KiB: the default TLS 1.3 suite), so the
// TLS cost can be read against the cipher's own speed. Ratios are of wall time per round trip.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "vyrPlatformPeers.h"  // the independent echo peers of the transport tests
#include "vyrTCP_Client.h"
#include "vyrTLS_OpenSSL.h"

namespace {

constexpr std::size_t cMessage = 16 * 1024;

void EchoRoundTrips(benchmark::State& aState, vyr::TvyrTCPClient& aClient) {
  const std::string message(cMessage, 'x');
  for (auto _ : aState) {
    aClient.Write(message);
    std::size_t got = 0;
    while (got < cMessage) {
      aClient.CheckForDataOnSource(1000);
      got += aClient.ConsumeInput([](std::span<const std::uint8_t> aData) { return aData.size(); });
      if (!aClient.Connected()) {
        aState.SkipWithError("connection lost");
        return;
      }
    }
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * cMessage * 2));
}

void Echo_TCP(benchmark::State& aState) {
  vyrtest::TEchoServer server;
  vyr::TvyrTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = server.Port();
  client.UseNagle = false;
  client.Connect();
  EchoRoundTrips(aState, client);
  client.Disconnect();
}

void Echo_TLS(benchmark::State& aState) {
  vyrtest::TTLSEchoServer server;  // a fresh self-signed certificate
  vyr::TvyrWSTLS_Options options;
  options.VerifyCertificate = false;  // the certificate is not what is measured
  vyr::TvyrTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = server.Port();
  client.UseNagle = false;
  client.Stages = {std::make_shared<vyr::TvyrOpenSSLStage>(options)};
  client.Connect();
  EchoRoundTrips(aState, client);
  client.Disconnect();
}

void Echo_Cipher(benchmark::State& aState) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const unsigned char key[32] = {1}, iv[12] = {2};
  std::vector<unsigned char> in(cMessage, 'x'), out(cMessage + 16);
  for (auto _ : aState) {
    for (int pass = 0; pass < 4; ++pass) {
      int n = 0;
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, iv);
      EVP_EncryptUpdate(context.get(), out.data(), &n, in.data(), static_cast<int>(in.size()));
      EVP_EncryptFinal_ex(context.get(), out.data() + n, &n);
      benchmark::DoNotOptimize(out.data());
    }
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * cMessage * 2));
}

// The first benchmark is the baseline of the others.
BENCHMARK(Echo_TCP)->UseRealTime();
BENCHMARK(Echo_TLS)->UseRealTime();
BENCHMARK(Echo_Cipher)->UseRealTime();

class TRealTimeRatios : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    ConsoleReporter::ReportRuns(aRuns);
    for (const Run& run : aRuns) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // With repetitions, keep the fastest: the least disturbed by other work on the machine.
      const std::string name = run.benchmark_name();
      const auto same = std::find_if(Results.begin(), Results.end(), [&](const auto& r) { return r.first == name; });
      if (same == Results.end()) Results.emplace_back(name, run.GetAdjustedRealTime());
      else same->second = std::min(same->second, run.GetAdjustedRealTime());
    }
  }
  std::vector<std::pair<std::string, double>> Results;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRealTimeRatios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.Results.empty()) return 0;
  std::printf("\n%-24s %16s\n", "16 KiB echo round trip", "time / Echo_TCP");
  for (const auto& [name, time] : reporter.Results)
    std::printf("%-24s %16.2f\n", name.c_str(), time / reporter.Results.front().second);
  return 0;
}
