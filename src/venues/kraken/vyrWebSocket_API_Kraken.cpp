#include "vyrWebSocket_API_Kraken.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "vyrBase_Helpers.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrText.h"

namespace vyr {

namespace {

constexpr int cIntervalMinutes[] = {1, 5, 15, 30, 60, 240, 1440, 10080, 21600};
constexpr int cDepths[] = {10, 25, 100, 500, 1000};
constexpr TvyrWireTexts<TvyrWSKrakenOrderSide, 3> cSideTexts{{"", "buy", "sell"}};
constexpr TvyrWireTexts<TvyrWSKrakenOrderType, 12> cOrderTypeTexts{
    {"", "market", "limit", "stop_loss", "take_profit", "stop_loss_profit", "stop_loss_profit_limit", "stop_loss_limit",
     "take_profit_limit", "trailing_stop", "trailing_stop_limit", "stop_loss_and_limit"}};

// The venue's message forms, byte for byte (the spaces are theirs).
constexpr std::string_view cPing = R"({"event": "ping", "reqid": %d})";
constexpr std::string_view cUnSubscribeChannel = R"({"event": "unsubscribe", "channelID": %d})";
constexpr std::string_view cCancelOrder = R"({"event": "cancelOrder","token": "%s", "txid": ["%s"]})";
constexpr std::string_view cChallengeRequest = R"({"event":"challenge","api_key":"%s"})";

constexpr int cHeartBeatInterval = 30;  // seconds

// "A","B" with each pair escaped.
std::string QuotedList(const std::vector<std::string>& aItems) {
  std::string list;
  for (const auto& item : aItems) list += (list.empty() ? "\"" : ",\"") + JSONText(item) + "\"";
  return list;
}

std::string Joined(const std::vector<std::string>& aItems) {
  std::string text;
  for (const auto& item : aItems) text += (text.empty() ? "" : ",") + item;
  return text;
}

}  // namespace

bool IsKrakenChannelData(std::string_view aText) {
  const auto first = aText.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && aText[first] == '[';
}

int KrakenStreamIntervalMinutes(TvyrWSKrakenInterval aInterval) {
  const auto index = static_cast<std::size_t>(aInterval);
  return index < std::size(cIntervalMinutes) ? cIntervalMinutes[index] : 0;
}

int KrakenDepthValue(TvyrWSKrakenDepth aDepth) {
  const auto index = static_cast<std::size_t>(aDepth);
  return index < std::size(cDepths) ? cDepths[index] : 0;
}

std::string KrakenRawMember(std::string_view aText, std::string_view aName) {
  const std::string key = "\"" + std::string(aName) + "\"";
  auto at = aText.find(key);
  if (at == std::string_view::npos) return {};
  at = aText.find_first_not_of(" \t\r\n", at + key.size());
  if (at == std::string_view::npos || aText[at] != ':') return {};
  at = aText.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string_view::npos) return {};
  if (aText[at] == '"') {
    const auto end = aText.find('"', at + 1);
    return end == std::string_view::npos ? std::string() : std::string(aText.substr(at + 1, end - at - 1));
  }
  const auto end = aText.find_first_of(",} \t\r\n", at);
  return std::string(aText.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

// ---------------------------------------------------------------------------------------------
// The shared part

void TvyrWS_API_Kraken_Base::SendMessage(const std::string& aText) {
  if (TvyrWebSocketClient* client = Client()) client->WriteData(aText);
}

void TvyrWS_API_Kraken_Base::SendPing() {
  // The local time as hhnnsszzz, written as a JSON number: no leading zero before ten o'clock,
  // which a strict reader would refuse.
  const auto now = LocalNow();
  const auto sinceMidnight = now - std::chrono::floor<std::chrono::days>(now);
  const auto ms = sinceMidnight.count();
  const long long value = ms / 3600000 * 10000000 + ms / 60000 % 60 * 100000 + ms / 1000 % 60 * 1000 + ms % 1000;
  SendMessage(FormatText(cPing, {std::to_string(value)}));
}

bool TvyrWS_API_Kraken_Base::SendKeepAlive(const std::shared_ptr<TvyrWSConnection>&) {
  SendPing();
  return true;
}

void TvyrWS_API_Kraken_Base::DoHTTPException(const std::exception& E) {
  if (OnKrakenHTTPException) OnKrakenHTTPException(*this, E);
}

void TvyrWS_API_Kraken_Base::DoKrakenData(const std::string& aText) {
  if (OnKrakenData) OnKrakenData(*this, aText);
}

std::string TvyrWS_API_Kraken_Base::Currency(double aValue) const {
  const auto point = FormatCurrency.find('.');
  const int digits = point == std::string::npos ? 0 : static_cast<int>(FormatCurrency.size() - point - 1);
  return FormatDecimal(aValue, digits);  // "." whatever the locale
}

std::string TvyrWS_API_Kraken_Base::Member(std::string_view aName) const {
  const auto node = FJSON ? FJSON->Node(aName) : nullptr;
  return node ? node->ValueText() : std::string();
}

void TvyrWS_API_Kraken_Base::FireMessage(TvyrWSConnection& aConnection, const std::string& aText) {
  if (RawMessages()) return TvyrWSAPI_client::FireMessage(aConnection, aText);
  // Channel data (most of the traffic) are arrays: no event, so no parse.
  if (IsKrakenChannelData(aText)) return DoKrakenData(aText);
  if (!FJSON) FJSON = std::make_unique<TvyrJSON>();
  FJSON->Read(aText);  // Read clears first
  if (FJSON->Node("event")) return DispatchEvent(Member("event"), aText);
  DoKrakenData(aText);
}

// ---------------------------------------------------------------------------------------------
// Spot

TvyrWS_API_Kraken::TvyrWS_API_Kraken() : TvyrWS_API_Kraken_Base(std::make_shared<TvyrKraken_Endpoints>()) {}

TvyrWS_API_Kraken::~TvyrWS_API_Kraken() { Detach(); }  // no message may reach a half-destroyed venue

std::string_view TvyrWS_API_Kraken::StreamEndpoint() const {
  const bool key = !Kraken.ApiKey.empty();
  // Private channels fail on the public hosts, beta or not.
  if (Kraken.Beta) return key ? cKrakenBetaAuthStream : cKrakenBetaStream;
  return key ? cKrakenAuthStream : cKrakenStream;
}

std::string TvyrWS_API_Kraken::GetURL() {
  if (TvyrWebSocketClient* client = Client()) client->TLSOptions.Version = TwsTLSVersions::tls1_2;
  return FEndpoints->URL(StreamEndpoint());
}

void TvyrWS_API_Kraken::PrepareConnect() {
  TvyrWebSocketClient* client = Client();
  if (!client || client->HeartBeat.Enabled) return;
  client->HeartBeat.Interval = cHeartBeatInterval;
  client->HeartBeat.Enabled = true;
}

TvyrHTTP_API_Kraken_Rest& TvyrWS_API_Kraken::REST_API() {
  return FREST.Read(
      *this, OnKrakenHTTPException,
      [&](TvyrHTTP_API_Kraken_Rest& aRest) {
        aRest.KrakenOptions.ApiKey = Kraken.ApiKey;
        aRest.KrakenOptions.ApiSecret = Kraken.ApiSecret;
        CopyHTTPLog(Kraken.HTTPLogOptions, aRest.KrakenOptions.LogOptions);
      },
      // No TLS settings are taken from the client; the REST defaults (peer verified) apply.
      [&](TvyrHTTP_API_Kraken_Rest& aRest) { aRest.SetEndpoints(FEndpoints); });
}

void TvyrWS_API_Kraken::ForgetToken() {
  std::scoped_lock lock(FTokenLock);
  FWebSocketsToken.clear();
  FTokenSecret.reset();
  FFirstStatus = true;
}

void TvyrWS_API_Kraken::FireConnect(TvyrWSConnection& aConnection) {
  // Forgotten before the inherited connect, which may make private subscriptions again: they must
  // fetch this connection's token.
  ForgetToken();
  TvyrWS_API_Kraken_Base::FireConnect(aConnection);
}

void TvyrWS_API_Kraken::FireDisconnect(TvyrWSConnection& aConnection, int aCode) {
  ForgetToken();
  TvyrWS_API_Kraken_Base::FireDisconnect(aConnection, aCode);
}

std::string TvyrWS_API_Kraken::GetAuthToken() {
  {
    std::scoped_lock lock(FTokenLock);
    if (!FWebSocketsToken.empty()) return FWebSocketsToken;
  }
  const std::string answer = REST_API().GetWebSocketsToken();
  if (answer.empty()) return {};  // the failure went to OnKrakenHTTPException
  std::string token, failure;
  try {
    TvyrJSON json;
    json.Read(answer);
    const auto error = json.Node("error");
    const auto result = json.Node("result");
    const auto value = result && result->JSONObject() ? result->JSONObject()->Node("token") : nullptr;
    if (error && error->ValueText() != "[]")
      failure = error->ValueText();
    else if (value && !value->ValueText().empty())
      token = value->ValueText();
    else
      failure = answer;
  } catch (const std::exception&) {
    failure = answer;  // not the venue's JSON: the whole answer is the report
  }
  if (!failure.empty()) {
    FireException(nullptr, TvyrException(failure));
    return {};
  }
  std::scoped_lock lock(FTokenLock);
  FTokenSecret.reset();
  FWebSocketsToken = token;
  FTokenSecret.emplace(FWebSocketsToken);
  return FWebSocketsToken;
}

void TvyrWS_API_Kraken::SubscribePublicChannel(const std::string& aEvent, const std::vector<std::string>& aPairs,
                                               int aReqId, int aDepth, int aInterval, const std::string& aName) {
  std::string text = "{\"event\": \"" + aEvent + "\",";
  if (aReqId > 0) text += "\"reqid\": " + std::to_string(aReqId) + ",";
  text += "\"pair\": [" + QuotedList(aPairs) + "],\"subscription\": {\"name\": \"" + JSONText(aName) + "\"";
  if (aInterval > 0) text += ",\"interval\": " + std::to_string(aInterval);
  if (aDepth > 0) text += ",\"depth\": " + std::to_string(aDepth);
  SendMessage(text + "}}");
  const std::string key = aName + " " + Joined(aPairs) + " " + std::to_string(aDepth) + " " + std::to_string(aInterval);
  if (aEvent == "subscribe")
    RememberSubscription(key, aName + " " + Joined(aPairs), [this, aPairs, aReqId, aDepth, aInterval, aName] {
      SubscribePublicChannel("subscribe", aPairs, aReqId, aDepth, aInterval, aName);
    });
  else
    ForgetSubscription(key);
}

void TvyrWS_API_Kraken::SubscribePrivateChannel(const std::string& aEvent, const std::string& aName, int aReqId) {
  const std::string token = GetAuthToken();
  std::string text = "{\"event\": \"" + aEvent + "\",";
  if (aReqId > 0) text += "\"reqid\": " + std::to_string(aReqId) + ",";
  SendMessage(text + "\"subscription\": {\"name\": \"" + aName + "\", \"token\": \"" + JSONText(token) + "\"}}");
  if (aEvent == "subscribe")
    RememberSubscription(aName, aName, [this, aName, aReqId] { SubscribePrivateChannel("subscribe", aName, aReqId); });
  else
    ForgetSubscription(aName);
}

using enum TvyrWSKrakenDepth;

void TvyrWS_API_Kraken::SubscribeTicker(const std::vector<std::string>& aPairs, int aReqId) {
  SubscribePublicChannel("subscribe", aPairs, aReqId, 0, 0, "ticker");
}
void TvyrWS_API_Kraken::UnSubscribeTicker(const std::vector<std::string>& aPairs, int aReqId) {
  SubscribePublicChannel("unsubscribe", aPairs, aReqId, 0, 0, "ticker");
}
void TvyrWS_API_Kraken::SubscribeOHLC(const std::vector<std::string>& aPairs, TvyrWSKrakenInterval aInterval,
                                      int aReqId) {
  SubscribePublicChannel("subscribe", aPairs, aReqId, 0, KrakenStreamIntervalMinutes(aInterval), "ohlc");
}
void TvyrWS_API_Kraken::UnSubscribeOHLC(const std::vector<std::string>& aPairs, TvyrWSKrakenInterval aInterval,
                                        int aReqId) {
  SubscribePublicChannel("unsubscribe", aPairs, aReqId, 0, KrakenStreamIntervalMinutes(aInterval), "ohlc");
}
void TvyrWS_API_Kraken::SubscribeTrade(const std::vector<std::string>& aPairs, int aReqId) {
  SubscribePublicChannel("subscribe", aPairs, aReqId, 0, 0, "trade");
}
void TvyrWS_API_Kraken::UnSubscribeTrade(const std::vector<std::string>& aPairs, int aReqId) {
  SubscribePublicChannel("unsubscribe", aPairs, aReqId, 0, 0, "trade");
}
void TvyrWS_API_Kraken::SubscribeBook(const std::vector<std::string>& aPairs, TvyrWSKrakenDepth aDepth, int aReqId) {
  SubscribePublicChannel("subscribe", aPairs, aReqId, KrakenDepthValue(aDepth), 0, "book");
}
void TvyrWS_API_Kraken::UnSubscribeBook(const std::vector<std::string>& aPairs, TvyrWSKrakenDepth aDepth, int aReqId) {
  SubscribePublicChannel("unsubscribe", aPairs, aReqId, KrakenDepthValue(aDepth), 0, "book");
}
void TvyrWS_API_Kraken::SubscribeSpread(const std::vector<std::string>& aPairs, int aReqId) {
  SubscribePublicChannel("subscribe", aPairs, aReqId, 0, 0, "spread");
}
void TvyrWS_API_Kraken::UnSubscribeSpread(const std::vector<std::string>& aPairs, int aReqId) {
  SubscribePublicChannel("unsubscribe", aPairs, aReqId, 0, 0, "spread");
}
void TvyrWS_API_Kraken::SubscribeAll(const std::vector<std::string>& aPairs, int aReqId) {
  SubscribePublicChannel("subscribe", aPairs, aReqId, 0, 0, "*");
}
void TvyrWS_API_Kraken::UnSubscribeAll(const std::vector<std::string>& aPairs, int aReqId) {
  SubscribePublicChannel("unsubscribe", aPairs, aReqId, 0, 0, "*");
}
void TvyrWS_API_Kraken::SubscribeOpenOrders(int aReqId) { SubscribePrivateChannel("subscribe", "openOrders", aReqId); }
void TvyrWS_API_Kraken::UnSubscribeOpenOrders(int aReqId) {
  SubscribePrivateChannel("unsubscribe", "openOrders", aReqId);
}
void TvyrWS_API_Kraken::SubscribeOwnTrades(int aReqId) { SubscribePrivateChannel("subscribe", "ownTrades", aReqId); }
void TvyrWS_API_Kraken::UnSubscribeOwnTrades(int aReqId) { SubscribePrivateChannel("unsubscribe", "ownTrades", aReqId); }

void TvyrWS_API_Kraken::UnSubscribe(std::int64_t aChannelId) {
  SendMessage(FormatText(cUnSubscribeChannel, {std::to_string(aChannelId)}));
}

void TvyrWS_API_Kraken::CancelOrder(const std::string& aOrderId, int) {
  const std::string token = GetAuthToken();
  SendMessage(FormatText(cCancelOrder, {JSONText(token), JSONText(aOrderId)}));
}

void TvyrWS_API_Kraken::AddOrder(const TvyrWSKrakenOrder& aOrder, int aReqId) {
  const std::string token = GetAuthToken();
  std::string text = "{\"event\": \"addOrder\"";
  const auto item = [&text](std::string_view aKey, const std::string& aValue) {
    text += ", \"" + std::string(aKey) + "\": \"" + JSONText(aValue) + "\"";
  };
  item("token", token);
  if (aReqId > 0) text += ", \"reqid\": " + std::to_string(aReqId);
  item("ordertype", std::string(cOrderTypeTexts(aOrder.OrderType)));
  item("type", std::string(cSideTexts(aOrder._Type)));
  item("pair", aOrder.Pair);
  if (aOrder.Price != 0) item("price", Currency(aOrder.Price));
  if (aOrder.Price2 != 0) item("price2", Currency(aOrder.Price2));
  item("volume", Currency(aOrder.Volume));
  if (!aOrder.Leverage.empty()) item("leverage", aOrder.Leverage);
  if (!aOrder.OFlags.empty()) item("oflags", aOrder.OFlags);
  if (!aOrder.StartTm.empty()) item("starttm", aOrder.StartTm);
  if (!aOrder.ExpireTm.empty()) item("expiretm", aOrder.ExpireTm);
  if (!aOrder.UserRef.empty()) item("userref", aOrder.UserRef);
  if (aOrder.Validate) item("validate", "true");
  if (aOrder.Close_OrderType != TvyrWSKrakenOrderType::kotNone)
    item("close[ordertype]", std::string(cOrderTypeTexts(aOrder.Close_OrderType)));
  if (aOrder.Close_Price != 0) item("close[price]", Currency(aOrder.Close_Price));
  if (aOrder.Close_Price2 != 0) item("close[price2]", Currency(aOrder.Close_Price2));
  if (!aOrder.TradingAgreement.empty()) item("trading_agreement", aOrder.TradingAgreement);
  SendMessage(text + "}");
}

void TvyrWS_API_Kraken::DispatchEvent(const std::string& aEvent, const std::string& aText) {
  if (aEvent == "heartbeat" || aEvent == "pong") return;
  if (aEvent == "ping") return SendMessage(ReplaceAll(aText, "\"ping\"", "\"pong\""));
  if (aEvent == "systemStatus") {
    // The id can exceed 64 bits: taken as written.
    const std::string id = KrakenRawMember(aText, "connectionID");
    const std::string status = Member("status"), version = Member("version");
    bool first = false;
    {
      std::scoped_lock lock(FTokenLock);
      first = std::exchange(FFirstStatus, false);
    }
    const auto& event = first ? OnKrakenConnect : OnKrakenSystemStatus;
    if (event) event(*this, id, status, version);
    return;
  }
  if (aEvent == "subscriptionStatus") {
    const std::string pair = Member("pair");
    const auto subscription = FJSON->Node("subscription");
    const auto name = subscription && subscription->JSONObject() ? subscription->JSONObject()->Node("name") : nullptr;
    const std::string channel = name ? name->ValueText() : std::string();
    const std::string reqText = Member("reqid");
    const int reqId = reqText.empty() ? 0 : std::atoi(reqText.c_str());
    if (FJSON->Node("errorMessage")) {
      if (OnKrakenSubscriptionError) OnKrakenSubscriptionError(*this, Member("errorMessage"), pair, channel, reqId);
      return;
    }
    const std::string status = Member("status");
    const std::int64_t channelId = std::atoll(Member("channelID").c_str());
    if (status == "subscribed" && OnKrakenSubscribed)
      OnKrakenSubscribed(*this, channelId, pair, channel, Member("channelName"), reqId);
    else if (status == "unsubscribed" && OnKrakenUnSubscribed)
      OnKrakenUnSubscribed(*this, channelId, pair, channel, reqId);
    return;
  }
  // Order answers and alerts have no event of their own: the application still hears them.
  DoKrakenData(aText);
}

// ---------------------------------------------------------------------------------------------
// Futures

TvyrWS_API_Kraken_Futures::TvyrWS_API_Kraken_Futures()
    : TvyrWS_API_Kraken_Base(std::make_shared<TvyrKrakenFutures_Endpoints>()) {}

TvyrWS_API_Kraken_Futures::~TvyrWS_API_Kraken_Futures() { Detach(); }

std::string TvyrWS_API_Kraken_Futures::GetURL() {
  if (TvyrWebSocketClient* client = Client()) client->TLSOptions.Version = TwsTLSVersions::tls1_2;
  return FEndpoints->URL(Kraken.Demo ? cKrakenFuturesDemoStream : cKrakenFuturesStream);
}

TvyrHTTP_API_Kraken_Futures_Rest& TvyrWS_API_Kraken_Futures::REST_API() {
  return FREST.Read(
      *this, OnKrakenHTTPException,
      [&](TvyrHTTP_API_Kraken_Futures_Rest& aRest) {
        aRest.KrakenOptions.ApiKey = Kraken.ApiKey;
        aRest.KrakenOptions.ApiSecret = Kraken.ApiSecret;
        aRest.KrakenOptions.Demo = Kraken.Demo;
        CopyHTTPLog(Kraken.HTTPLogOptions, aRest.KrakenOptions.LogOptions);
      },
      [&](TvyrHTTP_API_Kraken_Futures_Rest& aRest) { aRest.SetEndpoints(FEndpoints); });
}

std::string TvyrWS_API_Kraken_Futures::Challenge() const {
  std::scoped_lock lock(FChallengeLock);
  return FChallenge;
}

void TvyrWS_API_Kraken_Futures::FireConnect(TvyrWSConnection& aConnection) {
  {
    std::scoped_lock lock(FChallengeLock);
    FChallenge.clear();
  }
  TvyrWS_API_Kraken_Base::FireConnect(aConnection);
}

void TvyrWS_API_Kraken_Futures::FireDisconnect(TvyrWSConnection& aConnection, int aCode) {
  TvyrWS_API_Kraken_Base::FireDisconnect(aConnection, aCode);
  std::scoped_lock lock(FChallengeLock);
  FChallenge.clear();
  FAwaitingChallenge.clear();
}

void TvyrWS_API_Kraken_Futures::DoError(const std::string& aError) {
  if (OnKrakenFuturesError) OnKrakenFuturesError(*this, aError);
}

void TvyrWS_API_Kraken_Futures::SubscribePublicFeed(const std::string& aEvent, const std::string& aFeed,
                                                    const std::vector<std::string>& aProductIds) {
  std::string text = "{\"event\": \"" + aEvent + "\",\"feed\":\"" + aFeed + "\"";
  if (!aProductIds.empty()) text += ", \"product_ids\": [" + QuotedList(aProductIds) + "]";
  SendMessage(text + "}");
  const std::string key = aFeed + " " + Joined(aProductIds);
  if (aEvent == "subscribe")
    RememberSubscription(key, key, [this, aFeed, aProductIds] { SubscribePublicFeed("subscribe", aFeed, aProductIds); });
  else
    ForgetSubscription(key);
}

void TvyrWS_API_Kraken_Futures::SubscribePrivateFeed(const std::string& aEvent, const std::string& aFeed,
                                                     const std::vector<std::string>& aProductIds) {
  const std::string challenge = Challenge();
  std::string signature;
  if (challenge.empty())
    DoError(std::string(cErrChallengeEmpty));  // still sent: the venue's answer shows what it makes of it
  else
    signature = KrakenSignChallenge(challenge, Kraken.ApiSecret.Value());
  const TvyrSecretRegistration masked(signature);  // the traffic log writes while the text is sent
  std::string text = "{\"event\": \"" + aEvent + "\",\"feed\":\"" + aFeed + "\"";
  if (!aProductIds.empty()) text += ", \"product_ids\": [" + QuotedList(aProductIds) + "]";
  SendMessage(text + ", \"api_key\":\"" + JSONText(Kraken.ApiKey.Value()) + "\", \"original_challenge\":\"" +
              JSONText(challenge) + "\", \"signed_challenge\":\"" + signature + "\"}");
  if (aEvent == "subscribe")
    RememberSubscription(aFeed, aFeed, [this, aFeed, aProductIds] { ResubscribePrivateFeed(aFeed, aProductIds); });
  else
    ForgetSubscription(aFeed);
}

void TvyrWS_API_Kraken_Futures::ResubscribePrivateFeed(const std::string& aFeed,
                                                       const std::vector<std::string>& aProductIds) {
  {
    // Made again right after a reconnect, the challenge is still on its way: sent when it comes.
    std::scoped_lock lock(FChallengeLock);
    if (FChallenge.empty()) {
      FAwaitingChallenge.emplace_back(aFeed, aProductIds);
      return;
    }
  }
  SubscribePrivateFeed("subscribe", aFeed, aProductIds);
}

void TvyrWS_API_Kraken_Futures::SubscribeTicker(const std::vector<std::string>& aProductIds) {
  SubscribePublicFeed("subscribe", "ticker", aProductIds);
}
void TvyrWS_API_Kraken_Futures::UnSubscribeTicker(const std::vector<std::string>& aProductIds) {
  SubscribePublicFeed("unsubscribe", "ticker", aProductIds);
}
void TvyrWS_API_Kraken_Futures::SubscribeTickerLite(const std::vector<std::string>& aProductIds) {
  SubscribePublicFeed("subscribe", "ticker_lite", aProductIds);
}
void TvyrWS_API_Kraken_Futures::UnSubscribeTickerLite(const std::vector<std::string>& aProductIds) {
  SubscribePublicFeed("unsubscribe", "ticker_lite", aProductIds);
}
void TvyrWS_API_Kraken_Futures::SubscribeTrade(const std::vector<std::string>& aProductIds) {
  SubscribePublicFeed("subscribe", "trade", aProductIds);
}
void TvyrWS_API_Kraken_Futures::UnSubscribeTrade(const std::vector<std::string>& aProductIds) {
  SubscribePublicFeed("unsubscribe", "trade", aProductIds);
}
void TvyrWS_API_Kraken_Futures::SubscribeBook(const std::vector<std::string>& aProductIds) {
  SubscribePublicFeed("subscribe", "book", aProductIds);
}
void TvyrWS_API_Kraken_Futures::UnSubscribeBook(const std::vector<std::string>& aProductIds) {
  SubscribePublicFeed("unsubscribe", "book", aProductIds);
}
void TvyrWS_API_Kraken_Futures::SubscribeHeartbeat() { SubscribePublicFeed("subscribe", "heartbeat", {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeHeartbeat() { SubscribePublicFeed("unsubscribe", "heartbeat", {}); }
void TvyrWS_API_Kraken_Futures::SubscribeOpenOrders() { SubscribePrivateFeed("subscribe", "open_orders", {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeOpenOrders() { SubscribePrivateFeed("unsubscribe", "open_orders", {}); }
void TvyrWS_API_Kraken_Futures::SubscribeOpenOrdersVerbose() {
  SubscribePrivateFeed("subscribe", "open_orders_verbose", {});
}
void TvyrWS_API_Kraken_Futures::UnSubscribeOpenOrdersVerbose() {
  SubscribePrivateFeed("unsubscribe", "open_orders_verbose", {});
}
void TvyrWS_API_Kraken_Futures::SubscribeOpenPositions() { SubscribePrivateFeed("subscribe", "open_positions", {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeOpenPositions() { SubscribePrivateFeed("unsubscribe", "open_positions", {}); }
void TvyrWS_API_Kraken_Futures::SubscribeAccountLog() { SubscribePrivateFeed("subscribe", "account_log", {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeAccountLog() { SubscribePrivateFeed("unsubscribe", "account_log", {}); }
void TvyrWS_API_Kraken_Futures::SubscribeFills() { SubscribePrivateFeed("subscribe", "fills", {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeFills() { SubscribePrivateFeed("unsubscribe", "fills", {}); }
void TvyrWS_API_Kraken_Futures::SubscribeAccountBalanceAndMargins() {
  SubscribePrivateFeed("subscribe", "account_balances_and_margins", {});
}
void TvyrWS_API_Kraken_Futures::UnSubscribeAccountBalanceAndMargins() {
  SubscribePrivateFeed("unsubscribe", "account_balances_and_margins", {});
}
void TvyrWS_API_Kraken_Futures::SubscribeNotifications() { SubscribePrivateFeed("subscribe", "notifications_auth", {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeNotifications() {
  SubscribePrivateFeed("unsubscribe", "notifications_auth", {});
}

void TvyrWS_API_Kraken_Futures::DispatchEvent(const std::string& aEvent, const std::string& aText) {
  if (aEvent == "heartbeat") return;
  if (aEvent == "subscribed" || aEvent == "unsubscribed") {
    const auto ids = FJSON->Node("product_ids");
    const auto first = ids && ids->Count() > 0 ? ids->Item(0) : nullptr;
    const auto& event = aEvent == "subscribed" ? OnKrakenFuturesSubscribed : OnKrakenFuturesUnSubscribed;
    if (event) event(*this, Member("feed"), first ? first->ValueText() : std::string());
    return;
  }
  if (aEvent == "subscribed_failed" || aEvent == "unsubscribed_failed") {
    // A refusal must not pass silently.
    const auto ids = FJSON->Node("product_ids");
    const auto first = ids && ids->Count() > 0 ? ids->Item(0) : nullptr;
    std::string text = aEvent + " " + Member("feed");
    if (first) text += " " + first->ValueText();
    return DoError(text);
  }
  if (aEvent == "error") return DoError(Member("message"));
  if (aEvent == "challenge") {
    if (!FJSON->Node("message")) return;
    std::vector<std::pair<std::string, std::vector<std::string>>> awaiting;
    {
      std::scoped_lock lock(FChallengeLock);
      FChallenge = Member("message");
      awaiting.swap(FAwaitingChallenge);
    }
    for (const auto& [feed, productIds] : awaiting) SubscribePrivateFeed("subscribe", feed, productIds);
    return;
  }
  if (aEvent == "info") {
    if (OnKrakenFuturesConnect) OnKrakenFuturesConnect(*this, Member("version"));
    if (!Kraken.ApiKey.empty()) SendMessage(FormatText(cChallengeRequest, {JSONText(Kraken.ApiKey.Value())}));
    return;
  }
  if (aEvent == "pong") return;
  DoKrakenData(aText);
}

}  // namespace vyr
