// Bitstamp against independent local peers: the REST catalogue recorded by an HTTPS server with
// every X-Auth signature recomputed here with the signing kit (OpenSSL directly), and the stream and
// REST against the simulator, which judges texts, tokens and signatures on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vyrMessageOf.h"
#include "vyrRestRig.h"
#include "vyrSimBitstamp.h"
#include "vyrSimSigning.h"
#include "vyrSimulatorWith.h"
#include "vyrWait.h"
#include "vyrWebSocket_Client.h"
#include "vyrWebSocket_Venues.h"

using namespace std::literals;
using namespace vyr;
using namespace vyrtest;

namespace {

constexpr const char* cKey = "bitstamp-key";
constexpr const char* cSecret = "bitstamp-secret";
constexpr std::int64_t cNow = 1767225600000;
// NonceSource below gives the bytes 00 01 … 0f: version and variant bits set, lower case.
constexpr const char* cNonce = "00010203-0405-4607-8809-0a0b0c0d0e0f";

void CountingBytes(std::span<std::uint8_t> aBytes) {
  for (std::size_t i = 0; i < aBytes.size(); ++i) aBytes[i] = static_cast<std::uint8_t>(i);
}

// What the venue computes: the signing kit over the request as the server received it.
std::string ExpectedSignature(const THTTPRequest& aRequest) {
  const auto question = aRequest.Target.find('?');
  const std::string query = question == std::string::npos ? std::string() : aRequest.Target.substr(question + 1);
  const std::string text = "BITSTAMP "s + cKey + aRequest.Method + aRequest.Header("Host") + aRequest.Path() + query +
                           (aRequest.Body.empty() ? "" : "application/x-www-form-urlencoded") + cNonce +
                           std::to_string(cNow) + "v2" + aRequest.Body;
  return vyrsim::Hex(vyrsim::HmacSha256(cSecret, text));
}

// The X-Auth and Content-Type lines of a request, in the order sent.
std::vector<std::string> AuthLines(const THTTPRequest& aRequest) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : aRequest.Headers)
    if (name.starts_with("X-Auth") || name == "Content-Type") lines.push_back(name + ": " + value);
  return lines;
}

struct TBitstampRestRig : TRestRig<TvyrHTTP_API_Bitstamp_Rest> {
  TBitstampRestRig() : TRestRig(RestServer("{}")) {
    Rest.BitstampOptions.ApiKey = cKey;
    Rest.BitstampOptions.ApiSecret = cSecret;
    Rest.Clock = [] { return cNow; };
    Rest.NonceSource = CountingBytes;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Endpoints and the signed host

TEST(BitstampEndpoints, HostsAndTheHostTheSignatureCovers) {
  TvyrWSAPI_Bitstamp venue;
  EXPECT_EQ(venue.URL(), "wss://ws.bitstamp.net");
  EXPECT_EQ(venue.Endpoints().URL(cBitstampRest), "https://www.bitstamp.net");
  EXPECT_EQ(venue.Endpoints().Component(), "BITSTAMP");
  const struct {
    const char* URL;
    const char* Host;
  } cases[] = {
      {"https://www.bitstamp.net", "www.bitstamp.net"},
      {"https://www.bitstamp.net:443", "www.bitstamp.net"},
      {"https://127.0.0.1:8443", "127.0.0.1:8443"},
      {"https://[::1]:9000/base", "[::1]:9000"},
      {"http://localhost:80", "localhost"},
  };
  for (const auto& c : cases) EXPECT_EQ(BitstampHost(c.URL), c.Host) << c.URL;
}

// ---------------------------------------------------------------------------------------------
// REST: verb, target and body of every operation; private ones signed over what was sent

TEST(BitstampRest, CatalogueForms) {
  TBitstampRestRig rig;
  TvyrHTTPBitstampWithdrawal sepa;
  sepa.AccountCurrency = "EUR";
  sepa.Address = "Main St 1";
  sepa.Amount = "100.00";
  sepa.BankName = "Bank & Co";
  sepa.BIC = "";
  sepa.City = "Zürich";
  sepa.Country = "CH";
  sepa.IBAN = "CH93 0076";
  sepa.Name = "A=B";
  sepa.PostalCode = "8001";
  using O = TvyrHTTPBitstampOLHC;
  struct TCase {
    const char* Name;
    std::function<std::string(TvyrHTTP_API_Bitstamp_Rest&)> Call;
    std::string Method, Target, Body;
  };
  const TCase cases[] = {
      {"GetCurrencies", [](auto& r) { return r.GetCurrencies(); }, "GET", "/api/v2/currencies", ""},
      {"GetAllCurrencyPairsTickers", [](auto& r) { return r.GetAllCurrencyPairsTickers(); }, "GET", "/api/v2/ticker", ""},
      {"GetCurrencyPairTicker", [](auto& r) { return r.GetCurrencyPairTicker("btcusd"); }, "GET", "/api/v2/ticker/btcusd", ""},
      {"a pair that is no segment", [](auto& r) { return r.GetCurrencyPairTicker("a b/ü?x"); }, "GET",
       "/api/v2/ticker/a%20b%2F%C3%BC%3Fx", ""},
      {"GetHourlyTicker", [](auto& r) { return r.GetHourlyTicker("ethusd"); }, "GET", "/api/v2/ticker_hour/ethusd", ""},
      {"GetEURUSDConversionRate", [](auto& r) { return r.GetEURUSDConversionRate(); }, "GET", "/api/v2/eur_usd", ""},
      {"GetTradingPairsInfo", [](auto& r) { return r.GetTradingPairsInfo(); }, "GET", "/api/v2/trading-pairs-info", ""},
      {"GetOrderBook group 0", [](auto& r) { return r.GetOrderBook("btcusd", 0); }, "GET", "/api/v2/order_book/btcusd", ""},
      {"GetOrderBook group 2", [](auto& r) { return r.GetOrderBook("btcusd", 2); }, "GET", "/api/v2/order_book/btcusd?group=2", ""},
      {"GetTransactions hour", [](auto& r) { return r.GetTransactions("btcusd", "hour"); }, "GET",
       "/api/v2/transactions/btcusd?time=hour", ""},
      {"GetTransactions minute", [](auto& r) { return r.GetTransactions("btcusd", "minute"); }, "GET",
       "/api/v2/transactions/btcusd", ""},
      {"GetTransactions empty", [](auto& r) { return r.GetTransactions("btcusd", ""); }, "GET",
       "/api/v2/transactions/btcusd?time=", ""},
      {"GetOLHCData without range", [](auto& r) { return r.GetOLHCData("btcusd", O::bsolhc3600, 100, -1, -1, false); }, "GET",
       "/api/v2/ohlc/btcusd?step=3600&limit=100", ""},
      {"GetOLHCData from 0", [](auto& r) { return r.GetOLHCData("btcusd", O::bsolhc259200, 1, 0, 5, true); }, "GET",
       "/api/v2/ohlc/btcusd?step=259200&limit=1&start=0&end=5&exclude_current_candle=true", ""},
      {"GetTradingPairs", [](auto& r) { return r.GetTradingPairs(); }, "GET", "/api/v2/my_trading_pairs/", ""},
      {"GetAccountBalances", [](auto& r) { return r.GetAccountBalances(); }, "POST", "/api/v2/account_balances/", ""},
      {"GetAccountBalanceForCurrency", [](auto& r) { return r.GetAccountBalanceForCurrency("btc"); }, "POST",
       "/api/v2/account_balances/btc/", ""},
      {"GetAllOpenOrders", [](auto& r) { return r.GetAllOpenOrders(); }, "POST", "/api/v2/open_orders/all/", ""},
      {"GetOpenOrders", [](auto& r) { return r.GetOpenOrders("btcusd"); }, "POST", "/api/v2/open_orders/btcusd/", ""},
      {"GetOrderStatus by id", [](auto& r) { return r.GetOrderStatus("17", "", true); }, "POST", "/api/v2/order_status/",
       "id=17&omit_transactions=true"},
      {"GetOrderStatus by client id", [](auto& r) { return r.GetOrderStatus("", "c-1", false); }, "POST",
       "/api/v2/order_status/", "client_order_id=c-1"},
      {"BuyInstantOrder", [](auto& r) { return r.BuyInstantOrder("btcusd", "0.5", ""); }, "POST",
       "/api/v2/buy/instant/btcusd/", "amount=0.5"},
      {"SellInstantOrder", [](auto& r) { return r.SellInstantOrder("btcusd", "0.5", "c"); }, "POST",
       "/api/v2/sell/instant/btcusd/", "amount=0.5&client_order_id=c"},
      {"BuyMarketOrder as typed", [](auto& r) { return r.BuyMarketOrder("btcusd", "0,002", ""); }, "POST",
       "/api/v2/buy/market/btcusd/", "amount=0%2C002"},
      {"SellMarketOrder", [](auto& r) { return r.SellMarketOrder("btcusd", "0.002", ""); }, "POST",
       "/api/v2/sell/market/btcusd/", "amount=0.002"},
      {"BuyLimitOrder", [](auto& r) { return r.BuyLimitOrder("btcusd", "0.002", "100.00", ""); }, "POST",
       "/api/v2/buy/btcusd/", "amount=0.002&price=100.00"},
      {"SellLimitOrder with & = and a blank", [](auto& r) { return r.SellLimitOrder("btcusd", "1", "2", "a&b=c d"); }, "POST",
       "/api/v2/sell/btcusd/", "amount=1&price=2&client_order_id=a%26b%3Dc%20d"},
      {"CancelOrder", [](auto& r) { return r.CancelOrder("42"); }, "POST", "/api/v2/cancel_order/", "id=42"},
      {"CancelAllOrders", [](auto& r) { return r.CancelAllOrders(); }, "POST", "/api/v2/cancel_all_orders/", ""},
      {"CancelAllOrdersForCurrencyPair", [](auto& r) { return r.CancelAllOrdersForCurrencyPair("btcusd"); }, "POST",
       "/api/v2/cancel_all_orders/btcusd/", ""},
      {"GetWebSocketsToken", [](auto& r) { return r.GetWebSocketsToken(); }, "POST", "/api/v2/websockets_token/", ""},
      {"RippleIOUWithdrawal", [](auto& r) { return r.RippleIOUWithdrawal("rX", "5"); }, "POST",
       "/api/v2/ripple_withdrawal/", "address=rX&amount=5"},
      {"CryptoWithdrawal without tags", [](auto& r) { return r.CryptoWithdrawal("btc", "bc1q", "0.1", "", ""); }, "POST",
       "/api/v2/btc_withdrawal/", "address=bc1q&amount=0.1&destination_tag="},
      {"CryptoWithdrawal with tags", [](auto& r) { return r.CryptoWithdrawal("xrp", "rX", "1", "7", "m"); }, "POST",
       "/api/v2/xrp_withdrawal/", "address=rX&amount=1&destination_tag=7&memo_id=m"},
      {"OpenBankWithdrawal", [&](auto& r) { return r.OpenBankWithdrawal(sepa); }, "POST", "/api/v2/withdrawal/open/",
       "account_currency=EUR&address=Main%20St%201&amount=100.00&bank_name=Bank%20%26%20Co&bic=&city=Z%C3%BCrich&country=CH"
       "&iban=CH93%200076&name=A%3DB&postal_code=8001&type=sepa"},
      {"FiatWithdrawalStatus", [](auto& r) { return r.FiatWithdrawalStatus("9"); }, "POST", "/api/v2/withdrawal/status/", "id=9"},
      {"CancelBankOrCryptoWithdrawal", [](auto& r) { return r.CancelBankOrCryptoWithdrawal("9"); }, "POST",
       "/api/v2/withdrawal/cancel/", "id=9"},
      {"WithdrawalRequests", [](auto& r) { return r.WithdrawalRequests("", 10, 0, 86400); }, "POST",
       "/api/v2/withdrawal-requests/", "id=&limit=10&offset=0&timedelta=86400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Call(rig.Rest), "{}");
    const THTTPRequest r = rig.Server.LastRequest();
    EXPECT_EQ(r.Method, c.Method);
    EXPECT_EQ(r.Target, c.Target);
    EXPECT_EQ(r.Body, c.Body);
    if (c.Method == "GET" && !c.Target.starts_with("/api/v2/my_")) {
      EXPECT_TRUE(AuthLines(r).empty());
      continue;
    }
    std::vector<std::string> expected{"X-Auth: BITSTAMP "s + cKey, "X-Auth-Signature: " + ExpectedSignature(r),
                                      "X-Auth-Nonce: "s + cNonce, "X-Auth-Timestamp: " + std::to_string(cNow),
                                      "X-Auth-Version: v2"};
    if (!c.Body.empty()) expected.push_back("Content-Type: application/x-www-form-urlencoded");
    EXPECT_EQ(AuthLines(r), expected);
  }
}

TEST(BitstampRest, WithdrawalFormLeavesOutOnlyTheOptionalItems) {
  TvyrHTTPBitstampWithdrawal w;
  w.WithdrawalType = TvyrHTTPBitstampWithdrawalType::bswtINTERNATIONAL;
  EXPECT_EQ(w.AsFormURLEncoded(), "account_currency=&address=&amount=&bic=&city=&country=&iban=&name=&postal_code=&type=international");
  w.BankAddress = "a";
  w.BankCity = "b";
  w.BankCountry = "c";
  w.BankName = "d";
  w.BankPostalCode = "e";
  w.Comment = "f";
  w.Currency = "USD";
  EXPECT_EQ(w.AsFormURLEncoded(),
            "account_currency=&address=&amount=&bank_address=a&bank_city=b&bank_country=c&bank_name=d&bank_postal_code=e"
            "&bic=&city=&comment=f&country=&currency=USD&iban=&name=&postal_code=&type=international");
}

// ---------------------------------------------------------------------------------------------
// Against the simulator

namespace {

// The stream component on the simulator's endpoints, attached to a client trusting its CA, with a
// clock the test moves; its messages as they arrive.
struct TStreamRig {
  vyrsim::TVenueSimulator Sim = SimulatorWith({"BITSTAMP"});
  vyrsim::TBitstampSimModule& Module = dynamic_cast<vyrsim::TBitstampSimModule&>(Sim.Module("BITSTAMP"));
  std::atomic<std::int64_t> Now{SystemClockMilliseconds()};
  mutable std::mutex Lock;
  std::vector<std::string> Messages;  // guarded by Lock
  TvyrWSAPI_Bitstamp Venue;
  TvyrWebSocketClient Client;

  TStreamRig() {
    for (const auto& [name, url] : Module.Endpoints()) Venue.Endpoints().SetURL(name, url);
    Venue.Endpoints().RootCertFile = Sim.CAFile();
    Venue.Bitstamp.ApiKey = Module.ApiKey();
    Venue.Bitstamp.ApiSecret = Module.ApiSecret();
    Venue.Clock = [this] { return Now.load(); };
    Venue.OnMessage = [this](TvyrWSConnection&, const std::string& aText) {
      std::scoped_lock lock(Lock);
      Messages.push_back(aText);
    };
    Client.SetNotifyEvents(TwsNotifyEvent::neNoSync);
    Client.TLSOptions.RootCertFile = Sim.CAFile();
    Venue.SetClient(&Client);
  }
  bool Received(const std::string& aText) const {
    return WaitUntil([&] {
      std::scoped_lock lock(Lock);
      return std::find(Messages.begin(), Messages.end(), aText) != Messages.end();
    });
  }
  bool WaitTexts(std::size_t aCount) {
    return Sim.WaitFor([&] { return Module.StreamTexts().size() >= aCount; });
  }
  std::string PrivateText(const std::string& aEvent, const std::string& aChannel) const {
    return R"({"event": ")" + aEvent + R"(","data": {"channel": ")" + aChannel + "-" + Module.UserId() + R"(", "auth": ")" +
           Venue.Token() + "\"}}";
  }
};

std::string Acknowledged(bool aSubscribe, const std::string& aChannel) {
  return R"({"event":"bts:)"s + (aSubscribe ? "subscription" : "unsubscription") + R"(_succeeded","channel":")" + aChannel +
         R"(","data":{}})";
}

}  // namespace

// Every operation's exact text, as the simulator receives it (it compares byte for byte and
// answers bts:error otherwise), and the acknowledgement reaching OnMessage unparsed.
TEST(BitstampStream, ExactTextsAndTheirAnswers) {
  TStreamRig rig;
  ASSERT_TRUE(rig.Client.Connect(5000));
  using B = TvyrWS_API_Bitstamp;
  const struct {
    void (B::*Subscribe)(const std::string&);
    void (B::*UnSubscribe)(const std::string&);
    std::string Channel;
  } rows[] = {
      {&B::SubscribeLiveTicker, &B::UnSubscribeLiveTicker, "live_trades_btcusd"},
      {&B::SubscribeLiveOrders, &B::UnSubscribeLiveOrders, "live_orders_btcusd"},
      {&B::SubscribeLiveOrderBook, &B::UnSubscribeLiveOrderBook, "order_book_btcusd"},
      {&B::SubscribeLiveDetailOrderBook, &B::UnSubscribeLiveDetailOrderBook, "detail_order_book_btcusd"},
      {&B::SubscribeLiveFullOrderBook, &B::UnSubscribeLiveFullOrderBook, "diff_order_book_btcusd"},
      {&B::SubscribeMyOrders, &B::UnSubscribeMyOrders, "private-my_orders_btcusd"},
      {&B::SubscribeMyTrades, &B::UnSubscribeMyTrades, "private-my_trades_btcusd"},
  };
  std::size_t sent = 0;
  for (const auto& row : rows)
    for (const bool subscribe : {true, false}) {
      const std::string event = subscribe ? "bts:subscribe" : "bts:unsubscribe";
      SCOPED_TRACE(row.Channel + " " + event);
      (rig.Venue.*(subscribe ? row.Subscribe : row.UnSubscribe))("btcusd");
      ASSERT_TRUE(rig.WaitTexts(++sent));
      // The private form by the channel's first seven characters; one token serves all four.
      const bool isPrivate = row.Channel.starts_with("private");
      EXPECT_EQ(rig.Module.StreamTexts().back(), isPrivate ? rig.PrivateText(event, row.Channel)
                                                           : R"({"event": ")" + event + R"(","data": {"channel": ")" + row.Channel + "\"}}");
      EXPECT_TRUE(rig.Received(Acknowledged(subscribe, isPrivate ? row.Channel + "-" + rig.Module.UserId() : row.Channel)));
      EXPECT_EQ(rig.Module.TokensIssued(), isPrivate ? 1 : 0);
    }
  EXPECT_EQ(rig.Venue.UserId(), rig.Module.UserId());
  EXPECT_EQ(rig.Module.ErrorsSent(), 0);
  ASSERT_TRUE(rig.Client.Disconnect(5000));
}

// The token is kept until valid_sec - 1 seconds have passed, across connections, and registered
// for redaction while kept.
TEST(BitstampStream, TokenCachedUntilValidSecondsLessOne) {
  TStreamRig rig;
  ASSERT_TRUE(rig.Client.Connect(5000));
  const std::int64_t start = rig.Now;
  rig.Venue.SubscribeMyOrders("btcusd");
  ASSERT_TRUE(rig.WaitTexts(1));
  const std::string first = rig.Venue.Token();
  EXPECT_EQ(rig.Venue.Expiry(), start + 59000);
  EXPECT_EQ(SecretRegistry().Redact("token " + first).find(first), std::string::npos);

  rig.Now = start + 58999;
  ASSERT_TRUE(rig.Client.Disconnect(5000));
  ASSERT_TRUE(rig.Client.Connect(5000));
  rig.Venue.SubscribeMyTrades("btcusd");
  ASSERT_TRUE(rig.WaitTexts(2));
  EXPECT_EQ(rig.Module.TokensIssued(), 1);  // no REST request
  EXPECT_EQ(rig.Module.StreamTexts().back(), rig.PrivateText("bts:subscribe", "private-my_trades_btcusd"));

  rig.Now = start + 59000;
  rig.Venue.UnSubscribeMyTrades("btcusd");
  ASSERT_TRUE(rig.WaitTexts(3));
  EXPECT_EQ(rig.Module.TokensIssued(), 2);
  EXPECT_NE(rig.Venue.Token(), first);
  EXPECT_EQ(rig.Module.StreamTexts().back(), rig.PrivateText("bts:unsubscribe", "private-my_trades_btcusd"));
  EXPECT_EQ(rig.Module.ErrorsSent(), 0);
  ASSERT_TRUE(rig.Client.Disconnect(5000));
}

// A failed token request sends nothing: raised to the caller, or heard by OnBitstampHTTPException.
TEST(BitstampStream, FailedTokenFetchSendsNothing) {
  TStreamRig rig;
  ASSERT_TRUE(rig.Client.Connect(5000));
  rig.Venue.Bitstamp.ApiSecret = "not the secret";
  const std::string refusal = MessageOf([&] { rig.Venue.SubscribeMyOrders("btcusd"); });
  EXPECT_NE(refusal.find(R"(. {"status":"error","reason":"Invalid signature","code":"API0005"})"), std::string::npos) << refusal;
  int heard = 0;
  rig.Venue.OnBitstampHTTPException = [&](TvyrWSAPI_client&, const std::exception&) { ++heard; };
  EXPECT_EQ(MessageOf([&] { rig.Venue.SubscribeMyTrades("btcusd"); }), "");
  EXPECT_EQ(heard, 1);
  rig.Venue.SubscribeLiveTicker("btcusd");  // public channels are untouched
  ASSERT_TRUE(rig.WaitTexts(1));
  EXPECT_EQ(rig.Module.StreamTexts().size(), 1u);
  EXPECT_EQ(rig.Module.TokensIssued(), 0);
  EXPECT_TRUE(rig.Venue.Token().empty());
  ASSERT_TRUE(rig.Client.Disconnect(5000));

  TvyrWSAPI_Bitstamp detached;  // nothing without a client, not even the token request
  detached.Endpoints().SetURL(cBitstampRest, "https://127.0.0.1:1");
  EXPECT_EQ(MessageOf([&] { detached.SubscribeMyOrders("btcusd"); }), "");
}

// What the token answer holds decides what is kept: a partial answer leaves the expiry, so the
// next private request fetches again; an answer without a token is the failure's report.
TEST(BitstampStream, TokenAnswerShapes) {
  const struct {
    const char* Answer;
    std::string Token, UserId, Failure;
    std::int64_t Expiry;
    std::size_t Requests;  // after two private subscriptions
  } cases[] = {
      {R"({"token":"t1","valid_sec":60,"user_id":7})", "t1", "7", "", cNow + 59000, 1},
      {R"({"token":"t1","user_id":7})", "t1", "7", "", 0, 2},
      {R"({"token":"t1"})", "t1", "", "", 0, 2},
      {R"({"status":"error","reason":"No permission."})", "", "", R"({"status":"error","reason":"No permission."})", 0, 2},
      {"not JSON", "", "", "not JSON", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    THTTPServer server(RestServer(c.Answer));
    TvyrWebSocketClient client;  // attached, not connected: what would be sent goes nowhere
    TvyrWSAPI_Bitstamp venue;
    venue.Endpoints().SetURL(cBitstampRest, server.Url(""));
    venue.Endpoints().RootCertFile = CaFile();
    venue.Clock = [] { return cNow; };
    venue.SetClient(&client);
    EXPECT_EQ(MessageOf([&] { venue.SubscribeMyOrders("btcusd"); }), c.Failure);
    EXPECT_EQ(MessageOf([&] { venue.SubscribeMyTrades("btcusd"); }), c.Failure);
    EXPECT_EQ(server.Requests().size(), c.Requests);
    EXPECT_EQ(server.LastRequest().Target, "/api/v2/websockets_token/");
    EXPECT_EQ(venue.Token(), c.Token);
    EXPECT_EQ(venue.UserId(), c.UserId);
    EXPECT_EQ(venue.Expiry(), c.Expiry);
  }
}

// The REST client through the component against the simulator's own checks.
TEST(BitstampRest, SimulatorJudgesSignaturesAndParameters) {
  TStreamRig rig;
  auto& rest = rig.Venue.REST_API();
  EXPECT_EQ(rest.GetAccountBalances().rfind(R"([{"currency":"btc",)", 0), 0u);
  EXPECT_NE(rest.BuyLimitOrder("btcusd", "0.002", "100.00", "").find(R"("price":"100.00","amount":"0.002"})"), std::string::npos);
  EXPECT_NE(rest.GetAllOpenOrders().find(R"("price":"100.00")"), std::string::npos);
  EXPECT_NE(rest.GetCurrencyPairTicker("btcusd").find(R"("last":")"), std::string::npos);
  EXPECT_NE(rest.CryptoWithdrawal("btc", "bc1q", "0.1", "", "").find(R"({"id":)"), std::string::npos);
  // The venue's refusals: the HTTP error with ". " and the venue's JSON.
  const std::string comma = MessageOf([&] { rest.SellMarketOrder("btcusd", "0,002", ""); });
  EXPECT_NE(comma.find(R"(. {"status":"error","reason":"POST parameter(s) is malformed: amount.","response_code":"400.026"})"),
            std::string::npos) << comma;
  const std::string unknown = MessageOf([&] { rest.GetCurrencyPairTicker("nopair"); });
  EXPECT_NE(unknown.find("404"), std::string::npos) << unknown;
  rig.Venue.Bitstamp.ApiKey = "another key";
  const std::string key = MessageOf([&] { rig.Venue.REST_API().GetAccountBalances(); });
  EXPECT_NE(key.find(R"("code":"API0001")"), std::string::npos) << key;
}
