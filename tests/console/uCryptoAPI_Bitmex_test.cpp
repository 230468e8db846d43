// The BITMEX page end to end against the local venue simulator: the attach step and the panel, the
// topic list with the login, every REST button with its fixed arguments, and the failures a user
// meets (a bad decimal, a refused signature) in the default error report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vyrPageFixture.h"
#include "vyrSimBitmex.h"
#include "vyrWebSocket_Venues.h"

namespace vyr {
namespace {

class TBitmexPageTest : public vyrtest::TPageTest {
protected:
  TBitmexPageTest() : TPageTest(&BitmexPage, {"BITMEX"}) { Show("BITMEX"); }

  bool WaitLogged(const std::string& aPrefix) { return PumpUntil([&] { return LoggedStart(aPrefix); }); }
  int Port(const std::string& aName) {
    for (const auto& [name, url] : FModule.Endpoints())
      if (name == aName) return std::stoi(url.substr(url.rfind(':') + 1));
    return 0;
  }
  TvyrWSAPI_Bitmex& Component() { return static_cast<TvyrWSAPI_Bitmex&>(*FForm.Component("BITMEX")); }

  vyrsim::TBitmexSimModule& FModule = dynamic_cast<vyrsim::TBitmexSimModule&>(FSim.Module("BITMEX"));
};

TEST_F(TBitmexPageTest, AttachStepPanelAndCredentials) {
  EXPECT_EQ(FForm.Text("txtPort"), std::to_string(Port("Stream")));
  EXPECT_EQ(FForm.Text("txtParameters"), "/realtime");
  EXPECT_TRUE(FForm.Checked("chkOverWebSocket"));
  EXPECT_EQ(FForm.Text("txtBitmexSymbol"), "XBTUSD");
  EXPECT_EQ(FForm.Field("cboBitmexTopics").Items.size(), 30u);
  EXPECT_EQ(FForm.Field("cboBitmexTopics").ValueText(), "orderBookL2_25");
  FForm.Run([&] { FForm.EditChecked("chkBitmexTestNet", true); });
  EXPECT_TRUE(Component().Bitmex.TestNet);
  EXPECT_EQ(FForm.Text("txtPort"), std::to_string(Port("StreamTestNet")));

  Credentials(FModule);
  EXPECT_EQ(FForm.Field("txtBitmexApiSecret").DisplayText(), std::string(FModule.ApiSecret().size(), '*'));
  EXPECT_EQ(Component().Bitmex.ApiKey, FModule.ApiKey());
  // The attach step (run here by the switch) fills an empty option only: a key cleared elsewhere
  // comes back, one set elsewhere stays.
  Component().Bitmex.ApiKey = "";
  Component().Bitmex.ApiSecret = "set elsewhere";
  FForm.Run([&] { FForm.EditChecked("chkBitmexTestNet", false); });
  EXPECT_EQ(FForm.Text("txtPort"), std::to_string(Port("Stream")));
  EXPECT_EQ(Component().Bitmex.ApiKey, FModule.ApiKey());
  EXPECT_EQ(Component().Bitmex.ApiSecret, "set elsewhere");
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(TBitmexPageTest, TopicsLoginAndTheirLines) {
  Credentials(FModule);
  Start("#connected");
  ASSERT_TRUE(WaitLogged(R"(#Bitmex Connected: {"info":"Welcome to the BitMEX Realtime API.")"));
  Show("BITMEX/WebSocket");
  Press("Subscribe");
  ASSERT_TRUE(WaitLogged("Bitmex Subscribed: orderBookL2_25:XBTUSD"));
  ASSERT_TRUE(WaitLogged(R"(Bitmex Message: {"table":"orderBookL2_25","action":"partial")"));
  FForm.Run([&] { FForm.EditValue("cboBitmexTopics", "position"); });
  Press("Subscribe");
  ASSERT_TRUE(WaitLogged("Bitmex Error: User requested an account-locked subscription but no authorization was provided."));
  Press("Authenticate");
  ASSERT_TRUE(WaitLogged("#Bitmex Authenticated"));
  Press("Subscribe");
  ASSERT_TRUE(WaitLogged("Bitmex Subscribed: position"));
  Press("Unsubscribe");
  ASSERT_TRUE(WaitLogged("Bitmex Unsubscribed: position"));
  const auto texts = FModule.StreamTexts();
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], R"({"op":"subscribe","args":["orderBookL2_25:XBTUSD"]})");
  EXPECT_EQ(texts[1], R"({"op":"subscribe","args":["position"]})");
  EXPECT_EQ(texts[2].rfind(R"({"op":"authKeyExpires","args":[")" + FModule.ApiKey() + "\",", 0), 0u);
  EXPECT_EQ(texts[4], R"({"op":"unsubscribe","args":["position"]})");

  // A refused login is the venue's text.
  FForm.Run([&] { FForm.EditText("txtBitmexApiSecret", "not the secret"); });
  Press("Authenticate");
  ASSERT_TRUE(WaitLogged("Bitmex Error: Signature not valid."));
  FForm.Run([&] { FForm.btnStopClick(); });
  ASSERT_TRUE(WaitLogged("#disconnected"));
  EXPECT_TRUE(FErrors.empty());
}

// After the watchdog reconnects, public topics come back at once; account topics wait for the login
// the application asks for on the new connection.
TEST_F(TBitmexPageTest, AccountTopicsComeBackAfterTheNextLogin) {
  Credentials(FModule);
  FForm.WSClient().WatchDog.Enabled = true;
  FForm.WSClient().WatchDog.Interval = 1;
  Start("#connected");
  Press("Subscribe");
  Press("Authenticate");
  ASSERT_TRUE(WaitLogged("#Bitmex Authenticated"));
  FForm.Run([&] { FForm.EditValue("cboBitmexTopics", "position"); });
  Press("Subscribe");
  ASSERT_TRUE(WaitLogged("Bitmex Subscribed: position"));

  FModule.Drop();
  ASSERT_TRUE(WaitLogged("#disconnected"));
  ASSERT_TRUE(WaitLogged("#resubscribed: position"));
  ASSERT_TRUE(PumpUntil([&] {
    const auto& log = FForm.memoLog();
    return std::count(log.begin(), log.end(), std::string("Bitmex Subscribed: orderBookL2_25:XBTUSD")) == 2;
  }));
  const auto onSecond = [&] {
    std::vector<std::string> texts;
    for (const auto& record : FModule.StreamRecords())
      if (record.Connection == 2) texts.push_back(record.Text);
    return texts;
  };
  EXPECT_EQ(onSecond(), std::vector<std::string>{R"({"op":"subscribe","args":["orderBookL2_25:XBTUSD"]})"});
  Press("Authenticate");
  ASSERT_TRUE(PumpUntil([&] {
    const auto& log = FForm.memoLog();
    return std::count(log.begin(), log.end(), std::string("Bitmex Subscribed: position")) == 2;
  }));
  const auto texts = onSecond();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1].rfind(R"({"op":"authKeyExpires")", 0), 0u);
  EXPECT_EQ(texts[2], R"({"op":"subscribe","args":["position"]})");
  EXPECT_EQ(FModule.ErrorsSent(), 0);
  FForm.Run([&] { FForm.btnStopClick(); });
}

TEST_F(TBitmexPageTest, RestButtonsWithTheirFixedArguments) {
  Credentials(FModule);
  Show("BITMEX/REST");
  const struct {
    const char *Caption, *Method, *Target, *Answer;
  } cases[] = {
      {"Get Executions", "GET", "/api/v1/execution", "[]"},
      {"Get Order Book", "GET", "/api/v1/orderBook/L2?symbol=XBTUSD", R"([{"symbol":"XBTUSD","id":8799059400)"},
      {"Get Position", "GET", "/api/v1/position?count=100", R"([{"account":314159)"},
      {"Get Quote", "GET", "/api/v1/quote?symbol=XBTUSD", R"([{"timestamp":")"},
      {"Get Instrument", "GET", "/api/v1/instrument?symbol=XBTUSD", R"([{"symbol":"XBTUSD")"},
      {"Limit Order", "POST", "/api/v1/order", R"({"orderID":")"},
      {"Get Orders", "GET", "/api/v1/order?symbol=XBTUSD", R"([{"orderID":")"},
      {"Market Order", "POST", "/api/v1/order", R"({"orderID":")"},
      {"Cancel All Orders", "DELETE", "/api/v1/order/all?symbol=XBTUSD", R"([{"orderID":")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Caption);
    const auto before = FModule.Requests().size();
    Press(c.Caption);
    const auto requests = FModule.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().Method, c.Method);
    EXPECT_EQ(requests.back().Target, c.Target);
    EXPECT_EQ(requests.back().Status, 200) << requests.back().Answer;
    EXPECT_EQ(FForm.memoLog().back(), requests.back().Answer);
    EXPECT_EQ(FForm.memoLog().back().rfind(c.Answer, 0), 0u) << FForm.memoLog().back();
  }
  const auto requests = FModule.Requests();
  // The limit order is always hidden; the market order takes the market amount.
  EXPECT_EQ(requests[5].Body,
            R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"Limit","price":"4500.000000","displayQty":0,)"
            R"("timeInForce":"GoodTillCancel"})");
  EXPECT_EQ(requests[7].Body,
            R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"Market","displayQty":0,"timeInForce":"Day"})");
  FForm.Run([&] { FForm.EditItemIndex("cboBitmexMarketOrderSide", 1); });
  Press("Market Order");
  EXPECT_NE(FModule.Requests().back().Body.find(R"("side":"Sell")"), std::string::npos);
  EXPECT_TRUE(FErrors.empty());

  // Bad input stops before anything is sent; a refusal reaches the error report with the venue's
  // document, and no result line is logged.
  const auto sent = FModule.Requests().size();
  const auto lines = FForm.memoLog().size();
  FForm.Run([&] { FForm.EditText("txtBitmexMarketOrderSize", "1,5"); });
  Press("Market Order");
  EXPECT_EQ(FModule.Requests().size(), sent);
  FForm.Run([&] { FForm.EditText("txtBitmexApiSecret", "not the secret"); });
  Press("Get Position");
  EXPECT_EQ(FForm.memoLog().size(), lines);
  EXPECT_EQ(FErrors, (std::vector<std::string>{
                         "'1,5' is not a valid floating point value",
                         R"(HTTP/1.1 401 Unauthorized. {"error":{"message":"Signature not valid.","name":"HTTPError"}})"}));
}

}  // namespace
}  // namespace vyr
