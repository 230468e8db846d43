#pragma once
// Binance spot market streams: the endpoint (spot, Binance US, test net; one stream or combined
// streams), and SUBSCRIBE, UNSUBSCRIBE and LIST_SUBSCRIPTIONS with a request id that runs 1, 2, …
// per connection. The component runs in raw mode: every text reaches the client's OnMessage as
// it came. The REST client comes through REST_API.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "vyrHTTP_API_Binance.h"
#include "vyrWebSocket_APIs.h"

namespace vyr {

enum class TvyrWSBinanceListenKeyOnDisconnect { blkodDeleteListenKey, blkodClearListenKey, blkodDoNothing };
enum class TvyrWSBinanceDepthLevels { bde5, bde10, bde20 };
enum class TvyrWSBinanceChartIntervals {
  bci1s, bci1m, bci3m, bci5m, bci15m, bci30m, bci1h, bci2h,
  bci4h, bci6h, bci8h, bci12h, bci1d, bci3d, bci1w, bci1Mo,
};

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

// What spot and futures share: options, the command texts and their ids.
class TvyrWS_API_Binance_Base : public TvyrWSAPI_client {
public:
  TvyrWS_API_Binance_Base();
  std::string ClassName() const override { return "TvyrWS_API_Binance_Base"; }

  TvyrWSBinance_Options Binance;
  const std::string& ListenKey() const { return FListenKey; }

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
  // The REST host of listen-key requests, and their path.
  virtual std::string GetRESTBaseURL() = 0;
  virtual std::string GetListenKeyPath() = 0;
  virtual std::string GetDepthLevelText(TvyrWSBinanceDepthLevels aLevel) { return std::string(BinanceDepthLevelText(aLevel)); }
  virtual std::string GetIntervalText(TvyrWSBinanceChartIntervals aInterval) {
    return std::string(BinanceStreamIntervalText(aInterval));
  }
  // symbol + "@" + the stream + aExtra, or the all-market stream's name.
  virtual std::string GetStreamName(TvyrWSBinanceStream aStream, const std::string& aSymbol, const std::string& aExtra);
  virtual int DoSubscribe(TvyrWSBinanceStream aStream, const std::string& aSymbol, const std::string& aExtra);
  virtual int DoUnSubscribe(TvyrWSBinanceStream aStream, const std::string& aSymbol, const std::string& aExtra);
  virtual void DoHTTPException(const std::exception& aError);

  // Ids restart at 1 on every connection; the client takes GetURL again.
  void PrepareConnect() override;
  // The next id; 0 without a client.
  int NextId();

  std::string FListenKey;
  TvyrEndpointTablePtr FEndpoints = std::make_shared<TvyrBinance_Endpoints>();

private:
  // aKey names the subscription the matching unsubscribe forgets (a depth's speed is not part of it).
  int SendCommand(bool aSubscribe, TvyrWSBinanceStream aStream, const std::string& aSymbol, const std::string& aExtra,
                  const std::string& aKey);
  std::atomic<int> FId{0};
};

class TvyrWS_API_Binance : public TvyrWS_API_Binance_Base {
public:
  TvyrWS_API_Binance() = default;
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
  std::string GetRESTBaseURL() override;
  std::string GetListenKeyPath() override { return "/api/v3/userDataStream"; }

private:
  TvyrWSAPI_REST<TvyrHTTP_API_Binance_Rest> FREST;
};

}  // namespace vyr
