// The Coinbase venue against independent local peers: subscription texts received by a Beast
// WebSocket server, dispatch of texts it echoes back, REST requests recorded by a Beast HTTPS
// server, and every token verified with OpenSSL here, not with the code that made it.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "vyrBeastServer.h"
#include "vyrHTTPServer.h"
#include "vyrMessageOf.h"
#include "vyrRestRig.h"
#include "vyrSimSigning.h"
#include "vyrWait.h"
#include "vyrWebSocket_Client.h"
#include "vyrWebSocket_Venues.h"

using namespace std::literals;
using namespace vyr;
using namespace vyrtest;

namespace {

constexpr const char* cKeyName = "organizations/org-1/apiKeys/key-1";

// --- OpenSSL on the test's side ---

using TKey = vyrsim::TSimKey;

std::string KeyPEM(EVP_PKEY* aKey, bool aTraditional = true) {
  return aTraditional ? vyrsim::Sec1PrivateKeyPem(aKey) : vyrsim::PrivateKeyPem(aKey);
}

// A fresh P-256 key; the secret as a user pastes it, line breaks written as backslash + "n".
struct TTestKey {
  TKey Key = vyrsim::MakeP256Key();
  std::string Pem = KeyPEM(Key.get());
  std::string Pasted = [this] {
    std::string out;
    for (const char c : Pem) out += c == '\n' ? "\\n"s : std::string(1, c);
    return out;
  }();
};

std::string FromBase64URL(const std::string& aText) { return vyrsim::FromBase64Url(aText).value_or("<bad base64url>"); }

struct TToken {
  std::string Header, Payload;
  bool Verified = false;
};

// Splits a compact token and checks its ES256 signature (64-byte R||S) with aKey's public half.
TToken OpenToken(const std::string& aToken, EVP_PKEY* aKey) {
  TToken t;
  const auto dot1 = aToken.find('.'), dot2 = aToken.rfind('.');
  if (dot1 == std::string::npos || dot1 == dot2) return t;
  t.Header = FromBase64URL(aToken.substr(0, dot1));
  t.Payload = FromBase64URL(aToken.substr(dot1 + 1, dot2 - dot1 - 1));
  const std::string raw = FromBase64URL(aToken.substr(dot2 + 1));
  t.Verified = vyrsim::Es256Verify(aKey, aToken.substr(0, dot2), raw);
  return t;
}

// Checks a token's texts member by member: a stream token has no nonce and no uri; a REST token
// has both. exp must be nbf + 120 and nbf the current time.
void ExpectToken(const std::string& aToken, const TTestKey& aKey, const std::string& aURI) {
  const TToken t = OpenToken(aToken, aKey.Key.get());
  EXPECT_TRUE(t.Verified) << aToken;
  const std::string kid = "{\"alg\":\"ES256\",\"typ\":\"JWT\",\"kid\":\""s + cKeyName + "\"";
  if (aURI.empty()) EXPECT_EQ(t.Header, kid + "}");
  else {
    const std::string nonce = ",\"nonce\":\"";
    ASSERT_EQ(t.Header.substr(0, kid.size() + nonce.size()), kid + nonce);
    EXPECT_TRUE(std::regex_match(t.Header.substr(kid.size() + nonce.size()), std::regex("[0-9A-F]{64}\"\\}")))
        << t.Header;
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_search(t.Payload, m, std::regex(R"("nbf":(\d+))"))) << t.Payload;
  const long long nbf = std::stoll(m[1]);
  EXPECT_LE(std::llabs(nbf - static_cast<long long>(std::time(nullptr))), 60);
  EXPECT_EQ(t.Payload, "{\"iss\":\"cdp\",\"sub\":\""s + cKeyName + "\",\"exp\":" + std::to_string(nbf + 120) +
                           ",\"nbf\":" + std::to_string(nbf) + (aURI.empty() ? "" : ",\"uri\":\"" + aURI + "\"") +
                           "}");
}

using vyrtest::MessageOf;  // "" when nothing is thrown

// --- a client with the published component, recording the component's events as lines ---

// Declared so that the client, and with it every thread that records here, ends first.
struct TRig {
  mutable std::mutex Lock;
  std::vector<std::string> Lines;
  TvyrWSAPI_Coinbase Venue;
  TvyrWebSocketClient Client;

  explicit TRig(const TBeastServer& aServer) {
    Client.SetNotifyEvents(TwsNotifyEvent::neNoSync);
    Venue.Endpoints().SetURL("MarketDataStream", aServer.Url(""));
    Venue.Coinbase.ApiKey = cKeyName;
    Venue.OnCoinbaseSubscriptions = [this](TvyrWS_API_Coinbase&, const std::string& aText) {
      Add("subscriptions " + aText);
    };
    Venue.OnCoinbaseHeartbeats = [this](TvyrWS_API_Coinbase&, const std::string& aText) { Add("heartbeats " + aText); };
    Venue.OnCoinbaseMessage = [this](TvyrWS_API_Coinbase&, const std::string& aType, const std::string& aText) {
      Add("message " + aType + " " + aText);
    };
    Venue.OnCoinbaseError = [this](TvyrWS_API_Coinbase&, const std::string& aError, const std::string& aReason,
                                   const std::string& aText) { Add("error " + aError + "|" + aReason + "|" + aText); };
    Venue.OnMessage = [this](TvyrWSConnection&, const std::string& aText) { Add("venue OnMessage " + aText); };
    Client.OnMessage = [this](TvyrWSConnection&, const std::string& aText) { Add("client OnMessage " + aText); };
    Venue.SetClient(&Client);
  }
  void Add(const std::string& aLine) {
    std::scoped_lock lock(Lock);
    Lines.push_back(aLine);
  }
  std::vector<std::string> Taken() {
    std::scoped_lock lock(Lock);
    return std::exchange(Lines, {});
  }
  bool WaitForLines(std::size_t aCount) {
    return WaitUntil([&] {
      std::scoped_lock lock(Lock);
      return Lines.size() >= aCount;
    });
  }
};

// ---------------------------------------------------------------------------------------------

TEST(CoinbaseStream, SubscriptionTextsReachThePeerByteForByte) {
  TBeastServer server;
  TRig rig(server);
  ASSERT_TRUE(rig.Client.Connect(5000));
  struct TCase {
    const char* Name;
    std::function<void(TvyrWS_API_Coinbase&)> Call;
    std::string Text;
  };
  const std::string hostile = "BTC\"], \"channel\": \"user";
  const TCase cases[] = {
      {"heartbeat", [](auto& v) { v.SubscribeHeartBeat(); },
       R"({"type": "subscribe", "channel":"heartbeats", "jwt": ""})"},
      {"heartbeat off", [](auto& v) { v.UnSubscribeHeartBeat(); },
       R"({"type": "unsubscribe", "channel":"heartbeats", "jwt": ""})"},
      {"candles", [](auto& v) { v.SubscribeCandles("BTC-USD"); },
       R"({"type": "subscribe", "channel": "candles", "product_ids":["BTC-USD"], "jwt": ""})"},
      {"candles off", [](auto& v) { v.UnSubscribeCandles("BTC-USD"); },
       R"({"type": "unsubscribe", "channel": "candles", "product_ids":["BTC-USD"], "jwt": ""})"},
      {"market trades", [](auto& v) { v.SubscribeMarketTrades("ETH-EUR"); },
       R"({"type": "subscribe", "channel": "market_trades", "product_ids":["ETH-EUR"], "jwt": ""})"},
      {"market trades off", [](auto& v) { v.UnSubscribeMarketTrades("ETH-EUR"); },
       R"({"type": "unsubscribe", "channel": "market_trades", "product_ids":["ETH-EUR"], "jwt": ""})"},
      {"status", [](auto& v) { v.SubscribeStatus("BTC-USD"); },
       R"({"type": "subscribe", "channel": "status", "product_ids":["BTC-USD"], "jwt": ""})"},
      {"status off", [](auto& v) { v.UnSubscribeStatus("BTC-USD"); },
       R"({"type": "unsubscribe", "channel": "status", "product_ids":["BTC-USD"], "jwt": ""})"},
      {"ticker, empty product", [](auto& v) { v.SubscribeTicker(""); },
       R"({"type": "subscribe", "channel": "ticker", "product_ids":[""], "jwt": ""})"},
      {"ticker off", [](auto& v) { v.UnSubscribeTicker("BTC-USD"); },
       R"({"type": "unsubscribe", "channel": "ticker", "product_ids":["BTC-USD"], "jwt": ""})"},
      {"ticker batch", [](auto& v) { v.SubscribeTickerBatch("BTC-USD"); },
       R"({"type": "subscribe", "channel": "ticker_batch", "product_ids":["BTC-USD"], "jwt": ""})"},
      {"ticker batch off", [](auto& v) { v.UnSubscribeTickerBatch("BTC-USD"); },
       R"({"type": "unsubscribe", "channel": "ticker_batch", "product_ids":["BTC-USD"], "jwt": ""})"},
      {"level2", [](auto& v) { v.SubscribeLevel2("BTC-USD"); },
       R"({"type": "subscribe", "channel": "level2", "product_ids":["BTC-USD"], "jwt": ""})"},
      {"level2 off", [](auto& v) { v.UnSubscribeLevel2("BTC-USD"); },
       R"({"type": "unsubscribe", "channel": "level2", "product_ids":["BTC-USD"], "jwt": ""})"},
      {"hostile id stays inside its string", [&](auto& v) { v.SubscribeLevel2(hostile); },
       R"({"type": "subscribe", "channel": "level2", "product_ids":["BTC\"], \"channel\": \"user"], "jwt": ""})"},
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Call(rig.Venue);
    ++sent;
    ASSERT_TRUE(server.WaitFor([&] { return server.MessagesReceived() == sent; }));
    EXPECT_EQ(server.LastMessage(), c.Text);
  }
}

TEST(CoinbaseStream, PrivateChannelsCarryASignedStreamToken) {
  TBeastServer server;
  TRig rig(server);
  TTestKey key;
  rig.Venue.Coinbase.ApiSecret = key.Pasted;
  ASSERT_TRUE(rig.Client.Connect(5000));
  struct TCase {
    const char* Name;
    std::function<void(TvyrWS_API_Coinbase&)> Call;
    std::string Before;  // the text up to the token
  };
  const TCase cases[] = {
      {"user", [](auto& v) { v.SubscribeUser("BTC-USD"); },
       R"({"type": "subscribe", "channel": "user", "product_ids":["BTC-USD"], "jwt": ")"},
      {"user off", [](auto& v) { v.UnSubscribeUser("BTC-USD"); },
       R"({"type": "unsubscribe", "channel": "user", "product_ids":["BTC-USD"], "jwt": ")"},
      {"futures balance", [](auto& v) { v.SubscribeFuturesBalanceSummary(); },
       R"({"type": "subscribe", "channel":"futures_balance_summary", "jwt": ")"},
      {"futures balance off", [](auto& v) { v.UnSubscribeFuturesBalanceSummary(); },
       R"({"type": "unsubscribe", "channel":"futures_balance_summary", "jwt": ")"},
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Call(rig.Venue);
    ++sent;
    ASSERT_TRUE(server.WaitFor([&] { return server.MessagesReceived() == sent; }));
    const std::string text = server.LastMessage();
    ASSERT_EQ(text.substr(0, c.Before.size()), c.Before);
    ASSERT_EQ(text.substr(text.size() - 2), "\"}");
    ExpectToken(text.substr(c.Before.size(), text.size() - c.Before.size() - 2), key, "");
  }
  // The component keeps the key it read; a changed secret is read again, a broken one refused.
  TTestKey other;
  rig.Venue.Coinbase.ApiSecret = other.Pasted;
  rig.Venue.SubscribeFuturesBalanceSummary();
  ASSERT_TRUE(server.WaitFor([&] { return server.MessagesReceived() == sent + 1; }));
  const std::string before = cases[2].Before, text = server.LastMessage();
  ExpectToken(text.substr(before.size(), text.size() - before.size() - 2), other, "");
  EXPECT_FALSE(OpenToken(text.substr(before.size(), text.size() - before.size() - 2), key.Key.get()).Verified);
  rig.Venue.Coinbase.ApiSecret = "not a key";
  EXPECT_THROW(rig.Venue.SubscribeFuturesBalanceSummary(), TvyrException);
}

TEST(CoinbaseStream, UnattachedComponentSendsNothingAndBadKeysAreRefused) {
  TvyrWSAPI_Coinbase venue;
  EXPECT_NO_THROW(venue.SubscribeUser("BTC-USD"));  // no client: no token is even built

  TKey rsa(EVP_RSA_gen(2048), &EVP_PKEY_free);
  TKey p384(EVP_EC_gen("P-384"), &EVP_PKEY_free);
  const TTestKey p256;
  const struct {
    const char* Name;
    std::string Secret;
    std::string Error;
  } cases[] = {
      {"empty", "", "Unable to load private key"},
      {"not PEM", "-----BEGIN EC PRIVATE KEY-----\\nnot a key\\n-----END EC PRIVATE KEY-----", "Unable to load private key"},
      {"RSA key", KeyPEM(rsa.get()), "Unable to get EC Key"},
      {"P-384 key", KeyPEM(p384.get()), "Unable to get EC Key"},
      {"PKCS #8 P-256 key", KeyPEM(p256.Key.get(), false), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf([&] { CoinbaseJWT(cKeyName, c.Secret); }), c.Error);
  }
}

TEST(CoinbaseStream, EndpointFollowsUserEndpoint) {
  TvyrWSAPI_Coinbase venue;
  EXPECT_FALSE(venue.Coinbase.UserEndpoint);
  EXPECT_FALSE(venue.Coinbase.SandBox);
  EXPECT_EQ(venue.URL(), "wss://advanced-trade-ws.coinbase.com");
  venue.Coinbase.UserEndpoint = true;
  EXPECT_EQ(venue.URL(), "wss://advanced-trade-ws-user.coinbase.com");
  venue.Coinbase.SandBox = true;  // REST only
  EXPECT_EQ(venue.URL(), "wss://advanced-trade-ws-user.coinbase.com");
  EXPECT_EQ(venue.ClassName(), "TvyrWSAPI_Coinbase");
}

TEST(CoinbaseStream, DispatchOfEchoedTexts) {
  TBeastServer server;
  TRig rig(server);
  ASSERT_TRUE(rig.Client.Connect(5000));
  const std::string sentinel = R"({"channel":"status","events":[]})";
  const std::string sentinelLine = "message status " + sentinel;
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Line;  // "" : no event at all
  };
  const std::string l2Broken = R"({"channel":"l2_data","events":[{)";
  const std::string l2Spaced = R"({ "channel":"l2_data","events":[]})";
  const std::string error = R"({"type":"error","message":"authentication failure","reason":"jwt expired"})";
  const std::string bareError = R"({"type":"error"})";
  const std::string typed = R"({"type":"subscriptions","channel":"ticker"})";
  const std::string subs = R"({"channel":"subscriptions","events":[{"subscriptions":{"level2":["BTC-USD"]}}]})";
  const std::string beats = R"({"channel":"heartbeats","events":[{"heartbeat_counter":"3049"}]})";
  const std::string ticker = R"({"channel":"ticker","events":[]})";
  const std::string other = R"({"result":"ok"})";
  const TCase cases[] = {
      {"level-2 prefix, unparsed", l2Broken, "message l2_data " + l2Broken},
      {"level-2 with a space, parsed", l2Spaced, "message l2_data " + l2Spaced},
      {"error", error, "error authentication failure|jwt expired|" + error},
      {"error without members", bareError, "error ||" + bareError},
      {"other type dropped", typed, ""},
      {"subscriptions", subs, "subscriptions " + subs},
      {"heartbeats", beats, "heartbeats " + beats},
      {"other channel", ticker, "message ticker " + ticker},
      {"neither member", other, "venue OnMessage " + other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    rig.Client.WriteData(c.Text);
    rig.Client.WriteData(sentinel);  // echoed in order: once it is back, the text before it was handled
    ASSERT_TRUE(rig.WaitForLines(c.Line.empty() ? 1 : 2));
    const auto lines = rig.Taken();
    std::vector<std::string> expected{sentinelLine};
    if (!c.Line.empty()) expected.insert(expected.begin(), c.Line);
    EXPECT_EQ(lines, expected);
  }

  rig.Venue.SetRawMessages(true);
  rig.Client.WriteData(subs);
  ASSERT_TRUE(rig.WaitForLines(1));
  EXPECT_EQ(rig.Taken(), std::vector<std::string>{"client OnMessage " + subs});
}

TEST(CoinbaseStream, ConnectTurnsOnADisabledHeartbeatOnly) {
  TBeastServer server;
  const struct {
    bool Enabled;
    int Interval;
    int Expected;
  } cases[] = {{false, 300, 30}, {true, 10, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Interval);
    TRig rig(server);
    rig.Client.HeartBeat.Enabled = c.Enabled;
    rig.Client.HeartBeat.Interval = c.Interval;
    ASSERT_TRUE(rig.Client.Connect(5000));
    EXPECT_TRUE(rig.Client.HeartBeat.Enabled);
    EXPECT_EQ(rig.Client.HeartBeat.Interval, c.Expected);
    EXPECT_TRUE(rig.Client.Disconnect(5000));
  }
}

// ---------------------------------------------------------------------------------------------

TEST(CoinbaseOrders, Decimals) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5000000000"},       {0, "0.0000000000"},       {0.002, "0.0020000000"},
      {100, "100.0000000000"},     {-2.25, "-2.2500000000"},  {123456789.125, "123456789.1250000000"},
      // From the shortest decimal, not the binary value: what was typed is what is sent.
      {524750.07, "524750.0700000000"}, {1234567.89, "1234567.8900000000"}, {0.0000000001, "0.0000000001"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatCoinbaseDecimal(value), text) << value;
  // Never rounded: an order for another amount than the one typed is refused before it goes out.
  const std::pair<double, const char*> refused[] = {
      {1e-11, "'0.00000000001' has more decimals than the venue takes (10)"},
      {5e-11, "'0.00000000005' has more decimals than the venue takes (10)"},
      {0.99999999995, "'0.99999999995' has more decimals than the venue takes (10)"},
      {-9.99999999996, "'-9.99999999996' has more decimals than the venue takes (10)"},
      {1e20, "'100000000000000000000' is too large to be sent exactly"},
  };
  for (const auto& [value, error] : refused) EXPECT_EQ(vyrtest::MessageOf([&] { FormatCoinbaseDecimal(value); }), error) << value;
}

TEST(CoinbaseOrders, BodyPerOrderType) {
  using enum TvyrHTTPCoinbaseOrderType;
  const auto order = [](TvyrHTTPCoinbaseOrderType aType, double aBase, double aQuote) {
    TvyrHTTPCoinbaseOrder o;
    o.Client_oid = "c1";
    o.Product_id = "BTC-USD";
    o.Side = TvyrHTTPCoinbaseOrderSide::coisSell;
    o.Type = aType;
    o.BaseSize = aBase;
    o.QuoteSize = aQuote;
    o.Price = 100.5;
    o.Stop_price = 99;
    o.Post_only = true;
    o.EndTime = "2030-01-01T00:00:00Z";
    o.Stop_Direction = TvyrHTTPCoinbaseOrderStopDirection::coosdDown;
    return o;
  };
  const std::string head = R"({"client_order_id":"c1","product_id":"BTC-USD","side":"SELL","order_configuration":{)";
  const struct {
    const char* Name;
    TvyrHTTPCoinbaseOrder Order;
    std::string Configuration;
  } cases[] = {
      {"market, no size", order(coioMarket, 0, 0), R"("market_market_ioc":{})"},
      {"market, quote", order(coioMarket, 0, 2), R"("market_market_ioc":{"quote_size":"2.0000000000"})"},
      {"market, base wins", order(coioMarket, 1.5, 2), R"("market_market_ioc":{"base_size":"1.5000000000"})"},
      {"limit ioc", order(coioLimit_ioc, 0, 0.002),
       R"("sor_limit_ioc":{"quote_size":"0.0020000000","limit_price":"100.5000000000"})"},
      {"limit gtc", order(coioLimit_gtc, 1, 0),
       R"("limit_limit_gtc":{"base_size":"1.0000000000","limit_price":"100.5000000000","post_only":true})"},
      {"limit gtd", order(coioLimit_gtd, 1, 0),
       R"("limit_limit_gtd":{"base_size":"1.0000000000","limit_price":"100.5000000000","post_only":true,"end_time":"2030-01-01T00:00:00Z"})"},
      {"limit fok, neither size", order(coioLimit_fok, 0, 0), R"("limit_limit_fok":{"limit_price":"100.5000000000"})"},
      {"stop limit gtc, quote ignored", order(coioStopLimit_gtc, 0, 5),
       R"("stop_limit_stop_limit_gtc":{"limit_price":"100.5000000000","stop_price":"99.0000000000","stop_direction":"STOP_DIRECTION_STOP_DOWN"})"},
      {"stop limit gtd", order(coioStopLimit_gtd, 2, 0),
       R"("stop_limit_stop_limit_gtd":{"base_size":"2.0000000000","limit_price":"100.5000000000","stop_price":"99.0000000000","end_time":"2030-01-01T00:00:00Z","stop_direction":"STOP_DIRECTION_STOP_DOWN"})"},
      {"bracket gtc", order(coioTriggerBracket_gtc, 2, 0),
       R"("trigger_bracket_gtc":{"base_size":"2.0000000000","limit_price":"100.5000000000","stop_trigger_price":"99.0000000000"})"},
      {"bracket gtd", order(coioTriggerBracket_gtd, 0, 0),
       R"("trigger_bracket_gtd":{"limit_price":"100.5000000000","stop_trigger_price":"99.0000000000","end_time":"2030-01-01T00:00:00Z"})"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CoinbaseOrderBody(c.Order), head + c.Configuration + "}}");
  }

  // Trailing members, and values that try to leave their strings.
  TvyrHTTPCoinbaseOrder o = order(coioMarket, 0, 0);
  o.Product_id = "BTC\",\"side\":\"BUY";
  o.Leverage = "3";
  o.MarginType = "CROSS";
  o.PreviewId = "p-1";
  EXPECT_EQ(CoinbaseOrderBody(o),
            R"({"client_order_id":"c1","product_id":"BTC\",\"side\":\"BUY","side":"SELL","order_configuration":{"market_market_ioc":{}},"leverage":"3","margin_type":"CROSS","preview_id":"p-1"})");
  o.Leverage.clear();  // a margin type alone is not sent
  EXPECT_EQ(CoinbaseOrderBody(o).find("margin_type"), std::string::npos);

  TvyrHTTPCoinbaseOrder fresh;
  const std::string body = CoinbaseOrderBody(fresh);
  EXPECT_TRUE(std::regex_match(fresh.Client_oid, std::regex("[0-9A-F]{32}"))) << fresh.Client_oid;
  EXPECT_EQ(body.rfind("{\"client_order_id\":\"" + fresh.Client_oid + "\",", 0), 0u) << body;
}

// ---------------------------------------------------------------------------------------------

struct TCoinbaseRestRig : TRestRig<TvyrHTTP_API_Coinbase_Rest> {
  TTestKey Key;
  std::string Host = "127.0.0.1:" + std::to_string(Server.Port());

  TCoinbaseRestRig()
      : TRestRig(RestServer(), {{"Rest", "/api/v3/brokerage"}, {"RestSandbox", "/sandbox/api/v3/brokerage"}}) {
    Rest.CoinbaseOptions.ApiKey = cKeyName;
    Rest.CoinbaseOptions.ApiSecret = Key.Pasted;
  }
  void Answer(const std::string& aPath, int aStatus, const std::string& aBody) {
    THTTPResponse r;
    r.Status = aStatus;
    r.Body = aBody;
    Server.Route(aPath, r);
  }
};

TEST(CoinbaseRest, CatalogueRequests) {
  TCoinbaseRestRig rig;
  const std::string base = "/api/v3/brokerage";
  struct TCase {
    const char* Name;
    std::function<std::string(TvyrHTTP_API_Coinbase_Rest&)> Call;
    std::string Method, Target, Body;
    bool Signed;
  };
  std::tm day{};
  day.tm_year = 2024 - 1900;
  day.tm_mon = 2;
  day.tm_mday = 5;
  day.tm_hour = 0;
  day.tm_isdst = -1;
  std::tm later = day;
  later.tm_hour = 13;
  later.tm_min = 30;
  const std::time_t startSeconds = std::mktime(&day), endSeconds = std::mktime(&later);  // local wall clock
  const auto local = [](int aHour, int aMinute) {
    return TvyrDateTime{std::chrono::local_days{2024y / 3 / 5} + std::chrono::hours(aHour) + std::chrono::minutes(aMinute)};
  };
  const TCase cases[] = {
      {"ListAccounts", [](auto& r) { return r.ListAccounts(); }, "GET", "/accounts", "", true},
      {"GetAccount", [](auto& r) { return r.GetAccount("acc-1"); }, "GET", "/accounts/acc-1", "", true},
      {"GetAccount, hostile id", [](auto& r) { return r.GetAccount("a/../b?c=d"); }, "GET",
       "/accounts/a%2F..%2Fb%3Fc%3Dd", "", true},
      {"PlaceMarketOrder", [](auto& r) { return r.PlaceMarketOrder(TvyrHTTPCoinbaseOrderSide::coisBuy, "BTC-USD", 0.002, 0, "m1"); },
       "POST", "/orders",
       R"({"client_order_id":"m1","product_id":"BTC-USD","side":"BUY","order_configuration":{"market_market_ioc":{"quote_size":"0.0020000000"}}})",
       true},
      {"PlaceLimitOrder", [](auto& r) { return r.PlaceLimitOrder(TvyrHTTPCoinbaseOrderSide::coisSell, "BTC-USD", 0.002, 0, 100, "l1"); },
       "POST", "/orders",
       R"({"client_order_id":"l1","product_id":"BTC-USD","side":"SELL","order_configuration":{"sor_limit_ioc":{"quote_size":"0.0020000000","limit_price":"100.0000000000"}}})",
       true},
      {"PlaceStopOrder",
       [](auto& r) {
         return r.PlaceStopOrder(TvyrHTTPCoinbaseOrderSide::coisBuy, "BTC-USD", 1, 90, 91,
                                 TvyrHTTPCoinbaseOrderStopDirection::coosdUp, "s1");
       },
       "POST", "/orders",
       R"({"client_order_id":"s1","product_id":"BTC-USD","side":"BUY","order_configuration":{"stop_limit_stop_limit_gtc":{"base_size":"1.0000000000","limit_price":"91.0000000000","stop_price":"90.0000000000","stop_direction":"STOP_DIRECTION_STOP_UP"}}})",
       true},
      {"PreviewOrder",
       [](auto& r) {
         TvyrHTTPCoinbaseOrder o;
         o.Client_oid = "v1";
         o.Product_id = "ETH-USD";
         return r.PreviewOrder(o);
       },
       "POST", "/orders/preview",
       R"({"client_order_id":"v1","product_id":"ETH-USD","side":"BUY","order_configuration":{"market_market_ioc":{}}})", true},
      {"CancelOrder", [](auto& r) { return r.CancelOrder("o\"1"); }, "POST", "/orders/batch_cancel",
       R"({"order_ids":["o\"1"]})", true},
      {"EditOrder", [](auto& r) { return r.EditOrder("o1", 1.5, 2); }, "POST", "/orders/edit",
       R"({"order_id": "o1", "price": "1.5000000000", "size": "2.0000000000"})", true},
      {"EditOrderPreview", [](auto& r) { return r.EditOrderPreview("o1", 1.5, 2); }, "POST", "/orders/edit_preview",
       R"({"order_id": "o1", "price": "1.5000000000", "size": "2.0000000000"})", true},
      {"ClosePosition", [](auto& r) { return r.ClosePosition("c1", "BIT-28JUN24-CDE", 3); }, "POST",
       "/orders/close_position", R"({"client_order_id":"c1","product_id":"BIT-28JUN24-CDE","size":"3.0000000000"})",
       true},
      {"ClosePosition, size 0", [](auto& r) { return r.ClosePosition("c1", "BIT-28JUN24-CDE", 0); }, "POST",
       "/orders/close_position", R"({"client_order_id":"c1","product_id":"BIT-28JUN24-CDE"})", true},
      {"GetOrder", [](auto& r) { return r.GetOrder("o1"); }, "GET", "/orders/historical/o1", "", true},
      {"ListOrders, no filter", [](auto& r) { return r.ListOrders("", "", ""); }, "GET", "/orders/historical/batch", "",
       true},
      {"ListOrders, all filters", [](auto& r) { return r.ListOrders("o1", "BTC-USD", "OPEN"); }, "GET",
       "/orders/historical/batch?order_ids=o1&product_ids=BTC-USD&order_status=OPEN", "", true},
      {"ListOrders, hostile product", [](auto& r) { return r.ListOrders("", "x&order_status=FILLED", ""); }, "GET",
       "/orders/historical/batch?product_ids=x%26order_status%3DFILLED", "", true},
      {"GetFillsByOrderId", [](auto& r) { return r.GetFillsByOrderId("o1"); }, "GET",
       "/orders/historical/fills?order_ids=o1", "", true},
      {"GetFillsByProductId", [](auto& r) { return r.GetFillsByProductId("BTC-USD"); }, "GET",
       "/orders/historical/fills?product_ids=BTC-USD", "", true},
      {"GetFillsByTradeId", [](auto& r) { return r.GetFillsByTradeId("t1"); }, "GET",
       "/orders/historical/fills?trade_ids=t1", "", true},
      {"GetPublicProducts", [](auto& r) { return r.GetPublicProducts(); }, "GET", "/market/products", "", false},
      {"GetPublicProduct", [](auto& r) { return r.GetPublicProduct("BTC-USD"); }, "GET", "/market/products/BTC-USD", "",
       false},
      {"GetPublicProductBook", [](auto& r) { return r.GetPublicProductBook("BTC-USD"); }, "GET",
       "/market/product_book?product_id=BTC-USD", "", false},
      {"GetPublicProductCandles",
       [&](auto& r) {
         return r.GetPublicProductCandles("BTC-USD", local(0, 0), local(13, 30), TvyrHTTPCoinbaseGranularity::cgr5m);
       },
       "GET",
       "/market/products/BTC-USD/candles?start=" + std::to_string(startSeconds) + "&end=" +
           std::to_string(endSeconds) + "&granularity=FIVE_MINUTE",
       "", false},
      {"GetTrades", [](auto& r) { return r.GetTrades("BTC-USD"); }, "GET", "/market/products/BTC-USD/ticker?limit=100", "",
       false},
      {"GetTime", [](auto& r) { return r.GetTime(); }, "GET", "/time", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = base + c.Target.substr(0, c.Target.find('?'));
    rig.Answer(path, 200, std::string("answer ") + c.Name);
    EXPECT_EQ(c.Call(rig.Rest), std::string("answer ") + c.Name);
    const THTTPRequest request = rig.Server.LastRequest();
    EXPECT_EQ(request.Method, c.Method);
    EXPECT_EQ(request.Target, base + c.Target);
    EXPECT_EQ(request.Body, c.Body);
    // Signed: exactly these two headers of ours, in this order; public: neither.
    int contentType = -1, authorization = -1;
    for (std::size_t i = 0; i < request.Headers.size(); ++i) {
      const auto& [name, value] = request.Headers[i];
      if (name == "content-type" && value == "application/json") contentType = static_cast<int>(i);
      if (name == "Authorization") authorization = static_cast<int>(i);
    }
    if (!c.Signed) {
      EXPECT_FALSE(request.HasHeader("Authorization"));
      EXPECT_EQ(request.Method == "GET", !request.HasHeader("content-type"));
      continue;
    }
    ASSERT_GE(contentType, 0) << request.Raw;
    ASSERT_EQ(authorization, contentType + 1) << request.Raw;
    const std::string bearer = request.Headers[static_cast<std::size_t>(authorization)].second;
    ASSERT_EQ(bearer.rfind("Bearer ", 0), 0u);
    ExpectToken(bearer.substr(7), rig.Key, c.Method + " " + rig.Host + path);  // the URI never has the query
  }
}

// With the client's clock and nonce source fixed, the token is exactly determined but for the
// signature, which the key still verifies.
TEST(CoinbaseRest, TokenAtAFixedClockAndNonce) {
  TCoinbaseRestRig rig;
  rig.Answer("/api/v3/brokerage/accounts", 200, "ok");
  rig.Rest.Clock = [] { return std::int64_t{1700000000999}; };
  rig.Rest.NonceSource = [](std::span<std::uint8_t> aBytes) {
    for (auto& b : aBytes) b = 0x5A;
  };
  EXPECT_EQ(rig.Rest.ListAccounts(), "ok");
  const TToken t = OpenToken(rig.Server.LastRequest().Header("Authorization").substr(7), rig.Key.Key.get());
  EXPECT_TRUE(t.Verified);
  std::string nonce;
  for (int i = 0; i < 32; ++i) nonce += "5A";
  EXPECT_EQ(t.Header, "{\"alg\":\"ES256\",\"typ\":\"JWT\",\"kid\":\""s + cKeyName + "\",\"nonce\":\"" + nonce + "\"}");
  EXPECT_EQ(t.Payload, "{\"iss\":\"cdp\",\"sub\":\""s + cKeyName +
                           "\",\"exp\":1700000120,\"nbf\":1700000000,\"uri\":\"GET " + rig.Host +
                           "/api/v3/brokerage/accounts\"}");
}

TEST(CoinbaseRest, SandboxHostAndFailures) {
  TCoinbaseRestRig rig;
  rig.Answer("/sandbox/api/v3/brokerage/accounts", 200, "sandbox");
  rig.Rest.CoinbaseOptions.SandBox = true;
  EXPECT_EQ(rig.Rest.ListAccounts(), "sandbox");
  ExpectToken(rig.Server.LastRequest().Header("Authorization").substr(7), rig.Key,
              "GET " + rig.Host + "/sandbox/api/v3/brokerage/accounts");

  // Through the stream component: a handler of OnCoinbaseHTTPException takes failures, the call
  // returns ""; without one they reach the caller, body appended.
  const std::string refusal = R"({"error":"unauthorized"})";
  rig.Answer("/api/v3/brokerage/accounts", 401, refusal);
  TvyrWSAPI_Coinbase venue;
  venue.Endpoints() = rig.Rest.Endpoints();  // one table serves the stream and REST sides
  venue.Coinbase.ApiKey = cKeyName;
  venue.Coinbase.ApiSecret = rig.Key.Pasted;
  std::vector<std::string> reported;
  venue.OnCoinbaseHTTPException = [&](TvyrWSAPI_client& aSender, const std::exception& E) {
    EXPECT_EQ(&aSender, &venue);
    reported.push_back(E.what());
  };
  EXPECT_EQ(venue.REST_API().ListAccounts(), "");
  EXPECT_EQ(reported, std::vector<std::string>{"HTTP/1.1 401 Unauthorized. " + refusal});
  EXPECT_EQ(venue.REST_API().CoinbaseOptions.ApiKey.Value(), cKeyName);

  venue.OnCoinbaseHTTPException = nullptr;
  EXPECT_EQ(MessageOf([&] { venue.REST_API().ListAccounts(); }), "HTTP/1.1 401 Unauthorized. " + refusal);

  // A token that cannot be built fails before any request, past the exception event.
  venue.OnCoinbaseHTTPException = [&](TvyrWSAPI_client&, const std::exception& E) { reported.push_back(E.what()); };
  venue.Coinbase.ApiSecret = "";
  const auto requests = rig.Server.Requests().size();
  EXPECT_EQ(MessageOf([&] { venue.REST_API().ListAccounts(); }), "Unable to load private key");
  EXPECT_EQ(rig.Server.Requests().size(), requests);
  EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
