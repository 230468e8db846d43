// The COINBASE page: as the window opens on it, with its events against a local echo server; and end
// to end against the local venue simulator: the exact texts each stream button sends, the events'
// log lines, every REST button's answer in the log, and the failures a user meets (bad credentials,
// bad amounts, no credentials at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vyrBeastServer.h"
#include "vyrPageFixture.h"
#include "vyrSimCoinbase.h"
#include "vyrWebSocket_Venues.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;

// The start page with the venue's own endpoints, the panel pointed at a local server when a test
// connects.
class TCoinbaseStartPageTest : public vyrtest::TFormTest {
protected:
  TCoinbaseStartPageTest() : TFormTest({&CoinbasePage}) { Open(); }
  TvyrWSAPI_Coinbase& Coinbase() { return static_cast<TvyrWSAPI_Coinbase&>(*FForm.Component("COINBASE")); }
};

TEST_F(TCoinbaseStartPageTest, OpensOnTheCoinbasePageWithOnlyCoinbaseAttached) {
  ASSERT_NE(FForm.ActivePage(), nullptr);
  EXPECT_EQ(FForm.ActivePage()->Name, "tabCOINBASE");
  EXPECT_EQ(FForm.Caption(), "vyrCryptoAPI - vyrWebSockets");
  for (const auto& page : FForm.Pages()) EXPECT_FALSE(page->TabVisible) << page->Name;
  for (const auto& [name, component] : FForm.Components())
    EXPECT_EQ(component->Client(), name == "COINBASE" ? &FForm.WSClient() : nullptr) << name;
  // The market-data stream: the boxes start unchecked and so do the options behind them.
  EXPECT_EQ(FForm.Text("txtHost"), "advanced-trade-ws.coinbase.com");
  EXPECT_EQ(FForm.Text("txtPort"), "443");
  EXPECT_EQ(FForm.Text("txtParameters"), "/");
  EXPECT_TRUE(FForm.Checked("chkTLS"));
  EXPECT_TRUE(FForm.Checked("chkOverWebSocket"));
  EXPECT_FALSE(FForm.Checked("chkCoinbaseWebSocketUser"));
  EXPECT_FALSE(Coinbase().Coinbase.UserEndpoint);
  EXPECT_FALSE(FForm.Checked("chkCoinbaseSandbox"));
  EXPECT_FALSE(Coinbase().Coinbase.SandBox);
  EXPECT_TRUE(FForm.WSClient().TLSOptions.VerifyCertificate);
  EXPECT_TRUE(FForm.PanelEnabled());
}

TEST_F(TCoinbaseStartPageTest, VenueSettingsAndCredentialsReachTheComponent) {
  FForm.Run([&] { FForm.EditChecked("chkCoinbaseWebSocketUser", true); });
  EXPECT_TRUE(Coinbase().Coinbase.UserEndpoint);
  EXPECT_EQ(FForm.Text("txtHost"), "advanced-trade-ws-user.coinbase.com");
  FForm.Run([&] { FForm.EditChecked("chkCoinbaseSandbox", true); });
  EXPECT_TRUE(Coinbase().Coinbase.SandBox);
  FForm.Run([&] {
    FForm.EditText("txtCoinbaseApiKey", "organizations/1/apiKeys/2");
    FForm.EditText("txtCoinbaseApiSecret", "secret");
  });
  EXPECT_EQ(Coinbase().Coinbase.ApiKey.Value(), "organizations/1/apiKeys/2");
  EXPECT_EQ(Coinbase().Coinbase.ApiSecret.Value(), "secret");
  EXPECT_EQ(FForm.Field("txtCoinbaseApiSecret").DisplayText(), "******");
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(TCoinbaseStartPageTest, VenueEventsAreLoggedWhileTheComponentInterprets) {
  vyrtest::TBeastServer server;
  PanelAt(server.Port());
  FForm.Run([&] { FForm.btnStartClick(); });
  ASSERT_TRUE(PumpUntil([&] { return Logged("#connected coinbase"); }));
  // The echo server sends the subscription back: its "type" makes it a message the venue drops,
  // while a channel message reaches the log.
  FForm.WSClient().WriteData(R"({"channel":"ticker","events":[]})");
  ASSERT_TRUE(PumpUntil([&] { return Logged(R"(#coinbase message: {"channel":"ticker","events":[]})"); }));
  FForm.WSClient().WriteData(R"({"type":"error","message":"authentication failure","reason":"bad jwt"})");
  ASSERT_TRUE(PumpUntil([&] { return Logged("#coinbase error: authentication failure bad jwt"); }));
  FForm.Run([&] { FForm.btnStopClick(); });
  ASSERT_TRUE(PumpUntil([&] { return Logged("#disconnected coinbase"); }));
  EXPECT_FALSE(Logged("#connected"));  // the client's own events stay with the component
}

TEST_F(TCoinbaseStartPageTest, AFailedConnectionIsLoggedAndKeepsThePanelEnabled) {
  int closedPort = 0;
  {
    vyrtest::TBeastServer server;  // a port that was just in use and is closed now
    closedPort = server.Port();
  }
  FForm.Run([&] {
    FForm.EditText("txtHost", "127.0.0.1");
    FForm.EditText("txtPort", std::to_string(closedPort));
    FForm.EditChecked("chkTLS", false);
  });
  // The client's own events in raw mode, the component's otherwise: a line either way.
  for (const bool raw : {true, false}) {
    SCOPED_TRACE(raw);
    const auto before = FForm.memoLog().size();
    Coinbase().SetRawMessages(raw);
    FForm.Run([&] { FForm.btnStartClick(); });
    EXPECT_FALSE(FForm.WSClient().Active());
    EXPECT_TRUE(FForm.PanelEnabled());
    EXPECT_TRUE(PumpUntil([&] {
      const auto& log = FForm.memoLog();
      return std::any_of(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(), [](const std::string& aLine) {
        return aLine.starts_with("#error: ") || aLine.starts_with("#exception: ");
      });
    }));
  }
}

class TCoinbasePageTest : public vyrtest::TPageTest {
protected:
  TCoinbasePageTest() : TPageTest(&CoinbasePage, {"COINBASE"}) {}
  TvyrWSAPI_Coinbase& Coinbase() { return static_cast<TvyrWSAPI_Coinbase&>(*FForm.Component("COINBASE")); }
  void Credentials() { TPageTest::Credentials(FSimCoinbase); }
  void Start() { TPageTest::Start("#connected coinbase"); }

  vyrsim::TCoinbaseSimModule& FSimCoinbase = dynamic_cast<vyrsim::TCoinbaseSimModule&>(FSim.Module("COINBASE"));
};

TEST_F(TCoinbasePageTest, StreamButtonsSendTheExactTextsAndEventsReachTheLog) {
  EXPECT_EQ(FForm.Text("txtHost"), "127.0.0.1");  // the attach step shows the simulated endpoint
  EXPECT_TRUE(FForm.Checked("chkTLS"));
  Credentials();
  Start();
  EXPECT_TRUE(FForm.WSClient().HeartBeat.Enabled);
  EXPECT_EQ(FForm.WSClient().HeartBeat.Interval, 30);

  const std::vector<std::pair<std::string, std::string>> buttons = {
      {"Subscribe HeartBeat", R"({"type": "subscribe", "channel":"heartbeats", "jwt": ""})"},
      {"Subscribe Level2", R"({"type": "subscribe", "channel": "level2", "product_ids":["BTC-USD"], "jwt": ""})"},
      {"Subscribe Status", R"({"type": "subscribe", "channel": "status", "product_ids":["BTC-USD"], "jwt": ""})"},
      {"Subscribe Ticker", R"({"type": "subscribe", "channel": "ticker", "product_ids":["BTC-USD"], "jwt": ""})"},
      {"UnSubscribe HeartBeat", R"({"type": "unsubscribe", "channel":"heartbeats", "jwt": ""})"},
      {"UnSubscribe Level2", R"({"type": "unsubscribe", "channel": "level2", "product_ids":["BTC-USD"], "jwt": ""})"},
      {"UnSubscribe Status", R"({"type": "unsubscribe", "channel": "status", "product_ids":["BTC-USD"], "jwt": ""})"},
  };
  for (const auto& [caption, text] : buttons) {
    Press(caption);
    ASSERT_TRUE(FSim.WaitFor([&] {
      const auto texts = FSimCoinbase.StreamTexts();
      return !texts.empty() && texts.back() == text;
    })) << caption;
  }
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart("#coinbase subscriptions: "); }));
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart(R"(#coinbase message: {"channel":"ticker")"); }));
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart(R"(#coinbase message: {"channel":"l2_data")"); }));

  // The user channel carries a token the simulator verifies with the generated key.
  Press("Subscribe User");
  Press("UnSubscribe User");
  ASSERT_TRUE(FSim.WaitFor([&] { return FSimCoinbase.StreamTexts().size() == buttons.size() + 2; }));
  const auto texts = FSimCoinbase.StreamTexts();
  EXPECT_TRUE(texts[buttons.size()].starts_with(
      R"({"type": "subscribe", "channel": "user", "product_ids":["BTC-USD"], "jwt": "ey)"));
  EXPECT_EQ(FSimCoinbase.ErrorsSent(), 0);
  EXPECT_TRUE(FErrors.empty());

  // A venue error reaches its own line.
  FSimCoinbase.Push(R"({"type":"error","message":"authentication failure","reason":"test"})");
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart("#coinbase error: authentication failure test"); }));
  FForm.Run([&] { FForm.btnStopClick(); });
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart("#disconnected coinbase"); }));
}

TEST_F(TCoinbasePageTest, EveryRESTButtonLogsTheSimulatorsAnswer) {
  Credentials();
  for (const auto* caption : {"Get Products", "Get Product", "Get Order Book", "Get Candles", "Get Trades", "Get Time",
                              "List Accounts", "List Orders", "Market Order", "Limit Order"}) {
    const auto before = FSimCoinbase.Requests().size();
    Press(caption);
    const auto requests = FSimCoinbase.Requests();
    ASSERT_EQ(requests.size(), before + 1) << caption;
    EXPECT_EQ(requests.back().Status, 200) << caption << ": " << requests.back().Answer;
    EXPECT_EQ(FForm.memoLog().back(), requests.back().Answer) << caption;
  }
  const auto requests = FSimCoinbase.Requests();
  const auto candles = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& aRequest) { return aRequest.Target.find("/candles?") != std::string::npos; });
  ASSERT_NE(candles, requests.end());
  EXPECT_NE(candles->Target.find("&granularity=FIVE_MINUTE"), std::string::npos);
  // "Limit Order": the amount as the quote size, the limit price, an immediate-or-cancel limit.
  EXPECT_NE(requests.back().Body.find(
                R"("order_configuration":{"sor_limit_ioc":{"quote_size":"0.0020000000","limit_price":"100.0000000000"}})"),
            std::string::npos)
      << requests.back().Body;
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(TCoinbasePageTest, FailuresAreReportedAndSendNothing) {
  // No credentials: the token cannot be built, nothing goes out.
  Start();
  Press("Subscribe User");
  ASSERT_EQ(FErrors.size(), 1u);
  EXPECT_EQ(FErrors[0], "Unable to load private key");

  // A key the venue does not know: the venue's 401 is logged, then the empty result.
  FForm.Run([&] {
    FForm.EditText("txtCoinbaseApiKey", "organizations/0/apiKeys/unknown");
    FForm.EditText("txtCoinbaseApiSecret", FSimCoinbase.ApiSecret(true));
  });
  Press("List Accounts");
  const auto& log = FForm.memoLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(log[log.size() - 2].starts_with("#coinbase HTTP exception: ")) << log[log.size() - 2];
  EXPECT_EQ(log.back(), "");

  // An amount that does not convert stops the order before it is sent.
  Credentials();
  const auto before = FSimCoinbase.Requests().size();
  FForm.Run([&] { FForm.EditText("txtCoinbaseMarketOrderAmount", "0,002"); });
  Press("Market Order");
  ASSERT_EQ(FErrors.size(), 2u);
  EXPECT_EQ(FErrors[1], "'0,002' is not a valid floating point value");
  EXPECT_EQ(FSimCoinbase.Requests().size(), before);
  const auto texts = FSimCoinbase.StreamTexts();
  EXPECT_TRUE(texts.empty());
}

// After the watchdog reconnects, every remembered subscription is made again (the private one with
// a fresh token) and an unsubscribed one stays off.
TEST_F(TCoinbasePageTest, SubscriptionsComeBackAfterTheWatchDogReconnects) {
  auto& sim = FSim.Module("COINBASE");
  Credentials();
  FForm.WSClient().WatchDog.Enabled = true;
  FForm.WSClient().WatchDog.Interval = 1;
  Start();
  for (const auto* caption : {"Subscribe Ticker", "Subscribe User", "Subscribe Status", "UnSubscribe Status"}) Press(caption);
  ASSERT_TRUE(FSim.WaitFor([&] { return sim.StreamTexts().size() == 4; }));
  const std::string firstUser = sim.StreamTexts()[1];

  sim.Drop();
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart("#resubscribed: user BTC-USD"); }));
  EXPECT_TRUE(LoggedStart("#resubscribed: ticker BTC-USD"));
  EXPECT_FALSE(LoggedStart("#resubscribed: status"));
  ASSERT_TRUE(FSim.WaitFor([&] { return sim.StreamTexts().size() == 6; }));
  const auto records = sim.StreamRecords();
  EXPECT_EQ(records[4].Connection, records[0].Connection + 1);
  EXPECT_EQ(records[4].Text, R"({"type": "subscribe", "channel": "ticker", "product_ids":["BTC-USD"], "jwt": ""})");
  EXPECT_TRUE(records[5].Text.starts_with(R"({"type": "subscribe", "channel": "user", "product_ids":["BTC-USD"], "jwt": "ey)"));
  EXPECT_NE(records[5].Text, firstUser);  // a token made afresh
  EXPECT_EQ(sim.ErrorsSent(), 0);
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart(R"(#coinbase message: {"channel":"ticker")"); }));
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(TCoinbasePageTest, WithResubscribingOffNothingIsSentAgain) {
  auto& sim = FSim.Module("COINBASE");
  Coinbase().SetResubscribeAfterReconnect(false);
  FForm.WSClient().WatchDog.Enabled = true;
  FForm.WSClient().WatchDog.Interval = 1;
  Start();
  Press("Subscribe Ticker");
  ASSERT_TRUE(FSim.WaitFor([&] { return sim.StreamTexts().size() == 1; }));
  sim.Drop();
  ASSERT_TRUE(PumpUntil([&] {
    return std::count(FForm.memoLog().begin(), FForm.memoLog().end(), "#connected coinbase") == 2;
  }));
  Press("Subscribe HeartBeat");  // a marker: anything resent would have arrived before it
  ASSERT_TRUE(FSim.WaitFor([&] { return sim.StreamTexts().size() == 2; }));
  EXPECT_EQ(sim.StreamTexts()[1], R"({"type": "subscribe", "channel":"heartbeats", "jwt": ""})");
  EXPECT_FALSE(LoggedStart("#resubscribed: "));
}

// --log-dir: the traffic log and the REST client's HTTP log are written; the secrets typed in and
// the tokens built from them never are.
TEST_F(TCoinbasePageTest, LogsGoIntoTheLogFolderWithoutSecrets) {
  auto& sim = FSim.Module("COINBASE");
  std::string pattern = (std::filesystem::temp_directory_path() / "vyr-logs-XXXXXX").string();
  const std::string dir = ::mkdtemp(pattern.data());
  FForm.LogInto(dir);
  Credentials();
  Start();
  Press("Subscribe User");
  ASSERT_TRUE(FSim.WaitFor([&] { return sim.StreamTexts().size() == 1; }));
  Press("List Accounts");
  FForm.Run([&] { FForm.btnStopClick(); });
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart("#disconnected coinbase"); }));

  const auto read = [&](const std::string& aName) {
    std::ifstream file(dir + "/" + aName);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  const std::string traffic = read("traffic.log");
  const std::string http = read("http-coinbase.log");
  std::filesystem::remove_all(dir);
  EXPECT_NE(traffic.find(R"("channel": "user")"), std::string::npos);
  EXPECT_NE(http.find("/api/v3/brokerage/accounts"), std::string::npos);
  const std::string key = FForm.Text("txtCoinbaseApiKey");
  const std::string secret = FForm.Text("txtCoinbaseApiSecret");
  for (const auto* text : {&traffic, &http}) {
    EXPECT_EQ(text->find("eyJ"), std::string::npos);  // no token (a JWT's header starts so)
    EXPECT_EQ(text->find(key), std::string::npos);
    EXPECT_EQ(text->find(secret.substr(40, 24)), std::string::npos);  // a piece of the key's body
  }
}

// A market sell is sized in the base currency, a buy in the quote one; amounts that cannot go out
// as typed are refused with nothing sent.
TEST_F(TCoinbasePageTest, MarketOrdersAndRefusedAmounts) {
  auto& sim = FSim.Module("COINBASE");
  Credentials();
  FForm.Run([&] { FForm.EditValue("cboCoinbaseMarketOrderSide", "Sell"); });
  Press("Market Order");
  EXPECT_NE(sim.Requests().back().Body.find(R"("side":"SELL","order_configuration":{"market_market_ioc":{"base_size":"0.0020000000"}})"),
            std::string::npos)
      << sim.Requests().back().Body;
  FForm.Run([&] { FForm.EditValue("cboCoinbaseMarketOrderSide", "Buy"); });
  FForm.Run([&] { FForm.EditText("txtCoinbaseMarketOrderAmount", "524750.07"); });
  Press("Market Order");
  EXPECT_NE(sim.Requests().back().Body.find(R"({"market_market_ioc":{"quote_size":"524750.0700000000"}})"),
            std::string::npos)
      << sim.Requests().back().Body;
  const auto before = sim.Requests().size();
  for (const auto* amount : {"-1", "1e-11", "1e308"}) {
    FForm.Run([&] { FForm.EditText("txtCoinbaseMarketOrderAmount", amount); });
    Press("Market Order");
  }
  EXPECT_EQ(sim.Requests().size(), before);
  EXPECT_EQ(FErrors, (std::vector<std::string>{"'-1' is not a valid amount: it must be above zero",
                                               "'1e-11' is too small an amount: it rounds to zero",
                                               "'1e308' is too large an amount"}));
}

}  // namespace
}  // namespace vyr
