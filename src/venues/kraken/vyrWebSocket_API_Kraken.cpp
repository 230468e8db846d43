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
static_assert(static_cast<std::size_t>(TvyrWSKrakenOrderType::kotStopLossAndLimit) ==
              static_cast<std::size_t>(TvyrHTTPKrakenOrderType::kothStopLossAndLimit));  // one table serves both

// The venue's message forms, byte for byte (the spaces are theirs).
constexpr std::string_view cPing = R"({"event": "ping", "reqid": %d})";
constexpr std::string_view cUnSubscribeChannel = R"({"event": "unsubscribe", "channelID": %d})";
constexpr std::string_view cCancelOrder = R"({"event": "cancelOrder",%s"token": "%s", "txid": ["%s"]})";
constexpr std::string_view cChallengeRequest = R"({"event":"challenge","api_key":"%s"})";

// Spot (un)subscriptions: event, request id part, pairs part, channel, options part.
constexpr std::string_view cSubscribe = R"({"event": "%s",%s%s"subscription": {"name": "%s"%s}})";
constexpr std::string_view cReqIdPart = R"("reqid": %d,)";
constexpr std::string_view cPairsPart = R"("pair": [%s],)";
constexpr std::string_view cIntervalPart = R"(,"interval": %d)";
constexpr std::string_view cDepthPart = R"(,"depth": %d)";
constexpr std::string_view cTokenPart = R"(, "token": "%s")";

// Futures (un)subscriptions: event, feed, product ids part, signed challenge part.
constexpr std::string_view cFeed = R"({"event": "%s","feed":"%s"%s%s})";
constexpr std::string_view cProductIdsPart = R"(, "product_ids": [%s])";
constexpr std::string_view cSignedChallengePart =
    R"(, "api_key":"%s", "original_challenge":"%s", "signed_challenge":"%s")";

// The spot channels: name, form, takes pairs, carries the token.
enum TSpotChannel : std::size_t { scTicker, scOHLC, scTrade, scBook, scSpread, scAll, scOpenOrders, scOwnTrades };
constexpr TvyrStreamChannel cChannels[] = {
    {"ticker", cSubscribe, true, false},     {"ohlc", cSubscribe, true, false},
    {"trade", cSubscribe, true, false},      {"book", cSubscribe, true, false},
    {"spread", cSubscribe, true, false},     {"*", cSubscribe, true, false},
    {"openOrders", cSubscribe, false, true}, {"ownTrades", cSubscribe, false, true},
};

// The futures feeds: name, form, takes product ids, carries the signed challenge.
enum TFuturesFeed : std::size_t {
  ffTicker, ffTickerLite, ffTrade, ffBook, ffHeartbeat, ffOpenOrders, ffOpenOrdersVerbose, ffOpenPositions,
  ffAccountLog, ffFills, ffBalances, ffNotifications,
};
constexpr TvyrStreamChannel cFeeds[] = {
    {"ticker", cFeed, true, false},
    {"ticker_lite", cFeed, true, false},
    {"trade", cFeed, true, false},
    {"book", cFeed, true, false},
    {"heartbeat", cFeed, false, false},
    {"open_orders", cFeed, false, true},
    {"open_orders_verbose", cFeed, false, true},
    {"open_positions", cFeed, false, true},
    {"account_log", cFeed, false, true},
    {"fills", cFeed, false, true},
    {"balances", cFeed, false, true},
    {"notifications_auth", cFeed, false, true},
};

// A token request whose failure OnKrakenHTTPException has heard already: not reported again.
class TvyrKrakenTokenReported : public TvyrException {
public:
  TvyrKrakenTokenReported() : TvyrException("The token request failed.") {}
};

std::string_view Action(bool aSubscribe) { return aSubscribe ? "subscribe" : "unsubscribe"; }

// The first item of a JSON list; nullptr when there is none.
IvyrObjectJSONPtr FirstItem(const IvyrObjectJSONPtr& aList) { return aList && aList->Count() > 0 ? aList->Item(0) : nullptr; }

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

void TvyrWS_API_Kraken_Base::PrepareConnect() {
  TvyrWSAPI_client::PrepareConnect();
  AssignURL();
}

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

void TvyrWS_API_Kraken_Base::FireNothing(const std::string&, const std::string&) {}

std::string TvyrWS_API_Kraken_Base::Currency(double aValue) const { return KrakenDecimal(aValue, FormatCurrency); }

void TvyrWS_API_Kraken_Base::FireMessage(TvyrWSConnection& aConnection, const std::string& aText) {
  if (RawMessages()) return TvyrWSAPI_client::FireMessage(aConnection, aText);
  // Channel data (most of the traffic) are arrays: no event, so no parse.
  if (IsKrakenChannelData(aText)) return DoKrakenData(aText);
  if (ParseMessage(aText).Node("event")) return DispatchEvent(Member("event"), aText);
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

TvyrHTTP_API_Kraken_Rest& TvyrWS_API_Kraken::REST_API() {
  return FREST.Read(
      *this, OnKrakenHTTPException,
      [&](TvyrHTTP_API_Kraken_Rest& aRest) {
        CopyCredentials(Kraken, aRest.KrakenOptions);
        CopyHTTPLog(Kraken.HTTPLogOptions, aRest.KrakenOptions.LogOptions);
      },
      // No TLS settings are taken from the client; the REST defaults (peer verified) apply.
      [&](TvyrHTTP_API_Kraken_Rest& aRest) { aRest.SetEndpoints(FEndpoints); });
}

void TvyrWS_API_Kraken::FireConnect(TvyrWSConnection& aConnection) {
  FFirstStatus = true;
  TvyrWS_API_Kraken_Base::FireConnect(aConnection);
}

void TvyrWS_API_Kraken::OpenSession() {
  const std::string answer = REST_API().GetWebSocketsToken();
  if (answer.empty()) throw TvyrKrakenTokenReported();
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
  if (!failure.empty()) throw TvyrException(failure);
  SessionReady(token);
}

void TvyrWS_API_Kraken::ReportSessionFailure(const std::exception& E) {
  if (!dynamic_cast<const TvyrKrakenTokenReported*>(&E)) FireException(nullptr, E);
}

std::string TvyrWS_API_Kraken::GetAuthToken() {
  BeginSession();
  return SessionCredential();
}

void TvyrWS_API_Kraken::SendSubscription(bool aSubscribe, const TvyrStreamChannel& aChannel,
                                         const std::vector<std::string>& aPairs, int aReqId, int aDepth, int aInterval) {
  const auto send = [this, aSubscribe, channel = aChannel, aPairs, aReqId, aDepth, aInterval] {
    std::string options;
    if (aInterval > 0) options += FormatText(cIntervalPart, {std::to_string(aInterval)});
    if (aDepth > 0) options += FormatText(cDepthPart, {std::to_string(aDepth)});
    if (channel.Private) options += FormatText(cTokenPart, {JSONText(SessionCredential())});
    SendMessage(FormatText(channel.Form, {Action(aSubscribe),
                                          aReqId > 0 ? FormatText(cReqIdPart, {std::to_string(aReqId)}) : std::string(),
                                          channel.NeedsSymbol ? FormatText(cPairsPart, {QuotedList(aPairs)}) : std::string(),
                                          channel.Name, options}));
  };
  if (aChannel.Private)
    WhenSessionReady(send);
  else
    send();
  const std::string description = std::string(aChannel.Name) + (aChannel.Private ? "" : " " + Joined(aPairs));
  const std::string key =
      aChannel.Private ? description : description + " " + std::to_string(aDepth) + " " + std::to_string(aInterval);
  if (aSubscribe)
    RememberSubscription(
        key, description,
        [this, channel = aChannel, aPairs, aReqId, aDepth, aInterval] {
          SendSubscription(true, channel, aPairs, aReqId, aDepth, aInterval);
        },
        aChannel.Private);
  else
    ForgetSubscription(key);
}

void TvyrWS_API_Kraken::SubscribeTicker(const std::vector<std::string>& aPairs, int aReqId) {
  SendSubscription(true, cChannels[scTicker], aPairs, aReqId);
}
void TvyrWS_API_Kraken::UnSubscribeTicker(const std::vector<std::string>& aPairs, int aReqId) {
  SendSubscription(false, cChannels[scTicker], aPairs, aReqId);
}
void TvyrWS_API_Kraken::SubscribeOHLC(const std::vector<std::string>& aPairs, TvyrWSKrakenInterval aInterval,
                                      int aReqId) {
  SendSubscription(true, cChannels[scOHLC], aPairs, aReqId, 0, KrakenStreamIntervalMinutes(aInterval));
}
void TvyrWS_API_Kraken::UnSubscribeOHLC(const std::vector<std::string>& aPairs, TvyrWSKrakenInterval aInterval,
                                        int aReqId) {
  SendSubscription(false, cChannels[scOHLC], aPairs, aReqId, 0, KrakenStreamIntervalMinutes(aInterval));
}
void TvyrWS_API_Kraken::SubscribeTrade(const std::vector<std::string>& aPairs, int aReqId) {
  SendSubscription(true, cChannels[scTrade], aPairs, aReqId);
}
void TvyrWS_API_Kraken::UnSubscribeTrade(const std::vector<std::string>& aPairs, int aReqId) {
  SendSubscription(false, cChannels[scTrade], aPairs, aReqId);
}
void TvyrWS_API_Kraken::SubscribeBook(const std::vector<std::string>& aPairs, TvyrWSKrakenDepth aDepth, int aReqId) {
  SendSubscription(true, cChannels[scBook], aPairs, aReqId, KrakenDepthValue(aDepth));
}
void TvyrWS_API_Kraken::UnSubscribeBook(const std::vector<std::string>& aPairs, TvyrWSKrakenDepth aDepth, int aReqId) {
  SendSubscription(false, cChannels[scBook], aPairs, aReqId, KrakenDepthValue(aDepth));
}
void TvyrWS_API_Kraken::SubscribeSpread(const std::vector<std::string>& aPairs, int aReqId) {
  SendSubscription(true, cChannels[scSpread], aPairs, aReqId);
}
void TvyrWS_API_Kraken::UnSubscribeSpread(const std::vector<std::string>& aPairs, int aReqId) {
  SendSubscription(false, cChannels[scSpread], aPairs, aReqId);
}
void TvyrWS_API_Kraken::SubscribeAll(const std::vector<std::string>& aPairs, int aReqId) {
  SendSubscription(true, cChannels[scAll], aPairs, aReqId);
}
void TvyrWS_API_Kraken::UnSubscribeAll(const std::vector<std::string>& aPairs, int aReqId) {
  SendSubscription(false, cChannels[scAll], aPairs, aReqId);
}
void TvyrWS_API_Kraken::SubscribeOpenOrders(int aReqId) { SendSubscription(true, cChannels[scOpenOrders], {}, aReqId); }
void TvyrWS_API_Kraken::UnSubscribeOpenOrders(int aReqId) { SendSubscription(false, cChannels[scOpenOrders], {}, aReqId); }
void TvyrWS_API_Kraken::SubscribeOwnTrades(int aReqId) { SendSubscription(true, cChannels[scOwnTrades], {}, aReqId); }
void TvyrWS_API_Kraken::UnSubscribeOwnTrades(int aReqId) { SendSubscription(false, cChannels[scOwnTrades], {}, aReqId); }

void TvyrWS_API_Kraken::UnSubscribe(std::int64_t aChannelId) {
  SendMessage(FormatText(cUnSubscribeChannel, {std::to_string(aChannelId)}));
}

void TvyrWS_API_Kraken::CancelOrder(const std::string& aOrderId, int aReqId) {
  WhenSessionReady([this, aOrderId, aReqId] {
    SendMessage(FormatText(cCancelOrder, {aReqId > 0 ? FormatText(cReqIdPart, {std::to_string(aReqId)}) : std::string(),
                                          JSONText(SessionCredential()), JSONText(aOrderId)}));
  });
}

void TvyrWS_API_Kraken::AddOrder(const TvyrWSKrakenOrder& aOrder, int aReqId) {
  // Types and numbers are checked before anything is sent or a token asked for.
  const std::string orderType = KrakenOrderTypeWire(static_cast<std::size_t>(aOrder.OrderType), false);
  const bool close = aOrder.Close_OrderType != TvyrWSKrakenOrderType::kotNone;
  const std::string closeType = close ? KrakenOrderTypeWire(static_cast<std::size_t>(aOrder.Close_OrderType), true) : "";
  const std::string price = aOrder.Price != 0 ? Currency(aOrder.Price) : "";
  const std::string price2 = aOrder.Price2 != 0 ? Currency(aOrder.Price2) : "";
  const std::string volume = Currency(aOrder.Volume);
  const std::string closePrice = aOrder.Close_Price != 0 ? Currency(aOrder.Close_Price) : "";
  const std::string closePrice2 = aOrder.Close_Price2 != 0 ? Currency(aOrder.Close_Price2) : "";
  WhenSessionReady([=, this] {
    std::string text = "{\"event\": \"addOrder\"";
    const auto item = [&text](std::string_view aKey, const std::string& aValue) {
      text += ", \"" + std::string(aKey) + "\": \"" + JSONText(aValue) + "\"";
    };
    item("token", SessionCredential());
    if (aReqId > 0) text += ", \"reqid\": " + std::to_string(aReqId);
    item("ordertype", orderType);
    item("type", std::string(cSideTexts(aOrder._Type)));
    item("pair", aOrder.Pair);
    if (!price.empty()) item("price", price);
    if (!price2.empty()) item("price2", price2);
    item("volume", volume);
    if (!aOrder.Leverage.empty()) item("leverage", aOrder.Leverage);
    if (!aOrder.OFlags.empty()) item("oflags", aOrder.OFlags);
    if (!aOrder.StartTm.empty()) item("starttm", aOrder.StartTm);
    if (!aOrder.ExpireTm.empty()) item("expiretm", aOrder.ExpireTm);
    if (!aOrder.UserRef.empty()) item("userref", aOrder.UserRef);
    if (aOrder.Validate) item("validate", "true");
    if (close) item("close[ordertype]", closeType);
    if (!closePrice.empty()) item("close[price]", closePrice);
    if (!closePrice2.empty()) item("close[price2]", closePrice2);
    if (!aOrder.TradingAgreement.empty()) item("trading_agreement", aOrder.TradingAgreement);
    SendMessage(text + "}");
  });
}

void TvyrWS_API_Kraken::DispatchEvent(const std::string& aEvent, const std::string& aText) {
  static constexpr TvyrStreamRoute<TvyrWS_API_Kraken> cRoutes[] = {
      {"heartbeat", &TvyrWS_API_Kraken::FireNothing},
      {"pong", &TvyrWS_API_Kraken::FireNothing},
      {"ping", &TvyrWS_API_Kraken::FirePing},
      {"systemStatus", &TvyrWS_API_Kraken::FireSystemStatus},
      {"subscriptionStatus", &TvyrWS_API_Kraken::FireSubscriptionStatus},
  };
  // Order answers and alerts have no event of their own: the application still hears them.
  if (!Dispatch(*this, cRoutes, aEvent, aText)) DoKrakenData(aText);
}

void TvyrWS_API_Kraken::FirePing(const std::string&, const std::string& aText) {
  SendMessage(ReplaceAll(aText, "\"ping\"", "\"pong\""));
}

void TvyrWS_API_Kraken::FireSystemStatus(const std::string&, const std::string& aText) {
  // The id can exceed 64 bits: taken as written.
  const std::string id = KrakenRawMember(aText, "connectionID");
  const auto& event = FFirstStatus.exchange(false) ? OnKrakenConnect : OnKrakenSystemStatus;
  if (event) event(*this, id, Member("status"), Member("version"));
}

void TvyrWS_API_Kraken::FireSubscriptionStatus(const std::string&, const std::string&) {
  const std::string pair = Member("pair");
  const auto subscription = MemberNode("subscription");
  const auto name = subscription && subscription->JSONObject() ? subscription->JSONObject()->Node("name") : nullptr;
  const std::string channel = name ? name->ValueText() : std::string();
  const std::string reqText = Member("reqid");
  const int reqId = reqText.empty() ? 0 : std::atoi(reqText.c_str());
  if (MemberNode("errorMessage")) {
    if (OnKrakenSubscriptionError) OnKrakenSubscriptionError(*this, Member("errorMessage"), pair, channel, reqId);
    return;
  }
  const std::string status = Member("status");
  const std::int64_t channelId = std::atoll(Member("channelID").c_str());
  if (status == "subscribed" && OnKrakenSubscribed)
    OnKrakenSubscribed(*this, channelId, pair, channel, Member("channelName"), reqId);
  else if (status == "unsubscribed" && OnKrakenUnSubscribed)
    OnKrakenUnSubscribed(*this, channelId, pair, channel, reqId);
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
        CopyCredentials(Kraken, aRest.KrakenOptions);
        aRest.KrakenOptions.Demo = Kraken.Demo;
        CopyHTTPLog(Kraken.HTTPLogOptions, aRest.KrakenOptions.LogOptions);
      },
      [&](TvyrHTTP_API_Kraken_Futures_Rest& aRest) { aRest.SetEndpoints(FEndpoints); });
}

void TvyrWS_API_Kraken_Futures::SendPing() {
  if (TvyrWebSocketClient* client = Client()) client->Ping();
}

void TvyrWS_API_Kraken_Futures::OpenSession() {
  // Without a key, or without a connection to answer, no challenge can come.
  const TvyrWebSocketClient* client = Client();
  if (Kraken.ApiKey.empty() || !client || !client->Active()) throw TvyrException(std::string(cErrChallengeEmpty));
  SendMessage(FormatText(cChallengeRequest, {JSONText(Kraken.ApiKey.Value())}));
}

void TvyrWS_API_Kraken_Futures::DoError(const std::string& aError) {
  if (OnKrakenFuturesError) OnKrakenFuturesError(*this, aError);
}

void TvyrWS_API_Kraken_Futures::SendSubscription(bool aSubscribe, const TvyrStreamChannel& aFeed,
                                                 const std::vector<std::string>& aProductIds) {
  const auto send = [this, aSubscribe, feed = aFeed, aProductIds] {
    const std::string ids = aProductIds.empty() ? std::string() : FormatText(cProductIdsPart, {QuotedList(aProductIds)});
    if (!feed.Private) return SendMessage(FormatText(feed.Form, {Action(aSubscribe), feed.Name, ids, ""}));
    const std::string challenge = SessionCredential();
    const std::string signature = KrakenSignChallenge(challenge, Kraken.ApiSecret.Value());
    const TvyrSecretRegistration masked(signature);  // the traffic log writes while the text is sent
    SendMessage(FormatText(feed.Form, {Action(aSubscribe), feed.Name, ids,
                                       FormatText(cSignedChallengePart, {JSONText(Kraken.ApiKey.Value()),
                                                                         JSONText(challenge), signature})}));
  };
  if (aFeed.Private)
    WhenSessionReady(send);
  else
    send();
  const std::string key = std::string(aFeed.Name) + (aFeed.Private ? "" : " " + Joined(aProductIds));
  if (aSubscribe)
    RememberSubscription(
        key, key, [this, feed = aFeed, aProductIds] { SendSubscription(true, feed, aProductIds); }, aFeed.Private);
  else
    ForgetSubscription(key);
}

void TvyrWS_API_Kraken_Futures::SubscribeTicker(const std::vector<std::string>& aProductIds) {
  SendSubscription(true, cFeeds[ffTicker], aProductIds);
}
void TvyrWS_API_Kraken_Futures::UnSubscribeTicker(const std::vector<std::string>& aProductIds) {
  SendSubscription(false, cFeeds[ffTicker], aProductIds);
}
void TvyrWS_API_Kraken_Futures::SubscribeTickerLite(const std::vector<std::string>& aProductIds) {
  SendSubscription(true, cFeeds[ffTickerLite], aProductIds);
}
void TvyrWS_API_Kraken_Futures::UnSubscribeTickerLite(const std::vector<std::string>& aProductIds) {
  SendSubscription(false, cFeeds[ffTickerLite], aProductIds);
}
void TvyrWS_API_Kraken_Futures::SubscribeTrade(const std::vector<std::string>& aProductIds) {
  SendSubscription(true, cFeeds[ffTrade], aProductIds);
}
void TvyrWS_API_Kraken_Futures::UnSubscribeTrade(const std::vector<std::string>& aProductIds) {
  SendSubscription(false, cFeeds[ffTrade], aProductIds);
}
void TvyrWS_API_Kraken_Futures::SubscribeBook(const std::vector<std::string>& aProductIds) {
  SendSubscription(true, cFeeds[ffBook], aProductIds);
}
void TvyrWS_API_Kraken_Futures::UnSubscribeBook(const std::vector<std::string>& aProductIds) {
  SendSubscription(false, cFeeds[ffBook], aProductIds);
}
void TvyrWS_API_Kraken_Futures::SubscribeHeartbeat() { SendSubscription(true, cFeeds[ffHeartbeat], {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeHeartbeat() { SendSubscription(false, cFeeds[ffHeartbeat], {}); }
void TvyrWS_API_Kraken_Futures::SubscribeOpenOrders() { SendSubscription(true, cFeeds[ffOpenOrders], {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeOpenOrders() { SendSubscription(false, cFeeds[ffOpenOrders], {}); }
void TvyrWS_API_Kraken_Futures::SubscribeOpenOrdersVerbose() { SendSubscription(true, cFeeds[ffOpenOrdersVerbose], {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeOpenOrdersVerbose() {
  SendSubscription(false, cFeeds[ffOpenOrdersVerbose], {});
}
void TvyrWS_API_Kraken_Futures::SubscribeOpenPositions() { SendSubscription(true, cFeeds[ffOpenPositions], {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeOpenPositions() { SendSubscription(false, cFeeds[ffOpenPositions], {}); }
void TvyrWS_API_Kraken_Futures::SubscribeAccountLog() { SendSubscription(true, cFeeds[ffAccountLog], {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeAccountLog() { SendSubscription(false, cFeeds[ffAccountLog], {}); }
void TvyrWS_API_Kraken_Futures::SubscribeFills() { SendSubscription(true, cFeeds[ffFills], {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeFills() { SendSubscription(false, cFeeds[ffFills], {}); }
void TvyrWS_API_Kraken_Futures::SubscribeAccountBalanceAndMargins() { SendSubscription(true, cFeeds[ffBalances], {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeAccountBalanceAndMargins() {
  SendSubscription(false, cFeeds[ffBalances], {});
}
void TvyrWS_API_Kraken_Futures::SubscribeNotifications() { SendSubscription(true, cFeeds[ffNotifications], {}); }
void TvyrWS_API_Kraken_Futures::UnSubscribeNotifications() { SendSubscription(false, cFeeds[ffNotifications], {}); }

void TvyrWS_API_Kraken_Futures::DispatchEvent(const std::string& aEvent, const std::string& aText) {
  static constexpr TvyrStreamRoute<TvyrWS_API_Kraken_Futures> cRoutes[] = {
      {"heartbeat", &TvyrWS_API_Kraken_Futures::FireNothing},
      {"subscribed", &TvyrWS_API_Kraken_Futures::FireAnswer},
      {"unsubscribed", &TvyrWS_API_Kraken_Futures::FireAnswer},
      {"subscribed_failed", &TvyrWS_API_Kraken_Futures::FireRefusal},
      {"unsubscribed_failed", &TvyrWS_API_Kraken_Futures::FireRefusal},
      {"error", &TvyrWS_API_Kraken_Futures::FireVenueError},
      {"challenge", &TvyrWS_API_Kraken_Futures::FireChallenge},
      {"info", &TvyrWS_API_Kraken_Futures::FireInfo},
      {"pong", &TvyrWS_API_Kraken_Futures::FireNothing},
  };
  if (!Dispatch(*this, cRoutes, aEvent, aText)) DoKrakenData(aText);
}

void TvyrWS_API_Kraken_Futures::FireAnswer(const std::string& aEvent, const std::string&) {
  const auto first = FirstItem(MemberNode("product_ids"));
  const auto& event = aEvent == "subscribed" ? OnKrakenFuturesSubscribed : OnKrakenFuturesUnSubscribed;
  if (event) event(*this, Member("feed"), first ? first->ValueText() : std::string());
}

void TvyrWS_API_Kraken_Futures::FireRefusal(const std::string& aEvent, const std::string&) {
  // A refusal must not pass silently.
  const auto first = FirstItem(MemberNode("product_ids"));
  DoError(aEvent + " " + Member("feed") + (first ? " " + first->ValueText() : std::string()));
}

void TvyrWS_API_Kraken_Futures::FireVenueError(const std::string&, const std::string&) {
  // The venue's errors name no request: one before the challenge is taken as the refusal of its
  // request (a key the venue does not know), so the private feeds waiting for it are dropped.
  if (SessionIsReady())
    DoError(Member("message"));
  else
    SessionFailed(TvyrException(Member("message")));
}

void TvyrWS_API_Kraken_Futures::FireChallenge(const std::string&, const std::string&) {
  if (MemberNode("message")) SessionReady(Member("message"));
}

void TvyrWS_API_Kraken_Futures::FireInfo(const std::string&, const std::string&) {
  if (OnKrakenFuturesConnect) OnKrakenFuturesConnect(*this, Member("version"));
  // The challenge is asked for at once: private feeds need it.
  if (!Kraken.ApiKey.empty()) BeginSession();
}

}  // namespace vyr
