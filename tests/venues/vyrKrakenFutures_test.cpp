// Kraken futures against independent local peers: the venue's "Sign challenge" example, REST
// requests recorded by an HTTPS server with every Authent recomputed here with the signing kit,
// and the feed (challenge flow included) and REST against the simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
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

// The venue's worked example ("Sign challenge").
constexpr const char* cChallenge = "c100b894-1729-464d-ace1-52dbce11db42";
constexpr const char* cChallengeSecret = "7zxMEF5p/Z8l2p2U7Ghv6x14Af+Fx+92tPgUdVQ748FOIrEoT9bgT+bTRfXc5pz8na+hL/QdrCVG7bh9KpT0eMTm";
constexpr const char* cSignedChallenge = "4JEpF3ix66GA2B+ooK128Ift4XQVtc137N9yeg4Kqsn9PI0Kpzbysl9M1IeCEdjg0zl00wkVqcsnG4bmnlMb3A==";

constexpr const char* cKey = "futures-key";
const std::string cSecret = vyrsim::Base64("the futures secret of the test, any bytes will do for HMAC keys");

std::string ExpectedAuthent(const std::string& aPostData, const std::string& aNonce, const std::string& aPath) {
  return vyrsim::Base64(vyrsim::HmacSha512(*vyrsim::FromBase64(cSecret), vyrsim::Sha256(aPostData + aNonce + aPath)));
}

// The feed against the simulator, its events as lines.
struct TFeedRig : TKrakenRig<TvyrWSAPI_Kraken_Futures, vyrsim::TKrakenFuturesSimModule> {
  TFeedRig() : TKrakenRig("KRAKEN_FUTURES") {
    Venue.OnKrakenFuturesConnect = [this](TvyrWS_API_Kraken_Futures&, const std::string& aVersion) { Events.Add("connect " + aVersion); };
    Venue.OnKrakenFuturesSubscribed = [this](TvyrWS_API_Kraken_Futures&, const std::string& aFeed, const std::string& aProduct) {
      Events.Add("subscribed " + aFeed + " " + aProduct);
    };
    Venue.OnKrakenFuturesUnSubscribed = [this](TvyrWS_API_Kraken_Futures&, const std::string& aFeed,
                                               const std::string& aProduct) { Events.Add("unsubscribed " + aFeed + " " + aProduct); };
    Venue.OnKrakenFuturesError = [this](TvyrWS_API_Kraken_Futures&, const std::string& aError) { Events.Add("error " + aError); };
    Venue.OnKrakenData = [this](TvyrWS_API_Kraken_Base&, const std::string& aData) { Events.Add("data " + aData); };
  }
  void UseKey() {
    Venue.Kraken.ApiKey = Module.CredentialFields()[0].second;
    Venue.Kraken.ApiSecret = Module.CredentialFields()[1].second;
  }
  // A private feed's subscription as the venue expects it, signed here with the signing kit.
  std::string PrivateFeed(const std::string& aFeed, const std::string& aChallenge) const {
    return R"({"event": "subscribe","feed":")" + aFeed + R"(", "api_key":")" + Venue.Kraken.ApiKey.Value() +
           R"(", "original_challenge":")" + aChallenge + R"(", "signed_challenge":")" +
           vyrsim::Base64(vyrsim::HmacSha512(*vyrsim::FromBase64(Venue.Kraken.ApiSecret.Value()), vyrsim::Sha256(aChallenge))) +
           "\"}";
  }
};

}  // namespace

TEST(KrakenFuturesSigning, PublishedChallengeExample) {
  EXPECT_EQ(KrakenSignChallenge(cChallenge, cChallengeSecret), cSignedChallenge);
}

// Every catalogue row: verb, path (history right after the host), query or body, and an Authent
// over what was sent, the nonce and the path without "/derivatives".
TEST(KrakenFuturesRest, CatalogueRequests) {
  TRestRig<TvyrHTTP_API_Kraken_Futures_Rest> rig(RestServer("{\"result\":\"success\"}"),
                                                 {{cKrakenFuturesRest, "/live"}, {cKrakenFuturesDemoRest, "/demo"}});
  auto& server = rig.Server;
  auto& rest = rig.Rest;
  rest.KrakenOptions.ApiKey = cKey;
  rest.KrakenOptions.ApiSecret = cSecret;
  using S = TvyrHTTPKrakenFuturesOrderSide;
  const TvyrDateTime since{std::chrono::milliseconds(1718030567000)};
  const TvyrDateTime zero{};
  struct TCase {
    const char* Name;
    std::function<std::string(TvyrHTTP_API_Kraken_Futures_Rest&)> Call;
    std::string Method, Target, Body;
    bool Signed = true;
    bool Demo = false;
  };
  const TCase cases[] = {
      {"GetTickers", [](auto& r) { return r.GetTickers(); }, "GET", "/live/derivatives/api/v3/tickers", "", false},
      {"GetOrderBook demo", [](auto& r) { return r.GetOrderBook("PI_XBTUSD"); }, "GET",
       "/demo/derivatives/api/v3/orderbook?symbol=PI_XBTUSD", "", false, true},
      {"GetHistory", [](auto& r) { return r.GetHistory("PI_XBTUSD", ""); }, "GET",
       "/live/derivatives/api/v3/history?symbol=PI_XBTUSD", "", false},
      {"GetAccounts", [](auto& r) { return r.GetAccounts(); }, "GET", "/live/derivatives/api/v3/accounts", ""},
      {"GetAccountLogCSV", [](auto& r) { return r.GetAccountLogCSV(); }, "GET", "/live/api/history/v3/accountlogcsv", ""},
      {"GetHistoricalOrders before 0", [&](auto& r) { return r.GetHistoricalOrders(since, zero, "desc", ""); }, "GET",
       "/live/api/history/v3/orders?since=" + GetUnixTime(true, since) + "&sort=desc", ""},
      {"GetHistoricalExecutions continued", [&](auto& r) { return r.GetHistoricalExecutions(since, since + 1h, "asc", "c2Vx"); },
       "GET",
       "/live/api/history/v3/executions?since=" + GetUnixTime(true, since) + "&before=" + GetUnixTime(true, since + 1h) +
           "&sort=asc&continuation_token=c2Vx",
       ""},
      {"GetFills", [](auto& r) { return r.GetFills("2024-06-10T14:00:00Z"); }, "GET",
       "/live/derivatives/api/v3/fills?lastFillTime=2024-06-10T14%3A00%3A00Z", ""},
      {"CancelAllOrders posts", [](auto& r) { return r.CancelAllOrders("PI_XBTUSD"); }, "POST",
       "/live/derivatives/api/v3/cancelallorders", "symbol=PI_XBTUSD"},
      {"CancelAllOrdersAfter posts", [](auto& r) { return r.CancelAllOrdersAfter(60); }, "POST",
       "/live/derivatives/api/v3/cancelallordersafter", "timeout=60"},
      {"SendMarketOrder", [](auto& r) { return r.SendMarketOrder(S::kosfBuy, "PI_XBTUSD", 1); }, "POST",
       "/live/derivatives/api/v3/sendorder", "orderType=mkt&symbol=PI_XBTUSD&side=buy&size=1"},
      {"SendLimitOrder base units", [](auto& r) { return r.SendLimitOrder(S::kosfBuy, "PF_XBTUSD", 0.001, 64250.5); }, "POST",
       "/live/derivatives/api/v3/sendorder", "orderType=lmt&symbol=PF_XBTUSD&side=buy&size=0.001&limitPrice=64250.5"},
      {"SendStopOrder", [](auto& r) { return r.SendStopOrder(S::kosfSell, "PI_XBTUSD", 2, 30000, 1234.5678); }, "POST",
       "/live/derivatives/api/v3/sendorder", "orderType=stp&symbol=PI_XBTUSD&side=sell&size=2&limitPrice=1234.5678&stopPrice=30000"},
      {"SendStopOrder triggering a market order", [](auto& r) { return r.SendStopOrder(S::kosfSell, "PI_XBTUSD", 2, 30000, 0); },
       "POST", "/live/derivatives/api/v3/sendorder", "orderType=stp&symbol=PI_XBTUSD&side=sell&size=2&stopPrice=30000"},
      {"EditOrderByOrderId", [](auto& r) { return r.EditOrderByOrderId("o-1", 3.5, 0.5, 0); }, "POST",
       "/live/derivatives/api/v3/editorder", "orderId=o-1&size=3.5&limitPrice=0.5"},
      {"SubAccountTransfer", [](auto& r) { return r.SubAccountTransfer(1, "a", "b c", "d", "e&f", "xbt"); }, "POST",
       "/live/derivatives/api/v3/transfer/subaccount", "amount=1&fromAccount=a&fromUser=b%20c&toAccount=d&toUser=e%26f&unit=xbt"},
      {"WithdrawalToSpotWallet cash", [](auto& r) { return r.WithdrawalToSpotWallet("XBT", 0.1, "cash"); }, "POST",
       "/live/derivatives/api/v3/withdrawal", "currency=XBT&amount=0.1"},
      {"WithdrawalToSpotWallet empty", [](auto& r) { return r.WithdrawalToSpotWallet("XBT", 0.1, ""); }, "POST",
       "/live/derivatives/api/v3/withdrawal", "currency=XBT&amount=0.1"},
      {"WithdrawalToSpotWallet flex", [](auto& r) { return r.WithdrawalToSpotWallet("XBT", 0.1, "flex"); }, "POST",
       "/live/derivatives/api/v3/withdrawal", "currency=XBT&amount=0.1&sourceWallet=flex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    rest.KrakenOptions.Demo = c.Demo;
    EXPECT_EQ(c.Call(rest), "{\"result\":\"success\"}");
    const THTTPRequest r = server.LastRequest();
    EXPECT_EQ(r.Method, c.Method);
    EXPECT_EQ(r.Target, c.Target);
    EXPECT_EQ(r.Body, c.Body);
    if (!c.Signed) {
      EXPECT_FALSE(r.HasHeader("Authent"));
      continue;
    }
    const std::string path = r.Path().substr(r.Path().find("/api/"));
    const std::string query = r.Target.find('?') == std::string::npos ? "" : r.Target.substr(r.Target.find('?') + 1);
    EXPECT_EQ(r.Header("APIKey"), cKey);
    EXPECT_EQ(r.Header("Authent"), ExpectedAuthent(c.Method == "GET" ? query : r.Body, r.Header("Nonce"), path));
  }
}

TEST(KrakenFuturesRest, SimulatorJudgesAuthent) {
  auto sim = MakeKrakenSimulator<vyrsim::TKrakenFuturesSimModule>();
  auto& module = sim.Module("KRAKEN_FUTURES");
  TvyrWSAPI_Kraken_Futures venue;
  for (const auto& [name, url] : module.Endpoints()) venue.Endpoints().SetURL(name, url);
  venue.Endpoints().RootCertFile = sim.CAFile();
  venue.Kraken.ApiKey = module.CredentialFields()[0].second;
  venue.Kraken.ApiSecret = module.CredentialFields()[1].second;
  for (const bool demo : {false, true}) {
    SCOPED_TRACE(demo);
    venue.Kraken.Demo = demo;
    EXPECT_NE(venue.REST_API().GetAccounts().find(R"({"result":"success","accounts":)"), std::string::npos);
    EXPECT_NE(venue.REST_API().SendLimitOrder(TvyrHTTPKrakenFuturesOrderSide::kosfBuy, "PI_XBTUSD", 1, 10000).find(R"("status":"placed")"),
              std::string::npos);
    EXPECT_NE(venue.REST_API().GetHistoricalExecutions(LocalNow(), {}, "desc", "").find(R"("result":"success")"), std::string::npos);
  }
  EXPECT_EQ(module.Requests().front().Listener, "Rest");
  EXPECT_EQ(module.Requests().back().Listener, "DemoRest");
  venue.Kraken.ApiSecret = cSecret;
  EXPECT_NE(venue.REST_API().GetAccounts().find(R"({"result":"error","error":"authenticationError")"), std::string::npos);
}

// The feed: info, the challenge a key asks for, private feeds refused before it and accepted with
// it, public feeds with their exact texts, and feed data.
TEST(KrakenFuturesStream, ChallengeFlowAndFeeds) {
  TFeedRig rig;
  auto& venue = rig.Venue;
  auto& client = rig.Client;
  auto& module = rig.Module;
  auto& events = rig.Events;
  const auto wait = [&](const std::string& aPart) { return rig.Wait(aPart); };
  const auto waitTexts = [&](std::size_t aCount) { return rig.WaitTexts(aCount); };

  // Without a key: no challenge is asked for.
  EXPECT_EQ(client.Port, std::stoi(module.Endpoints()[0].second.substr(module.Endpoints()[0].second.rfind(':') + 1)));
  ASSERT_TRUE(client.Connect(5000));
  ASSERT_TRUE(wait("connect 1"));
  EXPECT_TRUE(client.HeartBeat.Enabled);  // switched on for the venue at 30 s: WebSocket pings
  EXPECT_EQ(client.HeartBeat.Interval, 30);
  venue.SubscribeTicker({"PI_XBTUSD", "PI_ETHUSD"});
  venue.SubscribeHeartbeat();
  venue.UnSubscribeTicker({"PI_ETHUSD"});
  ASSERT_TRUE(waitTexts(3));
  auto texts = module.StreamTexts();
  EXPECT_EQ(texts[0], R"({"event": "subscribe","feed":"ticker", "product_ids": ["PI_XBTUSD","PI_ETHUSD"]})");
  EXPECT_EQ(texts[1], R"({"event": "subscribe","feed":"heartbeat"})");
  EXPECT_EQ(texts[2], R"({"event": "unsubscribe","feed":"ticker", "product_ids": ["PI_ETHUSD"]})");
  EXPECT_TRUE(wait("subscribed ticker PI_XBTUSD"));
  EXPECT_TRUE(wait("subscribed heartbeat "));
  EXPECT_TRUE(wait("unsubscribed ticker PI_ETHUSD"));
  EXPECT_TRUE(wait(R"(data {"feed":"heartbeat","time":)"));
  EXPECT_TRUE(wait(R"("feed":"ticker","bid":)"));
  EXPECT_EQ(module.ChallengesIssued(), 0);
  ASSERT_TRUE(client.Disconnect(5000));

  // With a key: one challenge per connection; a private feed without a connection says so.
  rig.UseKey();
  venue.SubscribeFills();  // not connected: nothing is sent
  EXPECT_TRUE(events.Has("error Challenge is empty."));
  ASSERT_TRUE(client.Connect(5000));
  ASSERT_TRUE(WaitUntil([&] { return module.ChallengesIssued() == 1 && !venue.Challenge().empty(); }));
  texts = module.StreamTexts();
  EXPECT_EQ(texts[3], R"({"event":"challenge","api_key":")" + venue.Kraken.ApiKey.Value() + "\"}");
  venue.SubscribeFills();
  ASSERT_TRUE(waitTexts(5));
  EXPECT_EQ(module.StreamTexts()[4], rig.PrivateFeed("fills", venue.Challenge()));
  EXPECT_TRUE(wait("subscribed fills "));
  EXPECT_TRUE(wait(R"(data {"feed":"fills_snapshot")"));
  venue.Ping();  // a WebSocket ping: no text reaches the feed, which would answer one with an error
  venue.SubscribeAccountBalanceAndMargins();
  ASSERT_TRUE(waitTexts(6));
  EXPECT_EQ(module.StreamTexts()[5], rig.PrivateFeed("balances", venue.Challenge()));
  EXPECT_TRUE(wait(R"(data {"feed":"balances_snapshot")"));
  ASSERT_TRUE(client.Disconnect(5000));
  EXPECT_TRUE(venue.Challenge().empty());

  // A key the venue refuses: its error answers the challenge request, and a private feed asked for
  // then is reported with the next refusal and dropped, never sent without a challenge.
  const std::string key = venue.Kraken.ApiKey.Value();
  venue.Kraken.ApiKey = "unknown key";
  ASSERT_TRUE(client.Connect(5000));
  ASSERT_TRUE(wait("error Invalid API key"));
  venue.SubscribeOpenOrders();
  ASSERT_TRUE(WaitUntil([&] { return events.Count("error Invalid API key") == 2; })) << events.Text();
  venue.Kraken.ApiKey = key;
  venue.SubscribeFills();
  ASSERT_TRUE(rig.Sim.WaitFor([&] { return rig.TextsOn(3).size() >= 4; }));
  const std::string refused = R"({"event":"challenge","api_key":"unknown key"})";
  EXPECT_EQ(rig.TextsOn(3), (std::vector<std::string>{refused, refused, texts[3], rig.PrivateFeed("fills", venue.Challenge())}));
  ASSERT_TRUE(client.Disconnect(5000));

  // The venue's other answers.
  ASSERT_TRUE(client.Connect(5000));
  module.Push(R"({"event":"subscribed_failed","feed":"ticker","product_ids":["PI_XBTUSD"]})");
  module.Push(R"({"event":"error","message":"Json Error"})");
  module.Push(R"({"event":"subscribed","feed":"heartbeat"})");
  EXPECT_TRUE(wait("error subscribed_failed ticker PI_XBTUSD"));
  EXPECT_TRUE(wait("error Json Error"));
  ASSERT_TRUE(client.Disconnect(5000));
}

// Private feeds asked for before the challenge wait for it and go out once, in order; after a
// watchdog reconnect they come back only with the new connection's challenge. The host follows
// the demo switch at connect.
TEST(KrakenFuturesStream, PrivateFeedsWaitForTheirConnectionsChallenge) {
  TFeedRig rig;
  rig.UseKey();
  rig.Venue.SetResubscribeAfterReconnect(true);
  rig.Client.WatchDog = {true, 1, 3};
  std::atomic<int> infos{0};
  rig.Venue.OnKrakenFuturesConnect = [&](TvyrWS_API_Kraken_Futures& aVenue, const std::string&) {
    if (infos++ > 0) return;
    aVenue.SubscribeFills();  // the challenge is not even asked for yet
    aVenue.SubscribeOpenOrders();
  };
  rig.Venue.Kraken.Demo = true;
  ASSERT_TRUE(rig.Client.Connect(5000));
  ASSERT_TRUE(rig.Sim.WaitFor([&] { return rig.TextsOn(1).size() >= 3; }));
  const std::string request = R"({"event":"challenge","api_key":")" + rig.Venue.Kraken.ApiKey.Value() + "\"}";
  const auto texts = [&](const std::string& aChallenge) {
    return std::vector<std::string>{request, rig.PrivateFeed("fills", aChallenge), rig.PrivateFeed("open_orders", aChallenge)};
  };
  const std::string first = rig.Venue.Challenge();
  EXPECT_EQ(rig.TextsOn(1), texts(first));
  EXPECT_EQ(rig.Module.StreamRecords().back().Listener, "DemoStream");
  EXPECT_EQ(rig.Module.ChallengesIssued(), 1);
  ASSERT_TRUE(rig.Wait("subscribed open_orders"));

  rig.Module.Drop();  // the venue goes away without a close frame
  ASSERT_TRUE(rig.Sim.WaitFor([&] { return rig.TextsOn(2).size() >= 3; }, 15s));
  EXPECT_EQ(rig.Module.ChallengesIssued(), 2);
  EXPECT_NE(rig.Venue.Challenge(), first);
  EXPECT_EQ(rig.TextsOn(2), texts(rig.Venue.Challenge()));
  EXPECT_TRUE(WaitUntil([&] { return rig.Events.Count("subscribed open_orders") == 2; })) << rig.Events.Text();
  EXPECT_EQ(rig.Module.ErrorsSent(), 0);
  ASSERT_TRUE(rig.Client.Disconnect(5000));
}
