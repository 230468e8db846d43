#pragma once
// The simulated Binance venues, spot ("BINANCE") and futures ("BINANCEFUT"), sharing one API key
// and secret as the venue's accounts do.
//
// Streams (TLS WebSocket listeners):
//   - every command is compared byte for byte with the venue's three forms
//     {"method": "SUBSCRIBE", "params":["<stream>"], "id": <n>}, the same with "UNSUBSCRIBE", and
//     {"method": "LIST_SUBSCRIPTIONS", "id": <n>}, whose ids must run 1, 2, … per connection.
//     Answers {"result":null,"id":n} (LIST_SUBSCRIPTIONS: the streams), else the venue's
//     {"code":2,"msg":"Invalid request: …"}.
//   - subscribed streams push plausible events (trade, aggTrade, kline, tickers, depth, book
//     tickers, markPriceUpdate, forceOrder), wrapped as {"stream":…,"data":…} on "/stream"; as the
//     venue, nothing for spot "!ticker@arr" and "!bookTicker".
//   - paths: spot and COIN "/ws", "/stream", "/ws/<listenKey>", "/stream?streams=<listenKey>";
//     USDT only routed ones: "/market/…" (trades, klines, tickers, mark prices, liquidations),
//     "/public/…" (depth, book tickers), "/private/ws/<listenKey>" (user data); a connection gets
//     only its route's streams, and the retired "/ws" and "/stream" are closed. A listen key the
//     venue did not issue closes the connection.
//   - a listen-key connection gets an account event on opening and, after ExpireListenKeys, one
//     compact listenKeyExpired event.
// WebSocket API ("WsApi", "WsApiTestNet", at /ws-api/v3): {"id":…,"method":
// "userDataStream.subscribe.signature","params":{"apiKey","timestamp","signature"[,"recvWindow"]}}
// with the HMAC-SHA256 of the other parameters sorted by name ("apiKey=…&timestamp=…") is answered
// {"id":…,"status":200,"result":{"subscriptionId":n}}, then the account's events as
// {"subscriptionId":n,"event":{…}}: an outboundAccountPosition at once and an executionReport every
// interval; a fault answers {"id":…,"status":…,"error":{"code":…,"msg":…}} with the REST codes.
// REST (HTTPS listeners): the spot, wallet and futures catalogues with plausible bodies for any
// symbol, and the listen-key routes (key header only). A signed request carries "X-MBX-APIKEY" with
// the generated key (else 401 -2015), a hexadecimal HMAC-SHA256 of query and body as received,
// keyed with the generated secret, as its last item (else 400 -1022), and a timestamp within
// recvWindow (at most 60000; else 400 -1021). A body is read only with the form content type.
// Every row checks its items against the venue's documented list for its market: a mandatory one
// missing answers 400 -1102, an empty one -1105, one the venue does not read -1104, a value outside
// its list -1117 (side), -1116 (type), -1120 (interval), -1115 (time in force) or -1130; USDT-M
// conditional types on /fapi/v1/order answer -4120 (they go to /fapi/v1/algoOrder); a spot order
// lacking what its type needs -1102, or carrying a time in force it does not take -1106. Older
// trades need the key header; the spot test network serves no "/sapi" row.
#include <memory>
#include <string>

#include "vyrSimModule.h"

namespace vyrsim {

class TBinanceSimModule : public TSimModule {
public:
  explicit TBinanceSimModule(const TSimContext& aContext);
  ~TBinanceSimModule() override;

  static constexpr const char* cName = "BINANCE";
  std::string Name() const override { return cName; }
  // Endpoints: Stream, StreamUS, StreamTestNet, Rest, RestUS, RestTestNet, WsApi, WsApiTestNet.
  // txtBinanceApiKey, txtBinanceApiSecret.
  std::vector<std::pair<std::string, std::string>> CredentialFields() const override;

  const std::string& ApiKey() const;
  const std::string& ApiSecret() const;
  // Every listen key issued so far expires: its connections hear listenKeyExpired once.
  void ExpireListenKeys();

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

class TBinanceFuturesSimModule : public TSimModule {
public:
  explicit TBinanceFuturesSimModule(const TSimContext& aContext);
  ~TBinanceFuturesSimModule() override;

  static constexpr const char* cName = "BINANCEFUT";
  std::string Name() const override { return cName; }
  // Endpoints: UsdtStream, UsdtStreamTestNet, CoinStream, CoinStreamTestNet, UsdtRest, UsdtRestTestNet,
  // CoinRest, CoinRestTestNet.
  std::vector<std::pair<std::string, std::string>> CredentialFields() const override;
  void ExpireListenKeys();

private:
  std::unique_ptr<TBinanceSimModule::TImpl> FImpl;
};

}  // namespace vyrsim
