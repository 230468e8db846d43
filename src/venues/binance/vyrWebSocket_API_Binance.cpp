#include "vyrWebSocket_API_Binance.h"

#include "vyrPlatform_Exceptions.h"
#include "vyrText.h"

namespace vyr {

namespace {

constexpr TvyrWireTexts<TvyrWSBinanceDepthLevels, 3> cDepthTexts{{"5", "10", "20"}};
constexpr TvyrWireTexts<TvyrWSBinanceChartIntervals, 16> cIntervalTexts{
    {"1s", "1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h", "6h", "8h", "12h", "1d", "3d", "1w", "1M"}};

// The venue's command texts, byte for byte.
constexpr std::string_view cSubscribe = R"({"method": "SUBSCRIBE", "params":["%s"], "id": %d})";
constexpr std::string_view cUnSubscribe = R"({"method": "UNSUBSCRIBE", "params":["%s"], "id": %d})";
constexpr std::string_view cListSubscriptions = R"({"method": "LIST_SUBSCRIPTIONS", "id": %d})";

// Indexed by TvyrWSBinanceStream: the name after "symbol@", or the whole name of an all-market
// stream.
constexpr TvyrStreamChannel cStreams[] = {
    {"aggTrade", {}, true},         {"trade", {}, true},         {"kline_", {}, true},
    {"miniTicker", {}, true},       {"!miniTicker@arr", {}, false}, {"ticker", {}, true},
    {"!ticker@arr", {}, false},     {"bookTicker", {}, true},    {"!bookTicker", {}, false},
    {"depth", {}, true},            {"depth", {}, true},         {"markPrice", {}, true},
    {"!markPrice@arr", {}, false},  {"forceOrder", {}, true},    {"!forceOrder@arr", {}, false},
};

}  // namespace

std::string_view BinanceDepthLevelText(TvyrWSBinanceDepthLevels aLevel) { return cDepthTexts(aLevel); }
std::string_view BinanceStreamIntervalText(TvyrWSBinanceChartIntervals aInterval) { return cIntervalTexts(aInterval); }

// ---------------------------------------------------------------------------------------------
// The shared part

TvyrWS_API_Binance_Base::TvyrWS_API_Binance_Base() { SetRawMessages(true); }

std::string TvyrWS_API_Binance_Base::GetStreamName(TvyrWSBinanceStream aStream, const std::string& aSymbol,
                                                   const std::string& aExtra) {
  const auto& row = cStreams[static_cast<std::size_t>(aStream)];
  if (!row.NeedsSymbol) return std::string(row.Name);
  return aSymbol + "@" + std::string(row.Name) + aExtra;
}

int TvyrWS_API_Binance_Base::NextId() {
  if (!Client()) return 0;
  return ++FId;
}

int TvyrWS_API_Binance_Base::SendCommand(bool aSubscribe, TvyrWSBinanceStream aStream, const std::string& aSymbol,
                                         const std::string& aExtra, const std::string& aKey) {
  TvyrWebSocketClient* client = Client();
  if (!client) return 0;
  const int id = ++FId;
  // Escaped, so a symbol can never leave its string in the command.
  const std::string name = JSONText(GetStreamName(aStream, aSymbol, aExtra));
  client->WriteData(FormatText(aSubscribe ? cSubscribe : cUnSubscribe, {name, std::to_string(id)}));
  if (aSubscribe)
    RememberSubscription(aKey, name, [this, aStream, aSymbol, aExtra] { DoSubscribe(aStream, aSymbol, aExtra); });
  else
    ForgetSubscription(aKey);
  return id;
}

int TvyrWS_API_Binance_Base::DoSubscribe(TvyrWSBinanceStream aStream, const std::string& aSymbol,
                                         const std::string& aExtra) {
  // A depth's key leaves out the update speed, which its unsubscribe does not name.
  const std::string key = aStream == TvyrWSBinanceStream::bstPartialBookDepth
                              ? GetStreamName(aStream, aSymbol, aExtra.substr(0, aExtra.find('@')))
                              : GetStreamName(aStream, aSymbol, aExtra);
  return SendCommand(true, aStream, aSymbol, aExtra, key);
}

int TvyrWS_API_Binance_Base::DoUnSubscribe(TvyrWSBinanceStream aStream, const std::string& aSymbol,
                                           const std::string& aExtra) {
  return SendCommand(false, aStream, aSymbol, aExtra, GetStreamName(aStream, aSymbol, aExtra));
}

void TvyrWS_API_Binance_Base::DoHTTPException(const std::exception& aError) {
  if (OnBinanceHTTPException) OnBinanceHTTPException(*this, aError);
}

void TvyrWS_API_Binance_Base::PrepareConnect() {
  FId = 0;
  AssignURL();
}

using enum TvyrWSBinanceStream;

int TvyrWS_API_Binance_Base::SubscribeAggregateTrades(const std::string& aSymbol) {
  return DoSubscribe(bstAggregateTrades, aSymbol, {});
}
int TvyrWS_API_Binance_Base::UnSubscribeAggregateTrades(const std::string& aSymbol) {
  return DoUnSubscribe(bstAggregateTrades, aSymbol, {});
}
int TvyrWS_API_Binance_Base::SubscribeTrades(const std::string& aSymbol) { return DoSubscribe(bstTrades, aSymbol, {}); }
int TvyrWS_API_Binance_Base::UnSubscribeTrades(const std::string& aSymbol) {
  return DoUnSubscribe(bstTrades, aSymbol, {});
}
int TvyrWS_API_Binance_Base::SubscribeKLine(const std::string& aSymbol, TvyrWSBinanceChartIntervals aInterval) {
  return DoSubscribe(bstKLine, aSymbol, GetIntervalText(aInterval));
}
int TvyrWS_API_Binance_Base::UnSubscribeKLine(const std::string& aSymbol, TvyrWSBinanceChartIntervals aInterval) {
  return DoUnSubscribe(bstKLine, aSymbol, GetIntervalText(aInterval));
}
int TvyrWS_API_Binance_Base::SubscribeMiniTicker(const std::string& aSymbol) {
  return DoSubscribe(bstMiniTicker, aSymbol, {});
}
int TvyrWS_API_Binance_Base::UnSubscribeMiniTicker(const std::string& aSymbol) {
  return DoUnSubscribe(bstMiniTicker, aSymbol, {});
}
int TvyrWS_API_Binance_Base::SubscribeAllMiniTickers() { return DoSubscribe(bstAllMiniTickers, {}, {}); }
int TvyrWS_API_Binance_Base::UnSubscribeAllMiniTickers() { return DoUnSubscribe(bstAllMiniTickers, {}, {}); }
int TvyrWS_API_Binance_Base::SubscribeTicker(const std::string& aSymbol) { return DoSubscribe(bstTicker, aSymbol, {}); }
int TvyrWS_API_Binance_Base::UnSubscribeTicker(const std::string& aSymbol) {
  return DoUnSubscribe(bstTicker, aSymbol, {});
}
int TvyrWS_API_Binance_Base::SubscribeAllMarketTickers() { return DoSubscribe(bstAllMarketTickers, {}, {}); }
int TvyrWS_API_Binance_Base::UnSubscribeAllMarketTickers() { return DoUnSubscribe(bstAllMarketTickers, {}, {}); }
int TvyrWS_API_Binance_Base::SubscribeBookTicker(const std::string& aSymbol) {
  return DoSubscribe(bstBookTicker, aSymbol, {});
}
int TvyrWS_API_Binance_Base::UnSubscribeBookTicker(const std::string& aSymbol) {
  return DoUnSubscribe(bstBookTicker, aSymbol, {});
}
int TvyrWS_API_Binance_Base::SubscribeAllBookTickers() { return DoSubscribe(bstAllBookTickers, {}, {}); }
int TvyrWS_API_Binance_Base::UnSubscribeAllBookTickers() { return DoUnSubscribe(bstAllBookTickers, {}, {}); }
int TvyrWS_API_Binance_Base::SubscribePartialBookDepth(const std::string& aSymbol, TvyrWSBinanceDepthLevels aLevel,
                                                       const std::string& aUpdateSpeed) {
  return DoSubscribe(bstPartialBookDepth, aSymbol, GetDepthLevelText(aLevel) + aUpdateSpeed);
}
int TvyrWS_API_Binance_Base::UnSubscribePartialBookDepth(const std::string& aSymbol, TvyrWSBinanceDepthLevels aLevel) {
  return DoUnSubscribe(bstPartialBookDepth, aSymbol, GetDepthLevelText(aLevel));
}
int TvyrWS_API_Binance_Base::SubscribeDiffDepth(const std::string& aSymbol) {
  return DoSubscribe(bstDiffDepth, aSymbol, {});
}
int TvyrWS_API_Binance_Base::UnSubscribeDiffDepth(const std::string& aSymbol) {
  return DoUnSubscribe(bstDiffDepth, aSymbol, {});
}

// ---------------------------------------------------------------------------------------------
// Spot

TvyrWS_API_Binance::~TvyrWS_API_Binance() { Detach(); }  // no message may reach a half-destroyed venue

int TvyrWS_API_Binance::ListSubscriptions() {
  TvyrWebSocketClient* client = Client();
  const int id = NextId();
  if (id == 0) return 0;
  client->WriteData(FormatText(cListSubscriptions, {std::to_string(id)}));
  return id;
}

std::string TvyrWS_API_Binance::GetURL() {
  std::string base;
  if (Binance.BinanceUS) {
    if (Binance.TestNet) throw TvyrException(std::string(cErrBinanceUSTestNet));
    base = FEndpoints->URL(cBinanceStreamUS);
  } else {
    base = FEndpoints->URL(Binance.TestNet ? cBinanceStreamTestNet : cBinanceStream);
  }
  return base + (Binance.UseCombinedStreams ? "/stream" : "/ws");
}

std::string TvyrWS_API_Binance::GetRESTBaseURL() {
  if (Binance.BinanceUS) {
    if (Binance.TestNet) throw TvyrException(std::string(cErrBinanceUSTestNet));
    return FEndpoints->URL(cBinanceRestUS);
  }
  return FEndpoints->URL(Binance.TestNet ? cBinanceRestTestNet : cBinanceRest);
}

TvyrHTTP_API_Binance_Rest& TvyrWS_API_Binance::REST_API() {
  return FREST.Read(
      *this, OnBinanceHTTPException,
      [&](TvyrHTTP_API_Binance_Rest& aRest) {
        CopyCredentials(Binance, aRest.BinanceOptions);
        aRest.BinanceOptions.TestNet = Binance.TestNet;
        aRest.BinanceOptions.BinanceUS = Binance.BinanceUS;
        CopyHTTPLog(Binance.HTTPLogOptions.REST, aRest.BinanceOptions.LogOptions);
      },
      [&](TvyrHTTP_API_Binance_Rest& aRest) {
        CopyClientTLS(aRest.TLSOptions());
        aRest.SetEndpoints(FEndpoints);
      });
}

}  // namespace vyr
