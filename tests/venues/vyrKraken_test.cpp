// Kraken spot against independent local peers: the venue's published signing example, REST forms
// recorded by an HTTPS server with every API-Sign recomputed here with the signing kit (OpenSSL
// directly), and the stream and REST against the simulator, which judges texts and signatures on
// its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vyrHTTPServer.h"
#include "vyrKrakenTestRig.h"
#include "vyrMessageOf.h"
#include "vyrRestRig.h"
#include "vyrSimSigning.h"

using namespace std::literals;
using namespace vyr;
using namespace vyrtest;

namespace {

// The venue's worked example ("Spot REST Authentication").
constexpr const char* cExampleSecret = "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
constexpr const char* cExampleNonce = "1616492376594";
constexpr const char* cExampleBody = "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25";
constexpr const char* cExamplePath = "/0/private/AddOrder";
constexpr const char* cExampleSign = "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==";

constexpr const char* cKey = "kraken-key";
const std::string cSecret = vyrsim::Base64("a secret of the test, sixty-four bytes long, for the HMAC key!!!");

// What the venue computes for a private request: the signing kit, not the code under test.
std::string ExpectedSign(const std::string& aPath, const std::string& aBody) {
  const auto nonce = aBody.substr(6, aBody.find('&') == std::string::npos ? std::string::npos : aBody.find('&') - 6);
  return vyrsim::Base64(vyrsim::HmacSha512(*vyrsim::FromBase64(cSecret), aPath + vyrsim::Sha256(nonce + aBody)));
}

struct TKrakenRestRig : TRestRig<TvyrHTTP_API_Kraken_Rest> {
  TKrakenRestRig() : TRestRig(RestServer("{\"error\":[]}")) {
    Rest.KrakenOptions.ApiKey = cKey;
    Rest.KrakenOptions.ApiSecret = cSecret;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Signing

TEST(KrakenSigning, PublishedSpotExample) {
  EXPECT_EQ(KrakenSpotSignature(cExamplePath, cExampleNonce, cExampleBody, cExampleSecret), cExampleSign);
  EXPECT_EQ(MessageOf([] { KrakenSpotSignature(cExamplePath, cExampleNonce, cExampleBody, "not base64!"); }),
            "Invalid Base64 text.");
}

TEST(KrakenSigning, NoncesRiseWithinOneMillisecondAndAcrossAStepBack) {
  const std::int64_t first = NextKrakenNonce(5000000000000000);
  EXPECT_GE(first, 5000000000000000);
  EXPECT_EQ(NextKrakenNonce(5000000000000000), first + 1);  // the same reading
  EXPECT_EQ(NextKrakenNonce(1000), first + 2);              // a clock set back
}

// The clock is UTC plus the largest zone offset: never below what a local clock read before it
// (in any zone), so a program restarted after the local time stepped back still signs higher.
TEST(KrakenSigning, NonceClockIsNeverBelowTheLocalClock) {
  const char* const zones[] = {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago", "Europe/Berlin"};
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    const std::int64_t local = GetTimeStampMilliseconds(LocalNow());
    EXPECT_GE(KrakenNonceClockReading(), local);
  }
  if (saved) ::setenv("TZ", before.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
  TvyrHTTP_API_Kraken_Rest rest;
  const std::int64_t reading = KrakenNonceClockReading();
  EXPECT_GE(rest.NonceClock(), reading);  // the default clock
}

// ---------------------------------------------------------------------------------------------
// REST forms: verb, target, body; private bodies start with the nonce and carry a valid API-Sign

TEST(KrakenRest, CatalogueForms) {
  TKrakenRestRig rig;
  rig.Rest.NonceClock = [] { return std::int64_t{1616492376594}; };
  TvyrHTTPKrakenOrder order;
  order.Pair = "XBTUSD";
  order._Type = TvyrHTTPKrakenOrderSide::koshBuy;
  order.OrderType = TvyrHTTPKrakenOrderType::kothLimit;
  order.Price = 37500;
  order.Volume = 0.5;
  order.Validate = true;
  order.Close_OrderType = TvyrHTTPKrakenOrderType::kothStopLoss;
  TvyrHTTPKrakenOrder market;
  market.Volume = 1.25;
  TvyrHTTPKrakenOrder stopLimit;
  stopLimit.Pair = "XBTUSD";
  stopLimit._Type = TvyrHTTPKrakenOrderSide::koshSell;
  stopLimit.OrderType = TvyrHTTPKrakenOrderType::kothStopLossLimit;
  stopLimit.Price = 30000.5;
  stopLimit.Price2 = 29999.25;
  stopLimit.Volume = 0.00012345;
  stopLimit.Close_OrderType = TvyrHTTPKrakenOrderType::kothTakeProfitLimit;
  stopLimit.Close_Price = 35000;
  stopLimit.Close_Price2 = 34999.9;
  struct TCase {
    const char* Name;
    std::function<std::string(TvyrHTTP_API_Kraken_Rest&)> Call;
    std::string Method, Target, Form;  // Form: a private body after "nonce=N&"
  };
  const TCase cases[] = {
      {"GetServerTime", [](auto& r) { return r.GetServerTime(); }, "GET", "/0/public/Time", ""},
      {"GetTicker one pair", [](auto& r) { return r.GetTicker({"XBTUSD"}); }, "GET", "/0/public/Ticker?pair=XBTUSD", ""},
      {"GetTicker two pairs", [](auto& r) { return r.GetTicker({"XBTUSD", "ETHUSD"}); }, "GET",
       "/0/public/Ticker?pair=XBTUSD%2CETHUSD", ""},
      {"GetTicker no pair", [](auto& r) { return r.GetTicker({}); }, "GET", "/0/public/Ticker", ""},
      {"GetAssetPairs", [](auto& r) { return r.GetAssetPairs({"XBTUSD"}, "fees", "", "", ""); }, "GET",
       "/0/public/AssetPairs?info=fees&pair=XBTUSD", ""},
      {"GetAssetPairs one switch", [](auto& r) { return r.GetAssetPairs({}, "", "1", "", ""); }, "GET",
       "/0/public/AssetPairs?info=leverage", ""},
      {"GetAssets class", [](auto& r) { return r.GetAssets("info", "currency", "XBT"); }, "GET",
       "/0/public/Assets?asset=XBT&aclass=currency", ""},
      {"GetLedgers class", [](auto& r) { return r.GetLedgers("currency", "XBT", "all", "", "", ""); }, "POST",
       "/0/private/Ledgers", "asset=XBT&aclass=currency&type=all"},
      {"GetTradeVolume fee schedule", [](auto& r) { return r.GetTradeVolume("XBTUSD", "true"); }, "POST",
       "/0/private/TradeVolume", "pair=XBTUSD&fee_schedule=true"},
      {"GetOpenPositions without txid", [](auto& r) { return r.GetOpenPositions("", true, ""); }, "POST",
       "/0/private/OpenPositions", "docalcs=true"},
      {"GetOHLC 1 min", [](auto& r) { return r.GetOHLC("XBTUSD", TvyrHTTPKrakenInterval::kinh1min, ""); }, "GET",
       "/0/public/OHLC?pair=XBTUSD", ""},
      {"GetOHLC 240 min", [](auto& r) { return r.GetOHLC("XBTUSD", TvyrHTTPKrakenInterval::kinh240min, "5"); }, "GET",
       "/0/public/OHLC?pair=XBTUSD&interval=240&since=5", ""},
      {"GetOrderBook count 0", [](auto& r) { return r.GetOrderBook("XBTUSD", 0); }, "GET", "/0/public/Depth?pair=XBTUSD", ""},
      {"GetAccountBalance", [](auto& r) { return r.GetAccountBalance(); }, "POST", "/0/private/Balance", ""},
      {"GetTradesHistory", [](auto& r) { return r.GetTradesHistory("all", true, "", "", ""); }, "POST",
       "/0/private/TradesHistory", "type=all&trades=true"},
      {"a blank", [](auto& r) { return r.RequestWalletTransfer("XBT", "Spot Wallet", "Futures Wallet", "0.1"); }, "POST",
       "/0/private/WalletTransfer", "asset=XBT&from=Spot%20Wallet&to=Futures%20Wallet&amount=0.1"},
      {"a quote and an ampersand", [](auto& r) { return r.QueryOrders("a\"b&c=d", false, ""); }, "POST",
       "/0/private/QueryOrders", "txid=a%22b%26c%3Dd"},
      {"RemoveExport type first", [](auto& r) { return r.RemoveExport("ID", "delete"); }, "POST",
       "/0/private/RemoveExport", "type=delete&id=ID"},
      {"AddOrder", [&](auto& r) { return r.AddOrder(order); }, "POST", "/0/private/AddOrder",
       "ordertype=limit&type=buy&pair=XBTUSD&price=37500&volume=0.5&validate=true"
       "&close%5Bordertype%5D=stop-loss"},
      {"AddOrder without type", [&](auto& r) { return r.AddOrder(market); }, "POST", "/0/private/AddOrder",
       "ordertype=&type=&pair=&volume=1.25"},
      {"AddOrder stop-loss-limit, small volume", [&](auto& r) { return r.AddOrder(stopLimit); }, "POST",
       "/0/private/AddOrder",
       "ordertype=stop-loss-limit&type=sell&pair=XBTUSD&price=30000.5&price2=29999.25&volume=0.00012345"
       "&close%5Bordertype%5D=take-profit-limit&close%5Bprice%5D=35000&close%5Bprice2%5D=34999.9"},
  };
  long long lastNonce = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Call(rig.Rest), "{\"error\":[]}");
    const THTTPRequest r = rig.Server.LastRequest();
    EXPECT_EQ(r.Method, c.Method);
    EXPECT_EQ(r.Target, c.Target);
    if (c.Method == "GET") {
      EXPECT_TRUE(r.Body.empty());
      EXPECT_FALSE(r.HasHeader("API-Sign"));
      continue;
    }
    ASSERT_EQ(r.Body.rfind("nonce=", 0), 0u);
    const auto amp = r.Body.find('&');
    const long long nonce = std::stoll(r.Body.substr(6, amp == std::string::npos ? std::string::npos : amp - 6));
    EXPECT_GT(nonce, lastNonce);  // strictly rising, though the clock stands still
    lastNonce = nonce;
    EXPECT_EQ(amp == std::string::npos ? std::string() : r.Body.substr(amp + 1), c.Form);
    EXPECT_EQ(r.Header("API-Key"), cKey);
    EXPECT_EQ(r.Header("API-Sign"), ExpectedSign(r.Path(), r.Body));
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  }
}

// Order types from the one table (REST and stream alike), and what is refused before anything is
// sent: the types the venue no longer has, a market close, a number the format would change, two
// asset-pair views at once.
TEST(KrakenRest, RefusalsBeforeSending) {
  using T = TvyrHTTPKrakenOrderType;
  const std::pair<T, const char*> texts[] = {
      {T::kothNone, ""},
      {T::kothMarket, "market"},
      {T::kothLimit, "limit"},
      {T::kothStopLoss, "stop-loss"},
      {T::kothTakeProfit, "take-profit"},
      {T::kothStopLossLimit, "stop-loss-limit"},
      {T::kothTakeProfitLimit, "take-profit-limit"},
      {T::kothTrailingStop, "trailing-stop"},
      {T::kothTrailingStopLimit, "trailing-stop-limit"},
  };
  for (const auto& [type, text] : texts) {
    EXPECT_EQ(KrakenOrderTypeText(type), text);
    EXPECT_EQ(KrakenOrderTypeWire(static_cast<std::size_t>(type), false), text);
  }
  TKrakenRestRig rig;
  const auto order = [](T aType, T aClose, double aVolume) {
    TvyrHTTPKrakenOrder o;
    o.Pair = "XBTUSD";
    o._Type = TvyrHTTPKrakenOrderSide::koshBuy;
    o.OrderType = aType;
    o.Close_OrderType = aClose;
    o.Volume = aVolume;
    return o;
  };
  struct TCase {
    std::function<void()> Call;
    const char* Message;
  };
  const TCase cases[] = {
      {[&] { rig.Rest.AddOrder(order(T::kothStopLossProfit, T::kothNone, 1)); },
       "Kraken no longer offers the order type stop_loss_profit."},
      {[&] { rig.Rest.AddOrder(order(T::kothStopLossProfitLimit, T::kothNone, 1)); },
       "Kraken no longer offers the order type stop_loss_profit_limit."},
      {[&] { rig.Rest.AddOrder(order(T::kothLimit, T::kothStopLossAndLimit, 1)); },
       "Kraken no longer offers the order type stop_loss_and_limit."},
      {[&] { rig.Rest.AddOrder(order(T::kothLimit, T::kothMarket, 1)); }, "A Kraken close order cannot be a market order."},
      {[&] { rig.Rest.AddOrder(order(T::kothMarket, T::kothNone, 0.00000000001)); },
       "0.00000000001 has more decimals than the format 0.0000000000 allows."},
      {[&] { rig.Rest.GetAssetPairs({}, "info", "1", "", ""); }, "Kraken shows one of info, leverage, fees or margin at a time."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    EXPECT_EQ(MessageOf(c.Call), c.Message);
  }
  EXPECT_EQ(rig.Server.Requests().size(), 0u);
  rig.Rest.FormatExtended.clear();  // no limit: the shortest decimal whatever its length
  rig.Rest.AddOrder(order(T::kothMarket, T::kothNone, 0.00000000001));
  EXPECT_EQ(rig.Server.LastRequest().Body.substr(rig.Server.LastRequest().Body.find('&') + 1),
            "ordertype=market&type=buy&pair=XBTUSD&volume=0.00000000001");
}

// The simulator's own checks: a valid call passes, a wrong key, secret or replayed nonce get the
// venue's answer as an ordinary result.
TEST(KrakenRest, SimulatorJudgesKeySignatureAndNonce) {
  auto sim = MakeKrakenSimulator<vyrsim::TKrakenSimModule>();
  auto& module = dynamic_cast<vyrsim::TKrakenSimModule&>(sim.Module("KRAKEN"));
  TvyrHTTP_API_Kraken_Rest rest;
  for (const auto& [name, url] : module.Endpoints()) rest.Endpoints().SetURL(name, url);
  rest.Endpoints().RootCertFile = sim.CAFile();
  rest.KrakenOptions.ApiKey = module.ApiKey();
  rest.KrakenOptions.ApiSecret = module.ApiSecret();
  EXPECT_EQ(rest.GetAccountBalance(), R"({"error":[],"result":{"ZUSD":"1250.7810","XXBT":"0.0420000000"}})");
  EXPECT_NE(rest.GetTicker({"XBTUSD"}).find(R"("XBTUSD":{"a":)"), std::string::npos);
  EXPECT_NE(rest.GetWebSocketsToken().find(R"("token":")"), std::string::npos);

  // A replayed nonce, signed correctly: only the nonce is wrong.
  const std::string nonce = std::to_string(NextKrakenNonce(rest.NonceClock()));
  const std::string body = "nonce=" + nonce;
  const TvyrHeaderLines headers{"API-Key: " + module.ApiKey(),
                                "API-Sign: " + KrakenSpotSignature("/0/private/Balance", nonce, body, module.ApiSecret()),
                                "Content-Type: application/x-www-form-urlencoded"};
  const std::string url = module.Endpoints().back().second + "/0/private/Balance";
  EXPECT_EQ(rest.Post(url, body, headers), R"({"error":[],"result":{"ZUSD":"1250.7810","XXBT":"0.0420000000"}})");
  EXPECT_EQ(rest.Post(url, body, headers), R"({"error":["EAPI:Invalid nonce"]})");

  rest.KrakenOptions.ApiSecret = cSecret;
  EXPECT_EQ(rest.GetAccountBalance(), R"({"error":["EAPI:Invalid signature"]})");
  rest.KrakenOptions.ApiKey = "another key";
  EXPECT_EQ(rest.GetAccountBalance(), R"({"error":["EAPI:Invalid key"]})");
}

// ---------------------------------------------------------------------------------------------
// Stream

TEST(KrakenStream, HostFollowsKeyAndBeta) {
  const struct {
    bool Beta, Key;
    const char* URL;
  } cases[] = {
      {false, false, "wss://ws.kraken.com"},
      {false, true, "wss://ws-auth.kraken.com"},
      {true, false, "wss://beta-ws.kraken.com"},
      {true, true, "wss://beta-ws-auth.kraken.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.URL);
    TvyrWSAPI_Kraken venue;
    venue.Kraken.Beta = c.Beta;
    if (c.Key) venue.Kraken.ApiKey = "k";
    EXPECT_EQ(venue.URL(), c.URL);
  }
  TvyrWSAPI_Kraken_Futures futures;
  EXPECT_EQ(futures.URL(), "wss://futures.kraken.com/ws/v1");
  futures.Kraken.Demo = true;
  EXPECT_EQ(futures.URL(), "wss://demo-futures.kraken.com/ws/v1");
}

struct TStreamRig : TKrakenRig<TvyrWSAPI_Kraken, vyrsim::TKrakenSimModule> {
  explicit TStreamRig(bool aPrivate) : TKrakenRig("KRAKEN") {
    if (aPrivate) {
      Venue.Kraken.ApiKey = Module.ApiKey();
      Venue.Kraken.ApiSecret = Module.ApiSecret();
    }
    Venue.OnKrakenConnect = [this](TvyrWS_API_Kraken&, const std::string& aId, const std::string& aStatus,
                                   const std::string& aVersion) { Events.Add("connect " + aId + " " + aStatus + " " + aVersion); };
    Venue.OnKrakenSystemStatus = [this](TvyrWS_API_Kraken&, const std::string& aId, const std::string& aStatus,
                                        const std::string&) { Events.Add("status " + aId + " " + aStatus); };
    Venue.OnKrakenSubscribed = [this](TvyrWS_API_Kraken&, std::int64_t aId, const std::string& aPair,
                                      const std::string& aName, const std::string& aChannel, int aReqId) {
      Events.Add("subscribed " + std::to_string(aId) + " " + aPair + " " + aName + " " + aChannel + " " + std::to_string(aReqId));
    };
    Venue.OnKrakenUnSubscribed = [this](TvyrWS_API_Kraken&, std::int64_t aId, const std::string& aPair,
                                        const std::string& aName, int) {
      Events.Add("unsubscribed " + std::to_string(aId) + " " + aPair + " " + aName);
    };
    Venue.OnKrakenSubscriptionError = [this](TvyrWS_API_Kraken&, const std::string& aError, const std::string&,
                                             const std::string& aName, int) { Events.Add("error " + aName + " " + aError); };
    Venue.OnKrakenData = [this](TvyrWS_API_Kraken_Base&, const std::string& aData) { Events.Add("data " + aData); };
    Venue.OnException = [this](TvyrWSConnection*, const std::exception& E) { Events.Add("exception "s + E.what()); };
  }
};

// Each public and private operation's exact text, as the simulator receives it (it compares byte
// for byte with the venue's form and answers with an error otherwise).
TEST(KrakenStream, ExactTextsAndTheirAnswers) {
  TStreamRig rig(true);
  ASSERT_TRUE(rig.Client.Connect(5000));
  EXPECT_TRUE(rig.Client.HeartBeat.Enabled);  // switched on for the venue, at 30 s
  EXPECT_EQ(rig.Client.HeartBeat.Interval, 30);
  ASSERT_TRUE(rig.Wait("connect "));
  using D = TvyrWSKrakenDepth;
  using I = TvyrWSKrakenInterval;
  auto& v = rig.Venue;
  struct TCase {
    std::function<void()> Call;
    std::string Text, Answer;
  };
  const TCase cases[] = {
      {[&] { v.SubscribeBook({"XBT/USD"}, D::kde25, 7); },
       R"({"event": "subscribe","reqid": 7,"pair": ["XBT/USD"],"subscription": {"name": "book","depth": 25}})",
       "subscribed 10001 XBT/USD book book-25 7"},
      {[&] { v.SubscribeOHLC({"XBT/USD", "ETH/USD"}, I::kin60min, 0); },
       R"({"event": "subscribe","pair": ["XBT/USD","ETH/USD"],"subscription": {"name": "ohlc","interval": 60}})",
       "subscribed 10003 ETH/USD ohlc ohlc-60 0"},
      {[&] { v.SubscribeTicker({"XBT/USD"}, 0); },
       R"({"event": "subscribe","pair": ["XBT/USD"],"subscription": {"name": "ticker"}})", "subscribed 10004 XBT/USD ticker"},
      {[&] { v.UnSubscribeTicker({"XBT/USD"}, 3); },
       R"({"event": "unsubscribe","reqid": 3,"pair": ["XBT/USD"],"subscription": {"name": "ticker"}})",
       "unsubscribed 10004 XBT/USD ticker"},
      {[&] { v.SubscribeTrade({"a\"b"}, 0); },
       R"({"event": "subscribe","pair": ["a\"b"],"subscription": {"name": "trade"}})",
       "subscribed 10005 a\\\"b trade"},  // the JSON model keeps a text as written
      {[&] { v.UnSubscribe(10005); }, R"({"event": "unsubscribe", "channelID": 10005})", "unsubscribed 10005 a\\\"b trade"},
      {[&] { v.SubscribeSpread({"XBT/USD"}, 0); },
       R"({"event": "subscribe","pair": ["XBT/USD"],"subscription": {"name": "spread"}})", "subscribed 10006 XBT/USD spread"},
      {[&] { v.SubscribeBook({"XBT/USD"}, static_cast<D>(9), 0); },
       R"({"event": "subscribe","pair": ["XBT/USD"],"subscription": {"name": "book"}})", "subscribed 10007 XBT/USD book book-10"},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    c.Call();
    ASSERT_TRUE(rig.WaitTexts(++sent));
    EXPECT_EQ(rig.Module.StreamTexts().back(), c.Text);
    EXPECT_TRUE(rig.Wait(c.Answer)) << rig.Events.Text();
  }
  // Data arrays reach OnKrakenData unchanged.
  EXPECT_TRUE(rig.Wait(R"(data [10001,{"as":[[")"));
  EXPECT_TRUE(rig.Wait(R"(,"book-25","XBT/USD"])"));

  // Private: one token for the connection, then the channels and orders with it.
  v.SubscribeOwnTrades(0);
  v.SubscribeOpenOrders(4);
  ASSERT_TRUE(rig.WaitTexts(sent + 2));
  EXPECT_EQ(rig.Module.TokensIssued(), 1);
  const std::string token = v.GetAuthToken();
  auto texts = rig.Module.StreamTexts();
  EXPECT_EQ(texts[sent], R"({"event": "subscribe","subscription": {"name": "ownTrades", "token": ")" + token + "\"}}");
  EXPECT_EQ(texts[sent + 1], R"({"event": "subscribe","reqid": 4,"subscription": {"name": "openOrders", "token": ")" + token + "\"}}");
  EXPECT_TRUE(rig.Wait("subscribed 0  ownTrades ownTrades 0"));
  EXPECT_TRUE(rig.Wait(R"(,"ownTrades",{"sequence":)"));

  TvyrWSKrakenOrder order;
  order.Pair = "XBT/USD";
  order._Type = TvyrWSKrakenOrderSide::kosBuy;
  order.OrderType = TvyrWSKrakenOrderType::kotLimit;
  order.Price = 0.5;
  order.Volume = 0.001;
  order.Validate = true;
  v.AddOrder(order, 9);
  ASSERT_TRUE(rig.WaitTexts(sent + 3));
  EXPECT_EQ(rig.Module.StreamTexts().back(),
            R"({"event": "addOrder", "token": ")" + token +
                R"(", "reqid": 9, "ordertype": "limit", "type": "buy", "pair": "XBT/USD", "price": "0.5", "volume": "0.001", "validate": "true"})");
  EXPECT_TRUE(rig.Wait(R"(data {"descr":"buy 0.001 XBT/USD @ limit 0.5","event":"addOrderStatus","reqid":9,"status":"ok")"));
  // A hyphenated type with a close, and a volume six decimals would have changed.
  order.OrderType = TvyrWSKrakenOrderType::kotStopLossLimit;
  order.Price = 30000.5;
  order.Price2 = 29999.25;
  order.Volume = 0.00012345;
  order.Close_OrderType = TvyrWSKrakenOrderType::kotTakeProfit;
  order.Close_Price = 35000;
  v.AddOrder(order, 0);
  ASSERT_TRUE(rig.WaitTexts(sent + 4));
  EXPECT_EQ(rig.Module.StreamTexts().back(),
            R"({"event": "addOrder", "token": ")" + token +
                R"(", "ordertype": "stop-loss-limit", "type": "buy", "pair": "XBT/USD", "price": "30000.5", "price2": "29999.25", )"
                R"("volume": "0.00012345", "validate": "true", "close[ordertype]": "take-profit", "close[price]": "35000"})");
  EXPECT_TRUE(rig.Wait(R"(data {"descr":"buy 0.00012345 XBT/USD @ stop-loss-limit 30000.5","event":"addOrderStatus","status":"ok")"));
  // Refused before anything is sent or a token asked for.
  order.Close_OrderType = TvyrWSKrakenOrderType::kotMarket;
  EXPECT_EQ(MessageOf([&] { v.AddOrder(order, 0); }), "A Kraken close order cannot be a market order.");
  order.Close_OrderType = TvyrWSKrakenOrderType::kotNone;
  order.OrderType = TvyrWSKrakenOrderType::kotStopLossProfit;
  EXPECT_EQ(MessageOf([&] { v.AddOrder(order, 0); }), "Kraken no longer offers the order type stop_loss_profit.");
  order.OrderType = TvyrWSKrakenOrderType::kotMarket;
  v.FormatCurrency = "0.000000";
  EXPECT_EQ(MessageOf([&] { v.AddOrder(order, 0); }), "0.00012345 has more decimals than the format 0.000000 allows.");
  v.CancelOrder("OUNKNOWN", 0);
  ASSERT_TRUE(rig.WaitTexts(sent + 5));
  EXPECT_EQ(rig.Module.StreamTexts().back(), R"({"event": "cancelOrder","token": ")" + token + R"(", "txid": ["OUNKNOWN"]})");
  EXPECT_TRUE(rig.Wait(R"(data {"errorMessage":"EOrder:Unknown order","event":"cancelOrderStatus","status":"error"})"));
  v.CancelOrder("OUNKNOWN", 6);
  ASSERT_TRUE(rig.WaitTexts(sent + 6));
  EXPECT_EQ(rig.Module.StreamTexts().back(), R"({"event": "cancelOrder","reqid": 6,"token": ")" + token + R"(", "txid": ["OUNKNOWN"]})");
  EXPECT_TRUE(rig.Wait(R"(data {"errorMessage":"EOrder:Unknown order","event":"cancelOrderStatus","reqid":6,"status":"error"})"));
  EXPECT_EQ(rig.Module.TokensIssued(), 1);

  // The venue's ping answered, no error on the way: every text matched its form.
  v.Ping();
  ASSERT_TRUE(rig.WaitTexts(sent + 7));
  const std::string ping = rig.Module.StreamTexts().back();
  EXPECT_EQ(ping.rfind(R"({"event": "ping", "reqid": )", 0), 0u) << ping;
  EXPECT_EQ(rig.Module.ErrorsSent(), 2);  // only the unknown order, twice

  // A new connection: a new token.
  ASSERT_TRUE(rig.Client.Disconnect(5000));
  ASSERT_TRUE(rig.Client.Connect(5000));
  EXPECT_TRUE(rig.Wait("connect "));
  v.SubscribeOwnTrades(0);
  EXPECT_TRUE(WaitUntil([&] { return rig.Module.TokensIssued() == 2; }));
  ASSERT_TRUE(rig.Client.Disconnect(5000));
}

// Connection id beyond 64 bits, first and later status, errors, and private channels refused on
// the public host; the venue's sample messages each to their event.
TEST(KrakenStream, SampleMessagesToEvents) {
  TStreamRig rig(false);
  ASSERT_TRUE(rig.Client.Connect(5000));
  ASSERT_TRUE(rig.Wait("connect "));
  const std::string first = rig.Events.Lines().front();
  EXPECT_GE(first.size(), std::string("connect 9223372036854775808 online 1.9.1").size());
  EXPECT_EQ(first.substr(first.size() - 13), " online 1.9.1");

  const struct {
    const char* Message;
    const char* Event;
  } cases[] = {
      {R"({"connectionID":18446744073709551615,"event":"systemStatus","status":"maintenance","version":"1.9.1"})",
       "status 18446744073709551615 maintenance"},  // 2^64 - 1, kept exact
      {R"({"channelID":10001,"channelName":"ticker","event":"subscriptionStatus","pair":"XBT/USD","reqid":7,"status":"subscribed","subscription":{"name":"ticker"}})",
       "subscribed 10001 XBT/USD ticker ticker 7"},
      {R"({"errorMessage":"Subscription depth not supported","event":"subscriptionStatus","pair":"XBT/USD","status":"error","subscription":{"depth":42,"name":"book"}})",
       "error book Subscription depth not supported"},
      {R"([10002,{"a":[["64251.00000","0.25000000","1718030568.456738"]],"c":"974942666"},"book-25","XBT/USD"])",
       R"(data [10002,{"a":[["64251.00000","0.25000000","1718030568.456738"]],"c":"974942666"},"book-25","XBT/USD"])"},
      {R"({"event":"alert","message":"sample"})", R"(data {"event":"alert","message":"sample"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    rig.Module.Push(c.Message);
    EXPECT_TRUE(rig.Wait(c.Event));
  }
  rig.Module.Push(R"({"connectionID":18446744073709551615,"event":"systemStatus","status":"online","version":"1.9.1"})");
  rig.Module.Push(R"({"event":"ping","reqid":5})");
  ASSERT_TRUE(rig.WaitTexts(1));
  EXPECT_EQ(rig.Module.StreamTexts().back(), R"({"event":"pong","reqid":5})");
  EXPECT_FALSE(rig.Events.Has("connect 18446744073709551615"));

  // Without a key the token request fails: reported, and the channel is not asked for.
  rig.Venue.SubscribeOwnTrades(0);
  EXPECT_TRUE(rig.Wait(R"(exception ["EAPI:Invalid key"])"));
  // A key set after the connect leaves this connection on the public host: the token comes, and
  // the venue's refusal of the private channel reaches the event.
  rig.Venue.Kraken.ApiKey = rig.Module.ApiKey();
  rig.Venue.Kraken.ApiSecret = rig.Module.ApiSecret();
  rig.Venue.SubscribeOwnTrades(0);
  EXPECT_TRUE(rig.Wait("error ownTrades Private data and trading are unavailable on this endpoint. Try ws-auth.kraken.com"));
  EXPECT_EQ(rig.Module.StreamTexts().size(), 2u);  // the pong and the second request only
  ASSERT_TRUE(rig.Client.Disconnect(5000));
}

TEST(KrakenStream, TokenFailureIsReportedAndAskedAgain) {
  TStreamRig rig(true);
  rig.Venue.Kraken.ApiSecret = cSecret;  // not the simulator's
  rig.Client.HeartBeat.Interval = 1;     // an enabled heartbeat is left as configured
  rig.Client.HeartBeat.Enabled = true;
  ASSERT_TRUE(rig.Client.Connect(5000));
  // A heartbeat tick sends the venue's ping, which the simulator checks against its form.
  ASSERT_TRUE(rig.WaitTexts(1));
  EXPECT_EQ(rig.Module.StreamTexts().front().rfind(R"({"event": "ping", "reqid": )", 0), 0u);
  EXPECT_EQ(rig.Client.HeartBeat.Interval, 1);
  // Each private operation asks for a token; each failure is reported and drops the operation.
  rig.Venue.SubscribeOpenOrders(0);
  EXPECT_TRUE(rig.Wait(R"(exception ["EAPI:Invalid signature"])"));
  rig.Venue.CancelOrder("OUNKNOWN", 0);
  EXPECT_TRUE(WaitUntil([&] { return rig.Events.Count(R"(exception ["EAPI:Invalid signature"])") == 2; }));
  rig.Venue.Kraken.ApiSecret = rig.Module.ApiSecret();
  rig.Venue.SubscribeOpenOrders(0);  // asks again: the failure kept no token
  EXPECT_TRUE(rig.Wait("subscribed 0  openOrders openOrders 0"));
  EXPECT_EQ(rig.Module.TokensIssued(), 1);
  std::vector<std::string> sent;  // besides the pings
  for (const auto& text : rig.Module.StreamTexts())
    if (text.find(R"("event": "ping")") == std::string::npos) sent.push_back(text);
  EXPECT_EQ(sent, std::vector<std::string>{R"({"event": "subscribe","subscription": {"name": "openOrders", "token": ")" +
                                           rig.Venue.GetAuthToken() + "\"}}"});
  ASSERT_TRUE(rig.Client.Disconnect(5000));
}

// The host is chosen when the connection starts: a key set after attaching leads to the
// authenticated host, and cleared, back to the public one.
TEST(KrakenStream, HostFollowsTheKeyAtConnect) {
  TStreamRig rig(false);
  std::size_t sent = 0;
  for (const bool key : {true, false}) {
    SCOPED_TRACE(key);
    rig.Venue.Kraken.ApiKey = key ? rig.Module.ApiKey() : std::string();
    ASSERT_TRUE(rig.Client.Connect(5000));
    rig.Venue.Ping();
    ASSERT_TRUE(rig.WaitTexts(++sent));
    EXPECT_EQ(rig.Module.StreamRecords().back().Listener, key ? "AuthStream" : "Stream");
    ASSERT_TRUE(rig.Client.Disconnect(5000));
  }
}

// After a watchdog reconnect the public channel is made again at once and the private ones, in
// order, with the token of the new connection.
TEST(KrakenStream, PrivateChannelsComeBackWithTheNewToken) {
  TStreamRig rig(true);
  rig.Venue.SetResubscribeAfterReconnect(true);
  rig.Client.WatchDog = {true, 1, 3};
  ASSERT_TRUE(rig.Client.Connect(5000));
  rig.Venue.SubscribeOwnTrades(0);
  rig.Venue.SubscribeTicker({"XBT/USD"}, 0);
  rig.Venue.SubscribeOpenOrders(2);
  ASSERT_TRUE(rig.WaitTexts(3));
  const std::string first = rig.Venue.GetAuthToken();
  const auto texts = [](const std::string& aToken) {
    return std::vector<std::string>{
        R"({"event": "subscribe","subscription": {"name": "ownTrades", "token": ")" + aToken + "\"}}",
        R"({"event": "subscribe","pair": ["XBT/USD"],"subscription": {"name": "ticker"}})",
        R"({"event": "subscribe","reqid": 2,"subscription": {"name": "openOrders", "token": ")" + aToken + "\"}}"};
  };
  EXPECT_EQ(rig.TextsOn(1), texts(first));
  ASSERT_TRUE(rig.Wait("subscribed 0  openOrders openOrders 2"));

  rig.Module.Drop();  // the venue goes away without a close frame
  ASSERT_TRUE(rig.Sim.WaitFor([&] { return rig.TextsOn(2).size() >= 3; }, 15s));
  EXPECT_EQ(rig.Module.TokensIssued(), 2);
  const std::string second = rig.Venue.GetAuthToken();
  EXPECT_NE(second, first);
  EXPECT_EQ(rig.TextsOn(2), texts(second));
  EXPECT_TRUE(WaitUntil([&] { return rig.Events.Count("subscribed 0  openOrders openOrders 2") == 2; })) << rig.Events.Text();
  EXPECT_EQ(rig.Module.ErrorsSent(), 0);
  ASSERT_TRUE(rig.Client.Disconnect(5000));
}
