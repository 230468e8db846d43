// Fault injection: a transport that fails its Nth read or write, run for N = 0, 1, 2, ... until the
// scenario (connect, TLS handshake, opening handshake, a fragmented message, a close) completes
// without reaching the failure. Every run that hit its failure must end with the client inactive and
// an error or exception event (a failure while closing on request: the disconnect event); none may
// hang, and ASan reports any leak at exit.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "vyrBeastServer.h"
#include "vyrClientProbe.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrTLS_OpenSSL.h"
#include "vyrTestCerts.h"

namespace {

using namespace vyr;
using namespace vyrtest;

constexpr int cMaxFailAt = 200;  // bounds the loop; the scenario needs far fewer reads and writes

// Numbers the reads and writes of one connection; the one numbered FailAt throws as a reset socket does.
class TFaultCounter {
public:
  explicit TFaultCounter(int aFailAt) : FFailAt(aFailAt) {}
  void Step(const char* aWhat) {
    if (FCount.fetch_add(1) != FFailAt) return;
    FFailed = true;
    FFailedWhileClosing = FClosing.load();
    throw TvyrSocketException(ECONNRESET, std::string("injected failure of ") + aWhat);
  }
  bool Failed() const { return FFailed; }
  bool FailedWhileClosing() const { return FFailedWhileClosing; }
  void Closing() { FClosing = true; }

private:
  const int FFailAt;
  std::atomic<int> FCount{0};
  std::atomic<bool> FFailed{false}, FFailedWhileClosing{false}, FClosing{false};
};

class TFaultStream : public IvyrByteStream {
public:
  TFaultStream(std::unique_ptr<IvyrByteStream> aInner, std::shared_ptr<TFaultCounter> aCounter)
      : FInner(std::move(aInner)), FCounter(std::move(aCounter)) {}
  std::size_t Recv(std::span<std::uint8_t> aBuffer) override {
    FCounter->Step("a read");
    return FInner->Recv(aBuffer);
  }
  void Send(std::span<const std::uint8_t> aData) override {
    FCounter->Step("a write");
    FInner->Send(aData);
  }
  bool HasPending() const override { return FInner->HasPending(); }
  void Shutdown() override { FInner->Shutdown(); }

private:
  std::unique_ptr<IvyrByteStream> FInner;
  std::shared_ptr<TFaultCounter> FCounter;
};

// Our own TLS stage with fault streams under it (the TLS handshake's socket I/O) and over it (the
// WebSocket's I/O), all counted together.
class TFaultTlsStage : public IvyrTransportStage {
public:
  TFaultTlsStage(std::shared_ptr<IvyrTransportStage> aTls, std::shared_ptr<TFaultCounter> aCounter)
      : FTls(std::move(aTls)), FCounter(std::move(aCounter)) {}
  std::unique_ptr<IvyrByteStream> Open(std::unique_ptr<IvyrByteStream> aBelow, const std::string& aHost, int aPort) override {
    auto tls = FTls->Open(std::make_unique<TFaultStream>(std::move(aBelow), FCounter), aHost, aPort);
    return std::make_unique<TFaultStream>(std::move(tls), FCounter);
  }

private:
  std::shared_ptr<IvyrTransportStage> FTls;
  std::shared_ptr<TFaultCounter> FCounter;
};

bool HasFailureEvent(const TClientProbe& aProbe) {
  for (const auto& line : aProbe.Events())
    if (line.rfind("error ", 0) == 0 || line.rfind("exception ", 0) == 0) return true;
  return false;
}

TEST(ClientFaults, EveryFailingReadOrWriteEndsCleanly) {
  TBeastServerOptions options;
  options.Tls = true;
  TBeastServer server(options);
  bool completed = false;
  int failAt = 0;
  for (; failAt <= cMaxFailAt && !completed; ++failAt) {
    SCOPED_TRACE("failing I/O number " + std::to_string(failAt));
    const auto counter = std::make_shared<TFaultCounter>(failAt);
    {
      TClientProbe probe("wss://localhost:" + std::to_string(server.Port()) + "/");
      probe.Client.TLSOptions.RootCertFile = CaFile();
      probe.Client.Options.CleanDisconnect = true;
      probe.Client.OnSSLGetHandler = [&](TwsSSLHandlerType, std::shared_ptr<IvyrTransportStage>& aHandler) {
        aHandler = std::make_shared<TFaultTlsStage>(std::make_shared<TvyrOpenSSLStage>(probe.Client.TLSOptions), counter);
      };
      const bool connected = probe.Client.Connect(5000);
      bool fragments = false;
      if (connected) {
        probe.Client.WriteData("fragmented-echo", 4);  // four frames out; the server echoes it whole
        probe.Client.WriteData("cmd:fragments 3 4");   // one text in three frames in
        fragments = WaitUntil([&] {
          return (probe.Has("message fragmented-echo") && probe.Has("message abcdefghijkl")) || counter->Failed();
        }, std::chrono::seconds(5));
        counter->Closing();
        probe.Client.SetActive(false);
      }
      // Whatever happened, the client ends inactive within the bound.
      EXPECT_TRUE(WaitUntil([&] { return !probe.Client.Active(); }, std::chrono::seconds(10))) << probe.Joined();
      if (counter->FailedWhileClosing()) {
        // Closing on request is best effort: a close frame that cannot be written or answered ends in
        // the disconnect event alone.
        EXPECT_TRUE(probe.WaitForPrefix("disconnect ") != "") << probe.Joined();
      } else if (counter->Failed()) {
        EXPECT_TRUE(WaitUntil([&] { return HasFailureEvent(probe); }, std::chrono::seconds(5))) << probe.Joined();
      } else {
        EXPECT_TRUE(connected && fragments) << probe.Joined();
        EXPECT_TRUE(probe.WaitFor("disconnect 1000") || probe.WaitFor("disconnect 0")) << probe.Joined();
        completed = true;

      }
    }
  }
  EXPECT_TRUE(completed) << "the scenario still failed after " << cMaxFailAt << " failures";
  EXPECT_GT(failAt, 5);  // the scenario really went through several reads and writes
}

}  // namespace
