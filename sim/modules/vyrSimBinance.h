#pragma once
// The simulated Binance spot venue:
//   - three TLS WebSocket listeners (Stream, StreamUS, StreamTestNet), any path ("/ws", "/stream"):
//     every command is compared byte for byte with the venue's three forms
//     {"method": "SUBSCRIBE", "params":["<stream>"], "id": <n>}, the same with "UNSUBSCRIBE", and
//     {"method": "LIST_SUBSCRIPTIONS", "id": <n>}, whose ids must run 1, 2, … per connection.
//     Answers {"result":null,"id":n} (LIST_SUBSCRIPTIONS: the streams), else the venue's
//     {"code":2,"msg":"Invalid request: …"}; subscribed trade, aggTrade and depth streams push
//     plausible events.
//   - three HTTPS listeners (Rest, RestUS, RestTestNet): the public market routes, the listen-key
//     routes (key header only) and signed account and order routes. A signed request carries
//     "X-MBX-APIKEY" with the generated key (else 401 -2015), a hexadecimal HMAC-SHA256 of query and
//     body as received, keyed with the generated secret, as its last item (else 400 -1022), and a
//     timestamp within recvWindow (at most 60000; else 400 -1021).
#include <memory>
#include <string>

#include "vyrVenueSim.h"

namespace vyrsim {

class TBinanceSimModule : public TSimModule {
public:
  explicit TBinanceSimModule(const TSimContext& aContext);
  ~TBinanceSimModule() override;

  std::string Name() const override { return "BINANCE"; }
  // Stream, StreamUS, StreamTestNet, Rest, RestUS, RestTestNet.
  std::vector<std::pair<std::string, std::string>> Endpoints() const override;
  // txtBinanceApiKey, txtBinanceApiSecret.
  std::vector<std::pair<std::string, std::string>> CredentialFields() const override;

  const std::string& ApiKey() const;
  const std::string& ApiSecret() const;

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vyrsim
