// Bitmex against independent local peers: the venue's published signing examples, the REST catalogue
// recorded by an HTTPS server with every signature recomputed here with the signing kit (OpenSSL
// directly), the order bodies, and the stream and REST against the simulator, which judges texts,
// logins and signatures on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <string>
#include <vector>

#include "vyrGuardedState.h"
#include "vyrHTTPServer.h"
#include "vyrMessageOf.h"
#include "vyrRestRig.h"
#include "vyrSimBitmex.h"
#include "vyrSimSigning.h"
#include "vyrSimulatorWith.h"
#include "vyrWebSocket_Client.h"
#include "vyrWebSocket_Venues.h"

using namespace std::literals;
using namespace vyr;
using namespace vyrtest;

namespace {

// The venue's worked examples (its API key usage page).
constexpr const char* cExampleSecret = "chNOOS4KvNXR_Xq4k4c9qsfoKWvnDecLATCRlcBwyKDYnWgO";

constexpr const char* cKey = "bitmex-key";
constexpr const char* cSecret = "bitmex-secret-of-the-test-forty-eight-characters";
constexpr std::int64_t cNow = 1767225600123;  // ms; the signed expiry is its second plus Expires

// What the venue computes for a request: the signing kit, not the code under test.
std::string ExpectedSignature(const THTTPRequest& aRequest) {
  return vyrsim::Hex(vyrsim::HmacSha256(cSecret, aRequest.Method + aRequest.Target + aRequest.Header("api-expires") + aRequest.Body));
}

// The position of each of the four header lines in the request, in their order.
std::vector<std::size_t> SignedHeaderOrder(const THTTPRequest& aRequest) {
  std::vector<std::size_t> order;
  for (const char* name : {"content-type", "api-expires", "api-key", "api-signature"})
    for (std::size_t i = 0; i < aRequest.Headers.size(); ++i)
      if (aRequest.Headers[i].first == name) order.push_back(i);
  return order;
}

struct TBitmexRestRig : TRestRig<TvyrHTTP_API_Bitmex_Rest> {
  TBitmexRestRig() : TRestRig(RestServer("[]"), {{"Rest", "/api/v1"}}) {
    Rest.BitmexOptions.ApiKey = cKey;
    Rest.BitmexOptions.ApiSecret = cSecret;
    Rest.Clock = [] { return cNow; };
  }
};

using TSide = TvyrHTTPBitmexOrderSide;
using TType = TvyrHTTPBitmexOrderType;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Signing

TEST(BitmexSigning, PublishedExamples) {
  const struct {
    const char *Verb, *Path;
    std::int64_t Expires;
    const char *Body, *Signature;
  } cases[] = {
      {"GET", "/api/v1/instrument", 1518064236, "", "c7682d435d0cfe87c16098df34ef2eb5a549d4c5a3c2b1f0f77b8af73423bf00"},
      {"GET", "/api/v1/instrument?filter=%7B%22symbol%22%3A+%22XBTM15%22%7D", 1518064237, "",
       "e2f422547eecb5b3cb29ade2127e21b858b235b386bfa45e1c1756eb3383919f"},
      {"POST", "/api/v1/order", 1518064238,
       R"({"symbol":"XBTM15","price":219.0,"clOrdID":"mm_bitmex_1a/oemUeQ4CAJZgP3fjHsA","orderQty":98})",
       "1749cd2ccae4aa49048ae09f0b95110cee706e0944e6a14ad0b3a8cb45bd336b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(BitmexSignature(c.Verb, c.Path, c.Expires, c.Body, cExampleSecret), c.Signature);
  }
  EXPECT_EQ(BitmexStreamSignature(1767225605, cSecret), vyrsim::Hex(vyrsim::HmacSha256(cSecret, "GET/realtime1767225605")));
}

// ---------------------------------------------------------------------------------------------
// REST: verb, target and body of every operation, each with the four header lines in order, a
// ten-digit expiry in seconds and a signature over what was sent.

TEST(BitmexRest, CatalogueForms) {
  TBitmexRestRig rig;
  TvyrHTTPBitmexAmendOrder amend;
  amend.OrderId = "9f2c0d6a";
  amend.Price = 94000.5;
  struct TCase {
    const char* Name;
    std::function<std::string(TvyrHTTP_API_Bitmex_Rest&)> Call;
    std::string Method, Target, Body;
  };
  const TCase cases[] = {
      {"executions, nothing given", [](auto& r) { return r.GetExecutions("", "", "", 100, 0, false, 0, 0); }, "GET",
       "/api/v1/execution", ""},
      {"executions, every item",
       [](auto& r) { return r.GetExecutions("XBTUSD", R"({"side":"Buy"})", R"(["price"])", 5, 10, true, 1700000000, 1700000100); },
       "GET",
       "/api/v1/execution?symbol=XBTUSD&filter=%7B%22side%22%3A%22Buy%22%7D&columns=%5B%22price%22%5D&count=5&start=10"
       "&reverse=true&startTime=1700000000&endTime=1700000100",
       ""},
      {"trade history", [](auto& r) { return r.GetExecutionsTradeHistory("XBTUSD", "", "", 100, 0, false, 0, 0); }, "GET",
       "/api/v1/execution/tradeHistory?symbol=XBTUSD", ""},
      {"instruments, & = and a blank", [](auto& r) { return r.GetInstruments("a&b=c d", "", "", 100, 0, false, 0, 0); },
       "GET", "/api/v1/instrument?symbol=a%26b%3Dc%20d", ""},
      {"orders, not ASCII", [](auto& r) { return r.GetOrders("XBT\xC3\x9C", "", "", 100, 0, false, 0, 0); }, "GET",
       "/api/v1/order?symbol=XBT%C3%9C", ""},
      {"quotes", [](auto& r) { return r.GetQuotes("XBTUSD", "", "", 100, 0, false, 0, 0); }, "GET",
       "/api/v1/quote?symbol=XBTUSD", ""},
      {"trades", [](auto& r) { return r.GetTrades("XBTUSD", "", "", 1, 0, false, 0, 0); }, "GET",
       "/api/v1/trade?symbol=XBTUSD&count=1", ""},
      {"active instruments", [](auto& r) { return r.GetInstrumentsActive(); }, "GET", "/api/v1/instrument/active", ""},
      {"order book, depth 25", [](auto& r) { return r.GetOrderBook("XBTUSD", 25); }, "GET",
       "/api/v1/orderBook/L2?symbol=XBTUSD", ""},
      {"order book, depth 10", [](auto& r) { return r.GetOrderBook("XBTUSD", 10); }, "GET",
       "/api/v1/orderBook/L2?symbol=XBTUSD&depth=10", ""},
      {"position, nothing given", [](auto& r) { return r.GetPosition("", 0); }, "GET", "/api/v1/position?", ""},
      {"position, count", [](auto& r) { return r.GetPosition("", 100); }, "GET", "/api/v1/position?count=100", ""},
      {"position, columns", [](auto& r) { return r.GetPosition(R"(["symbol"])", 0); }, "GET",
       "/api/v1/position?columns=%5B%22symbol%22%5D", ""},
      {"market order", [](auto& r) { return r.PlaceMarketOrder(TSide::bmosBuy, "XBTUSD", 100); }, "POST", "/api/v1/order",
       R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"Market","displayQty":0,"timeInForce":"Day"})"},
      {"hidden limit order", [](auto& r) { return r.PlaceLimitOrder(TSide::bmosSell, "XBTUSD", 100, 4500, true); }, "POST",
       "/api/v1/order",
       R"({"symbol":"XBTUSD","side":"Sell","orderQty":"100.000000","ordType":"Limit","price":"4500.000000","displayQty":0,)"
       R"("timeInForce":"GoodTillCancel"})"},
      {"stop order", [](auto& r) { return r.PlaceStopOrder(TSide::bmosSell, "XBTUSD", 100, 93000); }, "POST", "/api/v1/order",
       R"({"symbol":"XBTUSD","side":"Sell","orderQty":"100.000000","ordType":"Stop","displayQty":0,"stopPx":"93000.000000",)"
       R"("timeInForce":"Day"})"},
      {"stop-limit order", [](auto& r) { return r.PlaceStopLimitOrder(TSide::bmosBuy, "XBTUSD", 100, 95000, 95100); }, "POST",
       "/api/v1/order",
       R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"StopLimit","price":"95100.000000","displayQty":0,)"
       R"("stopPx":"95000.000000","timeInForce":"GoodTillCancel"})"},
      {"amend, signed", [&](auto& r) { return r.AmendOrder(amend); }, "PUT", "/api/v1/order",
       R"({"orderID":"9f2c0d6a","origClOrdID":"","price":"94000.500000"})"},
      {"cancel, both ids always", [](auto& r) { return r.CancelOrder("9f2c0d6a", "", ""); }, "DELETE",
       "/api/v1/order?orderID=9f2c0d6a&clOrdID=", ""},
      {"cancel with a text", [](auto& r) { return r.CancelOrder("", "c1", "too far"); }, "DELETE",
       "/api/v1/order?orderID=&clOrdID=c1&text=too%20far", ""},
      {"cancel all", [](auto& r) { return r.CancelAllOrders("XBTUSD", "", ""); }, "DELETE", "/api/v1/order/all?symbol=XBTUSD", ""},
      {"cancel all, nothing given", [](auto& r) { return r.CancelAllOrders("", "", ""); }, "DELETE", "/api/v1/order/all", ""},
      {"cancel all after", [](auto& r) { return r.CancelAllOrdersAfter(60000); }, "POST",
       "/api/v1/order/cancelAllAfter?timeout=60000", ""},
      {"close position at market", [](auto& r) { return r.ClosePosition("XBTUSD", 0); }, "POST",
       "/api/v1/order/closePosition?symbol=XBTUSD", ""},
      {"close position at a price", [](auto& r) { return r.ClosePosition("XBTUSD", 94000.5); }, "POST",
       "/api/v1/order/closePosition?symbol=XBTUSD&price=94000.500000", ""},
      {"isolate", [](auto& r) { return r.SetPositionIsolate("XBTUSD", true); }, "POST",
       "/api/v1/position/isolate?symbol=XBTUSD&enabled=true", ""},
      {"cross", [](auto& r) { return r.SetPositionIsolate("XBTUSD", false); }, "POST",
       "/api/v1/position/isolate?symbol=XBTUSD&enabled=false", ""},
      {"leverage", [](auto& r) { return r.SetPositionLeverage("XBTUSD", 10); }, "POST",
       "/api/v1/position/leverage?symbol=XBTUSD&leverage=10.00", ""},
      {"risk limit in satoshis", [](auto& r) { return r.SetPositionRiskLimit("XBTUSD", 20000000000.0); }, "POST",
       "/api/v1/position/riskLimit?symbol=XBTUSD&riskLimit=20000000000", ""},
      {"margin in satoshis", [](auto& r) { return r.SetPositionTransferMargin("XBTUSD", -150000); }, "POST",
       "/api/v1/position/transferMargin?symbol=XBTUSD&amount=-150000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Call(rig.Rest), "[]");
    const THTTPRequest r = rig.Server.LastRequest();
    EXPECT_EQ(r.Method, c.Method);
    EXPECT_EQ(r.Target, c.Target);
    EXPECT_EQ(r.Body, c.Body);
    EXPECT_EQ(r.Header("content-type"), "application/json");
    EXPECT_EQ(r.Header("api-expires"), "1767225630");  // whole seconds: ten digits
    EXPECT_EQ(r.Header("api-key"), cKey);
    EXPECT_EQ(r.Header("api-signature"), ExpectedSignature(r));
    const auto order = SignedHeaderOrder(r);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  }
  // The primitives sign the same way.
  EXPECT_EQ(rig.Rest.SignedDelete("/order", "orderID=x"), "[]");
  const THTTPRequest r = rig.Server.LastRequest();
  EXPECT_EQ(r.Target, "/api/v1/order?orderID=x");
  EXPECT_EQ(r.Header("api-signature"), ExpectedSignature(r));
}

// The bodies as one table: order type and fields -> the exact JSON.
TEST(BitmexRest, OrderAndAmendBodies) {
  const auto order = [](TType aType, const std::function<void(TvyrHTTPBitmexOrder&)>& aFill) {
    TvyrHTTPBitmexOrder o;
    o.Symbol = "XBTUSD";
    o.Side = TSide::bmosBuy;
    o.OrderQty = 100;
    o.OrdType = aType;
    if (aFill) aFill(o);
    return o.Body();
  };
  using TInst = TvyrHTTPBitmexExecInst;
  const struct {
    const char* Name;
    std::string Body, Expected;
  } cases[] = {
      {"market", order(TType::bmotMarket, {}),
       R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"Market","displayQty":0,"timeInForce":"Day"})"},
      {"visible limit", order(TType::bmotLimit, [](auto& o) { o.Price = 524750.07; o.DisplayQty = 100; }),
       R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"Limit","price":"524750.070000",)"
       R"("displayQty":"100.000000","timeInForce":"GoodTillCancel"})"},
      {"mark price on a stop", order(TType::bmotStop, [](auto& o) { o.StopPx = 93000; o.ExecInst = TInst::bmeiMarkPrice; }),
       R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"Stop","displayQty":0,"stopPx":"93000.000000",)"
       R"("timeInForce":"Day","execInst":"MarkPrice"})"},
      {"mark price on a market order", order(TType::bmotMarket, [](auto& o) { o.ExecInst = TInst::bmeiMarkPrice; }),
       R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"Market","displayQty":0,"timeInForce":"Day"})"},
      {"all or none, hidden", order(TType::bmotLimit, [](auto& o) { o.Price = 1; o.ExecInst = TInst::bmeiAllOrNone; }),
       R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"Limit","price":"1.000000","displayQty":0,)"
       R"("timeInForce":"GoodTillCancel","execInst":"AllOrNone"})"},
      {"all or none, shown",
       order(TType::bmotLimit, [](auto& o) { o.Price = 1; o.DisplayQty = 10; o.ExecInst = TInst::bmeiAllOrNone; }),
       R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"Limit","price":"1.000000","displayQty":"10.000000",)"
       R"("timeInForce":"GoodTillCancel"})"},
      {"limit if touched", order(TType::bmotLimitIfTouched, [](auto& o) { o.Price = 90000; o.StopPx = 90100; }),
       R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"LimitIfTouched","price":"90000.000000",)"
       R"("displayQty":0,"stopPx":"90100.000000","timeInForce":"GoodTillCancel"})"},
      {"trailing stop",
       order(TType::bmotStop,
             [](auto& o) {
               o.Side = TSide::bmosSell;
               o.PegOffsetValue = -50;
               o.PegPriceType = TvyrHTTPBitmexPegPriceType::bmpptTrailingStopPeg;
               o.ExecInst = TInst::bmeiLastPrice;
             }),
       R"({"symbol":"XBTUSD","side":"Sell","orderQty":"100.000000","ordType":"Stop","displayQty":0,)"
       R"("pegOffsetValue":"-50.000000","pegPriceType":"TrailingStopPeg","timeInForce":"Day","execInst":"LastPrice"})"},
      {"pegged", order(TType::bmotPegged, [](auto& o) { o.PegPriceType = TvyrHTTPBitmexPegPriceType::bmpptPrimaryPeg; o.ExecInst = TInst::bmeiFixed; }),
       R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"Pegged","displayQty":0,"pegPriceType":"PrimaryPeg",)"
       R"("timeInForce":"Day","execInst":"Fixed"})"},
      {"texts escaped, time in force set",
       order(TType::bmotMarket,
             [](auto& o) {
               o.Side = TSide::bmosNone;
               o.ClOrdId = "my\"id";
               o.Text = "a/b\n";
               o.TimeInForce = TvyrHTTPBitmexTimeInForce::bmtifImmediateOrCancel;
               o.ExecInst = TInst::bmeiReduceOnly;
             }),
       R"({"symbol":"XBTUSD","side":"","orderQty":"100.000000","ordType":"Market","displayQty":0,"clOrdID":"my\"id",)"
       R"("timeInForce":"ImmediateOrCancel","execInst":"ReduceOnly","text":"a/b\n"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Body, c.Expected) << c.Name;

  TvyrHTTPBitmexAmendOrder amend;
  EXPECT_EQ(amend.Body(), R"({"orderID":"","origClOrdID":""})");
  amend.OrigClOrdID = "c1";
  amend.ClOrdId = "c2";
  amend.OrderQty = 5;
  amend.LeavesQty = 3;
  amend.Price = 94000.5;
  amend.StopPx = 93000;
  amend.PegOffsetValue = -10;
  amend.Text = "t";
  EXPECT_EQ(amend.Body(),
            R"({"orderID":"","origClOrdID":"c1","clOrdID":"c2","orderQty":"5.000000","leavesQty":"3.000000",)"
            R"("price":"94000.500000","stopPx":"93000.000000","pegOffsetValue":"-10.000000","text":"t"})");
}

// The simulator's own judgment: valid calls pass; a wrong secret, a passed expiry and a
// millisecond expiry are refused with the venue's 401 document, which reaches the caller.
TEST(BitmexRest, SimulatorJudgesKeyExpiryAndSignature) {
  auto sim = SimulatorWith({"BITMEX"});
  auto& module = dynamic_cast<vyrsim::TBitmexSimModule&>(sim.Module("BITMEX"));
  TvyrHTTP_API_Bitmex_Rest rest;
  for (const auto& [name, url] : module.Endpoints()) rest.Endpoints().SetURL(name, url);
  rest.Endpoints().RootCertFile = sim.CAFile();
  rest.BitmexOptions.ApiKey = module.ApiKey();
  rest.BitmexOptions.ApiSecret = module.ApiSecret();

  EXPECT_NE(rest.GetOrderBook("XBTUSD", 25).find(R"("side":"Sell","size":1200)"), std::string::npos);
  EXPECT_NE(rest.GetPosition("", 100).find(R"("currentQty":0)"), std::string::npos);
  EXPECT_EQ(rest.GetPosition("", 0).rfind(R"([{"account":314159)", 0), 0u);  // the bare "?" signs and passes
  const std::string placed = rest.PlaceLimitOrder(TSide::bmosBuy, "XBTUSD", 100, 4500, true);
  ASSERT_NE(placed.find(R"("ordStatus":"New")"), std::string::npos) << placed;
  const std::string id = placed.substr(placed.find(R"("orderID":")") + 11, 36);
  TvyrHTTPBitmexAmendOrder amend;
  amend.OrderId = id;
  amend.Price = 4600;
  EXPECT_NE(rest.AmendOrder(amend).find(R"("price":4600,)"), std::string::npos);
  EXPECT_NE(rest.CancelOrder(id, "", "").find(R"("ordStatus":"Canceled")"), std::string::npos);
  EXPECT_EQ(rest.CancelAllOrders("XBTUSD", "", ""), "[]");
  EXPECT_EQ(module.Requests().back().Status, 200);

  const auto refused = [&](const std::function<void()>& aCall) { return MessageOf(aCall); };
  // An unknown value is the venue's validation error.
  EXPECT_EQ(refused([&] { rest.PlaceMarketOrder(TSide::bmosNone, "XBTUSD", 100); }),
            R"(HTTP/1.1 400 Bad Request. {"error":{"message":"Invalid side: ","name":"ValidationError"}})");
  // A passed expiry.
  rest.BitmexOptions.Expires = -5;
  EXPECT_NE(refused([&] { rest.GetInstrumentsActive(); }).find(R"(. {"error":{"message":"This request has expired)"),
            std::string::npos);
  rest.BitmexOptions.Expires = 30;
  // A millisecond expiry, signed correctly: more than an hour ahead, so refused.
  const std::int64_t millis = rest.Clock() + 30000;
  const std::string target = "/api/v1/instrument/active";
  const TvyrHeaderLines headers{"content-type: application/json", "api-expires: " + std::to_string(millis),
                                "api-key: " + module.ApiKey(),
                                "api-signature: " + vyrsim::Hex(vyrsim::HmacSha256(module.ApiSecret(), "GET" + target + std::to_string(millis)))};
  EXPECT_NE(refused([&] { rest.GetRequest("/instrument/active", "", headers); }).find("too far in the future"), std::string::npos);
  // A wrong secret.
  rest.BitmexOptions.ApiSecret = cSecret;
  EXPECT_EQ(refused([&] { rest.GetInstrumentsActive(); }),
            R"(HTTP/1.1 401 Unauthorized. {"error":{"message":"Signature not valid.","name":"HTTPError"}})");
  // Routed to the component's event instead, the failure leaves an empty result.
  std::string failure;
  rest.OnHTTPAPIException = [&](TvyrHTTPAPI_client&, const std::exception& E) { failure = E.what(); };
  EXPECT_EQ(rest.GetInstrumentsActive(), "");
  EXPECT_NE(failure.find("Signature not valid."), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Stream

namespace {

// The component on the simulator's stream, its events as lines.
struct TStreamRig {
  vyrsim::TVenueSimulator Sim = SimulatorWith({"BITMEX"}, [] {
    vyrsim::TVenueSimulatorOptions options;
    options.StreamInterval = std::chrono::milliseconds(20);
    return options;
  }());
  vyrsim::TBitmexSimModule& Module = dynamic_cast<vyrsim::TBitmexSimModule&>(Sim.Module("BITMEX"));
  TvyrWSAPI_Bitmex Venue;
  TvyrWebSocketClient Client;

  TStreamRig() {
    for (const auto& [name, url] : Module.Endpoints()) Venue.Endpoints().SetURL(name, url);
    Venue.Endpoints().RootCertFile = Sim.CAFile();
    Venue.Bitmex.ApiKey = Module.ApiKey();
    Venue.Bitmex.ApiSecret = Module.ApiSecret();
    Client.SetNotifyEvents(TwsNotifyEvent::neNoSync);
    Client.TLSOptions.RootCertFile = Sim.CAFile();
    Venue.OnBitmexConnect = [this](TvyrWS_API_Bitmex&, const std::string& aMessage) { Add("connect " + aMessage); };
    Venue.OnBitmexAuthenticated = [this](TvyrWS_API_Bitmex&) { Add("authenticated"); };
    Venue.OnBitmexSubscribed = [this](TvyrWS_API_Bitmex&, const std::string& aChannel) { Add("subscribed " + aChannel); };
    Venue.OnBitmexUnsubscribed = [this](TvyrWS_API_Bitmex&, const std::string& aChannel) { Add("unsubscribed " + aChannel); };
    Venue.OnBitmexMessage = [this](TvyrWS_API_Bitmex&, TwsBitmexTopics aTopic, const std::string& aMessage) {
      Add("message " + std::to_string(static_cast<int>(aTopic)) + " " + aMessage);
    };
    Venue.OnBitmexError = [this](TvyrWS_API_Bitmex&, const std::string& aMessage) { Add("error " + aMessage); };
    Venue.OnMessage = [this](TvyrWSConnection&, const std::string& aText) { Add("raw " + aText); };
    Venue.SetClient(&Client);
  }

  void Add(std::string aLine) {
    FEvents.Update([&](TEvents& aEvents) { aEvents.Lines.push_back(std::move(aLine)); });
  }
  std::vector<std::string> Lines() const {
    return FEvents.Read([](const TEvents& aEvents) { return aEvents.Lines; });
  }
  bool Wait(const std::string& aPrefix) {
    return WaitLines([&](const std::vector<std::string>& aLines) {
      for (const auto& line : aLines)
        if (line.rfind(aPrefix, 0) == 0) return true;
      return false;
    });
  }
  bool WaitLines(const std::function<bool(const std::vector<std::string>&)>& aCondition) {
    return FEvents.WaitFor([&] { return aCondition(Lines()); }, std::chrono::seconds(5));
  }
  bool WaitTexts(std::size_t aCount) {
    return Sim.WaitFor([&] { return Module.StreamTexts().size() >= aCount; });
  }

private:
  // The events as lines, recorded on whichever thread raises them.
  struct TEvents : TGuardedState<TEvents> {
    std::vector<std::string> Lines;
  };
  TEvents FEvents;
};

}  // namespace

TEST(BitmexStream, TopicsAndTheirTexts) {
  const struct {
    TwsBitmexTopics Topic;
    const char *Text, *Symbol, *Argument;
  } cases[] = {
      {TwsBitmexTopics::btmAnnouncement, "announcement", "XBTUSD", "announcement"},
      {TwsBitmexTopics::btmFunding, "funding", "XBTUSD", "funding:XBTUSD"},
      {TwsBitmexTopics::btmInsurance, "insurance", "XBTUSD", "insurance"},
      {TwsBitmexTopics::btmOrderBookL2_25, "orderBookL2_25", "XBTUSD", "orderBookL2_25:XBTUSD"},
      {TwsBitmexTopics::btmOrderBookL2_25, "orderBookL2_25", "", "orderBookL2_25"},
      {TwsBitmexTopics::btmPublicNotifications, "publicNotifications", "XBTUSD", "publicNotifications"},
      {TwsBitmexTopics::btmSettlement, "settlement", "ETHUSD", "settlement:ETHUSD"},
      {TwsBitmexTopics::btmTradeBin1d, "tradeBin1d", "XBTUSD", "tradeBin1d:XBTUSD"},
      {TwsBitmexTopics::btmAffiliate, "affiliate", "XBTUSD", "affiliate"},
      {TwsBitmexTopics::btmPosition, "position", "XBTUSD", "position"},
      {TwsBitmexTopics::btmWallet, "wallet", "XBTUSD", "wallet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Argument);
    EXPECT_EQ(BitmexTopicText(c.Topic), c.Text);
    EXPECT_EQ(BitmexTopicOf(c.Text), c.Topic);
    EXPECT_EQ(BitmexTopicArgument(c.Topic, c.Symbol), c.Argument);
  }
  int takesSymbol = 0, isPrivate = 0;
  for (int i = 0; i < cBitmexTopicCount; ++i) {
    takesSymbol += BitmexTopicTakesSymbol(static_cast<TwsBitmexTopics>(i));
    isPrivate += BitmexTopicIsPrivate(static_cast<TwsBitmexTopics>(i));
  }
  EXPECT_EQ(takesSymbol, 17);  // funding, instrument, liquidation, three books, quote … tradeBin1d
  EXPECT_EQ(isPrivate, 8);
  EXPECT_EQ(BitmexTopicOf("aNewTable"), TwsBitmexTopics::btmAnnouncement);
  TvyrWSAPI_Bitmex venue;
  EXPECT_EQ(venue.URL(), "wss://ws.bitmex.com/realtime");
  venue.Bitmex.TestNet = true;
  EXPECT_EQ(venue.URL(), "wss://ws.testnet.bitmex.com/realtime");
  EXPECT_EQ(venue.REST_API().GetBaseURL(), "https://testnet.bitmex.com/api/v1");
}

// Each operation's exact text as the simulator receives it (it compares byte for byte with the
// compact form and refuses otherwise), the answers' events, the login, the keep-alive.
TEST(BitmexStream, TextsLoginAndAnswers) {
  TStreamRig rig;
  ASSERT_TRUE(rig.Client.Connect(5000));
  ASSERT_TRUE(rig.Wait(R"(connect {"info":"Welcome to the BitMEX Realtime API.")"));
  auto& v = rig.Venue;
  using T = TwsBitmexTopics;
  struct TCase {
    std::function<void()> Call;
    std::string Text, Event;
  };
  const TCase cases[] = {
      {[&] { v.Subscribe(T::btmOrderBookL2_25, "XBTUSD"); }, R"({"op":"subscribe","args":["orderBookL2_25:XBTUSD"]})",
       "subscribed orderBookL2_25:XBTUSD"},
      {[&] { v.Subscribe(T::btmChat, "XBTUSD"); }, R"({"op":"subscribe","args":["chat"]})", "subscribed chat"},
      {[&] { v.Subscribe(T::btmQuoteBin1m, "ETHUSD"); }, R"({"op":"subscribe","args":["quoteBin1m:ETHUSD"]})",
       "subscribed quoteBin1m:ETHUSD"},
      {[&] { v.Unsubscribe(T::btmChat, "XBTUSD"); }, R"({"op":"unsubscribe","args":["chat"]})", "unsubscribed chat"},
      {[&] { v.Subscribe(T::btmPosition, "XBTUSD"); }, R"({"op":"subscribe","args":["position"]})",
       "error User requested an account-locked subscription but no authorization was provided."},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    c.Call();
    ASSERT_TRUE(rig.WaitTexts(++sent));
    EXPECT_EQ(rig.Module.StreamTexts().back(), c.Text);
    EXPECT_TRUE(rig.Wait(c.Event));
  }
  EXPECT_TRUE(rig.Wait(R"(message 7 {"table":"orderBookL2_25","action":"partial")"));
  EXPECT_TRUE(rig.Wait(R"(message 7 {"table":"orderBookL2_25","action":"update")"));

  // The login: key, ten-digit expiry as a number, signature; then the account's topics.
  v.Authenticate();
  ASSERT_TRUE(rig.Wait("authenticated"));
  const std::string login = rig.Module.StreamTexts()[sent];
  const std::string head = R"({"op":"authKeyExpires","args":[")" + rig.Module.ApiKey() + "\",";
  ASSERT_EQ(login.rfind(head, 0), 0u) << login;
  const std::string expires = login.substr(head.size(), 10);
  EXPECT_EQ(login, head + expires + ",\"" + vyrsim::Hex(vyrsim::HmacSha256(rig.Module.ApiSecret(), "GET/realtime" + expires)) + "\"]}");
  v.Subscribe(T::btmPosition, "");
  ASSERT_TRUE(rig.Wait("subscribed position"));
  EXPECT_TRUE(rig.Wait(R"(message 26 {"table":"position","action":"partial")"));
  EXPECT_EQ(rig.Module.ErrorsSent(), 1);  // the account topic before the login only

  // A wrong secret: the venue's refusal as an error event.
  v.Bitmex.ApiSecret = "not the secret";
  v.Authenticate();
  EXPECT_TRUE(rig.Wait("error Signature not valid."));
  EXPECT_EQ(rig.Module.Logins(), 1);

  ASSERT_TRUE(rig.Client.Disconnect(5000));

  // With the heartbeat on, the keep-alive is the text "ping"; its "pong" raises nothing.
  rig.Client.HeartBeat.Enabled = true;
  rig.Client.HeartBeat.Interval = 1;
  ASSERT_TRUE(rig.Client.Connect(5000));
  ASSERT_TRUE(rig.Sim.WaitFor([&] {
    const auto texts = rig.Module.StreamTexts();
    return std::count(texts.begin(), texts.end(), "ping") >= 2;
  }));
  ASSERT_TRUE(rig.Client.Disconnect(5000));
  for (const auto& line : rig.Lines()) EXPECT_EQ(line.find("pong"), std::string::npos) << line;
}

// The venue's sample messages, each to its event with its arguments; "pong" and a reply whose
// success is false raise nothing (a marker after them shows they were read).
TEST(BitmexStream, SampleMessagesToEvents) {
  TStreamRig rig;
  ASSERT_TRUE(rig.Client.Connect(5000));
  ASSERT_TRUE(rig.Wait("connect "));
  const struct {
    const char* Message;
    std::string Event;
  } cases[] = {
      {R"({"success":true,"request":{"op":"authKeyExpires","args":["simKey000000000000000000",1767225605,"9f2c"]}})",
       "authenticated"},
      {R"({"success":true,"subscribe":"orderBookL2_25:XBTUSD","request":{"op":"subscribe","args":["orderBookL2_25:XBTUSD"]}})",
       "subscribed orderBookL2_25:XBTUSD"},
      {R"({"success":true,"unsubscribe":"orderBookL2_25:XBTUSD","request":{"op":"unsubscribe","args":["orderBookL2_25:XBTUSD"]}})",
       "unsubscribed orderBookL2_25:XBTUSD"},
      {R"({"status":400,"error":"Unrecognized request.","meta":{},"request":{}})", "error Unrecognized request."},
      {R"({"status":401,"error":"Signature not valid.","meta":{},"request":{"op":"authKeyExpires","args":[]}})",
       "error Signature not valid."},
      {R"({"table":"orderBookL2_25","action":"update","data":[{"symbol":"XBTUSD","id":8799059400,"side":"Sell","size":900}]})",
       R"(message 7 {"table":"orderBookL2_25","action":"update","data":[{"symbol":"XBTUSD","id":8799059400,"side":"Sell","size":900}]})"},
      {R"({"table":"trade","action":"insert","data":[]})", R"(message 17 {"table":"trade","action":"insert","data":[]})"},
      {R"({"table":"tradeBin1m","action":"insert","data":[]})", R"(message 18 {"table":"tradeBin1m","action":"insert","data":[]})"},
      {R"({"table":"aNewTable","action":"insert","data":[]})", R"(message 0 {"table":"aNewTable","action":"insert","data":[]})"},
      {R"({"info":"Welcome","version":"2.0.0"})", R"(connect {"info":"Welcome","version":"2.0.0"})"},
      {R"({"something":"else"})", R"(raw {"something":"else"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    const auto before = rig.Lines().size();
    rig.Module.Push(c.Message);
    ASSERT_TRUE(rig.WaitLines([&](const std::vector<std::string>& aLines) { return aLines.size() > before; }));
    EXPECT_EQ(rig.Lines().back(), c.Event);
  }
  const auto before = rig.Lines().size();
  rig.Module.Push("pong");
  rig.Module.Push(R"({"success":false,"subscribe":"trade:XBTUSD","request":{}})");
  rig.Module.Push(R"({"success":false,"request":{"op":"authKeyExpires"}})");
  rig.Module.Push(R"({"info":"marker"})");
  ASSERT_TRUE(rig.Wait(R"(connect {"info":"marker"})"));
  EXPECT_EQ(rig.Lines().size(), before + 1);
  ASSERT_TRUE(rig.Client.Disconnect(5000));
}
