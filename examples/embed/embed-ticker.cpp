// embed-ticker [--ca-file PATH] [--product ID] [--count N] [--timeout SECONDS] URL
// Connects the Coinbase stream component to the market-data stream at URL (wss://), subscribes to
// the ticker channel of one product (BTC-USD unless given) and prints the first N messages
// (3 unless given), one line each. The certificate is verified: against PATH when given, else
// against the system's trust store. Exit status: 0 after N messages, 1 on a failure or when they
// did not all arrive within the timeout (20 s unless given), 2 on bad usage.
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "vyrMainThread.h"
#include "vyrVersion.h"
#include "vyrWebSocket_Client.h"
#include "vyrWebSocket_Venues.h"

namespace {

int Usage() {
  std::cerr << "usage: embed-ticker [--ca-file PATH] [--product ID] [--count N] [--timeout SECONDS] URL\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, caFile, product = "BTC-USD";
  int count = 3, timeoutSeconds = 20;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      const bool hasValue = i + 1 < argc;
      if (arg == "--ca-file" && hasValue) caFile = argv[++i];
      else if (arg == "--product" && hasValue) product = argv[++i];
      else if (arg == "--count" && hasValue) count = std::stoi(argv[++i]);
      else if (arg == "--timeout" && hasValue) timeoutSeconds = std::stoi(argv[++i]);
      else if (arg.starts_with("--") || !url.empty()) return Usage();
      else url = arg;
    }
  } catch (const std::exception&) {  // a number that is not one
    return Usage();
  }
  if (url.empty() || count < 1 || timeoutSeconds < 1) return Usage();
  std::cout << "embed-ticker on vyrCryptoAPI " << VYR_VERSION << std::endl;

  // Events reach this thread: it pumps the loop below, as a host's event loop would.
  auto loop = std::make_shared<vyr::TvyrMessageLoop>();
  loop->BindToCurrentThread();

  int received = 0;
  bool failed = false;
  vyr::TvyrWSAPI_Coinbase coinbase;  // declared first, so that the client it attaches to goes first
  vyr::TvyrWebSocketClient client;
  client.SetMainThread(loop);
  coinbase.SetMainThread(loop);
  client.ConnectTimeout = 10000;
  client.TLSOptions.VerifyCertificate = true;  // the default, spelled out: never switch it off to "make it work"
  client.TLSOptions.RootCertFile = caFile;     // empty: the system's trust store

  coinbase.Endpoints().SetURL("MarketDataStream", url);
  coinbase.OnConnect = [&](vyr::TvyrWSConnection&) {
    std::cout << "connected to " << url << std::endl;
    coinbase.SubscribeTicker(product);
  };
  coinbase.OnCoinbaseSubscriptions = [](vyr::TvyrWS_API_Coinbase&, const std::string& aText) {
    std::cout << "subscriptions " << aText << std::endl;
  };
  coinbase.OnCoinbaseMessage = [&](vyr::TvyrWS_API_Coinbase&, const std::string& aType, const std::string& aText) {
    if (received < count) std::cout << aType << " " << aText << std::endl;
    ++received;
  };
  coinbase.OnCoinbaseError = [&](vyr::TvyrWS_API_Coinbase&, const std::string& aError, const std::string& aReason,
                                 const std::string&) {
    std::cerr << "venue error: " << aError << " " << aReason << std::endl;
    failed = true;
  };
  const auto onError = [&](vyr::TvyrWSConnection*, const std::string& aError) {
    std::cerr << "error: " << aError << std::endl;
    failed = true;
  };
  const auto onException = [&](vyr::TvyrWSConnection*, const std::exception& E) {
    std::cerr << "error: " << E.what() << std::endl;
    failed = true;
  };
  client.OnError = onError;
  client.OnException = onException;
  coinbase.OnError = onError;
  coinbase.OnException = onException;
  coinbase.SetClient(&client);  // the client takes the component's endpoint

  if (!client.Connect(10000)) {
    loop->ProcessMessages();  // the failure's own text
    std::cerr << "could not connect to " << url << std::endl;
    return 1;
  }
  const bool done = loop->PumpUntil([&] { return failed || received >= count; },
                                    std::chrono::seconds(timeoutSeconds));
  client.Disconnect(5000);
  loop->ProcessMessages();
  if (!done || failed) {
    std::cerr << "received " << received << " of " << count << " messages" << std::endl;
    return 1;
  }
  return 0;
}
