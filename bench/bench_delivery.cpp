// Event delivery: round-trip latency from a write to the echo's handler (p50/p99) with the
// handler on the reading thread (neNoSync) and on the main thread (neAsynchronous, the loop pumped
// by this thread), and burst throughput to the handler. Against a local Boost.Beast echo server.
// Usage: bench_delivery [messages]   (default 100000)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vyrBeastServer.h"
#include "vyrMainThread.h"
#include "vyrWebSocket_Client.h"

namespace {

using TClock = std::chrono::steady_clock;

struct TResult {
  double P50Us = 0, P99Us = 0, BurstPerSec = 0;
};

// Builds a fresh loop and client for the given mode. Each latency sample is one write plus the
// wait for the next delivered message, so writes never overlap and each sample is a whole round
// trip.
TResult Measure(const std::string& aUrl, vyr::TwsNotifyEvent aMode, int aMessages) {
  auto loop = std::make_shared<vyr::TvyrMessageLoop>();
  vyr::TvyrWebSocketClient client;
  client.SetMainThread(loop);
  client.SetNotifyEvents(aMode);
  client.SetURL(aUrl);
  std::atomic<int> received{0};
  // Atomic because in neNoSync the handler runs on the reading thread while this thread spins on
  // the count.
  client.OnMessage = [&](vyr::TvyrWSConnection&, const std::string&) { ++received; };
  if (!client.Connect(5000)) {
    std::fprintf(stderr, "connect failed\n");
    std::exit(1);
  }
  // Gives up after 30 seconds without failing, so a lost message shows up as a sample of about 30
  // s rather than a hang.
  const auto pumpUntil = [&](int aCount) {
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (received < aCount && TClock::now() < deadline) {
      if (aMode == vyr::TwsNotifyEvent::neNoSync) continue;  // the reading thread delivers
      loop->ProcessMessages();
    }
  };
  const std::string payload(32, 'x');
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(aMessages));
  for (int i = 0; i < aMessages; ++i) {
    const int before = received;
    const auto start = TClock::now();
    client.WriteData(payload);
    pumpUntil(before + 1);
    latencies.push_back(std::chrono::duration<double, std::micro>(TClock::now() - start).count());
  }
  std::sort(latencies.begin(), latencies.end());
  TResult result;
  // Percentiles are taken by index into the sorted samples: with 100000 messages, p50 is element
  // 50000 and p99 is element 99000.
  result.P50Us = latencies[latencies.size() / 2];
  result.P99Us = latencies[latencies.size() * 99 / 100];

  // The burst is capped at 20000 writes, all sent before any wait. Its rate is those writes over
  // the time until the last one is delivered.
  const int burst = std::min(aMessages, 20000);
  const int base = received;
  const auto start = TClock::now();
  for (int i = 0; i < burst; ++i) client.WriteData(payload);
  pumpUntil(base + burst);
  result.BurstPerSec = burst / std::chrono::duration<double>(TClock::now() - start).count();
  client.Disconnect(5000);
  // Gives events the disconnect left for the loop a chance to run before the loop and client go
  // out of scope.
  loop->ProcessMessages();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 100000;
  vyrtest::TBeastServer server;
  std::printf("%-16s %10s %10s %14s\n", "mode", "p50 us", "p99 us", "burst msg/s");
  const TResult noSync = Measure(server.Url(), vyr::TwsNotifyEvent::neNoSync, messages);
  std::printf("%-16s %10.1f %10.1f %14.0f\n", "neNoSync", noSync.P50Us, noSync.P99Us, noSync.BurstPerSec);
  const TResult async = Measure(server.Url(), vyr::TwsNotifyEvent::neAsynchronous, messages);
  std::printf("%-16s %10.1f %10.1f %14.0f\n", "neAsynchronous", async.P50Us, async.P99Us, async.BurstPerSec);
  std::printf("ratio async/nosync: p50 %.2f, p99 %.2f, burst %.2f\n", async.P50Us / noSync.P50Us,
              async.P99Us / noSync.P99Us, async.BurstPerSec / noSync.BurstPerSec);
  return 0;
}
