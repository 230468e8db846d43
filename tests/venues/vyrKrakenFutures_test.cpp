// Kraken futures against independent local peers: the venue's "Sign challenge" example, REST
// requests recorded by an HTTPS server with every Authent recomputed here with the signing kit,
// and the feed (challenge flow included) and REST against the simulator.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vyrHTTPServer.h"
#include "vyrMessageOf.h"
#include "vyrRestRig.h"
#include "vyrSimKraken.h"
#include "vyrSimSigning.h"
#include "vyrVenueSim.h"
#include "vyrWait.h"
#include "vyrWebSocket_Client.h"
#include "vyrWebSocket_Venues.h"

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

vyrsim::TVenueSimulator MakeSimulator() {
  vyrsim::TVenueSimulatorOptions options;
  options.StreamInterval = 20ms;
  options.RegisteredModules = false;
  options.ExtraModules = {[](const vyrsim::TSimContext& aContext) -> std::unique_ptr<vyrsim::TSimModule> {
    return std::make_unique<vyrsim::TKrakenFuturesSimModule>(aContext);
  }};
  return vyrsim::TVenueSimulator(options);
}

class TEvents {
public:
  void Add(std::string aLine) {
    std::scoped_lock lock(FLock);
    FLines.push_back(std::move(aLine));
  }
  std::string Text() const {  // for failure messages
    std::scoped_lock lock(FLock);
    std::string text;
    for (const auto& line : FLines) text += line + "\n";
    return text;
  }
  bool Has(const std::string& aPart) const {
    std::scoped_lock lock(FLock);
    for (const auto& line : FLines)
      if (line.find(aPart) != std::string::npos) return true;
    return false;
  }

private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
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
      {"GetAccountLogCSV", [](auto& r) { return r.GetAccountLogCSV(); }, "GET", "/live/api/history/v2/accountlogcsv", ""},
      {"GetHistoricalOrders before 0", [&](auto& r) { return r.GetHistoricalOrders(since, zero, "desc", ""); }, "GET",
       "/live/api/history/v2/orders?since=" + GetUnixTime(false, since) + "&sort=desc", ""},
      {"GetFills", [](auto& r) { return r.GetFills("2024-06-10T14:00:00Z"); }, "GET",
       "/live/derivatives/api/v3/fills?lastFillTime=2024-06-10T14%3A00%3A00Z", ""},
      {"CancelAllOrders posts", [](auto& r) { return r.CancelAllOrders("PI_XBTUSD"); }, "POST",
       "/live/derivatives/api/v3/cancelallorders", "symbol=PI_XBTUSD"},
      {"CancelAllOrdersAfter posts", [](auto& r) { return r.CancelAllOrdersAfter(60); }, "POST",
       "/live/derivatives/api/v3/cancelallordersafter", "timeout=60"},
      {"SendMarketOrder", [](auto& r) { return r.SendMarketOrder(S::kosfBuy, "PI_XBTUSD", 1); }, "POST",
       "/live/derivatives/api/v3/sendorder", "orderType=mkt&symbol=PI_XBTUSD&side=buy&size=1&limitPrice=0"},
      {"SendStopOrder", [](auto& r) { return r.SendStopOrder(S::kosfSell, "PI_XBTUSD", 2, 30000, 1234.5678); }, "POST",
       "/live/derivatives/api/v3/sendorder", "orderType=stp&symbol=PI_XBTUSD&side=sell&size=2&limitPrice=1234.5678&stopPrice=30000"},
      {"EditOrderByOrderId", [](auto& r) { return r.EditOrderByOrderId("o-1", 3, 0.5, 0); }, "POST",
       "/live/derivatives/api/v3/editorder", "orderId=o-1&size=3&limitPrice=0.5"},
      {"SubAccountTransfer", [](auto& r) { return r.SubAccountTransfer(1, "a", "b c", "d", "e&f", "xbt"); }, "POST",
       "/live/derivatives/api/v3/transfer/subaccount", "amount=1&fromAccount=a&fromUser=b%20c&toAccount=d&toUser=e%26f&unit=xbt"},
      {"WithdrawalToSpotWallet cash", [](auto& r) { return r.WithdrawalToSpotWallet("XBT", 0.1, "cash"); }, "POST",
       "/live/derivatives/api/v3/withdrawal", "currency=XBT&amount=0.1"},
      {"WithdrawalToSpotWallet empty", [](auto& r) { return r.WithdrawalToSpotWallet("XBT", 0.1, ""); }, "POST",
       "/live/derivatives/api/v3/withdrawal", "currency=XBT&amount=0.1&sourceWallet="},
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
  auto sim = MakeSimulator();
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
  auto sim = MakeSimulator();
  auto& module = dynamic_cast<vyrsim::TKrakenFuturesSimModule&>(sim.Module("KRAKEN_FUTURES"));
  TvyrWSAPI_Kraken_Futures venue;
  for (const auto& [name, url] : module.Endpoints()) venue.Endpoints().SetURL(name, url);
  venue.Endpoints().RootCertFile = sim.CAFile();
  TvyrWebSocketClient client;
  client.SetNotifyEvents(TwsNotifyEvent::neNoSync);
  client.TLSOptions.RootCertFile = sim.CAFile();
  TEvents events;
  venue.OnKrakenFuturesConnect = [&](TvyrWS_API_Kraken_Futures&, const std::string& aVersion) { events.Add("connect " + aVersion); };
  venue.OnKrakenFuturesSubscribed = [&](TvyrWS_API_Kraken_Futures&, const std::string& aFeed, const std::string& aProduct) {
    events.Add("subscribed " + aFeed + " " + aProduct);
  };
  venue.OnKrakenFuturesUnSubscribed = [&](TvyrWS_API_Kraken_Futures&, const std::string& aFeed, const std::string& aProduct) {
    events.Add("unsubscribed " + aFeed + " " + aProduct);
  };
  venue.OnKrakenFuturesError = [&](TvyrWS_API_Kraken_Futures&, const std::string& aError) { events.Add("error " + aError); };
  venue.OnKrakenData = [&](TvyrWS_API_Kraken_Base&, const std::string& aData) { events.Add("data " + aData); };
  // Events and challenge counts are not the simulator's records: nothing wakes its waits for them.
  const auto wait = [&](const std::string& aPart) { return WaitUntil([&] { return events.Has(aPart); }); };
  const auto waitTexts = [&](std::size_t aCount) { return sim.WaitFor([&] { return module.StreamTexts().size() >= aCount; }); };

  // Without a key: no challenge is asked for.
  venue.SetClient(&client);
  EXPECT_EQ(client.Port, std::stoi(module.Endpoints()[0].second.substr(module.Endpoints()[0].second.rfind(':') + 1)));
  ASSERT_TRUE(client.Connect(5000));
  ASSERT_TRUE(wait("connect 1"));
  EXPECT_FALSE(client.HeartBeat.Enabled);  // the futures component leaves the heartbeat alone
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

  // With a key: one challenge per connection; a private feed before it says so and is refused.
  venue.Kraken.ApiKey = module.CredentialFields()[0].second;
  venue.Kraken.ApiSecret = module.CredentialFields()[1].second;
  venue.SubscribeFills();  // not connected: nothing is sent
  EXPECT_TRUE(events.Has("error Challenge is empty."));
  ASSERT_TRUE(client.Connect(5000));
  ASSERT_TRUE(WaitUntil([&] { return module.ChallengesIssued() == 1 && !venue.Challenge().empty(); }));
  texts = module.StreamTexts();
  EXPECT_EQ(texts[3], R"({"event":"challenge","api_key":")" + venue.Kraken.ApiKey.Value() + "\"}");
  venue.SubscribeFills();
  ASSERT_TRUE(waitTexts(5));
  const std::string challenge = venue.Challenge();
  EXPECT_EQ(module.StreamTexts()[4], R"({"event": "subscribe","feed":"fills", "api_key":")" + venue.Kraken.ApiKey.Value() +
                                         R"(", "original_challenge":")" + challenge + R"(", "signed_challenge":")" +
                                         vyrsim::Base64(vyrsim::HmacSha512(*vyrsim::FromBase64(venue.Kraken.ApiSecret.Value()),
                                                                           vyrsim::Sha256(challenge))) +
                                         "\"}");
  EXPECT_TRUE(wait("subscribed fills "));
  EXPECT_TRUE(wait(R"(data {"feed":"fills_snapshot")"));
  ASSERT_TRUE(client.Disconnect(5000));
  EXPECT_TRUE(venue.Challenge().empty());

  // A connection without a challenge (the venue refused the key): the private feed is reported,
  // still sent, and refused by the venue.
  venue.Kraken.ApiKey = "unknown key";
  ASSERT_TRUE(client.Connect(5000));
  ASSERT_TRUE(wait("error Invalid API key"));
  venue.SubscribeOpenOrders();
  EXPECT_TRUE(wait("error subscribed_failed open_orders")) << events.Text() << module.StreamTexts().back();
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
