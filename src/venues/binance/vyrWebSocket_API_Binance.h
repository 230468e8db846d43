#pragma once
// Binance market streams, spot and futures: the endpoint (spot, Binance US, test net; USDT or
// COIN futures; one stream or combined streams), SUBSCRIBE, UNSUBSCRIBE and LIST_SUBSCRIPTIONS
// with a request id that runs 1, 2, … per connection, and the user data stream: spot through the
// venue's WebSocket API (userDataStream.subscribe.signature) on a connection of its own; Binance.US
// and COIN-M with a listen key fetched over HTTPS, part of the stream's URL, kept alive every ten
// minutes; USDT-M with such a key on a connection of its own to the private route, so that the
// market connection keeps its route. The components run in raw mode: every text reaches the
// client's OnMessage as it came, the user connection's included. The REST client comes through
// REST_API.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "vyrExport.h"
#include "vyrHTTP_API_Binance.h"
#include "vyrWebSocket_APIs.h"

VYR_PUBLIC_BEGIN
namespace vyr {

inline constexpr std::string_view cErrListenKeyEmpty = "ListenKey cannot be empty.";
// Spot no longer serves "!ticker@arr" (retired 2026-03-26) nor "!bookTicker" (2022); futures do.
inline constexpr std::string_view cErrBinanceSpotStreamRetired = " is retired on Binance spot: use !miniTicker@arr or a symbol's stream.";

enum class TvyrWSBinanceListenKeyOnDisconnect { blkodDeleteListenKey, blkodClearListenKey, blkodDoNothing };
enum class TvyrWSBinanceDepthLevels { bde5, bde10, bde20 };
enum class TvyrWSBinanceChartIntervals {
  bci1s, bci1m, bci3m, bci5m, bci15m, bci30m, bci1h, bci2h,
  bci4h, bci6h, bci8h, bci12h, bci1d, bci3d, bci1w, bci1Mo,
};
enum class TvyrWSBinanceFuturesContracts { bfcUSDT, bfcCOIN };
// The USDT futures host serves each connection only its route's streams: market (trades, mark
// prices, klines, tickers, liquidations) or public (depth, book tickers). A user stream takes the
// private route.
enum class TvyrWSBinanceFuturesRoute { bfrMarket, bfrPublic };

// The streams a command can name, in the order of their rows in the stream table.
enum class TvyrWSBinanceStream {
  bstAggregateTrades,
  bstTrades,
  bstKLine,
  bstMiniTicker,
  bstAllMiniTickers,
  bstTicker,
  bstAllMarketTickers,
  bstBookTicker,
  bstAllBookTickers,
  bstPartialBookDepth,
  bstDiffDepth,
  bstMarkPrice,
  bstAllMarkPrices,
  bstLiquidationOrders,
  bstAllLiquidationOrders,
};

struct TvyrWSBinanceRestLog_Options : TvyrHTTPLog_Options {};
struct TvyrWSBinanceLog_Options : TvyrHTTPLog_Options {
  TvyrWSBinanceRestLog_Options REST;  // the REST client's log
};

struct TvyrWSBinance_Options : TvyrVenue_Options {
  bool BinanceUS = false;
  TvyrWSBinanceListenKeyOnDisconnect ListenKeyOnDisconnect = TvyrWSBinanceListenKeyOnDisconnect::blkodDeleteListenKey;
  TvyrWSBinanceLog_Options HTTPLogOptions;
  bool TestNet = false;
  bool UseCombinedStreams = false;
  bool UserStream = true;  // open the user data stream when an API key is set

  void Assign(const TvyrWSBinance_Options& aSource) { *this = aSource; }
};

// Wire texts: "5", "10", "20"; "1s" … "1M".
std::string_view BinanceDepthLevelText(TvyrWSBinanceDepthLevels aLevel);
std::string_view BinanceStreamIntervalText(TvyrWSBinanceChartIntervals aInterval);

// The sender is the stream component.
using TvyrWSBinanceHTTPExceptionEvent = TvyrWSAPIHTTPExceptionEvent;

// True when aText is the venue's listenKeyExpired event: spaced or compact, bare or wrapped in a
// combined stream's {"stream":…,"data":{…}}. A cheap text test keeps other messages off the parse.
bool IsBinanceListenKeyExpired(std::string_view aText);

// What spot and futures share: options, the command texts and their ids, the user data stream.
// The user data stream is the component's session: its listen key, fetched over HTTPS before the
// connection (the key is part of the stream's URL), kept alive by the session's timer.
class TvyrWS_API_Binance_Base : public TvyrWSAPI_client {
public:
  TvyrWS_API_Binance_Base();
  std::string ClassName() const override { return "TvyrWS_API_Binance_Base"; }

  TvyrWSBinance_Options Binance;
  // The current listen key, empty when none (and for spot's WebSocket API subscription).
  std::string ListenKey() const { return FWsApiSession ? std::string() : SessionCredential(); }
  // Where the user data's own connection goes while it is open; "" when there is none (the user
  // data shares the market connection, or is not wanted).
  std::string UserDataURL() const;
  // ms between listen-key keep-alives; the venue drops a key after an hour without one.
  int UserStreamInterval = 600000;

  TvyrEndpointTable& Endpoints() const { return *FEndpoints; }
  TvyrEndpointTablePtr EndpointTable() const override { return FEndpoints; }

  // Each returns the id it sent (1, 2, … per connection), or 0 without a client (nothing sent).
  int SubscribeAggregateTrades(const std::string& aSymbol);
  int UnSubscribeAggregateTrades(const std::string& aSymbol);
  int SubscribeTrades(const std::string& aSymbol);
  int UnSubscribeTrades(const std::string& aSymbol);
  int SubscribeKLine(const std::string& aSymbol, TvyrWSBinanceChartIntervals aInterval);
  int UnSubscribeKLine(const std::string& aSymbol, TvyrWSBinanceChartIntervals aInterval);
  int SubscribeMiniTicker(const std::string& aSymbol);
  int UnSubscribeMiniTicker(const std::string& aSymbol);
  int SubscribeAllMiniTickers();
  int UnSubscribeAllMiniTickers();
  int SubscribeTicker(const std::string& aSymbol);
  int UnSubscribeTicker(const std::string& aSymbol);
  int SubscribeAllMarketTickers();
  int UnSubscribeAllMarketTickers();
  int SubscribeBookTicker(const std::string& aSymbol);
  int UnSubscribeBookTicker(const std::string& aSymbol);
  int SubscribeAllBookTickers();
  int UnSubscribeAllBookTickers();
  // aUpdateSpeed is appended as given ("@100ms", or empty); the unsubscribe names no speed.
  int SubscribePartialBookDepth(const std::string& aSymbol, TvyrWSBinanceDepthLevels aLevel,
                                const std::string& aUpdateSpeed);
  int UnSubscribePartialBookDepth(const std::string& aSymbol, TvyrWSBinanceDepthLevels aLevel);
  int SubscribeDiffDepth(const std::string& aSymbol);
  int UnSubscribeDiffDepth(const std::string& aSymbol);

  TvyrWSBinanceHTTPExceptionEvent OnBinanceHTTPException;

protected:
  // A REST client for the listen-key rows, with the stream's log switch (Binance.HTTPLogOptions):
  // not the REST log's, so that switching that log on does not write the key's answer in it.
  virtual TvyrHTTP_API_Binance_Rest_Base& ListenKeyREST() = 0;
  virtual std::string GetDepthLevelText(TvyrWSBinanceDepthLevels aLevel) { return std::string(BinanceDepthLevelText(aLevel)); }
  virtual std::string GetIntervalText(TvyrWSBinanceChartIntervals aInterval) {
    return std::string(BinanceStreamIntervalText(aInterval));
  }
  // symbol + "@" + the stream + aExtra, or the all-market stream's name.
  virtual std::string GetStreamName(TvyrWSBinanceStream aStream, const std::string& aSymbol, const std::string& aExtra);
  virtual int DoSubscribe(TvyrWSBinanceStream aStream, const std::string& aSymbol, const std::string& aExtra);
  virtual int DoUnSubscribe(TvyrWSBinanceStream aStream, const std::string& aSymbol, const std::string& aExtra);
  virtual void DoHTTPException(const std::exception& aError);

  // True when activation opens the user data stream: UserStream on and a key set.
  bool UserStreamWanted() const { return Binance.UserStream && !Binance.ApiKey.Value().empty(); }
  // True when the user data takes a connection of its own for the settings in force: its failure
  // is then reported (DoHTTPException) and the market connection goes on without it.
  virtual bool SeparateUserConnection() const { return false; }
  // The private route's URL for aListenKey, for a key on a connection of its own.
  virtual std::string UserStreamURL(const std::string& aListenKey) { return aListenKey; }

  // A new key ("ListenKey cannot be empty." without one), then the client's URL with it, or the
  // user connection on it.
  void OpenSession() override;
  // OpenSession for a key that is part of the market connection's URL. A refused key must not stop
  // the market streams: its exception goes to the client's OnException and the connection goes on
  // without the user data.
  void OpenSessionInURL();
  // Closes the user connection; deletes, clears or keeps the key as ListenKeyOnDisconnect says.
  void CloseSession() override;
  // The keep-alive every UserStreamInterval ms for a listen key; its failures reach DoHTTPException.
  int KeepAliveInterval() const override { return FWsApiSession ? 0 : UserStreamInterval; }
  void KeepAlive() override;
  void ReportSessionFailure(const std::exception& E) override { DoHTTPException(E); }

  // Ids restart at 1 on every connection; the client takes GetURL again, then the user stream's
  // when the key is part of it.
  void PrepareConnect() override;
  // A user connection of its own is opened once the market connection is up, on a thread of its
  // own: the market connection's connect is told first and never waits for the user data.
  void HandleConnect(const std::shared_ptr<TvyrWSConnection>& aConnection) override;
  // An expiry fetches a new key and URL for the next connection.
  bool PeekRawMessage(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aText) override;
  // The next id; 0 without a client.
  int NextId();

  // Copies what the listen-key rows need into aRest (see ListenKeyREST).
  void CopyListenKeyOptions(TvyrHTTP_API_Binance_Rest_Base& aRest);

  // Opens the user data's own connection on aURL (the attached client's TLS and proxy settings,
  // the endpoints' CA), bounded, and sends aFirst when it is not empty; raises when it fails. Its
  // texts reach HandleUserText on its read thread.
  void OpenUserConnection(const std::string& aURL, const std::string& aFirst);
  // Ends the user connection, if one is open or opening; a destructor calls it before anything else.
  void CloseUserConnection() noexcept;
  // A text of the user connection: handed to the attached client as if its own connection had
  // read it; a listen key's expiry opens the session again (a new key, a new user connection).
  virtual void HandleUserText(TvyrWSConnection& aConnection, const std::string& aText);
  // Opens the session on the opener's thread, once.
  void StartUserOpener();

  TvyrEndpointTablePtr FEndpoints;
  std::atomic<bool> FWsApiSession{false};  // the session is spot's WebSocket API subscription

private:
  // aKey names the subscription the matching unsubscribe forgets (a depth's speed is not part of it).
  int SendCommand(bool aSubscribe, TvyrWSBinanceStream aStream, const std::string& aSymbol, const std::string& aExtra,
                  const std::string& aKey);
  // Runs a listen-key row; a failure reaches DoHTTPException (an HTTP status with ". " and the
  // venue's answer) and gives an empty result.
  std::string ListenKeyCall(const std::function<std::string(TvyrHTTP_API_Binance_Rest_Base&)>& aCall);

  mutable std::mutex FUserLock;  // guards FUserClient and FUserURL
  std::unique_ptr<TvyrWebSocketClient> FUserClient;
  std::string FUserURL;
  std::mutex FOpenerLock;  // guards FUserOpener
  std::unique_ptr<TvyrTimer> FUserOpener;  // one tick: opens the session after the market connect
};

class TvyrWS_API_Binance : public TvyrWS_API_Binance_Base {
public:
  TvyrWS_API_Binance();
  ~TvyrWS_API_Binance() override;
  std::string ClassName() const override { return "TvyrWS_API_Binance"; }

  // Sends LIST_SUBSCRIPTIONS; the id, or 0 without a client.
  int ListSubscriptions();

  // The REST client, created on the first read; every read copies the credentials, TestNet,
  // BinanceUS and the REST log switch into it and routes its failures to OnBinanceHTTPException
  // when that has a handler.
  TvyrHTTP_API_Binance_Rest& REST_API();

protected:
  // Stream, StreamUS or StreamTestNet, then "/stream" or "/ws"; BinanceUS with TestNet raises
  // "Method Not supported by Binance.US".
  std::string GetURL() override;
  TvyrHTTP_API_Binance_Rest_Base& ListenKeyREST() override;
  // Spot's user data comes through the WebSocket API (WsApi, WsApiTestNet), Binance.US's with a
  // listen key on the stream's own connection.
  bool SeparateUserConnection() const override { return !Binance.BinanceUS; }
  // Binance.US: the listen key. Else the WebSocket API connection and, on it,
  // {"id":"…","method":"userDataStream.subscribe.signature","params":{"apiKey":…,"timestamp":…,
  // "signature":…}}, signed over the sorted parameters; the venue's answer makes the session ready
  // or failed; each event {"subscriptionId":n,"event":{…}} reaches the client as the event alone.
  void OpenSession() override;
  void HandleUserText(TvyrWSConnection& aConnection, const std::string& aText) override;
  // The retired all-market streams raise "<name> is retired on Binance spot: …" and send nothing.
  int DoSubscribe(TvyrWSBinanceStream aStream, const std::string& aSymbol, const std::string& aExtra) override;
  int DoUnSubscribe(TvyrWSBinanceStream aStream, const std::string& aSymbol, const std::string& aExtra) override;

private:
  TvyrWSAPI_REST<TvyrHTTP_API_Binance_Rest> FREST, FListenKeyREST;
  std::string FSubscribeId;  // the id of the subscription request on the WebSocket API
  int FSubscribeCount = 0;
};

// USDT- or COIN-margined futures: the same commands and user stream on the futures hosts, plus
// mark prices and liquidations; no raw trades and no LIST_SUBSCRIPTIONS.
class TvyrWS_API_Binance_Futures : public TvyrWS_API_Binance_Base {
public:
  TvyrWS_API_Binance_Futures();
  ~TvyrWS_API_Binance_Futures() override;
  std::string ClassName() const override { return "TvyrWS_API_Binance_Futures"; }

  TvyrWSBinanceFuturesContracts FuturesContracts = TvyrWSBinanceFuturesContracts::bfcUSDT;
  // The USDT route of the market connection (the user data has its own).
  TvyrWSBinanceFuturesRoute Route = TvyrWSBinanceFuturesRoute::bfrMarket;

  // Klines at 1s are spot-only: they raise cErrFuturesInterval1s and send nothing.
  int SubscribeKLine(const std::string& aSymbol, TvyrWSBinanceChartIntervals aInterval);
  int UnSubscribeKLine(const std::string& aSymbol, TvyrWSBinanceChartIntervals aInterval);
  // A speed follows "@depth" ("@100ms"), as on every other stream.
  int SubscribeDiffDepth(const std::string& aSymbol, const std::string& aUpdateSpeed);
  int SubscribeMarkPrice(const std::string& aSymbol, const std::string& aUpdateSpeed);
  int UnSubscribeMarkPrice(const std::string& aSymbol);
  // Neither argument enters the stream's name.
  int SubscribeMarkPriceAllMarket(const std::string& aSymbol, const std::string& aUpdateSpeed);
  int UnSubscribeMarkPriceAllMarket(const std::string& aSymbol);
  int SubscribeLiquidationOrders(const std::string& aSymbol);
  int UnSubscribeLiquidationOrders(const std::string& aSymbol);
  int SubscribeAllMarketLiquidationOrders();
  int UnSubscribeAllMarketLiquidationOrders();

  // Created on the first read; every read copies credentials, TestNet, BinanceUS, the REST log
  // switch and the contracts (RecvWindow stays the client's).
  TvyrHTTP_API_Binance_Futures_Rest& REST_API();

protected:
  // BinanceUS raises "Method Not supported by Binance.US". USDT: the route ("/market" or
  // "/public") before "/ws" or "/stream".
  std::string GetURL() override;
  TvyrHTTP_API_Binance_Rest_Base& ListenKeyREST() override;
  // USDT-M's user data takes the private route on a connection of its own:
  // "/private/ws/<listenKey>" whatever UseCombinedStreams says.
  bool SeparateUserConnection() const override { return FuturesContracts == TvyrWSBinanceFuturesContracts::bfcUSDT; }
  std::string UserStreamURL(const std::string& aListenKey) override;

private:
  using TvyrWS_API_Binance_Base::SubscribeTrades;
  using TvyrWS_API_Binance_Base::UnSubscribeTrades;
  TvyrHTTPBinanceFuturesContracts RestContracts() const;
  TvyrWSAPI_REST<TvyrHTTP_API_Binance_Futures_Rest> FREST, FListenKeyREST;
};

}  // namespace vyr
VYR_PUBLIC_END
