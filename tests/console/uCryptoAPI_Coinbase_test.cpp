// The COINBASE page end to end against the local venue simulator: the exact texts each stream
// button sends, the events' log lines, every REST button's answer in the log, and the failures a
// user meets (bad credentials, bad amounts, no credentials at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "uCryptoAPI.h"
#include "vyrMainThread.h"
#include "vyrSimCoinbase.h"
#include "vyrWebSocket_Venues.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;

class TCoinbasePageTest : public ::testing::Test {
protected:
  TCoinbasePageTest() : FLoop(std::make_shared<TvyrMessageLoop>()), FForm(FLoop) {
    FForm.OnErrorReport = [this](const std::string& aMessage) { FErrors.push_back(aMessage); };
    Coinbase().Coinbase.Endpoints = {SimUrl("MarketDataStream"), SimUrl("UserStream"), SimUrl("Rest"), SimUrl("RestSandbox"),
                                     FSim.CAFile()};
    FForm.WSClient().TLSOptions.RootCertFile = FSim.CAFile();
    FForm.FormCreate();
    FForm.FormShow();
  }
  ~TCoinbasePageTest() override { FForm.FormClose(); }

  std::string SimUrl(const std::string& aName) const {
    for (const auto& [name, url] : FSimCoinbase.Endpoints())
      if (name == aName) return url;
    ADD_FAILURE() << "the simulator has no endpoint " << aName;
    return {};
  }
  TvyrWSAPI_Coinbase& Coinbase() { return static_cast<TvyrWSAPI_Coinbase&>(*FForm.Component("COINBASE")); }
  void Credentials() {
    FForm.Run([&] {
      for (const auto& [field, value] : FSimCoinbase.CredentialFields()) FForm.EditText(field, value);
    });
  }
  void Press(const std::string& aCommand) {
    auto* command = FForm.FindCommand(aCommand);
    ASSERT_NE(command, nullptr) << aCommand;
    FForm.Run([&] { FForm.Press(*command); });
  }
  bool PumpUntil(const std::function<bool()>& aDone) { return FLoop->PumpUntil(aDone, 10s); }
  bool LoggedStart(const std::string& aPrefix) {
    const auto& log = FForm.memoLog();
    return std::any_of(log.begin(), log.end(), [&](const std::string& aLine) { return aLine.starts_with(aPrefix); });
  }
  void Start() {
    FForm.Run([&] { FForm.btnStartClick(); });
    ASSERT_TRUE(FErrors.empty()) << FErrors.front();
    ASSERT_TRUE(PumpUntil([&] { return LoggedStart("#connected coinbase"); }));
  }

  vyrsim::TVenueSimulator FSim;
  vyrsim::TCoinbaseSimModule& FSimCoinbase = dynamic_cast<vyrsim::TCoinbaseSimModule&>(FSim.Module("COINBASE"));
  std::shared_ptr<TvyrMessageLoop> FLoop;
  TfrmWebSocketClient FForm;
  std::vector<std::string> FErrors;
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

}  // namespace
}  // namespace vyr
