// The BITSTAMP page end to end against the local venue simulator: the seven stream buttons with
// the venue's texts and answers in the log, the public and private REST buttons with their fixed
// arguments and the side choice, and the failures a user meets in the error report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vyrPageFixture.h"
#include "vyrSimBitstamp.h"
#include "vyrWebSocket_Venues.h"

namespace vyr {
namespace {

class TBitstampPageTest : public vyrtest::TPageTest {
protected:
  TBitstampPageTest() : TPageTest(&BitstampPage, {"BITSTAMP"}) { Show("BITSTAMP"); }

  bool WaitLogged(const std::string& aLine) { return PumpUntil([&] { return Logged(aLine); }); }
  static std::string Acknowledged(const std::string& aChannel) {
    return R"({"event":"bts:subscription_succeeded","channel":")" + aChannel + R"(","data":{}})";
  }

  vyrsim::TBitstampSimModule& FSimBitstamp = dynamic_cast<vyrsim::TBitstampSimModule&>(FSim.Module("BITSTAMP"));
};

TEST_F(TBitstampPageTest, StreamButtonsSendTheVenueTextsAndLogItsAnswers) {
  EXPECT_EQ(FForm.Text("txtBitstampCurrency"), "btcusd");
  EXPECT_TRUE(FForm.Checked("chkOverWebSocket"));  // forced on by the attach step
  EXPECT_EQ(FForm.Descriptors().front().CredentialFields, (std::vector<std::string>{"txtBistampAPI", "txtBitstampSecret"}));
  Credentials(FSimBitstamp);
  EXPECT_EQ(FForm.Field("txtBitstampSecret").DisplayText(), std::string(FSimBitstamp.ApiSecret().size(), '*'));
  Start("#connected");
  Show("BITSTAMP/WebSocket");
  const struct {
    const char* Command;
    std::string Channel;
  } cases[] = {
      {"LIVE TICKER", "live_trades_btcusd"},
      {"LIVE ORDERS", "live_orders_btcusd"},
      {"btnBitstampLiveOrderBook", "order_book_btcusd"},
      {"btnBitstampLiveDetailOrderBook", "detail_order_book_btcusd"},
      {"LIVE FULL ORDER BOOK", "diff_order_book_btcusd"},
      {"PRIVATE ORDERS", "private-my_orders_btcusd-" + FSimBitstamp.UserId()},
      {"PRIVATE TRADES", "private-my_trades_btcusd-" + FSimBitstamp.UserId()},
  };
  EXPECT_EQ(FForm.FindCommand("LIVE ORDER BOOK")->Name, "btnBitstampLiveOrderBook");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    Press(c.Command);
    ASSERT_TRUE(WaitLogged(Acknowledged(c.Channel)));
    const std::string text = FSimBitstamp.StreamTexts().back();
    EXPECT_EQ(text.rfind(R"({"event": "bts:subscribe","data": {"channel": ")" + c.Channel + "\"", 0), 0u) << text;
  }
  EXPECT_EQ(FSimBitstamp.TokensIssued(), 1);
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart(R"({"data":{"id":)"); }));  // the channels' data, logged as it comes
  EXPECT_TRUE(FErrors.empty());
  EXPECT_EQ(FSimBitstamp.ErrorsSent(), 0);

  // A dropped connection; the token outlives it.
  FSimBitstamp.Drop();
  ASSERT_TRUE(WaitLogged("#disconnected"));
  FForm.Run([&] { FForm.btnStartClick(); });
  ASSERT_TRUE(PumpUntil([&] { return std::count(FForm.memoLog().begin(), FForm.memoLog().end(), "#connected") == 2; }));
  const auto before = FSimBitstamp.StreamTexts().size();
  Press("PRIVATE TRADES");
  ASSERT_TRUE(PumpUntil([&] { return FSimBitstamp.StreamTexts().size() == before + 1; }));
  EXPECT_EQ(FSimBitstamp.TokensIssued(), 1);
  FForm.Run([&] { FForm.btnStopClick(); });
  ASSERT_TRUE(PumpUntil([&] { return std::count(FForm.memoLog().begin(), FForm.memoLog().end(), "#disconnected") == 2; }));
}

TEST_F(TBitstampPageTest, RestButtonsWithTheirFixedArgumentsAndTheSide) {
  Credentials(FSimBitstamp);
  const struct {
    const char* Page;
    const char* Command;
    std::string Target, Body, Answer;  // Answer: how the logged result starts
  } cases[] = {
      {"BITSTAMP/REST - Public", "Get Currencies", "/api/v2/currencies", "", R"([{"name":"Bitcoin")"},
      {"BITSTAMP/REST - Public", "Currency Pair Ticker", "/api/v2/ticker/btcusd", "", R"({"timestamp":")"},
      {"BITSTAMP/REST - Public", "Get Order Book", "/api/v2/order_book/btcusd", "", R"({"timestamp":")"},
      {"BITSTAMP/REST - Public", "EUR USD Conversion", "/api/v2/eur_usd", "", R"({"buy":)"},
      {"BITSTAMP/REST - Private", "Account Balances", "/api/v2/account_balances/", "", R"([{"currency":"btc")"},
      {"BITSTAMP/REST - Private", "Market Order", "/api/v2/buy/market/btcusd/", "amount=0.002", R"({"id":")"},
      {"BITSTAMP/REST - Private", "Limit Order", "/api/v2/buy/btcusd/", "amount=0.002&price=100.00", R"({"id":")"},
      {"BITSTAMP/REST - Private", "All Open Orders", "/api/v2/open_orders/all/", "", R"([{"id":")"},
      {"BITSTAMP/REST - Private", "Cancel All Orders", "/api/v2/cancel_all_orders/", "", R"({"success":true,"canceled":[{)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    Show(c.Page);
    Press(c.Command);
    const auto request = FSimBitstamp.Requests().back();
    EXPECT_EQ(request.Target, c.Target);
    EXPECT_EQ(request.Body, c.Body);
    EXPECT_EQ(request.Status, 200);
    EXPECT_EQ(FForm.memoLog().back().rfind(c.Answer, 0), 0u) << FForm.memoLog().back();
  }
  // The side picks the operation; amounts and prices go as typed.
  FForm.Run([&] {
    FForm.EditItemIndex("cboBitstampMarketSide", 1);
    FForm.EditItemIndex("cboBitstampLimitSide", 1);
    FForm.EditText("txtBitstampLimitPrice", "95000");
  });
  Press("Market Order");
  EXPECT_EQ(FSimBitstamp.Requests().back().Target, "/api/v2/sell/market/btcusd/");
  Press("Limit Order");
  EXPECT_EQ(FSimBitstamp.Requests().back().Target, "/api/v2/sell/btcusd/");
  EXPECT_EQ(FSimBitstamp.Requests().back().Body, "amount=0.002&price=95000");
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(TBitstampPageTest, FailuresReachTheErrorReport) {
  Credentials(FSimBitstamp);
  Start("#connected");
  Show("BITSTAMP/REST - Private");
  const auto lines = FForm.memoLog().size();
  // A comma amount goes as typed: the venue's refusal is the answer.
  FForm.Run([&] { FForm.EditText("txtBitstampMarketAmount", "0,002"); });
  Press("Market Order");
  EXPECT_EQ(FSimBitstamp.Requests().back().Body, "amount=0%2C002");
  // A wrong secret: refused signatures, for REST and for the private channels' token.
  FForm.Run([&] { FForm.EditText("txtBitstampSecret", "not the secret"); });
  Press("Account Balances");
  Show("BITSTAMP/WebSocket");
  Press("PRIVATE ORDERS");
  ASSERT_EQ(FErrors.size(), 3u);
  EXPECT_NE(FErrors[0].find(R"(. {"status":"error","reason":"POST parameter(s) is malformed: amount.","response_code":"400.026"})"),
            std::string::npos) << FErrors[0];
  for (const auto* error : {&FErrors[1], &FErrors[2]})
    EXPECT_NE(error->find(R"(. {"status":"error","reason":"Invalid signature","code":"API0005"})"), std::string::npos) << *error;
  EXPECT_EQ(FForm.memoLog().size(), lines);  // no result line
  EXPECT_TRUE(FSimBitstamp.StreamTexts().empty());  // the private subscription was not sent
  FForm.Run([&] { FForm.btnStopClick(); });
  ASSERT_TRUE(WaitLogged("#disconnected"));
}

}  // namespace
}  // namespace vyr
