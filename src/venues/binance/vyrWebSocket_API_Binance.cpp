#include "vyrWebSocket_API_Binance.h"

#include "vyrBase_Helpers.h"
#include "vyrJSON.h"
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

constexpr std::string_view cApiKeyHeader = "X-MBX-APIKEY: ";
constexpr std::string_view cListenKeyItem = "?listenKey=";
constexpr std::string_view cExpired = "listenKeyExpired";

// A fresh HTTPS client for each listen-key request, with the component's log switch.
class TListenKeyClient : public TvyrHTTPAPI_client {
public:
  TListenKeyClient(const TvyrHTTPLog_Options& aLog, const std::string& aRootCertFile) {
    FLog = aLog.Enabled;
    FLogFileName = aLog.FileName;
    if (!aRootCertFile.empty()) TLSOptions().RootCertFile = aRootCertFile;
  }
};

bool HasExpiredType(const IvyrObjectJSONPtr& aEvent) {
  return aEvent && aEvent->ValueText() == cExpired;
}

}  // namespace

bool IsBinanceListenKeyExpired(std::string_view aText) {
  if (aText.find(cExpired) == std::string_view::npos) return false;
  try {
    TvyrJSON json;
    json.Read(aText);
    if (HasExpiredType(json.Node("e"))) return true;
    const auto data = json.Node("data");  // a combined stream's wrapper
    return data && data->JSONObject() && HasExpiredType(data->JSONObject()->Node("e"));
  } catch (const std::exception&) {
    return false;  // not JSON: not the venue's event
  }
}

std::string_view BinanceDepthLevelText(TvyrWSBinanceDepthLevels aLevel) { return cDepthTexts(aLevel); }
std::string_view BinanceStreamIntervalText(TvyrWSBinanceChartIntervals aInterval) { return cIntervalTexts(aInterval); }

// ---------------------------------------------------------------------------------------------
// The shared part

TvyrWS_API_Binance_Base::TvyrWS_API_Binance_Base() { SetRawMessages(true); }

TvyrWS_API_Binance_Base::~TvyrWS_API_Binance_Base() { StopUserStreamTimer(); }

std::string TvyrWS_API_Binance_Base::ListenKey() const {
  std::scoped_lock lock(FListenKeyLock);
  return FListenKey;
}

void TvyrWS_API_Binance_Base::SetListenKey(std::string aKey) {
  std::scoped_lock lock(FListenKeyLock);
  FListenKeySecret.reset();
  FListenKey = std::move(aKey);
  if (!FListenKey.empty()) FListenKeySecret.emplace(FListenKey);
}

std::string TvyrWS_API_Binance_Base::RequestListenKey(TListenKeyAction aAction) {
  try {
    TListenKeyClient http(Binance.HTTPLogOptions, FEndpoints->RootCertFile);
    if (Client()) CopyClientTLS(http.TLSOptions());
    // Failures come back here through the event rather than as exceptions.
    http.OnHTTPAPIException = [this](TvyrHTTPAPI_client&, const std::exception& E) { DoHTTPException(E); };
    const TvyrHeaderLines headers{std::string(cApiKeyHeader) + Binance.ApiKey.Value()};
    const std::string url = GetRESTBaseURL() + GetListenKeyPath();
    switch (aAction) {
      case TListenKeyAction::lkCreate: {
        const std::string body = http.Post(url, {}, headers);
        if (body.empty()) return {};
        TvyrJSON json;
        json.Read(body);
        const auto key = json.Node("listenKey");
        if (!key) return {};
        StartUserStreamTimer();
        return key->ValueText();
      }
      case TListenKeyAction::lkDelete: {
        const std::string key = ListenKey();
        if (http.Delete(url + std::string(cListenKeyItem) + URLEncode(key), headers) == "{}") {
          std::scoped_lock lock(FListenKeyLock);
          if (FListenKey == key) {  // unless a new key came meanwhile
            FListenKeySecret.reset();
            FListenKey.clear();
          }
        }
        return {};
      }
      case TListenKeyAction::lkKeepAlive:
        http.Put(url + std::string(cListenKeyItem) + URLEncode(ListenKey()), {}, headers);
        return {};
    }
  } catch (const std::exception& E) {
    DoHTTPException(E);  // e.g. BinanceUS on futures, or an answer that is not JSON
  }
  return {};
}

void TvyrWS_API_Binance_Base::StartUserStreamTimer() {
  std::scoped_lock lock(FTimerLock);
  if (FTimerUserStream) {
    FTimerUserStream->SetEnabled(false);  // restarted, not doubled
  } else {
    FTimerUserStream = std::make_unique<TvyrTimer>("UserStream", nullptr, AliveToken());
    FTimerUserStream->SetNotifyEvents(TwsNotifyEvent::neNoSync);
    FTimerUserStream->OnTimer = [this] { RequestListenKey(TListenKeyAction::lkKeepAlive); };
    FTimerUserStream->OnException = [this](std::exception_ptr E) {
      try {
        std::rethrow_exception(E);
      } catch (const std::exception& error) {
        DoHTTPException(error);
      } catch (...) {
      }
    };
  }
  FTimerUserStream->SetInterval(UserStreamInterval);
  FTimerUserStream->SetEnabled(true);
}

void TvyrWS_API_Binance_Base::StopUserStreamTimer() {
  std::unique_ptr<TvyrTimer> timer;
  {
    std::scoped_lock lock(FTimerLock);
    timer = std::move(FTimerUserStream);
  }
  // Released outside the lock: from its own tick the timer only stops its thread and frees later.
  if (timer) timer->SetEnabled(false);
}

void TvyrWS_API_Binance_Base::PrepareUserStream() {
  if (!UserStreamWanted()) return;
  SetListenKey(RequestListenKey(TListenKeyAction::lkCreate));
  const std::string key = ListenKey();
  if (key.empty()) throw TvyrException(std::string(cErrListenKeyEmpty));
  TvyrWebSocketClient* client = Client();
  if (!client) return;
  client->SetURL(GetURL() + (Binance.UseCombinedStreams ? "?streams=" : "/") + key);
}

bool TvyrWS_API_Binance_Base::PeekRawMessage(const std::shared_ptr<TvyrWSConnection>&, const std::string& aText) {
  if (!IsBinanceListenKeyExpired(aText)) return false;
  PrepareUserStream();
  return true;
}

void TvyrWS_API_Binance_Base::HandleDisconnect(const std::shared_ptr<TvyrWSConnection>& aConnection, int aCode) {
  if (!Destroying() && !ListenKey().empty()) {
    switch (Binance.ListenKeyOnDisconnect) {
      case TvyrWSBinanceListenKeyOnDisconnect::blkodDeleteListenKey: RequestListenKey(TListenKeyAction::lkDelete); break;
      case TvyrWSBinanceListenKeyOnDisconnect::blkodClearListenKey: SetListenKey({}); break;
      case TvyrWSBinanceListenKeyOnDisconnect::blkodDoNothing: break;
    }
  }
  StopUserStreamTimer();
  TvyrWSAPI_client::HandleDisconnect(aConnection, aCode);
}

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
  // Without a handler the failure still shows: a listen key that silently stops being kept
  // alive ends the account's stream an hour later with no trace.
  // In raw mode the client's own events are the ones people watch.
  if (OnBinanceHTTPException)
    OnBinanceHTTPException(*this, aError);
  else if (TvyrWebSocketClient* client = Client())
    client->NotifyError(nullptr, aError.what());
  else
    NotifyError(nullptr, aError.what());
}

void TvyrWS_API_Binance_Base::PrepareConnect() {
  FId = 0;
  AssignURL();
  PrepareUserStream();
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

TvyrWS_API_Binance::TvyrWS_API_Binance() { FEndpoints = std::make_shared<TvyrBinance_Endpoints>(); }

TvyrWS_API_Binance::~TvyrWS_API_Binance() {
  MarkDestroying();  // a disconnect from here on leaves the key alone
  Detach();          // no message may reach a half-destroyed venue
}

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

// ---------------------------------------------------------------------------------------------
// Futures

TvyrWS_API_Binance_Futures::TvyrWS_API_Binance_Futures() { FEndpoints = std::make_shared<TvyrBinanceFutures_Endpoints>(); }

TvyrWS_API_Binance_Futures::~TvyrWS_API_Binance_Futures() {
  MarkDestroying();
  Detach();
}

std::string TvyrWS_API_Binance_Futures::GetURL() {
  if (Binance.BinanceUS) throw TvyrException(std::string(cErrBinanceUSTestNet));
  const std::string mode = Binance.UseCombinedStreams ? "/stream" : "/ws";
  if (FuturesContracts == TvyrWSBinanceFuturesContracts::bfcCOIN)
    return FEndpoints->URL(Binance.TestNet ? cBinanceFutCoinStreamTestNet : cBinanceFutCoinStream) + mode;
  // The USDT host serves each connection one route's streams.
  const std::string route = UserStreamWanted()                            ? "/private"
                            : Route == TvyrWSBinanceFuturesRoute::bfrPublic ? "/public"
                                                                            : "/market";
  return FEndpoints->URL(Binance.TestNet ? cBinanceFutUsdtStreamTestNet : cBinanceFutUsdtStream) + route + mode;
}

std::string TvyrWS_API_Binance_Futures::GetRESTBaseURL() {
  if (FuturesContracts == TvyrWSBinanceFuturesContracts::bfcUSDT)
    return FEndpoints->URL(Binance.TestNet ? cBinanceFutUsdtRestTestNet : cBinanceFutUsdtRest);
  return FEndpoints->URL(Binance.TestNet ? cBinanceFutCoinRestTestNet : cBinanceFutCoinRest);
}

std::string TvyrWS_API_Binance_Futures::GetListenKeyPath() {
  if (Binance.BinanceUS) throw TvyrException(std::string(cErrBinanceUSTestNet));
  return FuturesContracts == TvyrWSBinanceFuturesContracts::bfcUSDT ? "/fapi/v1/listenKey" : "/dapi/v1/listenKey";
}

int TvyrWS_API_Binance_Futures::SubscribeKLine(const std::string& aSymbol, TvyrWSBinanceChartIntervals aInterval) {
  if (aInterval == TvyrWSBinanceChartIntervals::bci1s) throw TvyrException(std::string(cErrFuturesInterval1s));
  return DoSubscribe(bstKLine, aSymbol, GetIntervalText(aInterval));
}
int TvyrWS_API_Binance_Futures::UnSubscribeKLine(const std::string& aSymbol, TvyrWSBinanceChartIntervals aInterval) {
  if (aInterval == TvyrWSBinanceChartIntervals::bci1s) throw TvyrException(std::string(cErrFuturesInterval1s));
  return DoUnSubscribe(bstKLine, aSymbol, GetIntervalText(aInterval));
}
int TvyrWS_API_Binance_Futures::SubscribeDiffDepth(const std::string& aSymbol, const std::string& aUpdateSpeed) {
  return DoSubscribe(bstDiffDepth, aSymbol, aUpdateSpeed);
}
int TvyrWS_API_Binance_Futures::SubscribeMarkPrice(const std::string& aSymbol, const std::string& aUpdateSpeed) {
  return DoSubscribe(bstMarkPrice, aSymbol, aUpdateSpeed);
}
int TvyrWS_API_Binance_Futures::UnSubscribeMarkPrice(const std::string& aSymbol) {
  return DoUnSubscribe(bstMarkPrice, aSymbol, {});
}
int TvyrWS_API_Binance_Futures::SubscribeMarkPriceAllMarket(const std::string&, const std::string&) {
  return DoSubscribe(bstAllMarkPrices, {}, {});
}
int TvyrWS_API_Binance_Futures::UnSubscribeMarkPriceAllMarket(const std::string&) {
  return DoUnSubscribe(bstAllMarkPrices, {}, {});
}
int TvyrWS_API_Binance_Futures::SubscribeLiquidationOrders(const std::string& aSymbol) {
  return DoSubscribe(bstLiquidationOrders, aSymbol, {});
}
int TvyrWS_API_Binance_Futures::UnSubscribeLiquidationOrders(const std::string& aSymbol) {
  return DoUnSubscribe(bstLiquidationOrders, aSymbol, {});
}
int TvyrWS_API_Binance_Futures::SubscribeAllMarketLiquidationOrders() {
  return DoSubscribe(bstAllLiquidationOrders, {}, {});
}
int TvyrWS_API_Binance_Futures::UnSubscribeAllMarketLiquidationOrders() {
  return DoUnSubscribe(bstAllLiquidationOrders, {}, {});
}

TvyrHTTP_API_Binance_Futures_Rest& TvyrWS_API_Binance_Futures::REST_API() {
  return FREST.Read(
      *this, OnBinanceHTTPException,
      [&](TvyrHTTP_API_Binance_Futures_Rest& aRest) {
        CopyCredentials(Binance, aRest.BinanceOptions);
        aRest.BinanceOptions.TestNet = Binance.TestNet;
        aRest.BinanceOptions.BinanceUS = Binance.BinanceUS;
        CopyHTTPLog(Binance.HTTPLogOptions.REST, aRest.BinanceOptions.LogOptions);
        aRest.FuturesContracts = FuturesContracts == TvyrWSBinanceFuturesContracts::bfcUSDT
                                     ? TvyrHTTPBinanceFuturesContracts::bfchUSDT
                                     : TvyrHTTPBinanceFuturesContracts::bfchCOIN;
      },
      // No TLS settings are taken from the client; the REST defaults (peer verified) apply.
      [&](TvyrHTTP_API_Binance_Futures_Rest& aRest) { aRest.SetEndpoints(FEndpoints); });
}

}  // namespace vyr
