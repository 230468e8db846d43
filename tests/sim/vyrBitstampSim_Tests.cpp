// The simulated Bitstamp venue on its own, judged with Beast's clients and X-Auth signatures this
// test makes with OpenSSL directly: the REST checks in the venue's order and its parameter
// refusals, the stream forms, and the private channels' tokens.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "vyrSimBitstamp.h"
#include "vyrSimClients.h"
#include "vyrSimulatorWith.h"
#include "vyrVenueSim.h"

namespace {

using vyrsimtest::THttpsClient;
using vyrsimtest::TWsClient;
using vyrsimtest::Url;
using THeaders = std::vector<std::pair<std::string, std::string>>;

constexpr const char* cForm = "application/x-www-form-urlencoded";

std::string HmacSha256Hex(const std::string& aKey, const std::string& aData) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EXPECT_NE(HMAC(EVP_sha256(), aKey.data(), static_cast<int>(aKey.size()), reinterpret_cast<const unsigned char*>(aData.data()),
                 aData.size(), mac, &size),
            nullptr);
  static constexpr char cDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) hex += {cDigits[mac[i] >> 4], cDigits[mac[i] & 0x0F]};
  return hex;
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One private request as a client builds it; a case changes what it needs to.
struct TSigned {
  std::string Method = "POST", Path = "/api/v2/account_balances/", Query, Body;
  std::string Key, Secret, Host;
  std::string Nonce = "5f0e7b1c-3a2d-4e8f-9b6a-1c2d3e4f5a6b";
  std::string Timestamp = std::to_string(NowMs());
  std::string Version = "v2";
  std::string ContentType;  // with a body: the form type unless a case sets it

  THeaders Headers() const {
    const std::string type = Body.empty() ? ContentType : ContentType.empty() ? cForm : ContentType;
    const std::string text = "BITSTAMP " + Key + Method + Host + Path + Query + (Body.empty() ? "" : cForm) + Nonce + Timestamp + "v2" + Body;
    THeaders headers{{"X-Auth", "BITSTAMP " + Key},
                     {"X-Auth-Signature", HmacSha256Hex(Secret, text)},
                     {"X-Auth-Nonce", Nonce},
                     {"X-Auth-Timestamp", Timestamp},
                     {"X-Auth-Version", Version}};
    if (!type.empty()) headers.emplace_back("Content-Type", type);
    return headers;
  }
};

class BitstampSim : public ::testing::Test {
protected:
  vyrsim::TVenueSimulator FSim = vyrtest::SimulatorWith({"BITSTAMP"});
  vyrsim::TBitstampSimModule& FModule = dynamic_cast<vyrsim::TBitstampSimModule&>(FSim.Module("BITSTAMP"));
  THttpsClient FRest{FSim.CAFile(), Url(FModule, "Rest")};
  int FNonce = 0;

  TSigned Signed() {
    TSigned request;
    request.Key = FModule.ApiKey();
    request.Secret = FModule.ApiSecret();
    request.Host = FRest.Host();
    char nonce[37];
    std::snprintf(nonce, sizeof nonce, "00000000-0000-4000-8000-%012d", ++FNonce);  // fresh each time
    request.Nonce = nonce;
    return request;
  }
  THttpsClient::TAnswer Send(const TSigned& aRequest) {
    return FRest.Request(aRequest.Method, aRequest.Path + (aRequest.Query.empty() ? "" : "?" + aRequest.Query), {}, aRequest.Body,
                         aRequest.Headers());
  }
  // A private channel's token for this test's stream, from the REST call.
  std::string Token() {
    auto request = Signed();
    request.Path = "/api/v2/websockets_token/";
    const auto answer = Send(request);
    EXPECT_EQ(answer.Status, 200u) << answer.Body;
    const auto at = answer.Body.find(R"("token":")") + 9;
    return answer.Body.substr(at, answer.Body.find('"', at) - at);
  }
};

std::string AuthRefusal(const std::string& aReason, const std::string& aCode) {
  return R"({"status":"error","reason":")" + aReason + R"(","code":")" + aCode + R"("})";
}

}  // namespace

TEST_F(BitstampSim, RestChecksEachPartOfTheSignedRequest) {
  ASSERT_TRUE(FRest.Connected);
  EXPECT_EQ(FModule.CredentialFields().front().first, "txtBistampAPI");
  const std::string reused = "11111111-2222-4333-8444-555555555555";
  struct TCase {
    const char* Name;
    std::function<void(TSigned&)> Change;
    unsigned Status;
    std::string Body;  // the whole answer, or how it starts for a success
  };
  const TCase cases[] = {
      {"no body, no content type", [](TSigned&) {}, 200, R"([{"currency":"btc",)"},
      {"a form body", [](TSigned& r) { r.Path = "/api/v2/buy/btcusd/"; r.Body = "amount=0.002&price=100.00"; }, 200, R"({"id":")"},
      {"a signed GET", [](TSigned& r) { r.Method = "GET"; r.Path = "/api/v2/my_trading_pairs/"; }, 200, R"([{"name":")"},
      {"first use of a nonce", [&](TSigned& r) { r.Nonce = reused; }, 200, "["},
      {"the nonce again", [&](TSigned& r) { r.Nonce = reused; }, 403, AuthRefusal("Invalid nonce", "API0004")},
      {"an upper-case nonce", [](TSigned& r) { r.Nonce = "ABCDEF01-2222-4333-8444-555555555555"; }, 403,
       AuthRefusal("Invalid nonce", "API0004")},
      {"a wrong secret", [](TSigned& r) { r.Secret = "another secret"; }, 403, AuthRefusal("Invalid signature", "API0005")},
      {"the host without its port", [](TSigned& r) { r.Host = "127.0.0.1"; }, 403, AuthRefusal("Invalid signature", "API0005")},
      {"another key", [](TSigned& r) { r.Key = "0123456789abcdef0123456789abcdef"; }, 403, AuthRefusal("API key not found", "API0001")},
      {"151 seconds old", [](TSigned& r) { r.Timestamp = std::to_string(NowMs() - 151000); }, 403,
       AuthRefusal("X-Auth-Timestamp header is out of boundaries", "API0017")},
      {"seconds, not milliseconds", [](TSigned& r) { r.Timestamp = std::to_string(NowMs() / 1000); }, 403,
       AuthRefusal("X-Auth-Timestamp header is out of boundaries", "API0017")},
      {"version v1", [](TSigned& r) { r.Version = "v1"; }, 403, AuthRefusal("Invalid version", "API0010")},
      {"a content type without a body", [](TSigned& r) { r.ContentType = cForm; }, 403,
       AuthRefusal("Content-Type header should not be present", "API0020")},
      {"JSON", [](TSigned& r) { r.Body = "{}"; r.ContentType = "application/json"; }, 403,
       AuthRefusal("Invalid Content-Type header", "API0021")},
      {"a missing amount", [](TSigned& r) { r.Path = "/api/v2/buy/market/btcusd/"; r.Body = "client_order_id=1"; }, 400,
       R"({"status":"error","reason":"POST parameter(s) is missing from request: amount.","response_code":"400.005"})"},
      {"an empty price", [](TSigned& r) { r.Path = "/api/v2/sell/btcusd/"; r.Body = "amount=1&price="; }, 400,
       R"({"status":"error","reason":"POST parameter(s) is missing from request: price.","response_code":"400.006"})"},
      {"an unknown parameter", [](TSigned& r) { r.Path = "/api/v2/cancel_order/"; r.Body = "id=1&x=2"; }, 400,
       R"({"status":"error","reason":"POST parameter(s) is malformed.","response_code":"400.007"})"},
      {"a query on a POST", [](TSigned& r) { r.Query = "id=1"; }, 400,
       R"({"status":"error","reason":"GET parameters not allowed for this request.","response_code":"400.018"})"},
      {"an unknown currency", [](TSigned& r) { r.Path = "/api/v2/doge_withdrawal/"; r.Body = "address=a&amount=1"; }, 404,
       R"({"status":"error","reason":"Not found"})"},
      {"a bank withdrawal of an unknown type",
       [](TSigned& r) {
         r.Path = "/api/v2/withdrawal/open/";
         r.Body = "account_currency=EUR&address=a&amount=1&bic=&city=c&country=CH&iban=i&name=n&postal_code=1&type=swift";
       },
       400, R"({"status":"error","reason":"POST parameter(s) is malformed: type.","response_code":"400.007"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto request = Signed();
    c.Change(request);
    const auto answer = Send(request);
    EXPECT_EQ(answer.Status, c.Status) << answer.Body;
    if (c.Status == 200)
      EXPECT_EQ(answer.Body.rfind(c.Body, 0), 0u) << answer.Body;
    else
      EXPECT_EQ(answer.Body, c.Body);
  }
  // No X-Auth at all.
  const auto bare = FRest.Request("POST", "/api/v2/account_balances/");
  EXPECT_EQ(bare.Status, 403u);
  EXPECT_EQ(bare.Body, AuthRefusal("X-Auth header is required", "API0012"));
}

TEST_F(BitstampSim, PublicCallsJudgeTheirQueries) {
  const struct {
    const char* Target;
    unsigned Status;
    const char* Body;  // how the answer starts
  } cases[] = {
      {"/api/v2/ticker/btcusd", 200, R"({"timestamp":")"},
      {"/api/v2/ticker/btcusd/", 200, R"({"timestamp":")"},
      {"/api/v2/ticker/btcusd?x=1", 400, R"({"status":"error","reason":"GET parameters not allowed for this request.")"},
      {"/api/v2/ticker/nopair", 404, R"({"status":"error")"},
      {"/api/v2/order_book/btcusd?group=2", 200, R"({"timestamp":")"},
      {"/api/v2/order_book/btcusd?group=7", 400, R"({"status":"error")"},
      {"/api/v2/transactions/btcusd?time=hour", 200, R"([{"date":")"},
      {"/api/v2/transactions/btcusd?time=week", 400, R"({"status":"error")"},
      {"/api/v2/ohlc/btcusd?step=3600&limit=2", 200, R"({"data":{"pair":"BTC/USD","ohlc":[{)"},
      {"/api/v2/ohlc/btcusd?step=3600", 400, R"({"status":"error","reason":"POST parameter(s) is missing from request: limit.")"},
      {"/api/v2/ohlc/btcusd?step=61&limit=2", 400, R"({"status":"error","reason":"Invalid step parameter.")"},
      {"/api/v2/trading-pairs-info", 200, R"([{"name":")"},
      {"/api/v2/eur_usd", 200, R"({"buy":")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    const auto answer = FRest.Request("GET", c.Target);
    EXPECT_EQ(answer.Status, c.Status) << answer.Body;
    EXPECT_EQ(answer.Body.rfind(c.Body, 0), 0u) << answer.Body;
  }
}

TEST_F(BitstampSim, StreamFormsAndPrivateChannelTokens) {
  TWsClient ws(FSim.CAFile(), Url(FModule, "Stream"));
  ASSERT_TRUE(ws.Open);
  const std::string token = Token();
  ASSERT_EQ(FModule.TokensIssued(), 1);
  FModule.SetTokenValidity(0);  // the next token is expired when it is issued
  const std::string expired = Token();
  const std::string user = FModule.UserId();
  const auto error = [](const std::string& aChannel, const std::string& aCode, const std::string& aMessage) {
    return R"({"event":"bts:error","channel":")" + aChannel + R"(","data":{"code":)" + aCode + R"(,"message":")" + aMessage + R"("}})";
  };
  const auto ack = [](const std::string& aWhat, const std::string& aChannel) {
    return R"({"event":"bts:)" + aWhat + R"(_succeeded","channel":")" + aChannel + R"(","data":{}})";
  };
  const std::string mine = "private-my_orders_btcusd-" + user;
  const struct {
    std::string Text, Answer;
  } cases[] = {
      {R"({"event": "bts:subscribe","data": {"channel": "order_book_btcusd"}})", ack("subscription", "order_book_btcusd")},
      {R"({"event":"bts:subscribe","data":{"channel":"live_trades_btcusd"}})", error("live_trades_btcusd", "null", "Incorrect JSON format.")},
      {R"({"event": "bts:join","data": {"channel": "live_trades_btcusd"}})", error("live_trades_btcusd", "null", "Incorrect JSON format.")},
      {"not json", error("", "null", "Incorrect JSON format.")},
      {R"({"event": "bts:subscribe","data": {"channel": "live_trades_nopair"}})", error("live_trades_nopair", "null", "Bad subscription string.")},
      {R"({"event": "bts:subscribe","data": {"channel": "ticker_btcusd"}})", error("ticker_btcusd", "null", "Bad subscription string.")},
      {R"({"event": "bts:subscribe","data": {"channel": ")" + mine + R"("}})", error(mine, "4009", "Authentication failed.")},
      {R"({"event": "bts:subscribe","data": {"channel": ")" + mine + R"(", "auth": ")" + expired + "\"}}",
       error(mine, "4009", "Authentication failed.")},
      {R"({"event": "bts:subscribe","data": {"channel": "private-my_orders_btcusd-1", "auth": ")" + token + "\"}}",
       error("private-my_orders_btcusd-1", "4009", "Authentication failed.")},
      {R"({"event": "bts:subscribe","data": {"channel": ")" + mine + R"(", "auth": ")" + token + "\"}}", ack("subscription", mine)},
      {R"({"event": "bts:unsubscribe","data": {"channel": ")" + mine + R"(", "auth": ")" + token + "\"}}", ack("unsubscription", mine)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    ws.Send(c.Text);
    const auto texts = ws.ReadUntil(c.Answer.substr(0, 30));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), c.Answer);
  }
  // The subscribed book streams.
  const auto data = ws.ReadUntil(R"({"data":{"timestamp":")");
  ASSERT_FALSE(data.empty());
  EXPECT_NE(data.back().find(R"("channel":"order_book_btcusd","event":"data"})"), std::string::npos) << data.back();
  EXPECT_EQ(FModule.ErrorsSent(), 8);
}
