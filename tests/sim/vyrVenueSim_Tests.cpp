// The venue simulator on its own, judged with independent means: Beast's own TLS, WebSocket and HTTP
// clients, and tokens this test signs with OpenSSL directly.
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vyrSimBinance.h"
#include "vyrSimClients.h"
#include "vyrSimCoinbase.h"
#include "vyrSimKit.h"
#include "vyrSimSigning.h"
#include "vyrVenueSim.h"

namespace {

using namespace std::chrono_literals;
using vyrsim::TCoinbaseSimModule;
using vyrsim::TVenueSimulator;
using vyrsimtest::THttpsClient;
using vyrsimtest::TWsClient;
using vyrsimtest::Url;

// ---- tokens, signed here with OpenSSL ----

using TKey = vyrsim::TSimKey;

TKey LoadKey(const std::string& aPem) { return vyrsim::LoadPrivateKey(aPem); }

long long Now() { return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(); }

struct TTokenParts {
  std::string Header, Payload;
};

// The venue's token parts for aKeyName; with aUri the REST form (nonce and uri).
TTokenParts TokenParts(const std::string& aKeyName, const std::optional<std::string>& aUri, long long aNbf = Now()) {
  TTokenParts parts;
  parts.Header = "{\"alg\":\"ES256\",\"typ\":\"JWT\",\"kid\":\"" + aKeyName + "\"" +
                 (aUri ? ",\"nonce\":\"" + std::string(64, 'A') + "\"" : std::string()) + "}";
  parts.Payload = "{\"iss\":\"cdp\",\"sub\":\"" + aKeyName + "\",\"exp\":" + std::to_string(aNbf + 120) + ",\"nbf\":" +
                  std::to_string(aNbf) + (aUri ? ",\"uri\":\"" + *aUri + "\"" : std::string()) + "}";
  return parts;
}

std::string Token(EVP_PKEY* aKey, const TTokenParts& aParts) {
  const std::string input = vyrsim::Base64Url(aParts.Header) + "." + vyrsim::Base64Url(aParts.Payload);
  return input + "." + vyrsim::Base64Url(vyrsim::Es256Sign(aKey, input));
}

std::string WithProducts(const std::string& aType, const std::string& aChannel, const std::string& aProduct, const std::string& aJwt) {
  return "{\"type\": \"" + aType + "\", \"channel\": \"" + aChannel + "\", \"product_ids\":[\"" + aProduct + "\"], \"jwt\": \"" + aJwt + "\"}";
}
std::string Short(const std::string& aType, const std::string& aChannel, const std::string& aJwt) {
  return "{\"type\": \"" + aType + "\", \"channel\":\"" + aChannel + "\", \"jwt\": \"" + aJwt + "\"}";
}

bool StartsWith(const std::string& aText, const std::string& aPrefix) { return aText.rfind(aPrefix, 0) == 0; }
bool Has(const std::string& aText, const std::string& aPart) { return aText.find(aPart) != std::string::npos; }

TCoinbaseSimModule& CoinbaseOf(const TVenueSimulator& aSim) { return dynamic_cast<TCoinbaseSimModule&>(aSim.Module("COINBASE")); }

vyrsim::TVenueSimulatorOptions Fast() {
  vyrsim::TVenueSimulatorOptions options;
  options.StreamInterval = std::chrono::milliseconds(50);
  return options;
}

class VenueSim : public ::testing::Test {
protected:
  TVenueSimulator FSim{Fast()};
  TCoinbaseSimModule& FCoinbase = CoinbaseOf(FSim);
  TKey FKey = LoadKey(FCoinbase.ApiSecret());
};

// ---- certificates and credentials ----

TEST_F(VenueSim, CAVouchesForTheServerOnLoopbackOnly) {
  struct TCase {
    const char* Name;
    bool Trusted;
  };
  for (const auto& c : {TCase{"127.0.0.1", true}, TCase{"localhost", true}, TCase{"other.invalid", false}}) {
    THttpsClient client(FSim.CAFile(), Url(FCoinbase, "Rest"), c.Name);
    EXPECT_EQ(client.Connected, c.Trusted) << c.Name;
  }
}

TEST(VenueSimAlone, CredentialsAndPrivateFiles) {
  std::filesystem::path dir;
  {
    TVenueSimulator sim;
    const auto& coinbase = CoinbaseOf(sim);
    const std::string secret = coinbase.ApiSecret();
    EXPECT_TRUE(StartsWith(secret, "-----BEGIN EC PRIVATE KEY-----\n")) << secret;
    TKey key = LoadKey(secret);
    ASSERT_TRUE(key);
    EXPECT_TRUE(EVP_PKEY_is_a(key.get(), "EC"));
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 256);
    std::string oneLine = coinbase.ApiSecret(true);
    EXPECT_EQ(oneLine.find('\n'), std::string::npos);
    for (auto at = oneLine.find("\\n"); at != std::string::npos; at = oneLine.find("\\n", at + 1)) oneLine.replace(at, 2, "\n");
    EXPECT_EQ(oneLine, secret);
    const std::string name = coinbase.ApiKey();
    EXPECT_TRUE(StartsWith(name, "organizations/") && Has(name, "/apiKeys/")) << name;
    dir = std::filesystem::path(sim.CAFile()).parent_path();
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// ---- the stream ----

TEST_F(VenueSim, PublicChannelsAnswerSubscriptionsThenDataUntilUnsubscribed) {
  TWsClient ws(FSim.CAFile(), Url(FCoinbase, "MarketDataStream"));
  ASSERT_TRUE(ws.Open);
  struct TChannel {
    const char* Name;
    const char* Prefix;  // of its data messages
  };
  const TChannel channels[] = {{"ticker", "{\"channel\":\"ticker\""},         {"ticker_batch", "{\"channel\":\"ticker_batch\""},
                               {"level2", "{\"channel\":\"l2_data\""},        {"market_trades", "{\"channel\":\"market_trades\""},
                               {"candles", "{\"channel\":\"candles\""},       {"status", "{\"channel\":\"status\""}};
  for (const auto& channel : channels) {
    ws.Send(WithProducts("subscribe", channel.Name, "BTC-USD", ""));
    const auto answer = ws.ReadUntil("{\"channel\":\"subscriptions\"");
    ASSERT_FALSE(answer.empty());
    EXPECT_TRUE(Has(answer.back(), "\"" + std::string(channel.Name) + "\":[\"BTC-USD\"]")) << answer.back();
    const auto data = ws.ReadUntil(channel.Prefix);
    ASSERT_FALSE(data.empty());
    EXPECT_TRUE(StartsWith(data.back(), channel.Prefix)) << channel.Name;
    if (std::string_view(channel.Name) == "level2") {
      EXPECT_TRUE(Has(data.back(), "\"type\":\"snapshot\"")) << data.back();
    }
  }
  ws.Send(Short("subscribe", "heartbeats", ""));
  const auto beats = ws.ReadUntil("{\"channel\":\"heartbeats\"");
  ASSERT_FALSE(beats.empty());
  EXPECT_TRUE(Has(beats.back(), "\"heartbeat_counter\":\"1\"")) << beats.back();
  EXPECT_FALSE(ws.ReadUntil("{\"channel\":\"heartbeats\"").empty());

  for (const auto& channel : channels) ws.Send(WithProducts("unsubscribe", channel.Name, "BTC-USD", ""));
  // After the answer to the last unsubscribe, only heartbeats may come.
  for (int answers = 0; answers < 6;) {
    const auto text = ws.Read();
    ASSERT_TRUE(text);
    if (StartsWith(*text, "{\"channel\":\"subscriptions\"")) ++answers;
  }
  for (int i = 0; i < 3; ++i) {
    const auto text = ws.Read();
    ASSERT_TRUE(text);
    EXPECT_TRUE(StartsWith(*text, "{\"channel\":\"heartbeats\"")) << *text;
  }
  EXPECT_EQ(FCoinbase.ErrorsSent(), 0);
  EXPECT_EQ(FCoinbase.StreamTexts().size(), 13u);
}

TEST_F(VenueSim, TextsOutsideTheDocumentedFormsAreRefused) {
  TWsClient ws(FSim.CAFile(), Url(FCoinbase, "MarketDataStream"));
  ASSERT_TRUE(ws.Open);
  struct TCase {
    std::string Text;
    const char* Message;
  };
  const TCase cases[] = {
      {"{\"type\":\"subscribe\", \"channel\": \"ticker\", \"product_ids\":[\"BTC-USD\"], \"jwt\": \"\"}", "invalid message"},
      {"{\"type\": \"subscribe\", \"channel\": \"heartbeats\", \"jwt\": \"\"}", "invalid message"},
      {"{\"type\": \"subscribe\", \"channel\":\"ticker\", \"jwt\": \"\"}", "invalid message"},
      {WithProducts("subscribe", "ticker", "BTC-USD", "x.y.z"), "authentication failure"},
      {WithProducts("subscribe", "orders", "BTC-USD", ""), "invalid message"},
      {"{\"type\": \"subscribe\"", "invalid message"},
  };
  for (const auto& c : cases) {
    ws.Send(c.Text);
    const auto answer = ws.Read();
    ASSERT_TRUE(answer) << c.Text;
    EXPECT_TRUE(StartsWith(*answer, "{\"type\":\"error\",\"message\":\"" + std::string(c.Message) + "\",\"reason\":")) << *answer;
  }
  EXPECT_EQ(FCoinbase.ErrorsSent(), static_cast<int>(std::size(cases)));
}

TEST_F(VenueSim, PrivateChannelsNeedATokenSignedWithTheGeneratedKey) {
  const std::string name = FCoinbase.ApiKey();
  const TKey otherKey(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  auto withHeader = [&](std::string aHeader) {
    auto parts = TokenParts(name, std::nullopt);
    parts.Header = std::move(aHeader);
    return Token(FKey.get(), parts);
  };
  struct TCase {
    const char* What;
    std::string Jwt;
    bool Accepted;
  };
  const auto good = Token(FKey.get(), TokenParts(name, std::nullopt));
  std::string tampered = good;
  tampered[tampered.find('.') + 5] ^= 1;  // a changed payload character: the signature no longer matches
  const TCase cases[] = {
      {"signed by the key", good, true},
      {"tampered payload", tampered, false},
      {"another key", Token(otherKey.get(), TokenParts(name, std::nullopt)), false},
      {"another key name", Token(FKey.get(), TokenParts("organizations/x/apiKeys/y", std::nullopt)), false},
      {"with a nonce", withHeader("{\"alg\":\"ES256\",\"typ\":\"JWT\",\"kid\":\"" + name + "\",\"nonce\":\"" + std::string(64, 'A') + "\"}"), false},
      {"expired", Token(FKey.get(), TokenParts(name, std::nullopt, Now() - 600)), false},
      {"empty", "", false},
  };
  TWsClient ws(FSim.CAFile(), Url(FCoinbase, "UserStream"));
  ASSERT_TRUE(ws.Open);
  for (const auto& c : cases) {
    ws.Send(WithProducts("subscribe", "user", "BTC-USD", c.Jwt));
    const auto answer = ws.Read();
    ASSERT_TRUE(answer) << c.What;
    if (c.Accepted) {
      EXPECT_TRUE(StartsWith(*answer, "{\"channel\":\"subscriptions\"") && Has(*answer, "\"user\":[\"BTC-USD\"]")) << *answer;
      const auto data = ws.ReadUntil("{\"channel\":\"user\"");
      ASSERT_FALSE(data.empty());
      EXPECT_TRUE(StartsWith(data.back(), "{\"channel\":\"user\"") && Has(data.back(), "\"type\":\"snapshot\",\"orders\":[")) << data.back();
      ws.Send(WithProducts("unsubscribe", "user", "BTC-USD", Token(FKey.get(), TokenParts(name, std::nullopt))));
      EXPECT_FALSE(ws.ReadUntil("{\"channel\":\"subscriptions\",").empty());
    } else {
      EXPECT_TRUE(StartsWith(*answer, "{\"type\":\"error\",\"message\":\"authentication failure\",\"reason\":")) << c.What << ": " << *answer;
    }
  }
  ws.Send(Short("subscribe", "futures_balance_summary", Token(FKey.get(), TokenParts(name, std::nullopt))));
  const auto summary = ws.ReadUntil("{\"channel\":\"futures_balance_summary\"");
  ASSERT_FALSE(summary.empty());
  EXPECT_TRUE(Has(summary.back(), "\"fcm_balance_summary\":{")) << summary.back();
}

TEST_F(VenueSim, PushReachesEveryConnectionAndDropEndsThem) {
  TWsClient market(FSim.CAFile(), Url(FCoinbase, "MarketDataStream"));
  TWsClient user(FSim.CAFile(), Url(FCoinbase, "UserStream"));
  ASSERT_TRUE(market.Open && user.Open);
  ASSERT_TRUE(FSim.WaitFor([&] { return FCoinbase.StreamConnections() == 2; }));
  const std::string text = "{\"type\":\"error\",\"message\":\"pushed\"}";
  FCoinbase.Push(text);
  EXPECT_EQ(market.Read(), text);
  EXPECT_EQ(user.Read(), text);
  FCoinbase.Drop();
  EXPECT_EQ(market.Read(), std::nullopt);
  EXPECT_EQ(user.Read(), std::nullopt);
  EXPECT_TRUE(FSim.WaitFor([&] { return FCoinbase.StreamConnections() == 0; }));
}

// ---- REST ----

TEST_F(VenueSim, PrivateRoutesCheckTheBearerToken) {
  THttpsClient client(FSim.CAFile(), Url(FCoinbase, "Rest"));
  ASSERT_TRUE(client.Connected);
  const std::string name = FCoinbase.ApiKey();
  const std::string base = client.BasePath();
  const TKey otherKey(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  auto token = [&](const std::string& aUri, EVP_PKEY* aKey) { return Token(aKey, TokenParts(name, aUri)); };
  const std::string uri = "GET " + client.Host() + base + "/accounts";
  struct TCase {
    const char* What;
    std::string Path, Token;
    unsigned Status;
  };
  const TCase cases[] = {
      {"signed", "/accounts", token(uri, FKey.get()), 200},
      {"no token", "/accounts", "", 401},
      {"another key", "/accounts", token(uri, otherKey.get()), 401},
      {"another uri", "/accounts", token("GET " + client.Host() + base + "/orders", FKey.get()), 401},
      {"stream token", "/accounts", Token(FKey.get(), TokenParts(name, std::nullopt)), 401},
      {"query left out of the uri", "/orders/historical/batch?product_ids=BTC-USD",
       token("GET " + client.Host() + base + "/orders/historical/batch", FKey.get()), 200},
      {"query in the uri", "/orders/historical/batch?product_ids=BTC-USD",
       token("GET " + client.Host() + base + "/orders/historical/batch?product_ids=BTC-USD", FKey.get()), 401},
  };
  for (const auto& c : cases) {
    const auto response = client.Request("GET", c.Path, c.Token);
    EXPECT_EQ(response.Status, c.Status) << c.What << ": " << response.Body;
    if (c.Status == 401) {
      EXPECT_TRUE(StartsWith(response.Body, "{\"error\":\"UNAUTHENTICATED\",\"message\":")) << response.Body;
    }
  }
  const auto records = FCoinbase.Requests();
  ASSERT_EQ(records.size(), std::size(cases));
  EXPECT_EQ(records[0].Method, "GET");
  EXPECT_EQ(records[0].Target, base + "/accounts");
  EXPECT_EQ(records[0].Header("authorization"), "Bearer " + cases[0].Token);
  EXPECT_TRUE(Has(records[0].Answer, "\"accounts\":[")) << records[0].Answer;
}

TEST_F(VenueSim, OrdersAreValidatedAndKept) {
  THttpsClient client(FSim.CAFile(), Url(FCoinbase, "Rest"));
  ASSERT_TRUE(client.Connected);
  const std::string base = client.BasePath();
  auto post = [&](const std::string& aPath, const std::string& aBody) {
    return client.Request("POST", aPath, Token(FKey.get(), TokenParts(FCoinbase.ApiKey(), "POST " + client.Host() + base + aPath)), aBody);
  };
  const std::string order =
      "{\"client_order_id\":\"0123456789ABCDEF0123456789ABCDEF\",\"product_id\":\"BTC-USD\",\"side\":\"BUY\","
      "\"order_configuration\":{\"limit_limit_gtc\":{\"base_size\":\"0.0100000000\",\"limit_price\":\"20000.0000000000\",\"post_only\":\"false\"}}}";
  const auto placed = post("/orders", order);
  ASSERT_EQ(placed.Status, 200u) << placed.Body;
  EXPECT_TRUE(Has(placed.Body, "\"success\":true")) << placed.Body;
  const auto idAt = placed.Body.find("\"order_id\":\"") + 12;
  const std::string id = placed.Body.substr(idAt, placed.Body.find('"', idAt) - idAt);
  const auto fetched = client.Request("GET", "/orders/historical/" + id,
                                      Token(FKey.get(), TokenParts(FCoinbase.ApiKey(), "GET " + client.Host() + base + "/orders/historical/" + id)));
  EXPECT_EQ(fetched.Status, 200u);
  EXPECT_TRUE(Has(fetched.Body, "\"client_order_id\":\"0123456789ABCDEF0123456789ABCDEF\"")) << fetched.Body;

  for (const std::string& bad : {std::string("not json"), std::string("{\"product_id\":\"BTC-USD\",\"side\":\"BUY\",\"order_configuration\":{}}"),
                                std::string("{\"client_order_id\":\"1\",\"product_id\":\"BTC-USD\",\"side\":\"HOLD\",\"order_configuration\":{\"market_market_ioc\":{}}}")}) {
    const auto refused = post("/orders", bad);
    EXPECT_EQ(refused.Status, 400u) << bad;
    EXPECT_TRUE(StartsWith(refused.Body, "{\"error\":\"INVALID_ARGUMENT\"")) << refused.Body;
  }
}

TEST_F(VenueSim, PublicRoutesAnswerWithoutToken) {
  THttpsClient client(FSim.CAFile(), Url(FCoinbase, "Rest"));
  ASSERT_TRUE(client.Connected);
  struct TCase {
    const char* Path;
    unsigned Status;
    const char* Part;
  };
  const TCase cases[] = {
      {"/time", 200, "\"epochSeconds\":"},
      {"/market/products", 200, "\"products\":[{\"product_id\":\"BTC-USD\""},
      {"/market/products/ETH-USD", 200, "\"product_id\":\"ETH-USD\""},
      {"/market/product_book?product_id=BTC-USD", 200, "\"pricebook\":{\"product_id\":\"BTC-USD\",\"bids\":[{"},
      {"/market/products/BTC-USD/candles?start=1700000000&end=1700003600&granularity=FIVE_MINUTE", 200, "\"candles\":[{\"start\":\"1700003400\""},
      {"/market/products/BTC-USD/candles?start=1700000000&end=1700003600&granularity=WEEKLY", 400, "\"INVALID_ARGUMENT\""},
      {"/market/products/BTC-USD/ticker", 200, "\"trades\":[{"},
      {"/no/such/route", 404, "\"NOT_FOUND\""},
  };
  for (const auto& c : cases) {
    const auto response = client.Request("GET", c.Path);
    EXPECT_EQ(response.Status, c.Status) << c.Path;
    EXPECT_TRUE(Has(response.Body, c.Part)) << c.Path << ": " << response.Body;
  }

  THttpsClient sandbox(FSim.CAFile(), Url(FCoinbase, "RestSandbox"));
  ASSERT_TRUE(sandbox.Connected);
  EXPECT_EQ(sandbox.Request("GET", "/time").Status, 404u);
  const auto accounts = sandbox.Request("GET", "/accounts",
                                        Token(FKey.get(), TokenParts(FCoinbase.ApiKey(), "GET " + sandbox.Host() + sandbox.BasePath() + "/accounts")));
  EXPECT_EQ(accounts.Status, 200u) << accounts.Body;
  EXPECT_EQ(FCoinbase.Requests().back().Listener, "RestSandbox");
}

// ---- modules ----

// A second venue, as small as a module gets: a stream that echoes and one REST row behind a header check.
class TEchoStream : public vyrsim::TSimStreamHandler {
public:
  void OnText(vyrsim::TSimStream& aStream, const std::string& aText) override {
    if (aText == "bad") return aStream.SendError("{\"error\":\"bad\"}");
    aStream.Send(aStream.Listener() + ":" + aText);
  }
};

class TEchoModule : public vyrsim::TSimModule {
public:
  explicit TEchoModule(const vyrsim::TSimContext& aContext) : TSimModule(aContext) {
    Kit().AddStream("Stream", [](const std::string&) { return std::make_unique<TEchoStream>(); });
    vyrsim::TSimRouter router;
    router.BasePath = "/v1";
    router.Routes = {{"GET", "/echo/{word}", true, [](const vyrsim::TSimCall& aCall) {
                        return vyrsim::TSimAnswer{200, vyrsim::FillTemplate(R"({"word":"${word}","raw":#{raw}})",
                                                                            {{"word", aCall.Param("word")}, {"raw", "[1,2]"}})};
                      }}};
    router.Authenticate = [](const vyrsim::TSimCall& aCall) { return aCall.Request.Header("X-Key") == "k" ? "" : "X-Key is not k"; };
    router.Refuse = [](int aStatus, const std::string& aWhy) { return vyrsim::TSimAnswer{aStatus, vyrsim::Quote(aWhy)}; };
    Kit().AddRest("Rest", std::move(router));
  }
  ~TEchoModule() override { Stop(); }
  std::string Name() const override { return "ECHO"; }
  std::vector<std::pair<std::string, std::string>> CredentialFields() const override { return {{"txtEchoKey", "k"}}; }
};

vyrsim::TVenueSimulatorOptions WithEcho() {
  vyrsim::TVenueSimulatorOptions options;
  options.ExtraModules.push_back([](const vyrsim::TSimContext& aContext) { return std::make_unique<TEchoModule>(aContext); });
  return options;
}

TEST(VenueSimModules, RecordsStayWithTheirModule) {
  TVenueSimulator sim(WithEcho());
  auto& echo = sim.Module("ECHO");
  auto& coinbase = CoinbaseOf(sim);
  EXPECT_THROW(sim.Module("NOSUCHVENUE"), std::out_of_range);
  const auto modules = sim.Modules();  // the registered modules, then the extra one
  ASSERT_EQ(modules.size(), vyrsim::RegisteredModules().size() + 1);
  EXPECT_NE(std::find(modules.begin(), modules.end() - 1, &coinbase), modules.end() - 1);
  EXPECT_EQ(modules.back(), &echo);

  TWsClient ws(sim.CAFile(), Url(echo, "Stream"));
  ASSERT_TRUE(ws.Open);
  ws.Send("hello");
  EXPECT_EQ(ws.Read(), "Stream:hello");
  ws.Send("bad");
  EXPECT_EQ(ws.Read(), "{\"error\":\"bad\"}");
  ASSERT_TRUE(sim.WaitFor([&] { return echo.StreamConnections() == 1; }));
  echo.Push("pushed");
  EXPECT_EQ(ws.Read(), "pushed");

  THttpsClient client(sim.CAFile(), Url(echo, "Rest"));
  ASSERT_TRUE(client.Connected);
  const struct {
    const char* Path;
    unsigned Status;
    std::string Body;
  } cases[] = {{"/echo/a%22b", 401, "\"X-Key is not k\""}, {"/nothing", 404, "\"no such route\""}};
  for (const auto& c : cases) {
    const auto response = client.Request("GET", c.Path);
    EXPECT_EQ(response.Status, c.Status) << c.Path;
    EXPECT_EQ(response.Body, c.Body) << c.Path;
  }

  const auto records = echo.StreamRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Listener, "Stream");
  EXPECT_EQ(records[0].Connection, 1);
  EXPECT_EQ(records[0].Text, "hello");
  EXPECT_EQ(echo.ErrorsSent(), 1);
  ASSERT_EQ(echo.Requests().size(), 2u);
  EXPECT_EQ(echo.Requests()[0].Listener, "Rest");
  EXPECT_EQ(echo.Requests()[0].Target, "/v1/echo/a%22b");
  EXPECT_TRUE(coinbase.StreamTexts().empty());
  EXPECT_TRUE(coinbase.Requests().empty());
  EXPECT_EQ(coinbase.StreamConnections(), 0);
  EXPECT_EQ(coinbase.ErrorsSent(), 0);

  echo.Drop();
  EXPECT_EQ(ws.Read(), std::nullopt);
  EXPECT_TRUE(sim.WaitFor([&] { return echo.StreamConnections() == 0; }));
}

TEST(VenueSimModules, TemplatesEscapeStringsAndRefuseUnknownPlaceholders) {
  EXPECT_EQ(vyrsim::FillTemplate(R"({"a":"${a}","n":#{n},"b":"$1 #2 {c}"})", {{"a", "q\"\\"}, {"n", "12"}}),
            R"({"a":"q\"\\","n":12,"b":"$1 #2 {c}"})");
  EXPECT_THROW(vyrsim::FillTemplate(R"({"a":"${b}"})", {{"a", "1"}}), std::logic_error);
}

// Every module's endpoints and the CA, in the format of the console's --endpoints option.
void ExpectEndpointsFile(const std::string& aText, const std::vector<vyrsim::TSimModule*>& aModules) {
  boost::property_tree::ptree tree;
  std::istringstream input(aText);
  ASSERT_NO_THROW(boost::property_tree::read_json(input, tree)) << aText;
  ASSERT_EQ(tree.size(), aModules.size()) << aText;
  for (const auto* module : aModules) {
    const auto& venue = tree.get_child(module->Name());
    EXPECT_EQ(venue.size(), module->Endpoints().size() + 1) << aText;
    for (const auto& [name, url] : module->Endpoints()) EXPECT_EQ(venue.get<std::string>(name), url) << name;
    const auto root = venue.get<std::string>("RootCertFile");
    EXPECT_TRUE(std::filesystem::path(root).is_absolute()) << root;
    for (const auto& [field, value] : module->CredentialFields())
      if (value.size() > 8) {  // a short one may occur by chance
        EXPECT_FALSE(Has(aText, value)) << field;
      }
  }
  EXPECT_FALSE(Has(aText, "PRIVATE KEY")) << aText;
}

TEST(VenueSimModules, EndpointsJSONNamesEveryEndpointAndTheCA) {
  TVenueSimulator sim(WithEcho());
  const std::string text = sim.EndpointsJSON();
  ExpectEndpointsFile(text, sim.Modules());
  EXPECT_TRUE(Has(text, "\"RootCertFile\": \"" + sim.CAFile() + "\"")) << text;
}

TEST(VenueSimProgram, WriteEndpointsWritesAPrivateFileWithoutCredentials) {
  const auto dir = std::filesystem::temp_directory_path() / ("vyr-venue-sim-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "endpoints.json").string();
  // The program ends when its input ends, so the pipe closes and the read below is bounded.
  const std::string command = "\"" VYR_VENUE_SIM_PROGRAM "\" --write-endpoints '" + file + "' < /dev/null";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << output;
  } else {
    FAIL() << "popen failed";
  }
  EXPECT_TRUE(Has(output, "Endpoints written to " + file)) << output;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The file names what the program's own simulator served; compare with a fresh one's shape.
  TVenueSimulator shape;
  boost::property_tree::ptree tree;
  std::istringstream input(text.str());
  ASSERT_NO_THROW(boost::property_tree::read_json(input, tree)) << text.str();
  for (const auto* module : shape.Modules()) {
    const auto& venue = tree.get_child(module->Name());
    for (const auto& [name, url] : module->Endpoints()) {
      const auto written = venue.get<std::string>(name);
      EXPECT_EQ(written.substr(0, written.rfind(':')), url.substr(0, url.rfind(':'))) << name;
      EXPECT_TRUE(Has(output, module->Name() + " " + name + ": " + written)) << output;
    }
    EXPECT_FALSE(venue.get<std::string>("RootCertFile").empty());
  }
  EXPECT_FALSE(Has(text.str(), "PRIVATE KEY")) << text.str();
  EXPECT_FALSE(Has(text.str(), "organizations/")) << text.str();
  std::filesystem::remove_all(dir);
}

}  // namespace

// ---- Binance ----

vyrsim::TBinanceSimModule& BinanceOf(const TVenueSimulator& aSim) {
  return dynamic_cast<vyrsim::TBinanceSimModule&>(aSim.Module("BINANCE"));
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(BinanceSim, EndpointsAndCredentialFields) {
  TVenueSimulator sim(Fast());
  auto& binance = BinanceOf(sim);
  std::vector<std::string> names;
  for (const auto& [name, url] : binance.Endpoints()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Stream", "StreamUS", "StreamTestNet", "Rest", "RestUS", "RestTestNet", "WsApi",
                                             "WsApiTestNet"}));
  const auto fields = binance.CredentialFields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], std::make_pair(std::string("txtBinanceApiKey"), binance.ApiKey()));
  EXPECT_EQ(fields[1], std::make_pair(std::string("txtBinanceApiSecret"), binance.ApiSecret()));
}

TEST(BinanceSim, CommandsMustMatchTheFormsWithIdsPerConnection) {
  TVenueSimulator sim(Fast());
  auto& binance = BinanceOf(sim);
  TWsClient ws(sim.CAFile(), Url(binance, "Stream") + "/ws");
  ASSERT_TRUE(ws.Open);
  const std::string invalid = R"({"code":2,"msg":"Invalid request: )";
  struct TCase {
    const char* Name;
    std::string Text, Answer;  // Answer: how the reply starts
  };
  const TCase cases[] = {
      {"subscribe", R"({"method": "SUBSCRIBE", "params":["bnbbtc@trade"], "id": 1})", R"({"result":null,"id":1})"},
      {"compact form", R"({"method":"SUBSCRIBE","params":["bnbbtc@depth"],"id":2})", invalid},
      {"id out of turn", R"({"method": "SUBSCRIBE", "params":["bnbbtc@depth"], "id": 5})", invalid},
      {"unknown method", R"({"method": "SUBSCRIB", "params":["bnbbtc@depth"], "id": 2})", invalid + "unknown variant SUBSCRIB"},
      {"list", R"({"method": "LIST_SUBSCRIPTIONS", "id": 2})", R"({"result":["bnbbtc@trade"],"id":2})"},
      {"unsubscribe", R"({"method": "UNSUBSCRIBE", "params":["bnbbtc@trade"], "id": 3})", R"({"result":null,"id":3})"},
      {"empty list", R"({"method": "LIST_SUBSCRIPTIONS", "id": 4})", R"({"result":[],"id":4})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ws.Send(c.Text);
    // Trade events may come first.
    const auto texts = ws.ReadUntil(c.Answer.substr(0, 10));
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(StartsWith(texts.back(), c.Answer)) << texts.back();
  }
  EXPECT_EQ(binance.ErrorsSent(), 3);

  TWsClient again(sim.CAFile(), Url(binance, "StreamUS") + "/ws");
  ASSERT_TRUE(again.Open);
  again.Send(R"({"method": "SUBSCRIBE", "params":["ethbtc@trade"], "id": 1})");
  EXPECT_EQ(again.Read(), R"({"result":null,"id":1})");
  const auto events = again.ReadUntil(R"({"e":"trade")");
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(Has(events.back(), R"("s":"ETHBTC")")) << events.back();
}

TEST(BinanceSim, SignedRoutesCheckKeySignatureAndTime) {
  TVenueSimulator sim(Fast());
  auto& binance = BinanceOf(sim);
  THttpsClient client(sim.CAFile(), Url(binance, "Rest"));
  ASSERT_TRUE(client.Connected);
  EXPECT_EQ(client.Request("GET", "/api/v3/ping").Body, "{}");
  EXPECT_GT(client.Request("GET", "/api/v3/exchangeInfo").Body.size(), 2000u);

  const auto sign = [&](const std::string& aQuery) {
    return aQuery + "&signature=" + vyrsim::Hex(vyrsim::HmacSha256(binance.ApiSecret(), aQuery));
  };
  const std::string now = std::to_string(NowMs());
  const std::string stale = std::to_string(NowMs() - 60000);
  struct TCase {
    const char* Name;
    std::string Verb;
    std::string Target, Key;
    unsigned Status;
    std::string Body;  // exact, or the part an accepted answer holds
  };
  const std::string key = binance.ApiKey();
  const TCase cases[] = {
      {"account", "GET", "/api/v3/account?" + sign("timestamp=" + now + "&recvWindow=5000"), key, 200, "\"makerCommission\":15"},
      {"order", "POST", "/api/v3/order?" + sign("symbol=LTCBTC&side=BUY&type=LIMIT&timestamp=" + now + "&recvWindow=5000&timeInForce=GTC&quantity=1.00000000&price=0.10000000"),
       key, 200, "\"symbol\":\"LTCBTC\",\"orderId\":"},
      {"signature of other bytes", "GET", "/api/v3/account?timestamp=" + now + "&recvWindow=5000&signature=" + vyrsim::Hex(vyrsim::HmacSha256(binance.ApiSecret(), "timestamp=" + now)),
       key, 400, R"({"code":-1022,"msg":"Signature for this request is not valid."})"},
      {"no signature", "GET", "/api/v3/account?timestamp=" + now, key, 400,
       R"({"code":-1102,"msg":"Mandatory parameter 'signature' was not sent, was empty/null, or malformed."})"},
      {"stale timestamp", "GET", "/api/v3/account?" + sign("timestamp=" + stale + "&recvWindow=5000"), key, 400,
       R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})"},
      {"window too wide", "GET", "/api/v3/account?" + sign("timestamp=" + now + "&recvWindow=60001"), key, 400,
       R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})"},
      {"other key", "GET", "/api/v3/account?" + sign("timestamp=" + now + "&recvWindow=5000"), key + "x", 401,
       R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto response = client.Request(c.Verb, c.Target, {}, {}, {{"X-MBX-APIKEY", c.Key}});
    EXPECT_EQ(response.Status, c.Status);
    if (c.Status == 200) EXPECT_TRUE(Has(response.Body, c.Body)) << response.Body;
    else EXPECT_EQ(response.Body, c.Body);
  }
}

// Every row against the venue's documented list for its market, each fault answered with the
// venue's own code; what the product sends passes.
TEST(BinanceSim, StrictParameterListsRefuseEachFault) {
  TVenueSimulator sim(Fast());
  auto& binance = BinanceOf(sim);
  auto& futures = sim.Module("BINANCEFUT");
  const auto sign = [&](const std::string& aQuery) {
    const std::string query = aQuery + (aQuery.empty() ? "" : "&") + "timestamp=" + std::to_string(NowMs()) + "&recvWindow=5000";
    return query + "&signature=" + vyrsim::Hex(vyrsim::HmacSha256(binance.ApiSecret(), query));
  };
  struct TCase {
    const char* Name;
    std::string Listener, Verb, Target, Key;  // Key: the key header's value, none when empty
    bool Signed;
    unsigned Status;
    std::string Body;  // exact for a refusal, the part an accepted answer holds; empty: any
  };
  const TCase cases[] = {
      {"mandatory missing", "Rest", "GET", "/api/v3/depth", "", false, 400,
       R"({"code":-1102,"msg":"Mandatory parameter 'symbol' was not sent, was empty/null, or malformed."})"},
      {"empty item", "Rest", "GET", "/api/v3/ticker/24hr?symbol=", "", false, 400, R"({"code":-1105,"msg":"Parameter 'symbol' was empty."})"},
      {"unread item", "Rest", "GET", "/api/v3/trades?symbol=BNBBTC&limit=5&fromId=3", "", false, 400,
       R"({"code":-1104,"msg":"Not all sent parameters were read; read 2 parameter(s) but was sent 3."})"},
      {"older trades need the key", "Rest", "GET", "/api/v3/historicalTrades?symbol=BNBBTC", "", false, 401,
       R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"},
      {"older trades with the key", "Rest", "GET", "/api/v3/historicalTrades?symbol=BNBBTC&fromId=3", binance.ApiKey(), false, 200,
       "\"isBuyerMaker\""},
      {"interval not listed", "Rest", "GET", "/api/v3/klines?symbol=BNBBTC&interval=2m", "", false, 400,
       R"({"code":-1120,"msg":"Invalid interval."})"},
      {"side not listed", "Rest", "POST", "/api/v3/order?symbol=BNBBTC&side=BOTH&type=MARKET&quantity=1", binance.ApiKey(), true, 400,
       R"({"code":-1117,"msg":"Invalid side."})"},
      {"limit maker without price", "Rest", "POST", "/api/v3/order?symbol=BNBBTC&side=BUY&type=LIMIT_MAKER&quantity=1", binance.ApiKey(),
       true, 400, R"({"code":-1102,"msg":"Mandatory parameter 'price' was not sent, was empty/null, or malformed."})"},
      {"limit maker with a time in force", "Rest", "POST",
       "/api/v3/order?symbol=BNBBTC&side=BUY&type=LIMIT_MAKER&quantity=1&price=0.008&timeInForce=GTC", binance.ApiKey(), true, 400,
       R"({"code":-1106,"msg":"Parameter 'timeInForce' sent when not required."})"},
      {"a list's query reads no symbol", "Rest", "GET", "/api/v3/orderList?symbol=BNBBTC&orderListId=1", binance.ApiKey(), true, 400,
       R"({"code":-1104,"msg":"Not all sent parameters were read; read 4 parameter(s) but was sent 5."})"},
      {"the test network serves no wallet", "RestTestNet", "GET", "/sapi/v1/system/status", "", false, 404, ""},
      {"conditional order on the order row", "UsdtRest", "POST",
       "/fapi/v1/order?symbol=BTCUSDT&side=SELL&type=STOP_MARKET&quantity=1&stopPrice=29000", binance.ApiKey(), true, 400,
       R"({"code":-4120,"msg":"Order type not supported for this endpoint. Please use the Algo Order API endpoints instead."})"},
      {"conditional order on the algo row", "UsdtRest", "POST",
       "/fapi/v1/algoOrder?algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP_MARKET&quantity=1&triggerPrice=29000",
       binance.ApiKey(), true, 200, "\"algoStatus\":\"NEW\""},
      {"the old stop price on the algo row", "UsdtRest", "POST",
       "/fapi/v1/algoOrder?algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP_MARKET&quantity=1&stopPrice=29000",
       binance.ApiKey(), true, 400, R"({"code":-1104,"msg":"Not all sent parameters were read; read 8 parameter(s) but was sent 9."})"},
      {"COIN-M keeps conditional orders", "CoinRest", "POST",
       "/dapi/v1/order?symbol=BTCUSD_PERP&side=SELL&type=STOP_MARKET&quantity=1&stopPrice=29000", binance.ApiKey(), true, 200,
       "\"type\":\"STOP_MARKET\""},
      {"COIN-M statistics by pair", "CoinRest", "GET", "/futures/data/takerBuySellVol?symbol=BTCUSD&period=1d", "", false, 400,
       R"({"code":-1102,"msg":"Mandatory parameter 'pair' was not sent, was empty/null, or malformed."})"},
      {"the old dead-man switch row", "UsdtRest", "POST", "/fapi/v1/allOpenOrders?symbol=BTCUSDT&countdownTime=1000", binance.ApiKey(),
       true, 404, ""},
      {"futures keep-alive names no key", "UsdtRest", "PUT", "/fapi/v1/listenKey?listenKey=abc", binance.ApiKey(), false, 400,
       R"({"code":-1104,"msg":"Not all sent parameters were read; read 0 parameter(s) but was sent 1."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto& module = c.Listener.starts_with("Rest") ? static_cast<const vyrsim::TSimModule&>(binance) : futures;
    THttpsClient client(sim.CAFile(), Url(module, c.Listener));
    ASSERT_TRUE(client.Connected);
    std::string target = c.Target;
    if (c.Signed) {
      const auto mark = target.find('?');
      const std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
      target = target.substr(0, mark) + "?" + sign(query);
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.Key.empty()) headers.emplace_back("X-MBX-APIKEY", c.Key);
    const auto response = client.Request(c.Verb, target, {}, {}, headers);
    EXPECT_EQ(response.Status, c.Status) << response.Body;
    if (c.Status == 200) {
      EXPECT_TRUE(Has(response.Body, c.Body)) << response.Body;
    } else if (!c.Body.empty()) {
      EXPECT_EQ(response.Body, c.Body);
    }
  }
}
