// The simulated Bitmex venue on its own, judged with Beast's clients and signatures this test makes
// with OpenSSL directly: the REST signature, expiry and parameter checks, and the stream's compact
// forms, login and account topics.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <string>
#include <vector>

#include "vyrSimBitmex.h"
#include "vyrSimClients.h"
#include "vyrSimulatorWith.h"
#include "vyrVenueSim.h"

namespace {

using vyrsimtest::THttpsClient;
using vyrsimtest::TWsClient;
using vyrsimtest::Url;

// hex(HMAC-SHA256(aKey, aData)), made here with OpenSSL directly.
std::string HexHmac(const std::string& aKey, const std::string& aData) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EXPECT_NE(HMAC(EVP_sha256(), aKey.data(), static_cast<int>(aKey.size()), reinterpret_cast<const unsigned char*>(aData.data()),
                 aData.size(), mac, &size),
            nullptr);
  static constexpr char cHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) hex += {cHex[mac[i] >> 4], cHex[mac[i] & 15]};
  return hex;
}

long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class TBitmexSimTest : public ::testing::Test {
protected:
  vyrsim::TVenueSimulator FSim = vyrtest::SimulatorWith({"BITMEX"});
  vyrsim::TBitmexSimModule& FModule = dynamic_cast<vyrsim::TBitmexSimModule&>(FSim.Module("BITMEX"));
};

}  // namespace

// Each request signed here, one thing wrong at a time; the venue's status and document come back.
TEST_F(TBitmexSimTest, RestSignatureExpiryAndParameters) {
  THttpsClient client(FSim.CAFile(), Url(FModule, "Rest"));
  ASSERT_TRUE(client.Connected);
  const std::string key = FModule.ApiKey(), secret = FModule.ApiSecret();
  struct TCase {
    const char* Name;
    std::string Method, Path, Body;
    std::string Key;
    long long Expires;      // 0: no signature headers at all
    std::string Secret;     // what signs
    int Status;
    std::string Answer;     // the start of the body
  };
  const long long ahead = Now() + 30;
  const std::string order = R"({"symbol":"XBTUSD","side":"Buy","orderQty":"100.000000","ordType":"Limit","price":"4500.000000",)"
                            R"("displayQty":0,"timeInForce":"GoodTillCancel"})";
  const TCase cases[] = {
      {"signed public route", "GET", "/instrument/active", "", key, ahead, secret, 200, R"([{"symbol":"XBTUSD")"},
      {"unsigned public route", "GET", "/trade?symbol=XBTUSD", "", "", 0, "", 200, R"([{"timestamp":")"},
      {"position with its bare ?", "GET", "/position?", "", key, ahead, secret, 200, R"([{"account":314159)"},
      {"a limit order", "POST", "/order", order, key, ahead, secret, 200, R"({"orderID":")"},
      {"cancel with an empty clOrdID", "DELETE", "/order?orderID=nope&clOrdID=", "", key, ahead, secret, 400,
       R"({"error":{"message":"Invalid orderID","name":"ValidationError"}})"},
      {"no key", "GET", "/position", "", "", 0, "", 401, R"({"error":{"message":"Missing API key.","name":"HTTPError"}})"},
      {"unknown key", "GET", "/position", "", "someone", ahead, secret, 401,
       R"({"error":{"message":"Invalid API Key.","name":"HTTPError"}})"},
      {"wrong secret", "GET", "/position", "", key, ahead, "wrong", 401,
       R"({"error":{"message":"Signature not valid.","name":"HTTPError"}})"},
      {"passed expiry", "GET", "/position", "", key, Now() - 1, secret, 401,
       R"({"error":{"message":"This request has expired - `expires` is in the past.)"},
      {"milliseconds", "GET", "/position", "", key, Now() * 1000, secret, 401, R"({"error":{"message":"This request's `expires` is too far)"},
      {"unknown parameter", "GET", "/order?symbol=XBTUSD&colour=red", "", key, ahead, secret, 400,
       R"({"error":{"message":"Unknown parameter: colour","name":"ValidationError"}})"},
      {"empty parameter", "GET", "/execution?symbol=", "", key, ahead, secret, 400,
       R"({"error":{"message":"Empty value for parameter: symbol","name":"ValidationError"}})"},
      {"missing parameter", "GET", "/orderBook/L2?depth=10", "", key, ahead, secret, 400,
       R"({"error":{"message":"Missing parameter: symbol","name":"ValidationError"}})"},
      {"unknown value", "POST", "/order", R"({"symbol":"XBTUSD","orderQty":1,"ordType":"Iceberg"})", key, ahead, secret, 400,
       R"({"error":{"message":"Invalid ordType: Iceberg","name":"ValidationError"}})"},
      {"a limit without a price", "POST", "/order", R"({"symbol":"XBTUSD","orderQty":1,"ordType":"Limit"})", key, ahead, secret,
       400, R"({"error":{"message":"Invalid price: a Limit order needs one.","name":"ValidationError"}})"},
      {"risk limit as a decimal", "POST", "/position/riskLimit?symbol=XBTUSD&riskLimit=100.00", "", key, ahead, secret, 400,
       R"({"error":{"message":"Invalid riskLimit: 100.00","name":"ValidationError"}})"},
      {"no such route", "GET", "/nothing", "", key, ahead, secret, 404, R"({"error":{"message":"Not Found","name":"HTTPError"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.Body.empty()) headers.emplace_back("Content-Type", "application/json");
    if (c.Expires != 0) {
      const std::string expires = std::to_string(c.Expires);
      headers.emplace_back("api-expires", expires);
      headers.emplace_back("api-key", c.Key);
      headers.emplace_back("api-signature", HexHmac(c.Secret, c.Method + "/api/v1" + c.Path + expires + c.Body));
    }
    const auto answer = client.Request(c.Method, c.Path, {}, c.Body, headers);
    EXPECT_EQ(answer.Status, static_cast<unsigned>(c.Status));
    EXPECT_EQ(answer.Body.rfind(c.Answer, 0), 0u) << answer.Body;
  }
}

// The stream: greeting, ping, compact forms only, account topics after a valid login only.
TEST_F(TBitmexSimTest, StreamFormsAndLogin) {
  TWsClient ws(FSim.CAFile(), Url(FModule, "Stream"));
  ASSERT_TRUE(ws.Open);
  EXPECT_EQ(ws.Read().value_or("").rfind(R"({"info":"Welcome to the BitMEX Realtime API.")", 0), 0u);
  const auto login = [&](long long aExpires, const std::string& aSecret) {
    const std::string expires = std::to_string(aExpires);
    return R"({"op":"authKeyExpires","args":[")" + FModule.ApiKey() + "\"," + expires + ",\"" +
           HexHmac(aSecret, "GET/realtime" + expires) + "\"]}";
  };
  const struct {
    std::string Text, Answer;
  } cases[] = {
      {"ping", "pong"},
      {R"({"op": "subscribe", "args": ["trade:XBTUSD"]})", R"({"status":400,"error":"Unrecognized request.)"},
      {R"({"args":["trade:XBTUSD"],"op":"subscribe"})", R"({"status":400,"error":"Unrecognized request.)"},
      {R"({"op":"subscribe","args":["candles:XBTUSD"]})", R"({"status":400,"error":"Unknown table: candles")"},
      {R"({"op":"subscribe","args":["order"]})",
       R"({"status":401,"error":"User requested an account-locked subscription but no authorization was provided.","meta":{},)"
       R"("request":{"op":"subscribe","args":["order"]}})"},
      {login(Now() + 5, "wrong"), R"({"status":401,"error":"Signature not valid.")"},
      {login(Now() - 5, FModule.ApiSecret()), R"({"status":401,"error":"This request has expired)"},
      {login(Now() + 5, FModule.ApiSecret()), R"({"success":true,"request":{"op":"authKeyExpires","args":[")"},
      {R"({"op":"subscribe","args":["order"]})",
       R"({"success":true,"subscribe":"order","request":{"op":"subscribe","args":["order"]}})"},
      {R"({"op":"subscribe","args":["trade:XBTUSD"]})", R"({"success":true,"subscribe":"trade:XBTUSD")"},
      {R"({"op":"unsubscribe","args":["trade:XBTUSD"]})", R"({"success":true,"unsubscribe":"trade:XBTUSD")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    ws.Send(c.Text);
    const auto read = ws.ReadUntil(c.Answer.substr(0, 12));
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.back().rfind(c.Answer, 0), 0u) << read.back();
  }
  // After a subscription the table follows: partial first.
  ws.Send(R"({"op":"subscribe","args":["orderBookL2_25:XBTUSD"]})");
  const auto partial = ws.ReadUntil(R"({"table":"orderBookL2_25","action":"partial")");
  ASSERT_FALSE(partial.empty());
  EXPECT_NE(partial.back().find(R"("filter":{"symbol":"XBTUSD"})"), std::string::npos);
  EXPECT_FALSE(ws.ReadUntil(R"({"table":"orderBookL2_25","action":"update")").empty());
  EXPECT_EQ(FModule.Logins(), 1);
}
