#include "vyrWebSocket_API_Coinbase.h"

#include <array>
#include <string_view>

#include "vyrText.h"

namespace vyr {

namespace {

// The venue's subscription forms, byte for byte (the short one has no space before its channel).
constexpr std::string_view cSubscribeProducts =
    "{\"type\": \"%s\", \"channel\": \"%s\", \"product_ids\":[\"%s\"], \"jwt\": \"%s\"}";
constexpr std::string_view cSubscribeShort = "{\"type\": \"%s\", \"channel\":\"%s\", \"jwt\": \"%s\"}";

// Indexed by TvyrWSCoinbaseChannel: name, form, takes a product, carries a signed token.
constexpr TvyrStreamChannel cChannels[] = {
    {"heartbeats", cSubscribeShort, false, false},
    {"candles", cSubscribeProducts, true, false},
    {"market_trades", cSubscribeProducts, true, false},
    {"status", cSubscribeProducts, true, false},
    {"ticker", cSubscribeProducts, true, false},
    {"ticker_batch", cSubscribeProducts, true, false},
    {"level2", cSubscribeProducts, true, false},
    {"user", cSubscribeProducts, true, true},
    {"futures_balance_summary", cSubscribeShort, false, true},
};

// Level-2 updates are most of the traffic: they are recognised by their first bytes, unparsed.
constexpr std::string_view cLevel2Prefix = "{\"channel\":\"l2_data\"";

}  // namespace

TvyrWS_API_Coinbase::~TvyrWS_API_Coinbase() { Detach(); }  // no message may reach a half-destroyed venue

std::string TvyrWS_API_Coinbase::GetURL() {
  return FEndpoints->URL(Coinbase.UserEndpoint ? cCoinbaseUserStream : cCoinbaseMarketDataStream);
}

TvyrHTTP_API_Coinbase_Rest& TvyrWS_API_Coinbase::REST_API() {
  return FREST.Read(
      *this, OnCoinbaseHTTPException,
      [&](TvyrHTTP_API_Coinbase_Rest& aRest) {
        CopyCredentials(Coinbase, aRest.CoinbaseOptions);
        aRest.CoinbaseOptions.SandBox = Coinbase.SandBox;
        CopyHTTPLog(Coinbase.HTTPLogOptions, aRest.CoinbaseOptions.LogOptions);
      },
      [&](TvyrHTTP_API_Coinbase_Rest& aRest) {
        CopyClientTLS(aRest.TLSOptions());
        aRest.SetEndpoints(FEndpoints);
      });
}

// ---------------------------------------------------------------------------------------------
// Subscriptions

void TvyrWS_API_Coinbase::SendSubscription(bool aSubscribe, TvyrWSCoinbaseChannel aChannel,
                                           const std::string& aProductId) {
  TvyrWebSocketClient* client = Client();
  if (!client) return;
  const auto& channel = cChannels[static_cast<std::size_t>(aChannel)];
  const std::string_view action = aSubscribe ? "subscribe" : "unsubscribe";
  const std::string token = channel.Private ? CoinbaseJWT(Coinbase.ApiKey, Coinbase.ApiSecret, {}, Clock() / 1000, &FSigner)
                                            : std::string();
  const TvyrSecretRegistration masked(token);  // the traffic log writes while the text is sent
  client->WriteData(channel.NeedsSymbol ? FormatText(channel.Form, {action, channel.Name, CoinbaseJSONText(aProductId), token})
                                        : FormatText(channel.Form, {action, channel.Name, token}));
  const std::string key = std::string(channel.Name) + (channel.NeedsSymbol ? " " + aProductId : std::string());
  if (aSubscribe)
    RememberSubscription(key, key, [this, aChannel, aProductId] { SendSubscription(true, aChannel, aProductId); });
  else
    ForgetSubscription(key);
}

void TvyrWS_API_Coinbase::SubscribeHeartBeat() { SendSubscription(true, TvyrWSCoinbaseChannel::ccHeartbeats, {}); }
void TvyrWS_API_Coinbase::UnSubscribeHeartBeat() { SendSubscription(false, TvyrWSCoinbaseChannel::ccHeartbeats, {}); }
void TvyrWS_API_Coinbase::SubscribeCandles(const std::string& aProductId) {
  SendSubscription(true, TvyrWSCoinbaseChannel::ccCandles, aProductId);
}
void TvyrWS_API_Coinbase::UnSubscribeCandles(const std::string& aProductId) {
  SendSubscription(false, TvyrWSCoinbaseChannel::ccCandles, aProductId);
}
void TvyrWS_API_Coinbase::SubscribeMarketTrades(const std::string& aProductId) {
  SendSubscription(true, TvyrWSCoinbaseChannel::ccMarketTrades, aProductId);
}
void TvyrWS_API_Coinbase::UnSubscribeMarketTrades(const std::string& aProductId) {
  SendSubscription(false, TvyrWSCoinbaseChannel::ccMarketTrades, aProductId);
}
void TvyrWS_API_Coinbase::SubscribeStatus(const std::string& aProductId) {
  SendSubscription(true, TvyrWSCoinbaseChannel::ccStatus, aProductId);
}
void TvyrWS_API_Coinbase::UnSubscribeStatus(const std::string& aProductId) {
  SendSubscription(false, TvyrWSCoinbaseChannel::ccStatus, aProductId);
}
void TvyrWS_API_Coinbase::SubscribeTicker(const std::string& aProductId) {
  SendSubscription(true, TvyrWSCoinbaseChannel::ccTicker, aProductId);
}
void TvyrWS_API_Coinbase::UnSubscribeTicker(const std::string& aProductId) {
  SendSubscription(false, TvyrWSCoinbaseChannel::ccTicker, aProductId);
}
void TvyrWS_API_Coinbase::SubscribeTickerBatch(const std::string& aProductId) {
  SendSubscription(true, TvyrWSCoinbaseChannel::ccTickerBatch, aProductId);
}
void TvyrWS_API_Coinbase::UnSubscribeTickerBatch(const std::string& aProductId) {
  SendSubscription(false, TvyrWSCoinbaseChannel::ccTickerBatch, aProductId);
}
void TvyrWS_API_Coinbase::SubscribeLevel2(const std::string& aProductId) {
  SendSubscription(true, TvyrWSCoinbaseChannel::ccLevel2, aProductId);
}
void TvyrWS_API_Coinbase::UnSubscribeLevel2(const std::string& aProductId) {
  SendSubscription(false, TvyrWSCoinbaseChannel::ccLevel2, aProductId);
}
void TvyrWS_API_Coinbase::SubscribeUser(const std::string& aProductId) {
  SendSubscription(true, TvyrWSCoinbaseChannel::ccUser, aProductId);
}
void TvyrWS_API_Coinbase::UnSubscribeUser(const std::string& aProductId) {
  SendSubscription(false, TvyrWSCoinbaseChannel::ccUser, aProductId);
}
void TvyrWS_API_Coinbase::SubscribeFuturesBalanceSummary() {
  SendSubscription(true, TvyrWSCoinbaseChannel::ccFuturesBalanceSummary, {});
}
void TvyrWS_API_Coinbase::UnSubscribeFuturesBalanceSummary() {
  SendSubscription(false, TvyrWSCoinbaseChannel::ccFuturesBalanceSummary, {});
}

// ---------------------------------------------------------------------------------------------
// Incoming messages

void TvyrWS_API_Coinbase::FireMessage(TvyrWSConnection& aConnection, const std::string& aText) {
  if (RawMessages()) return TvyrWSAPI_client::FireMessage(aConnection, aText);
  if (aText.compare(0, cLevel2Prefix.size(), cLevel2Prefix) == 0) {
    if (OnCoinbaseMessage) OnCoinbaseMessage(*this, "l2_data", aText);
    return;
  }
  const TvyrJSON& message = ParseMessage(aText);
  if (const auto type = message.Node("type")) {
    // Only errors are reported; the venue's other typed answers carry nothing the application uses.
    if (type->ValueText() != "error" || !OnCoinbaseError) return;
    OnCoinbaseError(*this, Member("message"), Member("reason"), aText);
    return;
  }
  if (const auto channel = message.Node("channel")) {
    static constexpr TvyrStreamRoute<TvyrWS_API_Coinbase> cRoutes[] = {
        {"subscriptions", &TvyrWS_API_Coinbase::FireSubscriptions},
        {"heartbeats", &TvyrWS_API_Coinbase::FireHeartbeats},
    };
    const std::string name = channel->ValueText();
    if (!Dispatch(*this, cRoutes, name, aText) && OnCoinbaseMessage) OnCoinbaseMessage(*this, name, aText);
    return;
  }
  TvyrWSAPI_client::FireMessage(aConnection, aText);
}

void TvyrWS_API_Coinbase::FireSubscriptions(const std::string&, const std::string& aText) {
  if (OnCoinbaseSubscriptions) OnCoinbaseSubscriptions(*this, aText);
}

void TvyrWS_API_Coinbase::FireHeartbeats(const std::string&, const std::string& aText) {
  if (OnCoinbaseHeartbeats) OnCoinbaseHeartbeats(*this, aText);
}

}  // namespace vyr
