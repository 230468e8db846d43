// The Binance venue against independent local peers: command texts received by a Beast WebSocket
// server, REST requests recorded by an HTTPS server, and every signature checked here with the
// signing kit (OpenSSL directly), not with the code that made it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vyrBeastServer.h"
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

// The worked example of the venue's documentation ("SIGNED endpoint examples").
constexpr const char* cExampleKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
constexpr const char* cExampleSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
constexpr const char* cExampleQuery =
    "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559";
constexpr const char* cExampleSignature = "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71";
constexpr std::int64_t cExampleTime = 1499827319559;

using vyrtest::MessageOf;  // "" when nothing is thrown

// The example's request, built by the component: its fields in the documented order, the time
// from the component's clock, the signature from its one signing hook.
class TExampleRest : public TvyrHTTP_API_Binance_Rest {
public:
  std::string SendExample() {
    static constexpr TvyrRestOp cOrder{TvyrHTTPMethod::hmPost, "/api/v3/order", TvyrRestAuth::raSigned};
    TvyrRequestFields fields{{"symbol", "LTCBTC"}, {"side", "BUY"},     {"type", "LIMIT"},
                             {"timeInForce", "GTC"}, {"quantity", "1"}, {"price", "0.1"}};
    fields.Add("recvWindow", std::to_string(BinanceOptions.RecvWindow)).Add("timestamp", std::to_string(Clock()));
    return Call(cOrder, fields);
  }
};

struct TBinanceRestRig : TRestRig<TExampleRest> {
  TBinanceRestRig() : TRestRig(RestServer("{}"), {{cBinanceRestTestNet, "/testnet"}}) {
    Rest.BinanceOptions.ApiKey = cExampleKey;
    Rest.BinanceOptions.ApiSecret = cExampleSecret;
    Rest.Clock = [] { return cExampleTime; };
  }
};

// The query without its last item, and that item's signature; "" when it has none.
std::pair<std::string, std::string> SplitSignature(const std::string& aQuery) {
  const auto at = aQuery.rfind("&signature=");
  if (at == std::string::npos) return {aQuery, ""};
  return {aQuery.substr(0, at), aQuery.substr(at + 11)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Signing

TEST(BinanceRest, PublishedSignatureExampleThroughTheComponent) {
  TBinanceRestRig rig;
  EXPECT_EQ(rig.Rest.SendExample(), "{}");
  const THTTPRequest r = rig.Server.LastRequest();
  EXPECT_EQ(r.Method, "POST");
  EXPECT_EQ(r.Target, "/api/v3/order?"s + cExampleQuery + "&signature=" + cExampleSignature);
  EXPECT_EQ(r.Header("X-MBX-APIKEY"), cExampleKey);
  EXPECT_TRUE(r.Body.empty());
}

// The venue's WebSocket API example ("SIGNED request example (HMAC)"): the parameters sorted by
// name, signed as they are; the signature recomputed here with OpenSSL through the signing kit.
TEST(BinanceRest, WebSocketApiPayloadAndPublishedSignature) {
  const std::string payload = BinanceWsApiPayload({{"symbol", "BTCUSDT"},
                                                   {"side", "SELL"},
                                                   {"type", "LIMIT"},
                                                   {"timeInForce", "GTC"},
                                                   {"quantity", "0.01000000"},
                                                   {"price", "52000.00"},
                                                   {"newOrderRespType", "ACK"},
                                                   {"recvWindow", "100"},
                                                   {"timestamp", "1645423376532"},
                                                   {"apiKey", cExampleKey}});
  EXPECT_EQ(payload, "apiKey="s + cExampleKey +
                         "&newOrderRespType=ACK&price=52000.00&quantity=0.01000000&recvWindow=100&side=SELL&symbol=BTCUSDT"
                         "&timeInForce=GTC&timestamp=1645423376532&type=LIMIT");
  EXPECT_EQ(BinanceSignature(payload, cExampleSecret), "cc15477742bd704c29492d96c7ead9414dfd8e0ec4a00f947bb5bb454ddbd08a");
  EXPECT_EQ(vyrsim::Hex(vyrsim::HmacSha256(cExampleSecret, payload)), BinanceSignature(payload, cExampleSecret));
}

TEST(BinanceRest, FormatNumberWritesEightDecimals) {
  TvyrHTTP_API_Binance_Rest rest;
  const std::pair<double, const char*> cases[] = {
      {0.001, "0.00100000"}, {30000, "30000.00000000"}, {0.5, "0.50000000"}, {524750.07, "524750.07000000"}, {0, "0.00000000"}};
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rest.FormatNumber(value), text);
  }
}

// ---------------------------------------------------------------------------------------------
// The catalogue: verb, target and, for signed rows, a signature over the query as sent (last)

TEST(BinanceRest, CatalogueRequests) {
  TBinanceRestRig rig;
  using S = TvyrHTTPBinanceOrderSide;
  const std::string t = "timestamp=1499827319559&recvWindow=5000";
  struct TCase {
    const char* Name;
    std::function<std::string(TvyrHTTP_API_Binance_Rest&)> Call;
    std::string Method, Target;  // signed: the target before "&signature="
    bool Signed;
    bool Keyed = false;  // the API key travels without a signature
  };
  const TCase cases[] = {
      {"GetServerTime", [](auto& r) { return r.GetServerTime(); }, "GET", "/api/v3/time", false},
      {"GetExchangeInformation", [](auto& r) { return r.GetExchangeInformation(); }, "GET", "/api/v3/exchangeInfo", false},
      {"GetOrderBook", [](auto& r) { return r.GetOrderBook("BNBBTC", 100); }, "GET", "/api/v3/depth?symbol=BNBBTC&limit=100", false},
      {"GetTrades", [](auto& r) { return r.GetTrades("BNBBTC", 5); }, "GET", "/api/v3/trades?symbol=BNBBTC&limit=5", false},
      {"GetHistoricalTrades without id", [](auto& r) { return r.GetHistoricalTrades("BNBBTC", 5, 0); }, "GET",
       "/api/v3/historicalTrades?symbol=BNBBTC&limit=5", false, true},
      {"GetHistoricalTrades from id", [](auto& r) { return r.GetHistoricalTrades("BNBBTC", 5, 42); }, "GET",
       "/api/v3/historicalTrades?symbol=BNBBTC&limit=5&fromId=42", false, true},
      {"GetAggregateTrades", [](auto& r) { return r.GetAggregateTrades("BNBBTC", 7, 1000, 2000, 50); }, "GET",
       "/api/v3/aggTrades?symbol=BNBBTC&limit=50&fromId=7&startTime=1000&endTime=2000", false},
      {"GetKLines 1M", [](auto& r) { return r.GetKLines("BNBBTC", TvyrHTTPBinanceChartIntervals::bcih1Mo, 0, 0, 10); },
       "GET", "/api/v3/klines?symbol=BNBBTC&interval=1M&limit=10", false},
      {"Get24hrTicker every symbol", [](auto& r) { return r.Get24hrTicker(""); }, "GET", "/api/v3/ticker/24hr", false},
      {"Get24hrTicker", [](auto& r) { return r.Get24hrTicker("BNBBTC"); }, "GET", "/api/v3/ticker/24hr?symbol=BNBBTC", false},
      {"QueryOCO without symbol", [](auto& r) { return r.QueryOCO("BNBBTC", 27, ""); }, "GET",
       "/api/v3/orderList?" + t + "&orderListId=27", true},
      {"GetAllConvertPairs one asset", [](auto& r) { return r.GetAllConvertPairs("BTC", ""); }, "GET",
       "/sapi/v1/convert/exchangeInfo?fromAsset=BTC", false},
      {"GetConvertOrderStatus neither id", [](auto& r) { return r.GetConvertOrderStatus("", ""); }, "GET",
       "/sapi/v1/convert/orderStatus?" + t, true},
      {"GetPriceTicker empty", [](auto& r) { return r.GetPriceTicker(""); }, "GET", "/api/v3/ticker/price", false},
      {"GetPriceTickers encoded", [](auto& r) { return r.GetPriceTickers(R"(["BTCUSDT","BNBBTC"])"); }, "GET",
       "/api/v3/ticker/price?symbols=%5B%22BTCUSDT%22%2C%22BNBBTC%22%5D", false},
      {"GetBookTicker", [](auto& r) { return r.GetBookTicker("BNBBTC"); }, "GET", "/api/v3/ticker/bookTicker?symbol=BNBBTC", false},
      {"GetAveragePrice", [](auto& r) { return r.GetAveragePrice("BNBBTC"); }, "GET", "/api/v3/avgPrice?symbol=BNBBTC", false},
      {"GetWalletSystemStatus", [](auto& r) { return r.GetWalletSystemStatus(); }, "GET", "/sapi/v1/system/status", false},
      {"GetAccountInformation", [](auto& r) { return r.GetAccountInformation(); }, "GET", "/api/v3/account?" + t, true},
      {"GetAccountTradeList", [](auto& r) { return r.GetAccountTradeList("BNBBTC", 0, 5, 3, 500); }, "GET",
       "/api/v3/myTrades?symbol=BNBBTC&" + t + "&limit=500&fromId=3&endTime=5", true},
      {"GetOpenOrders all", [](auto& r) { return r.GetOpenOrders(""); }, "GET", "/api/v3/openOrders?" + t, true},
      {"QueryOrder", [](auto& r) { return r.QueryOrder("BNBBTC", 28, "my-id"); }, "GET",
       "/api/v3/order?symbol=BNBBTC&" + t + "&orderId=28&origClientOrderId=my-id", true},
      {"GetWalletDepositHistory defaults", [](auto& r) { return r.GetWalletDepositHistory("", -1, 0, 0, 0, 1000); },
       "GET", "/sapi/v1/capital/deposit/hisrec?" + t, true},
      {"GetWalletDepositHistory items", [](auto& r) { return r.GetWalletDepositHistory("BTC", 0, 0, 0, 2, 10); },
       "GET", "/sapi/v1/capital/deposit/hisrec?" + t + "&coin=BTC&status=0&offset=2&limit=10", true},
      {"GetWalletWithdrawHistory", [](auto& r) { return r.GetWalletWithdrawHistory("BTC", "w1", -1, 0, 0, 0, 1000); },
       "GET", "/sapi/v1/capital/withdraw/history?" + t + "&coin=BTC&withdrawOrderId=w1", true},
      {"CancelOrder", [](auto& r) { return r.CancelOrder("BNBBTC", 28, ""); }, "DELETE",
       "/api/v3/order?symbol=BNBBTC&" + t + "&orderId=28", true},
      {"CancelAllOpenOrders", [](auto& r) { return r.CancelAllOpenOrders("BNBBTC"); }, "DELETE",
       "/api/v3/openOrders?symbol=BNBBTC&" + t, true},
      {"NewOrder", [](auto& r) { return r.NewOrder("BNBBTC", S::bosSell, "LIMIT", "IOC", 1.5, 0, 0.01, "c1", 0, 0, 0, "FULL"); },
       "POST", "/api/v3/order?symbol=BNBBTC&side=SELL&type=LIMIT&" + t +
                   "&timeInForce=IOC&quantity=1.50000000&price=0.01000000&newClientOrderId=c1&newOrderRespType=FULL", true},
      {"TestNewOrder", [](auto& r) { return r.TestNewOrder("BNBBTC", S::bosBuy, "MARKET", "", 0, 2, 0, "", 0, 0, 0, ""); },
       "POST", "/api/v3/order/test?symbol=BNBBTC&side=BUY&type=MARKET&" + t + "&quoteOrderQty=2.00000000", true},
      {"PlaceMarketOrder", [](auto& r) { return r.PlaceMarketOrder(S::bosBuy, "BNBBTC", 0.25); }, "POST",
       "/api/v3/order?symbol=BNBBTC&side=BUY&type=MARKET&" + t + "&quantity=0.25000000", true},
      {"PlaceMarketQuoteOrder", [](auto& r) { return r.PlaceMarketQuoteOrder(S::bosSell, "BNBBTC", 10); }, "POST",
       "/api/v3/order?symbol=BNBBTC&side=SELL&type=MARKET&" + t + "&quoteOrderQty=10.00000000", true},
      {"PlaceLimitOrder", [](auto& r) { return r.PlaceLimitOrder(S::bosBuy, "BTCUSDT", 0.5, 30000); }, "POST",
       "/api/v3/order?symbol=BTCUSDT&side=BUY&type=LIMIT&" + t +
           "&timeInForce=GTC&quantity=0.50000000&price=30000.00000000", true},
      {"PlaceLimitMakerOrder", [](auto& r) { return r.PlaceLimitMakerOrder(S::bosBuy, "BNBBTC", 1, 0.0081); }, "POST",
       "/api/v3/order?symbol=BNBBTC&side=BUY&type=LIMIT_MAKER&" + t + "&quantity=1.00000000&price=0.00810000", true},
      {"PlaceStopOrder without limit", [](auto& r) { return r.PlaceStopOrder(S::bosSell, "BNBBTC", 1, 0.5, 0); }, "POST",
       "/api/v3/order?symbol=BNBBTC&side=SELL&type=STOP_LOSS&" + t + "&quantity=1.00000000&stopPrice=0.50000000", true},
      {"PlaceStopOrder with limit", [](auto& r) { return r.PlaceStopOrder(S::bosSell, "BNBBTC", 1, 0.5, 0.4); }, "POST",
       "/api/v3/order?symbol=BNBBTC&side=SELL&type=STOP_LOSS_LIMIT&" + t +
           "&timeInForce=GTC&quantity=1.00000000&price=0.40000000&stopPrice=0.50000000", true},
      {"PlaceStopTrailingOrder", [](auto& r) { return r.PlaceStopTrailingOrder(S::bosSell, "BNBBTC", 1, 100, 0); }, "POST",
       "/api/v3/order?symbol=BNBBTC&side=SELL&type=STOP_LOSS&" + t + "&quantity=1.00000000&trailingDelta=100", true},
      {"PlaceTakeProfitOrder", [](auto& r) { return r.PlaceTakeProfitOrder(S::bosBuy, "BNBBTC", 1, 0.5, 0.6); }, "POST",
       "/api/v3/order?symbol=BNBBTC&side=BUY&type=TAKE_PROFIT_LIMIT&" + t +
           "&timeInForce=GTC&quantity=1.00000000&price=0.60000000&stopPrice=0.50000000", true},
      {"PlaceTakeProfitTrailingOrder", [](auto& r) { return r.PlaceTakeProfitTrailingOrder(S::bosBuy, "BNBBTC", 2, 50, 0.6); },
       "POST", "/api/v3/order?symbol=BNBBTC&side=BUY&type=TAKE_PROFIT_LIMIT&" + t +
                   "&timeInForce=GTC&quantity=2.00000000&price=0.60000000&trailingDelta=50", true},
      {"WalletWithdraw", [](auto& r) { return r.WalletWithdraw("BTC", "bc1q", 0.25, "", "BTC", "", true, "", 0); }, "POST",
       "/sapi/v1/capital/withdraw/apply?coin=BTC&address=bc1q&amount=0.25000000&" + t +
           "&network=BTC&transactionFeeFlag=true", true},
      {"GetWalletUserAsset", [](auto& r) { return r.GetWalletUserAsset("BNB", true); }, "POST",
       "/sapi/v3/asset/getUserAsset?" + t + "&asset=BNB&needBtcValuation=true", true},
      {"PlaceConvertLimitOrder",
       [](auto& r) {
         return r.PlaceConvertLimitOrder("BTC", "USDT", S::bosBuy, 30000, 0, 100, TvyrHTTPBinanceConvertOrderExpiredType::bcoet7D, "");
       },
       "POST", "/sapi/v1/convert/limit/placeOrder?baseAsset=BTC&quoteAsset=USDT&side=BUY&limitPrice=30000.00000000&expiredType=7_D&" +
                   t + "&quoteAmount=100.00000000", true},
      {"a value cannot add a parameter", [](auto& r) { return r.GetOrderBook("A&B=C D/é", 5); }, "GET",
       "/api/v3/depth?symbol=A%26B%3DC%20D%2F%C3%A9&limit=5", false},
      {"plus and percent stay themselves", [](auto& r) { return r.GetOrderBook("A+B%20", 5); }, "GET",
       "/api/v3/depth?symbol=A%2BB%2520&limit=5", false},
      {"unreserved characters unchanged", [](auto& r) { return r.GetOrderBook("BNB-BTC_1.x~", 5); }, "GET",
       "/api/v3/depth?symbol=BNB-BTC_1.x~&limit=5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Call(rig.Rest), "{}");
    const THTTPRequest r = rig.Server.LastRequest();
    EXPECT_EQ(r.Method, c.Method);
    EXPECT_TRUE(r.Body.empty());
    const auto [target, signature] = SplitSignature(r.Target);
    EXPECT_EQ(target, c.Target);
    if (c.Signed) {
      const std::string query = target.substr(target.find('?') + 1);
      EXPECT_EQ(signature, vyrsim::Hex(vyrsim::HmacSha256(cExampleSecret, query)));
      EXPECT_EQ(r.Header("X-MBX-APIKEY"), cExampleKey);
    } else if (c.Keyed) {
      EXPECT_EQ(signature, "");
      EXPECT_EQ(r.Header("X-MBX-APIKEY"), cExampleKey);
    } else {
      EXPECT_FALSE(r.HasHeader("X-MBX-APIKEY"));
    }
  }
}

TEST(BinanceRest, PingAndHosts) {
  TBinanceRestRig rig;
  rig.Server.Route("/api/v3/ping", Answer(200, "{}"));
  EXPECT_TRUE(rig.Rest.Ping());
  rig.Server.Route("/api/v3/ping", Answer(200, "{ }"));
  EXPECT_FALSE(rig.Rest.Ping());

  rig.Rest.BinanceOptions.TestNet = true;
  EXPECT_EQ(rig.Rest.GetAccountInformation(), "{}");
  EXPECT_EQ(rig.Server.LastRequest().Path(), "/testnet/api/v3/account");
  // The test network serves no wallet or convert row: refused before anything is sent.
  const auto served = rig.Server.Requests().size();
  EXPECT_EQ(MessageOf([&] { rig.Rest.GetWalletSystemStatus(); }), "/sapi/v1/system/status is not served by the test network.");
  EXPECT_EQ(MessageOf([&] { rig.Rest.GetConvertAssetInfo(); }), "/sapi/v1/convert/assetInfo is not served by the test network.");
  EXPECT_EQ(rig.Server.Requests().size(), served);

  const int before = static_cast<int>(rig.Server.Requests().size());
  rig.Rest.BinanceOptions.BinanceUS = true;
  EXPECT_EQ(MessageOf([&] { rig.Rest.GetServerTime(); }), "Method Not supported by Binance.US");
  EXPECT_EQ(MessageOf([&] { rig.Rest.PlaceMarketOrder(TvyrHTTPBinanceOrderSide::bosBuy, "BNBBTC", 1); }),
            "Method Not supported by Binance.US");
  EXPECT_EQ(static_cast<int>(rig.Server.Requests().size()), before);
}

TEST(BinanceRest, DefaultHosts) {
  struct TCase {
    bool US, TestNet;
    std::string Rest;
  };
  const TCase cases[] = {{false, false, "https://api.binance.com"},
                         {true, false, "https://api.binance.us"},
                         {false, true, "https://testnet.binance.vision"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rest);
    TvyrHTTP_API_Binance_Rest rest;
    rest.BinanceOptions.BinanceUS = c.US;
    rest.BinanceOptions.TestNet = c.TestNet;
    EXPECT_EQ(rest.GetBaseURL(), c.Rest);
  }
}

// ---------------------------------------------------------------------------------------------
// Streams

TEST(BinanceStream, EndpointFollowsTheOptions) {
  struct TCase {
    bool US, TestNet, Combined;
    std::string URL;
  };
  const TCase cases[] = {
      {false, false, false, "wss://stream.binance.com:9443/ws"},
      {false, false, true, "wss://stream.binance.com:9443/stream"},
      {true, false, false, "wss://stream.binance.us:9443/ws"},
      {false, true, false, "wss://stream.testnet.binance.vision/ws"},
      {false, true, true, "wss://stream.testnet.binance.vision/stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.URL);
    TvyrWSAPI_Binance venue;
    venue.Binance.BinanceUS = c.US;
    venue.Binance.TestNet = c.TestNet;
    venue.Binance.UseCombinedStreams = c.Combined;
    EXPECT_EQ(venue.URL(), c.URL);
  }
  TvyrWSAPI_Binance venue;
  venue.Binance.BinanceUS = true;
  venue.Binance.TestNet = true;
  EXPECT_EQ(MessageOf([&] { venue.URL(); }), "Method Not supported by Binance.US");
  TvyrWebSocketClient client;
  EXPECT_EQ(MessageOf([&] { venue.SetClient(&client); }), "Method Not supported by Binance.US");
}

TEST(BinanceStream, UnattachedComponentSendsNothing) {
  TvyrWSAPI_Binance venue;
  EXPECT_EQ(venue.SubscribeTrades("bnbbtc"), 0);
  EXPECT_EQ(venue.UnSubscribeTrades("bnbbtc"), 0);
  EXPECT_EQ(venue.ListSubscriptions(), 0);
  EXPECT_EQ(venue.SubscribeTrades("bnbbtc"), 0);  // no id was used up
}

TEST(BinanceStream, OptionsAssignCopiesEverything) {
  TvyrWSBinance_Options a;
  a.ApiKey = "k";
  a.ApiSecret = "s";
  a.BinanceUS = true;
  a.ListenKeyOnDisconnect = TvyrWSBinanceListenKeyOnDisconnect::blkodDoNothing;
  a.HTTPLogOptions.Enabled = true;
  a.HTTPLogOptions.FileName = "f";
  a.HTTPLogOptions.REST.Enabled = true;
  a.HTTPLogOptions.REST.FileName = "r";
  a.TestNet = true;
  a.UseCombinedStreams = true;
  a.UserStream = false;
  TvyrWSBinance_Options b;
  b.Assign(a);
  EXPECT_EQ(b.ApiKey, "k");
  EXPECT_EQ(b.ApiSecret, "s");
  EXPECT_TRUE(b.BinanceUS && b.TestNet && b.UseCombinedStreams && !b.UserStream);
  EXPECT_EQ(b.ListenKeyOnDisconnect, TvyrWSBinanceListenKeyOnDisconnect::blkodDoNothing);
  EXPECT_TRUE(b.HTTPLogOptions.Enabled && b.HTTPLogOptions.REST.Enabled);
  EXPECT_EQ(b.HTTPLogOptions.FileName, "f");
  EXPECT_EQ(b.HTTPLogOptions.REST.FileName, "r");
}

TEST(BinanceStream, CommandTextsAndIdsPerConnection) {
  TBeastServer server;
  TvyrWSAPI_Binance venue;
  TvyrWebSocketClient client;
  client.SetNotifyEvents(TwsNotifyEvent::neNoSync);
  venue.Endpoints().SetURL(cBinanceStream, server.Url(""));
  venue.SetClient(&client);
  ASSERT_TRUE(client.Connect(5000));
  EXPECT_EQ(server.LastRequestHeaders().rfind("GET /ws HTTP/1.1\r\n", 0), 0u);

  using enum TvyrWSBinanceChartIntervals;
  using enum TvyrWSBinanceDepthLevels;
  struct TCase {
    const char* Name;
    std::function<int(TvyrWS_API_Binance&)> Call;
    std::string Text;  // %d: the id
  };
  const TCase cases[] = {
      {"aggTrade", [](auto& v) { return v.SubscribeAggregateTrades("bnbbtc"); }, R"({"method": "SUBSCRIBE", "params":["bnbbtc@aggTrade"], "id": %d})"},
      {"aggTrade off", [](auto& v) { return v.UnSubscribeAggregateTrades("bnbbtc"); }, R"({"method": "UNSUBSCRIBE", "params":["bnbbtc@aggTrade"], "id": %d})"},
      {"trade", [](auto& v) { return v.SubscribeTrades("bnbbtc"); }, R"({"method": "SUBSCRIBE", "params":["bnbbtc@trade"], "id": %d})"},
      {"trade off", [](auto& v) { return v.UnSubscribeTrades("bnbbtc"); }, R"({"method": "UNSUBSCRIBE", "params":["bnbbtc@trade"], "id": %d})"},
      {"kline 1M", [](auto& v) { return v.SubscribeKLine("bnbbtc", bci1Mo); }, R"({"method": "SUBSCRIBE", "params":["bnbbtc@kline_1M"], "id": %d})"},
      {"kline 1s off", [](auto& v) { return v.UnSubscribeKLine("bnbbtc", bci1s); }, R"({"method": "UNSUBSCRIBE", "params":["bnbbtc@kline_1s"], "id": %d})"},
      {"miniTicker", [](auto& v) { return v.SubscribeMiniTicker("bnbbtc"); }, R"({"method": "SUBSCRIBE", "params":["bnbbtc@miniTicker"], "id": %d})"},
      {"miniTicker off", [](auto& v) { return v.UnSubscribeMiniTicker("bnbbtc"); }, R"({"method": "UNSUBSCRIBE", "params":["bnbbtc@miniTicker"], "id": %d})"},
      {"all miniTickers", [](auto& v) { return v.SubscribeAllMiniTickers(); }, R"({"method": "SUBSCRIBE", "params":["!miniTicker@arr"], "id": %d})"},
      {"all miniTickers off", [](auto& v) { return v.UnSubscribeAllMiniTickers(); }, R"({"method": "UNSUBSCRIBE", "params":["!miniTicker@arr"], "id": %d})"},
      {"ticker", [](auto& v) { return v.SubscribeTicker("bnbbtc"); }, R"({"method": "SUBSCRIBE", "params":["bnbbtc@ticker"], "id": %d})"},
      {"ticker off", [](auto& v) { return v.UnSubscribeTicker("bnbbtc"); }, R"({"method": "UNSUBSCRIBE", "params":["bnbbtc@ticker"], "id": %d})"},
      {"bookTicker", [](auto& v) { return v.SubscribeBookTicker("bnbbtc"); }, R"({"method": "SUBSCRIBE", "params":["bnbbtc@bookTicker"], "id": %d})"},
      {"bookTicker off", [](auto& v) { return v.UnSubscribeBookTicker("bnbbtc"); }, R"({"method": "UNSUBSCRIBE", "params":["bnbbtc@bookTicker"], "id": %d})"},
      {"depth10@100ms", [](auto& v) { return v.SubscribePartialBookDepth("bnbbtc", bde10, "@100ms"); }, R"({"method": "SUBSCRIBE", "params":["bnbbtc@depth10@100ms"], "id": %d})"},
      {"depth10 off", [](auto& v) { return v.UnSubscribePartialBookDepth("bnbbtc", bde10); }, R"({"method": "UNSUBSCRIBE", "params":["bnbbtc@depth10"], "id": %d})"},
      {"depth5 no speed", [](auto& v) { return v.SubscribePartialBookDepth("bnbbtc", bde5, ""); }, R"({"method": "SUBSCRIBE", "params":["bnbbtc@depth5"], "id": %d})"},
      {"diff depth", [](auto& v) { return v.SubscribeDiffDepth("bnbbtc"); }, R"({"method": "SUBSCRIBE", "params":["bnbbtc@depth"], "id": %d})"},
      {"diff depth off", [](auto& v) { return v.UnSubscribeDiffDepth("bnbbtc"); }, R"({"method": "UNSUBSCRIBE", "params":["bnbbtc@depth"], "id": %d})"},
      {"list", [](auto& v) { return v.ListSubscriptions(); }, R"({"method": "LIST_SUBSCRIPTIONS", "id": %d})"},
      {"a quote stays inside its string", [](auto& v) { return v.SubscribeTrades(R"(x"],"id":1,"y":["z)"); },
       R"({"method": "SUBSCRIBE", "params":["x\"],\"id\":1,\"y\":[\"z@trade"], "id": %d})"},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ++id;
    EXPECT_EQ(c.Call(venue), id);
    ASSERT_TRUE(server.WaitFor([&] { return server.MessagesReceived() == id; }));
    std::string text = c.Text;
    text.replace(text.find("%d"), 2, std::to_string(id));
    EXPECT_EQ(server.LastMessage(), text);
  }

  // The retired spot streams are refused before anything is sent; no id is used up.
  const std::pair<std::function<int(TvyrWS_API_Binance&)>, const char*> retired[] = {
      {[](auto& v) { return v.SubscribeAllMarketTickers(); }, "!ticker@arr"},
      {[](auto& v) { return v.UnSubscribeAllMarketTickers(); }, "!ticker@arr"},
      {[](auto& v) { return v.SubscribeAllBookTickers(); }, "!bookTicker"},
      {[](auto& v) { return v.UnSubscribeAllBookTickers(); }, "!bookTicker"},
  };
  for (const auto& [call, name] : retired)
    EXPECT_EQ(MessageOf([&] { call(venue); }), std::string(name) + " is retired on Binance spot: use !miniTicker@arr or a symbol's stream.");
  EXPECT_EQ(venue.SubscribeTrades("bnbbtc"), ++id);
  ASSERT_TRUE(server.WaitFor([&] { return server.MessagesReceived() == id; }));

  // A new connection starts again at 1.
  ASSERT_TRUE(client.Disconnect(5000));
  ASSERT_TRUE(client.Connect(5000));
  EXPECT_EQ(venue.SubscribeTrades("ethbtc"), 1);
  EXPECT_EQ(venue.ListSubscriptions(), 2);
  ASSERT_TRUE(server.WaitFor([&] { return server.MessagesReceived() == id + 2; }));
  EXPECT_EQ(server.LastMessage(), R"({"method": "LIST_SUBSCRIPTIONS", "id": 2})");
}

// ---------------------------------------------------------------------------------------------
// Against the simulator: every signed call verified there, commands compared there

namespace {

std::string SimURL(const vyrsim::TSimModule& aModule, const std::string& aName) {
  for (const auto& [name, url] : aModule.Endpoints())
    if (name == aName) return url;
  return {};
}

}  // namespace

TEST(BinanceSim, SignedCallsAreVerifiedByTheVenue) {
  vyrsim::TVenueSimulator sim;
  auto& module = dynamic_cast<vyrsim::TBinanceSimModule&>(sim.Module("BINANCE"));
  TvyrWSAPI_Binance venue;
  for (const auto& [name, url] : module.Endpoints()) venue.Endpoints().SetURL(name, url);
  venue.Endpoints().RootCertFile = sim.CAFile();
  venue.Binance.ApiKey = module.ApiKey();
  venue.Binance.ApiSecret = module.ApiSecret();

  auto& rest = venue.REST_API();
  EXPECT_TRUE(rest.Ping());
  EXPECT_GT(rest.GetExchangeInformation().size(), 2000u);
  EXPECT_NE(rest.GetAccountInformation().find("\"makerCommission\":"), std::string::npos);
  EXPECT_NE(rest.PlaceLimitOrder(TvyrHTTPBinanceOrderSide::bosBuy, "BNBBTC", 0.5, 0.008).find("\"origQty\":\"0.50000000\""),
            std::string::npos);
  EXPECT_NE(rest.GetWalletWithdrawHistory("BTC", "", -1, 0, 0, 0, 1000).find("\"withdrawOrderId\""), std::string::npos);
  venue.Binance.TestNet = true;
  EXPECT_NE(venue.REST_API().CancelOrder("BNBBTC", 28, "").find("\"orderId\":"), std::string::npos);
  EXPECT_EQ(module.Requests().back().Listener, "RestTestNet");
  for (const auto& r : module.Requests()) EXPECT_EQ(r.Status, 200) << r.Target << " " << r.Answer;

  struct TCase {
    const char* Name;
    std::function<void()> Break, Mend;
    std::string Code;
  };
  const TCase cases[] = {
      {"other secret", [&] { venue.Binance.ApiSecret = "not-the-secret"; }, [&] { venue.Binance.ApiSecret = module.ApiSecret(); }, "-1022"},
      {"stale clock", [&] { venue.Clock = [] { return SystemClockMilliseconds() - 600000; }; }, [&] { venue.Clock = SystemClock(); }, "-1021"},
      {"other key", [&] { venue.Binance.ApiKey = "other"; }, [&] { venue.Binance.ApiKey = module.ApiKey(); }, "-2015"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Break();
    const std::string message = MessageOf([&] { venue.REST_API().GetAccountInformation(); });
    EXPECT_NE(message.find("{\"code\":" + c.Code + ","), std::string::npos) << message;
    c.Mend();
  }
}

TEST(BinanceSim, StreamCommandsAreAcceptedWithIdsPerConnection) {
  vyrsim::TVenueSimulator sim;
  auto& module = sim.Module("BINANCE");
  TvyrWSAPI_Binance venue;
  TvyrWebSocketClient client;
  client.SetNotifyEvents(TwsNotifyEvent::neNoSync);
  client.TLSOptions.RootCertFile = sim.CAFile();
  venue.Endpoints().SetURL(cBinanceStream, SimURL(module, "Stream"));
  venue.SetClient(&client);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(client.Connect(5000));
    EXPECT_EQ(venue.SubscribeTrades("bnbbtc"), 1);
    EXPECT_EQ(venue.SubscribePartialBookDepth("bnbbtc", TvyrWSBinanceDepthLevels::bde10, "@100ms"), 2);
    EXPECT_EQ(venue.ListSubscriptions(), 3);
    EXPECT_EQ(venue.UnSubscribeTrades("bnbbtc"), 4);
    ASSERT_TRUE(sim.WaitFor([&] { return module.StreamTexts().size() == static_cast<std::size_t>(4 * (round + 1)); }));
    ASSERT_TRUE(client.Disconnect(5000));
  }
  EXPECT_EQ(module.ErrorsSent(), 0);
}
