// The KRAKEN page end to end against the local venue simulator: both sub-pages with their inner
// pages, public and private subscriptions, public and signed REST, the host Start picks, and the
// failures a user meets (a bad decimal, a size that is not an integer).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "vyrPageFixture.h"
#include "vyrSimKraken.h"
#include "vyrWebSocket_Venues.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;

class TKrakenPageTest : public vyrtest::TPageTest {
protected:
  TKrakenPageTest()
      : TPageTest(&KrakenPage, {"KRAKEN", "KRAKEN_FUTURES"}) {
    Show("KRAKEN");
  }

  void Credentials() { TPageTest::Credentials(FSimSpot); }
  bool WaitLogged(const std::string& aPrefix) { return PumpUntil([&] { return LoggedStart(aPrefix); }); }
  void Start() {
    FForm.Run([&] { FForm.btnStartClick(); });
    ASSERT_TRUE(FErrors.empty()) << FErrors.front();
    ASSERT_TRUE(WaitLogged("#connected"));
  }
  void Stop() {
    FForm.Run([&] { FForm.btnStopClick(); });
    ASSERT_TRUE(WaitLogged("#disconnected"));
  }
  int Port(const std::string& aURL) { return std::stoi(aURL.substr(aURL.rfind(':') + 1)); }
  std::string Url(vyrsim::TSimModule& aModule, const std::string& aName) {
    for (const auto& [name, url] : aModule.Endpoints())
      if (name == aName) return url;
    return {};
  }

  vyrsim::TKrakenSimModule& FSimSpot = dynamic_cast<vyrsim::TKrakenSimModule&>(FSim.Module("KRAKEN"));
  vyrsim::TKrakenFuturesSimModule& FSimFutures =
      dynamic_cast<vyrsim::TKrakenFuturesSimModule&>(FSim.Module("KRAKEN_FUTURES"));
};

TEST_F(TKrakenPageTest, StocksPublicAndPrivateStreamsOnTheHostStartPicks) {
  // The attach step shows the public host; with a key, Start goes to the authenticated one.
  EXPECT_EQ(FForm.Text("txtPort"), std::to_string(Port(Url(FSimSpot, "Stream"))));
  EXPECT_EQ(FForm.Text("txtParameters"), "/");
  EXPECT_EQ(FForm.Text("txtKrakenPair"), "XBT/USD");
  Credentials();
  EXPECT_EQ(FForm.Field("txtKrakenApiSecret").DisplayText().find_first_not_of('*'), std::string::npos);
  Start();
  EXPECT_EQ(FForm.WSClient().Port, Port(Url(FSimSpot, "AuthStream")));
  EXPECT_EQ(FForm.Text("txtPort"), std::to_string(Port(Url(FSimSpot, "Stream"))));  // the panel stays
  ASSERT_TRUE(WaitLogged("#connected to KRAKEN server"));

  FForm.Run([&] { FForm.EditItemIndex("cboKrakenDepth", 1); });
  Press("Subscribe Book");
  Press("Subscribe Ticker");
  ASSERT_TRUE(WaitLogged("#subscribed: book XBT/USD book-25"));
  ASSERT_TRUE(WaitLogged("#subscribed: ticker XBT/USD ticker"));
  ASSERT_TRUE(WaitLogged(R"([10001,{"as":[[")"));
  Show("KRAKEN/Stocks/WebSockets Private API");
  Press("Subscribe OwnTrades");
  ASSERT_TRUE(WaitLogged("#subscribed: ownTrades  ownTrades"));
  ASSERT_TRUE(WaitLogged(R"([[{"T)"));
  Press("Cancel Order");  // the stream's button on the shown page: the venue's answer is logged
  ASSERT_TRUE(WaitLogged(R"({"errorMessage":"EOrder:Unknown order","event":"cancelOrderStatus","status":"error"})"));
  const auto texts = FSimSpot.StreamTexts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], R"({"event": "subscribe","pair": ["XBT/USD"],"subscription": {"name": "book","depth": 25}})");
  EXPECT_EQ(texts[1], R"({"event": "subscribe","pair": ["XBT/USD"],"subscription": {"name": "ticker"}})");
  EXPECT_EQ(FSimSpot.TokensIssued(), 1);
  EXPECT_EQ(FSimSpot.ErrorsSent(), 1);  // the unknown order only
  Stop();
}

TEST_F(TKrakenPageTest, RestButtonsOfBothSubPages) {
  Credentials();
  for (const auto* caption : {"Get ServerTime", "Get Assets", "Get Assets Pairs", "Get Ticker", "Get OHLC", "Get OrderBook",
                              "Get Trades", "Get Spread", "Get AccountBalance", "Get TradeBalance", "Get OpenOrders",
                              "Get ClosedOrders", "Get TradesHistory", "Get Ledgers", "Get TradeVolume"}) {
    const auto before = FSimSpot.Requests().size();
    Press(caption);
    const auto requests = FSimSpot.Requests();
    ASSERT_EQ(requests.size(), before + 1) << caption;
    EXPECT_EQ(FForm.memoLog().back().rfind(R"({"error":[],"result":)", 0), 0u) << caption << ": " << FForm.memoLog().back();
  }
  Show("KRAKEN/Stocks/REST Private Trading");
  Press("Cancel Order");  // the REST button on the shown page
  EXPECT_EQ(FForm.memoLog().back(), R"({"error":["EOrder:Unknown order"]})");

  Show("KRAKEN/Futures");
  EXPECT_EQ(FForm.Text("txtKrakenRESTPair"), "PI_XBTUSD");
  EXPECT_EQ(FForm.Text("txtParameters"), "/ws/v1");
  EXPECT_TRUE(FErrors.empty());
  Show("KRAKEN/Futures/REST Private API Futures");
  for (const auto* caption : {"Get Fee Schedules", "Get Instruments", "Get OrderBook", "Get History", "Get Tickers",
                              "Get Accounts", "Get Notifications", "Cancel All Orders", "Get OpenOrders",
                              "Get Historical Executions", "Get Historical Orders", "Get Historical Triggers",
                              "Get OpenPositions", "Get Fills", "Market Order", "Limit Order"}) {
    const auto before = FSimFutures.Requests().size();
    Press(caption);
    ASSERT_EQ(FSimFutures.Requests().size(), before + 1) << caption;
    EXPECT_EQ(FForm.memoLog().back().rfind(R"({"result":"success")", 0), 0u) << caption << ": " << FForm.memoLog().back();
  }
  EXPECT_EQ(FSimFutures.Requests().back().Body, "orderType=lmt&symbol=PI_XBTUSD&side=buy&size=1&limitPrice=10000");

  // Bad input stops before anything is sent.
  const auto before = FSimFutures.Requests().size();
  FForm.Run([&] { FForm.EditText("txtKrakenFuturesLimitOrderPrice", "abc"); });
  Press("Limit Order");
  FForm.Run([&] { FForm.EditText("txtKrakenFuturesMarketOrderSize", "1,5"); });
  Press("Market Order");
  EXPECT_EQ(FSimFutures.Requests().size(), before);
  EXPECT_EQ(FErrors, (std::vector<std::string>{"'abc' is not a valid floating point value", "'1,5' is not a valid floating point value"}));
  // Sizes are decimals (linear contracts trade in base units).
  FErrors.clear();
  FForm.Run([&] { FForm.EditText("txtKrakenFuturesMarketOrderSize", "0.001"); });
  Press("Market Order");
  EXPECT_EQ(FSimFutures.Requests().back().Body, "orderType=mkt&symbol=PI_XBTUSD&side=buy&size=0.001");
  EXPECT_EQ(FForm.memoLog().back().rfind(R"({"result":"success")", 0), 0u) << FForm.memoLog().back();

  // A wrong secret: the venue's answers reach the log as they are.
  FErrors.clear();
  FForm.Run([&] { FForm.EditText("txtKrakenApiSecret", "c2VjcmV0"); });
  Press("Get Accounts");
  EXPECT_EQ(FForm.memoLog().back().rfind(R"({"result":"error","error":"authenticationError")", 0), 0u);
  Show("KRAKEN/Stocks");
  Press("Get AccountBalance");
  EXPECT_EQ(FForm.memoLog().back(), R"({"error":["EAPI:Invalid signature"]})");
  // The notes are there to read, not to change.
  FForm.Run([&] { FForm.EditText("txtKrakenFuturesNote", "x"); });
  FForm.Run([&] { FForm.EditText("txtKrakenStocksNote", "x"); });
  EXPECT_EQ(FErrors, (std::vector<std::string>{"txtKrakenFuturesNote cannot be changed", "txtKrakenStocksNote cannot be changed"}));
  EXPECT_NE(FForm.Text("txtKrakenStocksNote").find("version 2 is the current one"), std::string::npos);
}

TEST_F(TKrakenPageTest, FuturesFeedsWithTheChallengeAndTheDemoSwitch) {
  Show("KRAKEN/Futures");
  EXPECT_EQ(FForm.Text("txtPort"), std::to_string(Port(Url(FSimFutures, "Stream"))));
  FForm.Run([&] { FForm.EditChecked("chkKrakenFuturesDemo", true); });
  EXPECT_EQ(FForm.Text("txtPort"), std::to_string(Port(Url(FSimFutures, "DemoStream"))));
  Credentials();
  Start();
  EXPECT_EQ(FForm.WSClient().Port, Port(Url(FSimFutures, "DemoStream")));
  ASSERT_TRUE(WaitLogged("#connected Kraken Futures"));
  ASSERT_TRUE(PumpUntil([&] { return FSimFutures.ChallengesIssued() == 1; }));
  Press("Subscribe Ticker");
  ASSERT_TRUE(WaitLogged("#subscribed: ticker PI_XBTUSD"));
  Show("KRAKEN/Futures/WebSockets Private API Futures");
  // The challenge answer may still be on its way to the main thread: wait for it to be delivered.
  auto& futures = static_cast<TvyrWSAPI_Kraken_Futures&>(*FForm.Component("KRAKEN_FUTURES"));
  ASSERT_TRUE(PumpUntil([&] { return !futures.Challenge().empty(); }));
  Press("Subscribe Fills");
  ASSERT_TRUE(WaitLogged("#subscribed: fills "));
  ASSERT_TRUE(WaitLogged(R"({"feed":"fills_snapshot")"));
  Press("Subscribe Hearbeat");
  ASSERT_TRUE(WaitLogged("#subscribed: heartbeat "));
  EXPECT_EQ(FSimFutures.ErrorsSent(), 0);
  Stop();
}

// Every command of the page, inner page by inner page, against the strict simulator modules: none
// is refused for its items (names the venue reads, mandatory ones, enumerated values, empty ones).
TEST_F(TKrakenPageTest, EveryCommandIsAcceptedByTheStrictSimulator) {
  Credentials();
  auto& futures = static_cast<TvyrWSAPI_Kraken_Futures&>(*FForm.Component("KRAKEN_FUTURES"));
  int pressed = 0;
  for (const std::string part : {"Stocks", "Futures"}) {
    SCOPED_TRACE(part);
    vyrsim::TSimModule& sim = part == "Stocks" ? static_cast<vyrsim::TSimModule&>(FSimSpot) : FSimFutures;
    Show("KRAKEN/" + part);
    Start();
    if (part == "Futures") {
      ASSERT_TRUE(PumpUntil([&] { return !futures.Challenge().empty(); }));
    }
    const TvyrFormPage* page = FForm.FindPage("KRAKEN/" + part);
    ASSERT_NE(page, nullptr);
    for (const auto& sub : page->SubPages) {
      Show("KRAKEN/" + part + "/" + sub->Caption);
      for (const auto& name : sub->Commands) {
        SCOPED_TRACE(name);
        const auto texts = sim.StreamTexts().size();
        const auto requests = sim.Requests().size();
        Press(name);
        ++pressed;
        ASSERT_TRUE(PumpUntil([&] { return sim.StreamTexts().size() > texts || sim.Requests().size() > requests; }));
      }
    }
    Stop();
  }
  EXPECT_GT(pressed, 60);
  for (const auto& line : FForm.memoLog())
    for (const char* refusal : {"Invalid arguments", "invalidArgument", "Malformed request", "Json Error", "Unknown method"})
      EXPECT_EQ(line.find(refusal), std::string::npos) << line;
  EXPECT_TRUE(FErrors.empty()) << FErrors.front();
}

// After the watchdog reconnects, a private feed is made again once the new connection's challenge
// has come: never with an empty or a stale one.
TEST_F(TKrakenPageTest, PrivateFeedsComeBackWithTheNewChallenge) {
  Show("KRAKEN/Futures/WebSockets Private API Futures");
  Credentials();
  FForm.WSClient().WatchDog.Enabled = true;
  FForm.WSClient().WatchDog.Interval = 1;
  Start();
  auto& futures = static_cast<TvyrWSAPI_Kraken_Futures&>(*FForm.Component("KRAKEN_FUTURES"));
  ASSERT_TRUE(PumpUntil([&] { return !futures.Challenge().empty(); }));
  Press("Subscribe Fills");
  ASSERT_TRUE(WaitLogged("#subscribed: fills "));

  FSimFutures.Drop();
  ASSERT_TRUE(WaitLogged("#resubscribed: fills"));
  ASSERT_TRUE(PumpUntil([&] {
    const auto& log = FForm.memoLog();
    return std::count(log.begin(), log.end(), std::string("#subscribed: fills ")) == 2;
  }));
  const auto records = FSimFutures.StreamRecords();
  ASSERT_EQ(records.size(), 4u);  // challenge, fills; after the reconnect: challenge, then fills
  EXPECT_EQ(records[2].Text.rfind(R"({"event":"challenge")", 0), 0u);
  EXPECT_EQ(records[3].Connection, records[2].Connection);
  EXPECT_EQ(records[3].Text.rfind(R"({"event": "subscribe","feed":"fills", "api_key":")", 0), 0u);
  EXPECT_FALSE(LoggedStart("#error: "));
  EXPECT_EQ(FSimFutures.ErrorsSent(), 0);
  Stop();
}

}  // namespace
}  // namespace vyr
