// Binance futures against independent local peers: REST requests recorded by an HTTPS server with
// every signature checked here with OpenSSL (the signing kit), stream texts and routes against the
// simulator.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vyrHTTPServer.h"
#include "vyrMessageOf.h"
#include "vyrRestRig.h"
#include "vyrSimBinance.h"
#include "vyrSimSigning.h"
#include "vyrVenueSim.h"
#include "vyrWebSocket_Client.h"
#include "vyrWebSocket_Venues.h"

using namespace std::literals;
using namespace vyr;
using namespace vyrtest;

namespace {

constexpr const char* cKey = "futures-key";
constexpr const char* cSecret = "futures-secret";
constexpr std::int64_t cTime = 1591702613943;

struct TFuturesRig : TRestRig<TvyrHTTP_API_Binance_Futures_Rest> {
  TFuturesRig()
      : TRestRig(RestServer("{}"), {{cBinanceFutUsdtRest, "/usdt"},
                                    {cBinanceFutCoinRest, "/coin"},
                                    {cBinanceFutUsdtRestTestNet, "/usdt-test"},
                                    {cBinanceFutCoinRestTestNet, "/coin-test"}}) {
    Rest.BinanceOptions.ApiKey = cKey;
    Rest.BinanceOptions.ApiSecret = cSecret;
    Rest.Clock = [] { return cTime; };
  }
};

std::string Signed(const std::string& aParams) {
  return aParams + "&signature=" + vyrsim::Hex(vyrsim::HmacSha256(cSecret, aParams));
}

}  // namespace

TEST(BinanceFuturesRest, CatalogueRequests) {
  TFuturesRig rig;
  using S = TvyrHTTPBinanceOrderSide;
  using P = TvyrHTTPBinanceFutOpenInterestPeriods;
  using C = TvyrHTTPBinanceFuturesContracts;
  const std::string t = "timestamp=1591702613943&recvWindow=5000";
  struct TCase {
    const char* Name;
    C Contracts;
    std::function<std::string(TvyrHTTP_API_Binance_Futures_Rest&)> Call;
    std::string Method, Path, Params;  // Params: signed ones without the signature
    bool Signed = false, InBody = false, Keyed = false;
  };
  const TCase cases[] = {
      {"Ping", C::bfchUSDT, [](auto& r) { return r.Ping() ? "{}" : ""; }, "GET", "/usdt/fapi/v1/ping", ""},
      {"GetOrderBook coin", C::bfchCOIN, [](auto& r) { return r.GetOrderBook("BTCUSD_PERP", 100); }, "GET",
       "/coin/dapi/v1/depth", "symbol=BTCUSD_PERP&limit=100"},
      {"GetMarkPrice without symbol", C::bfchUSDT, [](auto& r) { return r.GetMarkPrice(""); }, "GET",
       "/usdt/fapi/v1/premiumIndex", ""},
      {"GetFundingRateHistory", C::bfchUSDT, [](auto& r) { return r.GetFundingRateHistory("BTCUSDT", 5, 0, 100); },
       "GET", "/usdt/fapi/v1/fundingRate", "symbol=BTCUSDT&limit=100&startTime=5"},
      {"statistics after the host", C::bfchUSDT,
       [](auto& r) { return r.GetOpenInterestStatistics("BTCUSDT", P::oip1h, 30, 0, 9); }, "GET",
       "/usdt/futures/data/openInterestHist", "symbol=BTCUSDT&period=1h&limit=30&endTime=9"},
      {"statistics, coin", C::bfchCOIN, [](auto& r) { return r.GetTakerVolume("BTCUSD", P::oip1d, 10, 0, 0); }, "GET",
       "/coin/futures/data/takerBuySellVol", "pair=BTCUSD&contractType=ALL&period=1d&limit=10"},
      {"statistics, coin perpetual", C::bfchCOIN,
       [](auto& r) { return r.GetOpenInterestStatistics("BTCUSD_PERP", P::oip1h, 30, 0, 0); }, "GET",
       "/coin/futures/data/openInterestHist", "pair=BTCUSD&contractType=PERPETUAL&period=1h&limit=30"},
      {"statistics, coin ratio", C::bfchCOIN,
       [](auto& r) { return r.GetTopTraderAccountRatio("BTCUSD_PERP", P::oip1h, 30, 0, 0); }, "GET",
       "/coin/futures/data/topLongShortAccountRatio", "pair=BTCUSD&period=1h&limit=30"},
      {"statistics, USDT taker volume", C::bfchUSDT, [](auto& r) { return r.GetTakerVolume("BTCUSDT", P::oip1d, 10, 0, 0); },
       "GET", "/usdt/futures/data/takerlongshortRatio", "symbol=BTCUSDT&period=1d&limit=10"},
      {"GetHistoricalTrades", C::bfchUSDT, [](auto& r) { return r.GetHistoricalTrades("BTCUSDT", 5, 42); }, "GET",
       "/usdt/fapi/v1/historicalTrades", "symbol=BTCUSDT&limit=5&fromId=42", false, false, true},
      {"GetPositionInformation coin", C::bfchCOIN, [](auto& r) { return r.GetPositionInformation("BTCUSD_PERP"); }, "GET",
       "/coin/dapi/v1/positionRisk", t + "&pair=BTCUSD", true},
      {"GetNotionalLeverageBracket coin", C::bfchCOIN, [](auto& r) { return r.GetNotionalLeverageBracket("BTCUSD_PERP"); },
       "GET", "/coin/dapi/v2/leverageBracket", t + "&symbol=BTCUSD_PERP", true},
      {"GetNotionalLeverageBracket USDT", C::bfchUSDT, [](auto& r) { return r.GetNotionalLeverageBracket("BTCUSDT"); },
       "GET", "/usdt/fapi/v1/leverageBracket", t + "&symbol=BTCUSDT", true},
      {"GetAccountBalance USDT", C::bfchUSDT, [](auto& r) { return r.GetAccountBalance(); }, "GET",
       "/usdt/fapi/v2/balance", t, true},
      {"GetAccountBalance coin", C::bfchCOIN, [](auto& r) { return r.GetAccountBalance(); }, "GET",
       "/coin/dapi/v1/balance", t, true},
      {"GetPositionInformation", C::bfchUSDT, [](auto& r) { return r.GetPositionInformation("BTCUSDT"); }, "GET",
       "/usdt/fapi/v2/positionRisk", t + "&symbol=BTCUSDT", true},
      {"GetAccountTradeList", C::bfchUSDT, [](auto& r) { return r.GetAccountTradeList("BTCUSDT", 1, 2, 3, 50); },
       "GET", "/usdt/fapi/v1/userTrades", "symbol=BTCUSDT&" + t + "&limit=50&fromId=3&startTime=1&endTime=2", true},
      {"GetAllOrders", C::bfchUSDT, [](auto& r) { return r.GetAllOrders("BTCUSDT", 0, 0, 0, 100); }, "GET",
       "/usdt/fapi/v1/allOrders", "symbol=BTCUSDT&limit=100&" + t, true},
      {"GetPositionMarginChangeHistory without type", C::bfchUSDT,
       [](auto& r) { return r.GetPositionMarginChangeHistory("BTCUSDT", 0, 0, 0, 10); }, "GET",
       "/usdt/fapi/v1/positionMargin/history", "symbol=BTCUSDT&limit=10&" + t, true},
      {"GetIncomeHistory", C::bfchUSDT, [](auto& r) { return r.GetIncomeHistory("", "FUNDING_FEE", 0, 0, 100); },
       "GET", "/usdt/fapi/v1/income", t + "&limit=100&incomeType=FUNDING_FEE", true},
      {"QueryCurrentOpenOrder", C::bfchUSDT, [](auto& r) { return r.QueryCurrentOpenOrder("BTCUSDT", 7, ""); }, "GET",
       "/usdt/fapi/v1/openOrder", "symbol=BTCUSDT&" + t + "&orderId=7", true},
      {"ChangePositionMode", C::bfchUSDT, [](auto& r) { return r.ChangePositionMode(true); }, "POST",
       "/usdt/fapi/v1/positionSide/dual", "dualSidePosition=true&" + t, true},
      {"ChangeInitialLeverage", C::bfchCOIN, [](auto& r) { return r.ChangeInitialLeverage("BTCUSD_PERP", 20); }, "POST",
       "/coin/dapi/v1/leverage", "symbol=BTCUSD_PERP&leverage=20&" + t, true},
      {"AutoCancelAllOpenOrders in the body", C::bfchUSDT,
       [](auto& r) { return r.AutoCancelAllOpenOrders("BTCUSDT", 120000); }, "POST", "/usdt/fapi/v1/countdownCancelAll",
       "symbol=BTCUSDT&countdownTime=120000&" + t, true, true},
      {"ModifyIsolatedPositionMargin in the body", C::bfchUSDT,
       [](auto& r) { return r.ModifyIsolatedPositionMargin("BTCUSDT", 0.5, 1, "LONG"); }, "POST",
       "/usdt/fapi/v1/positionMargin", "symbol=BTCUSDT&amount=0.50000000&type=1&" + t + "&positionSide=LONG", true,
       true},
      {"CancelAllOpenOrders", C::bfchUSDT, [](auto& r) { return r.CancelAllOpenOrders("BTCUSDT"); }, "DELETE",
       "/usdt/fapi/v1/allOpenOrders", "symbol=BTCUSDT&" + t, true},
      {"PlaceMarketOrder", C::bfchUSDT, [](auto& r) { return r.PlaceMarketOrder(S::bosBuy, "BTCUSDT", 0.01); }, "POST",
       "/usdt/fapi/v1/order", "symbol=BTCUSDT&side=BUY&type=MARKET&" + t + "&positionSide=BOTH&quantity=0.01000000",
       true},
      {"PlaceLimitOrder", C::bfchUSDT, [](auto& r) { return r.PlaceLimitOrder(S::bosSell, "BTCUSDT", 1, 30000); },
       "POST", "/usdt/fapi/v1/order",
       "symbol=BTCUSDT&side=SELL&type=LIMIT&" + t +
           "&positionSide=BOTH&timeInForce=GTC&quantity=1.00000000&reduceOnly=false&price=30000.00000000",
       true},
      {"PlaceStopOrder without limit", C::bfchUSDT,
       [](auto& r) { return r.PlaceStopOrder(S::bosSell, "BTCUSDT", 1, 29000, 0); }, "POST", "/usdt/fapi/v1/algoOrder",
       "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP_MARKET&" + t +
           "&positionSide=BOTH&quantity=1.00000000&reduceOnly=false&triggerPrice=29000.00000000",
       true},
      {"PlaceStopOrder with limit", C::bfchUSDT,
       [](auto& r) { return r.PlaceStopOrder(S::bosSell, "BTCUSDT", 1, 29000, 28900); }, "POST",
       "/usdt/fapi/v1/algoOrder",
       "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP&" + t +
           "&positionSide=BOTH&timeInForce=GTC&quantity=1.00000000&reduceOnly=false&price=28900.00000000"
           "&triggerPrice=29000.00000000",
       true},
      {"PlaceTrailingStopOrder", C::bfchUSDT,
       [](auto& r) { return r.PlaceTrailingStopOrder(S::bosBuy, "BTCUSDT", 1, 31000, 0.5); }, "POST",
       "/usdt/fapi/v1/algoOrder",
       "algoType=CONDITIONAL&symbol=BTCUSDT&side=BUY&type=TRAILING_STOP_MARKET&" + t +
           "&positionSide=BOTH&quantity=1.00000000&reduceOnly=false&activatePrice=31000.00000000"
           "&callbackRate=0.50000000",
       true},
      {"NewOrder take profit with a client id", C::bfchUSDT,
       [](auto& r) {
         return r.NewOrder("BTCUSDT", S::bosSell, "LONG", "TAKE_PROFIT_MARKET", "", 1, "", 0, "tp-1", 35000, "", 0, 0,
                           "MARK_PRICE", "");
       },
       "POST", "/usdt/fapi/v1/algoOrder",
       "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=TAKE_PROFIT_MARKET&" + t +
           "&positionSide=LONG&quantity=1.00000000&clientAlgoId=tp-1&triggerPrice=35000.00000000&workingType=MARK_PRICE",
       true},
      {"PlaceStopOrder coin keeps the order row", C::bfchCOIN,
       [](auto& r) { return r.PlaceStopOrder(S::bosSell, "BTCUSD_PERP", 1, 29000, 0); }, "POST", "/coin/dapi/v1/order",
       "symbol=BTCUSD_PERP&side=SELL&type=STOP_MARKET&" + t +
           "&positionSide=BOTH&quantity=1.00000000&reduceOnly=false&stopPrice=29000.00000000",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    rig.Rest.FuturesContracts = c.Contracts;
    EXPECT_EQ(c.Call(rig.Rest), "{}");
    const THTTPRequest r = rig.Server.LastRequest();
    EXPECT_EQ(r.Method, c.Method);
    EXPECT_EQ(r.Path(), c.Path);
    const std::string query = r.Target.find('?') == std::string::npos ? "" : r.Target.substr(r.Target.find('?') + 1);
    const std::string params = c.Signed ? Signed(c.Params) : c.Params;
    EXPECT_EQ(c.InBody ? r.Body : query, params);
    EXPECT_EQ(c.InBody ? query : r.Body, "");
    if (c.InBody) {
      EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    }
    EXPECT_EQ(r.HasHeader("X-MBX-APIKEY"), c.Signed || c.Keyed);
  }
  // Klines at 1s are spot-only: refused before anything is sent, as by the stream.
  const auto sent = rig.Server.Requests().size();
  EXPECT_EQ(MessageOf([&] { rig.Rest.GetKLines("BTCUSDT", TvyrHTTPBinanceChartIntervals::bcih1s, 0, 0, 10); }),
            "Interval 1s is not supported by Binance Futures");
  EXPECT_EQ(rig.Server.Requests().size(), sent);
}

TEST(BinanceFuturesRest, HostsAndBinanceUS) {
  struct TCase {
    TvyrHTTPBinanceFuturesContracts Contracts;
    bool TestNet;
    std::string Base;
  };
  const TCase cases[] = {
      {TvyrHTTPBinanceFuturesContracts::bfchUSDT, false, "https://fapi.binance.com/fapi"},
      {TvyrHTTPBinanceFuturesContracts::bfchUSDT, true, "https://testnet.binancefuture.com/fapi"},
      {TvyrHTTPBinanceFuturesContracts::bfchCOIN, false, "https://dapi.binance.com/dapi"},
      {TvyrHTTPBinanceFuturesContracts::bfchCOIN, true, "https://testnet.binancefuture.com/dapi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Base);
    TvyrHTTP_API_Binance_Futures_Rest rest;
    rest.FuturesContracts = c.Contracts;
    rest.BinanceOptions.TestNet = c.TestNet;
    EXPECT_EQ(rest.GetBaseURL(), c.Base);
  }
  TFuturesRig rig;
  rig.Rest.BinanceOptions.BinanceUS = true;
  EXPECT_EQ(MessageOf([&] { rig.Rest.GetServerTime(); }), "Method Not supported by Binance.US");
  EXPECT_TRUE(rig.Server.Requests().empty());
}

TEST(BinanceFuturesStream, EndpointFollowsContractsRouteAndUserStream) {
  using C = TvyrWSBinanceFuturesContracts;
  using R = TvyrWSBinanceFuturesRoute;
  struct TCase {
    C Contracts;
    bool TestNet, Combined;
    R Route;
    bool Key;
    std::string URL;
  };
  const TCase cases[] = {
      {C::bfcUSDT, false, false, R::bfrMarket, false, "wss://fstream.binance.com/market/ws"},
      {C::bfcUSDT, false, true, R::bfrPublic, false, "wss://fstream.binance.com/public/stream"},
      {C::bfcUSDT, true, false, R::bfrPublic, false, "wss://fstream.binancefuture.com/public/ws"},
      {C::bfcUSDT, false, false, R::bfrPublic, true, "wss://fstream.binance.com/public/ws"},  // the user data has its own
      {C::bfcCOIN, false, false, R::bfrPublic, true, "wss://dstream.binance.com/ws"},
      {C::bfcCOIN, true, true, R::bfrMarket, false, "wss://dstream.binancefuture.com/stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.URL);
    TvyrWSAPI_Binance_Futures venue;
    venue.FuturesContracts = c.Contracts;
    venue.Binance.TestNet = c.TestNet;
    venue.Binance.UseCombinedStreams = c.Combined;
    venue.Route = c.Route;
    if (c.Key) venue.Binance.ApiKey = "k";
    EXPECT_EQ(venue.URL(), c.URL);
  }
  TvyrWSAPI_Binance_Futures venue;
  venue.Binance.BinanceUS = true;
  EXPECT_EQ(MessageOf([&] { venue.URL(); }), "Method Not supported by Binance.US");
}

// Every command of the futures component as the simulator receives it, on the route that serves
// its stream; the ids run on per connection.
TEST(BinanceFuturesStream, CommandsAndEventsAgainstTheSimulator) {
  vyrsim::TVenueSimulatorOptions options;
  options.StreamInterval = 20ms;
  vyrsim::TVenueSimulator sim(options);
  auto& module = sim.Module("BINANCEFUT");
  TvyrWSAPI_Binance_Futures venue;
  for (const auto& [name, url] : module.Endpoints()) venue.Endpoints().SetURL(name, url);
  TvyrWebSocketClient client;
  client.SetNotifyEvents(TwsNotifyEvent::neNoSync);
  client.TLSOptions.RootCertFile = sim.CAFile();
  std::mutex lock;
  std::vector<std::string> received;
  client.OnMessage = [&](TvyrWSConnection&, const std::string& aText) {
    std::scoped_lock guard(lock);
    received.push_back(aText);
  };
  const auto got = [&](const std::string& aPart) {
    return sim.WaitFor([&] {
      std::scoped_lock guard(lock);
      return std::any_of(received.begin(), received.end(), [&](const auto& t) { return t.find(aPart) != t.npos; });
    });
  };
  venue.SetClient(&client);
  using D = TvyrWSBinanceDepthLevels;
  using I = TvyrWSBinanceChartIntervals;
  struct TCase {
    std::function<int()> Call;
    std::string Text;
  };
  const auto command = [](const char* aMethod, const char* aStream, int aId) {
    return "{\"method\": \""s + aMethod + "\", \"params\":[\"" + aStream + "\"], \"id\": " + std::to_string(aId) + "}";
  };
  // Market route.
  ASSERT_TRUE(client.Connect(5000));
  const TCase market[] = {
      {[&] { return venue.SubscribeAggregateTrades("btcusdt"); }, command("SUBSCRIBE", "btcusdt@aggTrade", 1)},
      {[&] { return venue.SubscribeMarkPrice("btcusdt", "@1s"); }, command("SUBSCRIBE", "btcusdt@markPrice@1s", 2)},
      {[&] { return venue.UnSubscribeMarkPrice("btcusdt"); }, command("UNSUBSCRIBE", "btcusdt@markPrice", 3)},
      {[&] { return venue.SubscribeKLine("btcusdt", I::bci1Mo); }, command("SUBSCRIBE", "btcusdt@kline_1M", 4)},
      {[&] { return venue.UnSubscribeKLine("btcusdt", I::bci1Mo); }, command("UNSUBSCRIBE", "btcusdt@kline_1M", 5)},
      {[&] { return venue.SubscribeMarkPriceAllMarket("btcusdt", "@1s"); }, command("SUBSCRIBE", "!markPrice@arr", 6)},
      {[&] { return venue.SubscribeLiquidationOrders("btcusdt"); }, command("SUBSCRIBE", "btcusdt@forceOrder", 7)},
      {[&] { return venue.SubscribeAllMarketLiquidationOrders(); }, command("SUBSCRIBE", "!forceOrder@arr", 8)},
      {[&] { return venue.SubscribeDiffDepth("btcusdt", "@100ms"); }, command("SUBSCRIBE", "btcusdt@depth@100ms", 9)},
      {[&] { return venue.SubscribeAggregateTrades("a\"b"); }, command("SUBSCRIBE", "a\\\"b@aggTrade", 10)},
  };
  for (std::size_t i = 0; i < std::size(market); ++i) {
    SCOPED_TRACE(market[i].Text);
    EXPECT_EQ(market[i].Call(), static_cast<int>(i + 1));
    ASSERT_TRUE(sim.WaitFor([&] { return module.StreamTexts().size() == i + 1; }));
    EXPECT_EQ(module.StreamTexts().back(), market[i].Text);
  }
  EXPECT_TRUE(got(R"({"e":"markPriceUpdate")"));
  EXPECT_TRUE(got(R"({"e":"aggTrade")"));
  EXPECT_EQ(MessageOf([&] { venue.SubscribeKLine("btcusdt", I::bci1s); }),
            "Interval 1s is not supported by Binance Futures");
  EXPECT_EQ(module.StreamTexts().size(), std::size(market));
  {
    std::scoped_lock guard(lock);  // depth is not served on the market route
    EXPECT_TRUE(std::none_of(received.begin(), received.end(),
                             [](const auto& t) { return t.find("depthUpdate") != t.npos; }));
  }
  ASSERT_TRUE(client.Disconnect(5000));

  // Public route: depth served, ids from 1 again.
  venue.Route = TvyrWSBinanceFuturesRoute::bfrPublic;
  venue.SetClient(&client);
  ASSERT_TRUE(client.Connect(5000));
  EXPECT_EQ(venue.SubscribePartialBookDepth("btcusdt", D::bde10, "@100ms"), 1);
  EXPECT_EQ(venue.UnSubscribePartialBookDepth("btcusdt", D::bde10), 2);
  EXPECT_EQ(venue.SubscribeDiffDepth("btcusdt", ""), 3);
  ASSERT_TRUE(sim.WaitFor([&] { return module.StreamTexts().size() == std::size(market) + 3; }));
  const auto texts = module.StreamTexts();
  EXPECT_EQ(texts[std::size(market)], command("SUBSCRIBE", "btcusdt@depth10@100ms", 1));
  EXPECT_EQ(texts[std::size(market) + 1], command("UNSUBSCRIBE", "btcusdt@depth10", 2));
  EXPECT_EQ(texts[std::size(market) + 2], command("SUBSCRIBE", "btcusdt@depth", 3));
  EXPECT_TRUE(got(R"({"e":"depthUpdate")"));
  ASSERT_TRUE(client.Disconnect(5000));
  EXPECT_EQ(module.ErrorsSent(), 0);
}
