// The BINANCE page end to end against the local venue simulator: what each button sends (stream
// texts, REST paths and fixed arguments), the raw-mode lines, and the failures a user meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "vyrPageFixture.h"
#include "vyrSimBinance.h"
#include "vyrWebSocket_Venues.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;

// The target with its timestamp's value as "T" and without the signature (checked by the venue).
std::string Normalised(std::string aTarget) {
  if (const auto at = aTarget.find("&signature="); at != std::string::npos) aTarget.erase(at);
  if (const auto at = aTarget.find("timestamp="); at != std::string::npos)
    aTarget.replace(at + 10, aTarget.find_first_not_of("0123456789", at + 10) - (at + 10), "T");
  return aTarget;
}

class TBinancePageTest : public vyrtest::TPageTest {
protected:
  TBinancePageTest()
      : TPageTest(&BinancePage, {"BINANCE", "BINANCEFUT"}) {
    Credentials(FSpot);
    Show("tabBinanceStocks");
  }
  // Each Start and Stop waits for a line of its own: the log keeps the earlier ones.
  std::size_t Count(const std::string& aLine) {
    return static_cast<std::size_t>(std::count(FForm.memoLog().begin(), FForm.memoLog().end(), aLine));
  }
  void Start() {
    const auto before = Count("#connected");
    FForm.Run([&] { FForm.btnStartClick(); });
    ASSERT_TRUE(FErrors.empty()) << FErrors.front();
    ASSERT_TRUE(PumpUntil([&] { return Count("#connected") > before; }));
  }
  void Stop() {
    const auto before = Count("#disconnected");
    FForm.Run([&] { FForm.btnStopClick(); });
    ASSERT_TRUE(PumpUntil([&] { return Count("#disconnected") > before; }));
  }
  // Presses each caption and checks the text the venue received for it.
  void ExpectTexts(vyrsim::TSimModule& aModule, const std::vector<std::pair<std::string, std::string>>& aButtons) {
    const auto before = aModule.StreamTexts().size();
    for (std::size_t i = 0; i < aButtons.size(); ++i) {
      Press(aButtons[i].first);
      ASSERT_TRUE(FSim.WaitFor([&] { return aModule.StreamTexts().size() == before + i + 1; })) << aButtons[i].first;
      EXPECT_EQ(aModule.StreamTexts().back(), aButtons[i].second) << aButtons[i].first;
    }
    EXPECT_EQ(aModule.ErrorsSent(), 0);
  }
  // Presses each caption and checks the request's path and query (timestamp as "T", signature
  // left out) and that the venue's answer is what the log shows.
  void ExpectRequests(vyrsim::TSimModule& aModule, const std::vector<std::pair<std::string, std::string>>& aButtons) {
    for (const auto& [caption, target] : aButtons) {
      const auto before = aModule.Requests().size();
      Press(caption);
      const auto requests = aModule.Requests();
      ASSERT_EQ(requests.size(), before + 1) << caption;
      EXPECT_EQ(Normalised(requests.back().Target), target) << caption;
      EXPECT_EQ(requests.back().Status, 200) << caption << ": " << requests.back().Answer;
      if (caption != "Ping") {
        EXPECT_EQ(FForm.memoLog().back(), requests.back().Answer) << caption;
      }
    }
  }

  vyrsim::TBinanceSimModule& FSpot = dynamic_cast<vyrsim::TBinanceSimModule&>(FSim.Module("BINANCE"));
  vyrsim::TSimModule& FFutures = FSim.Module("BINANCEFUT");
};

std::string Command(const char* aMethod, const std::string& aStream, int aId) {
  return std::string(R"({"method": ")") + aMethod + R"(", "params":[")" + aStream + R"("], "id": )" +
         std::to_string(aId) + "}";
}

TEST_F(TBinancePageTest, StocksStreamsWithTheUserStreamAndRawLines) {
  EXPECT_EQ(FForm.Text("txtBinanceSymbol"), "bnbbtc");
  EXPECT_TRUE(FForm.Checked("chkBinanceUserStream"));
  Start();
  // The key was fetched and the account's stream opened on it.
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart(R"({"e":"outboundAccountPosition")"); }));
  ExpectTexts(FSpot, {
                         {"Subscribe Aggregate Trade", Command("SUBSCRIBE", "bnbbtc@aggTrade", 1)},
                         {"UnSubscribe Aggregate Trade", Command("UNSUBSCRIBE", "bnbbtc@aggTrade", 2)},
                         {"Subscribe Trade", Command("SUBSCRIBE", "bnbbtc@trade", 3)},
                         {"Subscribe KLine", Command("SUBSCRIBE", "bnbbtc@kline_5m", 4)},
                         {"UnSubscribe KLine", Command("UNSUBSCRIBE", "bnbbtc@kline_5m", 5)},
                         {"Subscribe Ticker", Command("SUBSCRIBE", "bnbbtc@ticker", 6)},
                         {"Subscribe All Market Ticker", Command("SUBSCRIBE", "!miniTicker@arr", 7)},
                         {"UnSubscribe All Market Ticker", Command("UNSUBSCRIBE", "!miniTicker@arr", 8)},
                         {"Subscribe Partial Book Depth", Command("SUBSCRIBE", "bnbbtc@depth5", 9)},
                         {"UnSubscribe Partial Book Depth", Command("UNSUBSCRIBE", "bnbbtc@depth5", 10)},
                         {"Subscribe Diff Depth", Command("SUBSCRIBE", "bnbbtc@depth", 11)},
                         {"UnSubscribe Diff Depth", Command("UNSUBSCRIBE", "bnbbtc@depth", 12)},
                     });
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart(R"({"e":"trade")"); }));  // the raw text, as it came
  Stop();
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(TBinancePageTest, FuturesStreamsOnTheChosenRouteAndContracts) {
  Show("tabBinanceFutures");
  EXPECT_EQ(FForm.Text("txtBinanceSymbol"), "btcusdt");
  FForm.Run([&] { FForm.EditChecked("chkBinanceUserStream", false); });
  Start();
  ExpectTexts(FFutures, {
                            {"Subscribe Mark Price", Command("SUBSCRIBE", "btcusdt@markPrice@1s", 1)},
                            {"UnSubscribe Mark Price", Command("UNSUBSCRIBE", "btcusdt@markPrice", 2)},
                            {"Subscribe KLine", Command("SUBSCRIBE", "btcusdt@kline_5m", 3)},
                        });
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart(R"({"e":"kline")"); }));
  Stop();

  // "Public" takes depth; the contracts' radios switch to COIN.
  FForm.Run([&] { FForm.EditValue("cboBinanceFutRoute", "Public"); });
  Start();
  ExpectTexts(FFutures, {{"Subscribe Diff Depth", Command("SUBSCRIBE", "btcusdt@depth", 1)}});
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart(R"({"e":"depthUpdate")"); }));
  Stop();
  FForm.Run([&] { FForm.EditChecked("optBINANCEFUTCOIN", true); });
  Start();
  ExpectTexts(FFutures, {{"Subscribe Aggregate Trade", Command("SUBSCRIBE", "btcusdt@aggTrade", 1)}});
  EXPECT_EQ(FFutures.StreamRecords().back().Listener, "CoinStream");
  Stop();
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(TBinancePageTest, EveryRESTButtonWithItsFixedArguments) {
  ExpectRequests(FSpot, {
                            {"Ping", "/api/v3/ping"},
                            {"Server Time", "/api/v3/time"},
                            {"Order Book", "/api/v3/depth?symbol=BNBBTC&limit=100"},
                            {"Trades", "/api/v3/trades?symbol=BNBBTC&limit=500"},
                            {"Historical Trades", "/api/v3/historicalTrades?symbol=BNBBTC&limit=500"},
                            {"Agg Trades", "/api/v3/aggTrades?symbol=BNBBTC&limit=500"},
                            {"KLines", "/api/v3/klines?symbol=BNBBTC&interval=5m&limit=500"},
                            {"Average Price", "/api/v3/avgPrice?symbol=BNBBTC"},
                            {"24hr Ticker", "/api/v3/ticker/24hr?symbol=BNBBTC"},
                            {"Price Ticker", "/api/v3/ticker/price?symbol=BNBBTC"},
                            {"Book Ticker", "/api/v3/ticker/bookTicker?symbol=BNBBTC"},
                            {"All Orders", "/api/v3/allOrders?symbol=BNBBTC&limit=500&timestamp=T&recvWindow=5000"},
                            {"Account Information", "/api/v3/account?timestamp=T&recvWindow=5000"},
                            {"Account Trades", "/api/v3/myTrades?symbol=BNBBTC&timestamp=T&recvWindow=5000&limit=500"},
                            {"Open Orders", "/api/v3/openOrders?timestamp=T&recvWindow=5000"},
                        });
  EXPECT_EQ(FForm.memoLog().back(), FSpot.Requests().back().Answer);
  EXPECT_TRUE(LoggedStart("Ping ok"));
  // Exchange information is cut for the log on Stocks only.
  Press("Exchange Information");
  ASSERT_GT(FSpot.Requests().back().Answer.size(), 2000u);
  EXPECT_EQ(FForm.memoLog().back(), FSpot.Requests().back().Answer.substr(0, 2000));

  Show("tabBinanceWallet");
  ExpectRequests(FSpot, {
                            {"System Status", "/sapi/v1/system/status"},
                            {"All Coins", "/sapi/v1/capital/config/getall?timestamp=T&recvWindow=5000"},
                            {"Daily Snapshot", "/sapi/v1/accountSnapshot?type=SPOT&timestamp=T&recvWindow=5000"},
                            {"Withdraw History", "/sapi/v1/capital/withdraw/history?timestamp=T&recvWindow=5000"},
                            {"Deposit History", "/sapi/v1/capital/deposit/hisrec?timestamp=T&recvWindow=5000"},
                            {"Account Status", "/sapi/v1/account/status?timestamp=T&recvWindow=5000"},
                            {"Api Key Permission", "/sapi/v1/account/apiRestrictions?timestamp=T&recvWindow=5000"},
                            {"Trading Status", "/sapi/v1/account/apiTradingStatus?timestamp=T&recvWindow=5000"},
                        });
  FForm.Run([&] { FForm.EditText("txtBinanceWalletAddress", "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"); });
  ExpectRequests(FSpot, {{"Withdraw", "/sapi/v1/capital/withdraw/apply?coin=BTC&address=1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2&amount=0.25000000&timestamp=T&recvWindow=5000"}});

  Show("tabBinanceFutures");
  ExpectRequests(FFutures, {
                               {"Ping", "/fapi/v1/ping"},
                               {"Exchange Information", "/fapi/v1/exchangeInfo"},
                               {"Mark Price", "/fapi/v1/premiumIndex?symbol=BTCUSDT"},
                               {"All Orders", "/fapi/v1/allOrders?symbol=BTCUSDT&limit=100&timestamp=T&recvWindow=5000"},
                               {"Account Trades", "/fapi/v2/balance?timestamp=T&recvWindow=5000"},
                               {"Open Orders", "/fapi/v1/openOrders?timestamp=T&recvWindow=5000&symbol=BTCUSDT"},
                               {"Funding Rate History", "/fapi/v1/fundingRate?symbol=BTCUSDT&limit=100"},
                               {"Open Interest", "/fapi/v1/openInterest?symbol=BTCUSDT"},
                           });
  EXPECT_GT(FForm.memoLog()[FForm.memoLog().size() - 7].size(), 2000u);  // whole on Futures
  FForm.Run([&] { FForm.EditChecked("optBINANCEFUTCOIN", true); });
  ExpectRequests(FFutures, {{"Server Time", "/dapi/v1/time"}});
  EXPECT_EQ(FFutures.Requests().back().Listener, "CoinRest");
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(TBinancePageTest, FailuresAreReportedAndSendNothing) {
  // A refused signature: the exception line with the venue's JSON, then the empty result.
  FForm.Run([&] { FForm.EditText("txtBinanceApiSecret", "not-the-secret"); });
  Press("Account Information");
  const auto& log = FForm.memoLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(log[log.size() - 2].starts_with("#Binance Exception: ")) << log[log.size() - 2];
  EXPECT_NE(log[log.size() - 2].find(R"(. {"code":-1022,)"), std::string::npos) << log[log.size() - 2];
  EXPECT_EQ(log.back(), "");

  // An amount that does not convert stops the withdrawal before it is sent.
  Show("tabBinanceWallet");
  const auto before = FSpot.Requests().size();
  FForm.Run([&] { FForm.EditText("txtBinanceWalletAmount", "0,25"); });
  Press("Withdraw");
  ASSERT_EQ(FErrors.size(), 1u);
  EXPECT_EQ(FErrors[0], "'0,25' is not a valid floating point value");
  EXPECT_EQ(FSpot.Requests().size(), before);

  // Binance.US has no test net: refused before anything is sent.
  Show("tabBinanceStocks");
  FForm.Run([&] {
    FForm.EditChecked("chkBinanceUS", true);
    FForm.EditChecked("chkTestNet", true);
  });
  Press("Server Time");
  EXPECT_TRUE(LoggedStart("#Binance Exception: Method Not supported by Binance.US") ||
              (!FErrors.empty() && FErrors.back() == "Method Not supported by Binance.US"))
      << ::testing::PrintToString(FForm.memoLog()) << ::testing::PrintToString(FErrors);
  EXPECT_EQ(FSpot.Requests().size(), before);

  // The note on the retired stream is for reading only.
  EXPECT_NE(FForm.Text("lblBinanceUserStreamRetired").find("2026-02-20"), std::string::npos);
  FForm.Run([&] { FForm.EditText("lblBinanceUserStreamRetired", "x"); });
  EXPECT_EQ(FErrors.back(), "lblBinanceUserStreamRetired cannot be changed");
}

// Every command of the page, sub-page by sub-page, against the strict simulator modules: every
// request passes the venue's documented lists (status 200) and every stream command its forms.
TEST_F(TBinancePageTest, EveryCommandIsAcceptedByTheStrictSimulator) {
  FForm.Run([&] { FForm.EditText("txtBinanceWalletAddress", "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"); });
  int pressed = 0;
  for (const std::string part : {"Stocks", "Futures", "Wallet"}) {
    SCOPED_TRACE(part);
    Show("tabBinance" + part);
    const bool streams = part != "Wallet";
    if (streams) {
      Start();
    }
    const TvyrFormPage* page = FForm.FindPage("BINANCE/" + part);
    ASSERT_NE(page, nullptr);
    for (const auto& name : page->Commands) {
      SCOPED_TRACE(name);
      const auto texts = FSpot.StreamTexts().size() + FFutures.StreamTexts().size();
      const auto requests = FSpot.Requests().size() + FFutures.Requests().size();
      Press(name);
      ++pressed;
      ASSERT_TRUE(PumpUntil([&] {
        return FSpot.StreamTexts().size() + FFutures.StreamTexts().size() > texts ||
               FSpot.Requests().size() + FFutures.Requests().size() > requests;
      }));
    }
    if (streams) {
      Stop();
    }
  }
  EXPECT_GT(pressed, 60);
  for (const auto* module : {static_cast<vyrsim::TSimModule*>(&FSpot), &FFutures}) {
    for (const auto& r : module->Requests()) EXPECT_EQ(r.Status, 200) << r.Method << " " << r.Target << ": " << r.Answer;
    EXPECT_EQ(module->ErrorsSent(), 0);
  }
  EXPECT_TRUE(FErrors.empty()) << FErrors.front();
}

// A key the venue refuses at Start: spot's WebSocket API subscription is reported and the market
// connection goes on; Binance.US's listen key stops the Start, the component's exception line,
// then the client's.
TEST_F(TBinancePageTest, AStartWithoutAListenKeyIsReported) {
  FForm.Run([&] { FForm.EditText("txtBinanceApiKey", "not-the-key"); });
  Start();
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart("#Binance Exception: "); }));
  EXPECT_TRUE(FForm.WSClient().Active());
  Press("Subscribe Trade");
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart(R"({"e":"trade")"); }));
  Stop();

  // Binance.US keeps the listen key in the stream's URL: its refusal is reported, the component's
  // exception line after the venue's, and the market connection opens without the user data.
  FForm.Run([&] { FForm.EditChecked("chkBinanceUS", true); });
  Start();
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart("#exception: ListenKey cannot be empty."); }));
  const auto& log = FForm.memoLog();
  const auto at = std::find(log.begin(), log.end(), "#exception: ListenKey cannot be empty.");
  ASSERT_NE(at, log.begin());
  EXPECT_TRUE((at - 1)->starts_with("#Binance Exception: ")) << *(at - 1);
  EXPECT_TRUE(FForm.WSClient().Active());
  const auto trades = std::count_if(log.begin(), log.end(), [](const std::string& aLine) { return aLine.starts_with(R"({"e":"trade")"); });
  Press("Subscribe Trade");
  ASSERT_TRUE(PumpUntil([&] {
    return std::count_if(log.begin(), log.end(), [](const std::string& aLine) { return aLine.starts_with(R"({"e":"trade")"); }) > trades;
  }));
  Stop();
}

// Spot user data through the WebSocket API: an execution report arrives while the market buttons
// work on their own connection; USDT futures with a key keep their market route.
TEST_F(TBinancePageTest, UserDataThroughTheWebSocketApiAndUsdtMarketButtonsWithAKey) {
  Start();
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart(R"({"e":"executionReport")"); }));
  EXPECT_EQ(FSpot.StreamRecords().front().Listener, "WsApi");
  ExpectTexts(FSpot, {{"Subscribe Trade", Command("SUBSCRIBE", "bnbbtc@trade", 1)}});
  Stop();

  Show("tabBinanceFutures");
  Start();
  ExpectTexts(FFutures, {{"Subscribe Mark Price", Command("SUBSCRIBE", "btcusdt@markPrice@1s", 1)}});
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart(R"({"e":"markPriceUpdate")"); }));
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart(R"({"e":"ACCOUNT_UPDATE")"); }));
  Stop();
  EXPECT_TRUE(FErrors.empty());
}

}  // namespace
}  // namespace vyr
