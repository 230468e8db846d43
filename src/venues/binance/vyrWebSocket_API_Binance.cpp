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

constexpr std::string_view cExpired = "listenKeyExpired";

// The spot user data subscription on the WebSocket API: id, key, timestamp, signature.
constexpr std::string_view cSubscribeSignature =
    R"({"id":"%s","method":"userDataStream.subscribe.signature","params":{"apiKey":"%s","timestamp":%s,"signature":"%s"}})";
constexpr int cUserConnectTimeout = 10000;  // ms
constexpr std::string_view cErrUserConnection = "The user data connection failed.";

// Failures of the listen-key rows reach the caller, which reports them itself.
const TvyrWSAPIHTTPExceptionEvent cNoHandler;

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

std::string TvyrWS_API_Binance_Base::ListenKeyCall(
    const std::function<std::string(TvyrHTTP_API_Binance_Rest_Base&)>& aCall) {
  try {
    return aCall(ListenKeyREST());
  } catch (const std::exception& E) {
    DoHTTPException(E);  // e.g. BinanceUS on futures, or an answer that is not JSON
  }
  return {};
}

void TvyrWS_API_Binance_Base::CopyListenKeyOptions(TvyrHTTP_API_Binance_Rest_Base& aRest) {
  CopyCredentials(Binance, aRest.BinanceOptions);
  aRest.BinanceOptions.TestNet = Binance.TestNet;
  aRest.BinanceOptions.BinanceUS = Binance.BinanceUS;
  CopyHTTPLog(Binance.HTTPLogOptions, aRest.BinanceOptions.LogOptions);
  CopyClientTLS(aRest.TLSOptions());
}

std::string TvyrWS_API_Binance_Base::UserDataURL() const {
  std::scoped_lock lock(FUserLock);
  return FUserClient ? FUserURL : std::string();
}

void TvyrWS_API_Binance_Base::OpenUserConnection(const std::string& aURL, const std::string& aFirst) {
  CloseUserConnection();
  auto client = std::make_unique<TvyrWebSocketClient>();
  if (const TvyrWebSocketClient* main = Client()) {
    client->TLSOptions = main->TLSOptions;
    client->Proxy = main->Proxy;
    client->IPVersion = main->IPVersion;
  }
  if (!FEndpoints->RootCertFile.empty()) client->TLSOptions.RootCertFile = FEndpoints->RootCertFile;
  client->SetNotifyEvents(TwsNotifyEvent::neNoSync);  // its texts are handed on from its read thread
  client->SetURL(aURL);
  client->OnMessage = [this](TvyrWSConnection& aConnection, const std::string& aText) { HandleUserText(aConnection, aText); };
  if (!client->Connect(cUserConnectTimeout)) throw TvyrException(std::string(cErrUserConnection));
  if (!aFirst.empty()) client->WriteData(aFirst);
  std::scoped_lock lock(FUserLock);
  FUserClient = std::move(client);
  FUserURL = aURL;
}

void TvyrWS_API_Binance_Base::HandleConnect(const std::shared_ptr<TvyrWSConnection>& aConnection) {
  TvyrWSAPI_client::HandleConnect(aConnection);
  if (UserStreamWanted() && SeparateUserConnection()) StartUserOpener();
}

void TvyrWS_API_Binance_Base::StartUserOpener() {
  std::scoped_lock lock(FOpenerLock);
  if (!FUserOpener) {
    FUserOpener = std::make_unique<TvyrTimer>("UserData", nullptr, AliveToken());
    FUserOpener->SetNotifyEvents(TwsNotifyEvent::neNoSync);
    FUserOpener->SetInterval(1);
    FUserOpener->OnTimer = [this, opener = FUserOpener.get()] {
      opener->SetEnabled(false);  // one tick
      BeginSession();             // a failure is reported; the market connection goes on
    };
  }
  FUserOpener->SetEnabled(true);
}

void TvyrWS_API_Binance_Base::CloseUserConnection() noexcept {
  TvyrTimer* opener = nullptr;
  {
    std::scoped_lock lock(FOpenerLock);
    opener = FUserOpener.get();  // kept until the component goes
  }
  // An opening in progress ends first (bounded by the connect's timeout).
  if (opener && !opener->IsTimerThread()) opener->SetEnabled(false);
  std::unique_ptr<TvyrWebSocketClient> client;
  {
    std::scoped_lock lock(FUserLock);
    client = std::move(FUserClient);
    FUserURL.clear();
  }
  if (client) client->Disconnect(cUserConnectTimeout);
}

void TvyrWS_API_Binance_Base::HandleUserText(TvyrWSConnection& aConnection, const std::string& aText) {
  if (TvyrWebSocketClient* client = Client()) client->NotifyMessage(aConnection.shared_from_this(), aText);
  // An expired key: a new one on a new user connection, opened off this connection's thread.
  if (IsBinanceListenKeyExpired(aText) && UserStreamWanted() && Client() && Client()->Active()) {
    ForgetSession();
    StartUserOpener();
  }
}

void TvyrWS_API_Binance_Base::OpenSession() {
  FWsApiSession = false;
  const std::string answer = ListenKeyCall([](auto& aRest) { return aRest.CreateListenKey(); });
  std::string key;
  if (!answer.empty()) {
    try {
      TvyrJSON json;
      json.Read(answer);
      if (const auto node = json.Node("listenKey")) key = node->ValueText();
    } catch (const std::exception& E) {
      DoHTTPException(E);  // an answer that is not JSON
    }
  }
  if (key.empty()) throw TvyrException(std::string(cErrListenKeyEmpty));
  if (SeparateUserConnection()) {
    const TvyrSecretRegistration masked(key);  // the traffic log writes the URL while it connects
    OpenUserConnection(UserStreamURL(key), {});
    return SessionReady(key);
  }
  SessionReady(key);
  if (TvyrWebSocketClient* client = Client())
    client->SetURL(GetURL() + (Binance.UseCombinedStreams ? "?streams=" : "/") + key);
}

void TvyrWS_API_Binance_Base::KeepAlive() {
  const std::string key = ListenKey();
  if (!key.empty()) ListenKeyCall([&key](auto& aRest) { return aRest.KeepAliveListenKey(key); });
}

void TvyrWS_API_Binance_Base::CloseSession() {
  CloseUserConnection();
  if (FWsApiSession) return ForgetSession();  // the subscription ends with its connection
  const std::string key = ListenKey();
  if (key.empty()) return;
  switch (Binance.ListenKeyOnDisconnect) {
    case TvyrWSBinanceListenKeyOnDisconnect::blkodDeleteListenKey:
      // Forgotten once the venue confirmed, unless a new key came meanwhile.
      if (ListenKeyCall([&key](auto& aRest) { return aRest.CloseListenKey(key); }) == "{}" && ListenKey() == key)
        ForgetSession();
      break;
    case TvyrWSBinanceListenKeyOnDisconnect::blkodClearListenKey: ForgetSession(); break;
    case TvyrWSBinanceListenKeyOnDisconnect::blkodDoNothing: break;
  }
}

void TvyrWS_API_Binance_Base::OpenSessionInURL() {
  try {
    OpenSession();
  } catch (const TvyrException&) {
    TvyrWebSocketClient* client = Client();
    if (!client) throw;
    client->NotifyException(nullptr, std::current_exception());
  }
}

bool TvyrWS_API_Binance_Base::PeekRawMessage(const std::shared_ptr<TvyrWSConnection>&, const std::string& aText) {
  if (!IsBinanceListenKeyExpired(aText)) return false;
  if (UserStreamWanted() && !SeparateUserConnection()) OpenSessionInURL();
  return true;
}

std::string TvyrWS_API_Binance_Base::GetStreamName(TvyrWSBinanceStream aStream, const std::string& aSymbol,
                                                   const std::string& aExtra) {
  const auto& row = cStreams[static_cast<std::size_t>(aStream)];
  if (!row.NeedsSymbol) return std::string(row.Name);
  return aSymbol + "@" + std::string(row.Name) + aExtra;
}

int TvyrWS_API_Binance_Base::NextId() {
  if (!Client()) return 0;
  return NextRequestId();
}

int TvyrWS_API_Binance_Base::SendCommand(bool aSubscribe, TvyrWSBinanceStream aStream, const std::string& aSymbol,
                                         const std::string& aExtra, const std::string& aKey) {
  TvyrWebSocketClient* client = Client();
  if (!client) return 0;
  const int id = NextRequestId();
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
  TvyrWSAPI_client::PrepareConnect();
  AssignURL();
  // The key is part of the stream's URL: opened here. A connection of its own opens once the
  // market connection is up (HandleConnect).
  if (UserStreamWanted() && !SeparateUserConnection()) OpenSessionInURL();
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
  CloseUserConnection();
  Detach();  // no message may reach a half-destroyed venue
}

void TvyrWS_API_Binance::OpenSession() {
  if (Binance.BinanceUS) return TvyrWS_API_Binance_Base::OpenSession();
  FWsApiSession = true;
  const std::string key = Binance.ApiKey.Value();
  const std::string timestamp = std::to_string(Clock());
  const std::string signature =
      BinanceSignature(BinanceWsApiPayload({{"apiKey", key}, {"timestamp", timestamp}}), Binance.ApiSecret.Value());
  const TvyrSecretRegistration masked(signature);  // the traffic log writes while the text is sent
  FSubscribeId = "user-data-" + std::to_string(++FSubscribeCount);
  OpenUserConnection(FEndpoints->URL(Binance.TestNet ? cBinanceWsApiTestNet : cBinanceWsApi),
                     FormatText(cSubscribeSignature, {FSubscribeId, JSONText(key), timestamp, signature}));
}

void TvyrWS_API_Binance::HandleUserText(TvyrWSConnection& aConnection, const std::string& aText) {
  // The subscription's answer makes the session: {"id":…,"status":200,"result":{"subscriptionId":…}}.
  if (FWsApiSession && !SessionIsReady() && aText.find(FSubscribeId) != std::string::npos) {
    std::string failure;
    try {
      TvyrJSON json;
      json.Read(aText);
      const auto status = json.Node("status");
      const auto id = json.Node("id");
      if (id && id->ValueText() == FSubscribeId) {
        if (status && status->ValueText() == "200") {
          SessionReady(FSubscribeId);
        } else {
          const auto error = json.Node("error");
          failure = error ? error->ValueText() : aText;
        }
      }
    } catch (const std::exception&) {
      failure = aText;  // not the venue's JSON
    }
    if (!failure.empty()) SessionFailed(TvyrException(failure));
  }
  // An event comes as {"subscriptionId":n,"event":{…}}: the application hears the event itself,
  // as the listen-key stream delivered it.
  static constexpr std::string_view cWrapper = R"({"subscriptionId":)";
  static constexpr std::string_view cEvent = R"(,"event":)";
  const auto at = aText.find(cEvent);
  const auto end = aText.find_last_not_of(" \t\r\n");
  if (aText.starts_with(cWrapper) && at != std::string::npos && end != std::string::npos && aText[end] == '}')
    return TvyrWS_API_Binance_Base::HandleUserText(aConnection, aText.substr(at + cEvent.size(), end - at - cEvent.size()));
  TvyrWS_API_Binance_Base::HandleUserText(aConnection, aText);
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

namespace {

void RefuseRetiredSpotStream(TvyrWSBinanceStream aStream) {
  if (aStream == TvyrWSBinanceStream::bstAllMarketTickers || aStream == TvyrWSBinanceStream::bstAllBookTickers)
    throw TvyrException(std::string(cStreams[static_cast<std::size_t>(aStream)].Name) +
                        std::string(cErrBinanceSpotStreamRetired));
}

}  // namespace

int TvyrWS_API_Binance::DoSubscribe(TvyrWSBinanceStream aStream, const std::string& aSymbol, const std::string& aExtra) {
  RefuseRetiredSpotStream(aStream);
  return TvyrWS_API_Binance_Base::DoSubscribe(aStream, aSymbol, aExtra);
}

int TvyrWS_API_Binance::DoUnSubscribe(TvyrWSBinanceStream aStream, const std::string& aSymbol,
                                      const std::string& aExtra) {
  RefuseRetiredSpotStream(aStream);
  return TvyrWS_API_Binance_Base::DoUnSubscribe(aStream, aSymbol, aExtra);
}

TvyrHTTP_API_Binance_Rest_Base& TvyrWS_API_Binance::ListenKeyREST() {
  return FListenKeyREST.Read(*this, cNoHandler, [&](TvyrHTTP_API_Binance_Rest& aRest) { CopyListenKeyOptions(aRest); },
                             [&](TvyrHTTP_API_Binance_Rest& aRest) { aRest.SetEndpoints(FEndpoints); });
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
  CloseUserConnection();
  Detach();
}

std::string TvyrWS_API_Binance_Futures::UserStreamURL(const std::string& aListenKey) {
  return FEndpoints->URL(Binance.TestNet ? cBinanceFutUsdtStreamTestNet : cBinanceFutUsdtStream) + "/private/ws/" + aListenKey;
}

std::string TvyrWS_API_Binance_Futures::GetURL() {
  if (Binance.BinanceUS) throw TvyrException(std::string(cErrBinanceUSTestNet));
  const std::string mode = Binance.UseCombinedStreams ? "/stream" : "/ws";
  if (FuturesContracts == TvyrWSBinanceFuturesContracts::bfcCOIN)
    return FEndpoints->URL(Binance.TestNet ? cBinanceFutCoinStreamTestNet : cBinanceFutCoinStream) + mode;
  // The USDT host serves each connection one route's streams; the user data has its own.
  const std::string route = Route == TvyrWSBinanceFuturesRoute::bfrPublic ? "/public" : "/market";
  return FEndpoints->URL(Binance.TestNet ? cBinanceFutUsdtStreamTestNet : cBinanceFutUsdtStream) + route + mode;
}

TvyrHTTPBinanceFuturesContracts TvyrWS_API_Binance_Futures::RestContracts() const {
  return FuturesContracts == TvyrWSBinanceFuturesContracts::bfcUSDT ? TvyrHTTPBinanceFuturesContracts::bfchUSDT
                                                                   : TvyrHTTPBinanceFuturesContracts::bfchCOIN;
}

TvyrHTTP_API_Binance_Rest_Base& TvyrWS_API_Binance_Futures::ListenKeyREST() {
  return FListenKeyREST.Read(
      *this, cNoHandler,
      [&](TvyrHTTP_API_Binance_Futures_Rest& aRest) {
        CopyListenKeyOptions(aRest);
        aRest.FuturesContracts = RestContracts();
      },
      [&](TvyrHTTP_API_Binance_Futures_Rest& aRest) { aRest.SetEndpoints(FEndpoints); });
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
        aRest.FuturesContracts = RestContracts();
      },
      // No TLS settings are taken from the client; the REST defaults (peer verified) apply.
      [&](TvyrHTTP_API_Binance_Futures_Rest& aRest) { aRest.SetEndpoints(FEndpoints); });
}

}  // namespace vyr
