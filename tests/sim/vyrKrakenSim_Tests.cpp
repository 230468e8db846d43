// The simulated Kraken venues on their own, judged with Beast's clients and signatures this test makes
// with OpenSSL directly: spot API-Sign, the WebSocket token and where it is accepted, futures Authent
// and the signed challenge.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "vyrSimClients.h"
#include "vyrSimKraken.h"
#include "vyrSimulatorWith.h"
#include "vyrVenueSim.h"

namespace {

using vyrsimtest::THttpsClient;
using vyrsimtest::TWsClient;
using vyrsimtest::Url;

// ---- the venue's signatures, made here with OpenSSL directly ----

std::string Bytes(const unsigned char* aData, unsigned aSize) { return std::string(reinterpret_cast<const char*>(aData), aSize); }

std::string Sha256(const std::string& aData) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EXPECT_EQ(EVP_Digest(aData.data(), aData.size(), digest, &size, EVP_sha256(), nullptr), 1);
  return Bytes(digest, size);
}

std::string HmacSha512(const std::string& aKey, const std::string& aData) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EXPECT_NE(HMAC(EVP_sha512(), aKey.data(), static_cast<int>(aKey.size()), reinterpret_cast<const unsigned char*>(aData.data()),
                 aData.size(), mac, &size),
            nullptr);
  return Bytes(mac, size);
}

std::string Base64(const std::string& aBytes) {
  std::string text(4 * ((aBytes.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), reinterpret_cast<const unsigned char*>(aBytes.data()),
                                   static_cast<int>(aBytes.size()));
  text.resize(static_cast<std::size_t>(size));
  return text;
}

std::string FromBase64(const std::string& aText) {
  std::string bytes(aText.size() / 4 * 3 + 3, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()), reinterpret_cast<const unsigned char*>(aText.data()),
                                   static_cast<int>(aText.size()));
  EXPECT_GE(size, 0) << aText;
  bytes.resize(static_cast<std::size_t>(std::max(size, 0)));
  for (auto at = aText.rbegin(); at != aText.rend() && *at == '='; ++at) bytes.pop_back();  // counted as zero bytes
  return bytes;
}

// Spot API-Sign: Base64(HMAC-SHA512(decoded secret, path + SHA256(nonce + body))).
std::string SpotSign(const std::string& aSecret, const std::string& aPath, const std::string& aNonce, const std::string& aBody) {
  return Base64(HmacSha512(FromBase64(aSecret), aPath + Sha256(aNonce + aBody)));
}

// Futures Authent: Base64(HMAC-SHA512(decoded secret, SHA256(postData + nonce + endpoint path))).
std::string FuturesAuthent(const std::string& aSecret, const std::string& aPostData, const std::string& aNonce, const std::string& aPath) {
  return Base64(HmacSha512(FromBase64(aSecret), Sha256(aPostData + aNonce + aPath)));
}

// The signed challenge: Base64(HMAC-SHA512(decoded secret, SHA256(challenge))).
std::string SignChallenge(const std::string& aSecret, const std::string& aChallenge) {
  return Base64(HmacSha512(FromBase64(aSecret), Sha256(aChallenge)));
}

// ---- the simulator ----

vyrsim::TVenueSimulator Kraken() {
  vyrsim::TVenueSimulatorOptions options;
  options.StreamInterval = std::chrono::milliseconds(50);
  return vyrtest::SimulatorWith({"KRAKEN", "KRAKEN_FUTURES"}, options);
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool StartsWith(const std::string& aText, const std::string& aPrefix) { return aText.rfind(aPrefix, 0) == 0; }

class KrakenSim : public ::testing::Test {
protected:
  vyrsim::TVenueSimulator FSim = Kraken();
  vyrsim::TKrakenSimModule& FSpot = dynamic_cast<vyrsim::TKrakenSimModule&>(FSim.Module("KRAKEN"));
  vyrsim::TKrakenFuturesSimModule& FFutures = dynamic_cast<vyrsim::TKrakenFuturesSimModule&>(FSim.Module("KRAKEN_FUTURES"));
  const std::string FOtherSecret = Base64("a secret the venue never issued, sixty-four bytes of HMAC key!!");

  // A private spot call: the form body, its API-Key and API-Sign.
  static THttpsClient::TAnswer SpotPost(THttpsClient& aClient, const std::string& aPath, const std::string& aNonce, const std::string& aBody,
                                        const std::string& aKey, const std::string& aSecret) {
    return aClient.Request("POST", aPath, {}, aBody,
                           {{"Content-Type", "application/x-www-form-urlencoded"},
                            {"API-Key", aKey},
                            {"API-Sign", SpotSign(aSecret, aPath, aNonce, aBody)}});
  }

  // The next text that is not the venue's idle heartbeat.
  static std::optional<std::string> Next(TWsClient& aWs) {
    for (int i = 0; i < 20; ++i) {
      auto text = aWs.Read();
      if (!text || *text != R"({"event":"heartbeat"})") return text;
    }
    return std::nullopt;
  }
};

TEST_F(KrakenSim, EndpointsListedByTheKit) {
  std::vector<std::string> names;
  for (const auto& [name, url] : FSpot.Endpoints()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Stream", "AuthStream", "BetaStream", "BetaAuthStream", "Rest"}));
  EXPECT_EQ(Url(FSpot, "BetaStream"), Url(FSpot, "Stream"));  // the beta hosts share the engine
  EXPECT_EQ(Url(FSpot, "BetaAuthStream"), Url(FSpot, "AuthStream"));
  EXPECT_NE(Url(FSpot, "AuthStream"), Url(FSpot, "Stream"));
  names.clear();
  for (const auto& [name, url] : FFutures.Endpoints()) {
    names.push_back(name);
    EXPECT_EQ(url.ends_with("/ws/v1"), StartsWith(url, "wss://")) << url;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Stream", "DemoStream", "Rest", "DemoRest"}));
  EXPECT_EQ(FFutures.CredentialFields(), FSpot.CredentialFields());  // one key pair serves both
}

// The spot checks in the venue's order: the key, the nonce first in the body, the signature over the
// body as received, then a nonce above the last one accepted.
TEST_F(KrakenSim, SpotPrivateCallsCheckKeySignatureAndNonce) {
  THttpsClient client(FSim.CAFile(), Url(FSpot, "Rest"));
  ASSERT_TRUE(client.Connected);
  const std::string key = FSpot.ApiKey(), secret = FSpot.ApiSecret();
  const std::string nonce = std::to_string(NowMs() * 1000);
  const std::string later = std::to_string(NowMs() * 1000 + 5);
  const std::string balance = R"({"error":[],"result":{"ZUSD":"1250.7810","XXBT":"0.0420000000"}})";
  const struct {
    const char* What;
    std::string Nonce, Body, Key, Secret, Answer;
  } cases[] = {
      {"signed", nonce, "nonce=" + nonce, key, secret, balance},
      {"the same nonce again", nonce, "nonce=" + nonce, key, secret, R"({"error":["EAPI:Invalid nonce"]})"},
      {"signed with another secret", later, "nonce=" + later, key, FOtherSecret, R"({"error":["EAPI:Invalid signature"]})"},
      {"another key", later, "nonce=" + later, "another key", secret, R"({"error":["EAPI:Invalid key"]})"},
      {"nonce not first", later, "rebase_multiplier=rebased&nonce=" + later, key, secret, R"({"error":["EAPI:Invalid nonce"]})"},
      {"a later nonce", later, "nonce=" + later + "&rebase_multiplier=rebased", key, secret, balance},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto answer = SpotPost(client, "/0/private/Balance", c.Nonce, c.Body, c.Key, c.Secret);
    EXPECT_EQ(answer.Status, 200u);  // the venue answers its refusals as ordinary results
    EXPECT_EQ(answer.Body, c.Answer);
  }
}

// A token from GetWebSocketsToken opens private channels on the authenticated listener only.
TEST_F(KrakenSim, TokensOpenPrivateChannelsOnTheAuthenticatedStreamOnly) {
  THttpsClient client(FSim.CAFile(), Url(FSpot, "Rest"));
  ASSERT_TRUE(client.Connected);
  const std::string nonce = std::to_string(NowMs() * 1000);
  const auto answer = SpotPost(client, "/0/private/GetWebSocketsToken", nonce, "nonce=" + nonce, FSpot.ApiKey(), FSpot.ApiSecret());
  const auto at = answer.Body.find(R"("token":")");
  ASSERT_NE(at, std::string::npos) << answer.Body;
  const std::string token = answer.Body.substr(at + 9, answer.Body.find('"', at + 9) - at - 9);
  EXPECT_EQ(FSpot.TokensIssued(), 1);

  const std::string refused = R"({"errorMessage":")";
  const struct {
    const char* Listener;
    std::string Token, Answer;
  } cases[] = {
      {"AuthStream", token, R"({"channelName":"ownTrades","event":"subscriptionStatus","status":"subscribed","subscription":{"name":"ownTrades"}})"},
      {"AuthStream", "a token the venue never issued",
       R"({"errorMessage":"ESession:Invalid session","event":"subscriptionStatus","subscription":{"name":"ownTrades"},"status":"error"})"},
      {"Stream", token,
       R"({"errorMessage":"Private data and trading are unavailable on this endpoint. Try ws-auth.kraken.com",)"
       R"("event":"subscriptionStatus","subscription":{"name":"ownTrades"},"status":"error"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Listener) + " " + c.Token);
    TWsClient ws(FSim.CAFile(), Url(FSpot, c.Listener));
    ASSERT_TRUE(ws.Open);
    const auto status = Next(ws);
    ASSERT_TRUE(status);
    EXPECT_TRUE(StartsWith(*status, R"({"connectionID":)")) << *status;
    ws.Send(R"({"event": "subscribe","subscription": {"name": "ownTrades", "token": ")" + c.Token + "\"}}");
    EXPECT_EQ(Next(ws), c.Answer);
    if (StartsWith(c.Answer, refused)) continue;
    const auto data = ws.Read();  // the channel's first message at once
    ASSERT_TRUE(data);
    EXPECT_TRUE(StartsWith(*data, R"([[{"T)") && data->ends_with(R"(,"ownTrades",{"sequence":1}])")) << *data;
  }
  EXPECT_EQ(FSpot.ErrorsSent(), 2);
}

// Futures REST: Authent over the query or body as received, the nonce and the path without
// "/derivatives"; a nonce must rise.
TEST_F(KrakenSim, FuturesAuthentAndRisingNonces) {
  THttpsClient client(FSim.CAFile(), Url(FFutures, "Rest"));
  ASSERT_TRUE(client.Connected);
  const std::string key = FSpot.ApiKey(), secret = FSpot.ApiSecret();
  const std::string nonce = std::to_string(NowMs() * 1000);
  const std::string later = std::to_string(NowMs() * 1000 + 5);
  const std::string order = "orderType=lmt&symbol=PI_XBTUSD&side=buy&size=1&limitPrice=10000";
  const struct {
    const char* What;
    std::string Method, Path, Data, Nonce, Key, Secret, Answer;  // Answer: how the body starts
  } cases[] = {
      {"signed query", "GET", "/derivatives/api/v3/accounts", "", nonce, key, secret, R"({"result":"success","accounts":{)"},
      {"the same nonce again", "GET", "/derivatives/api/v3/accounts", "", nonce, key, secret,
       R"({"result":"error","error":"nonceBelowThreshold","serverTime":")"},
      {"signed with another secret", "GET", "/derivatives/api/v3/accounts", "", later, key, FOtherSecret,
       R"({"result":"error","error":"authenticationError","serverTime":")"},
      {"another key", "GET", "/derivatives/api/v3/accounts", "", later, "another key", secret,
       R"({"result":"error","error":"authenticationError","serverTime":")"},
      {"signed body", "POST", "/derivatives/api/v3/sendorder", order, later, key, secret,
       R"({"result":"success","sendStatus":{"order_id":")"},
      {"history below the host", "GET", "/api/history/v3/orders", "since=1718030567000", "", key, secret,
       R"({"result":"success","accountUid":")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const bool post = c.Method == "POST";
    const std::string path = c.Path.starts_with("/derivatives") ? c.Path.substr(12) : c.Path;
    std::vector<std::pair<std::string, std::string>> headers = {
        {"APIKey", c.Key}, {"Authent", FuturesAuthent(c.Secret, c.Data, c.Nonce, path)}};
    if (!c.Nonce.empty()) headers.emplace_back("Nonce", c.Nonce);
    if (post) headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    const auto answer = client.Request(c.Method, c.Path + (post || c.Data.empty() ? "" : "?" + c.Data), {}, post ? c.Data : "", headers);
    EXPECT_EQ(answer.Status, 200u);
    EXPECT_TRUE(StartsWith(answer.Body, c.Answer)) << answer.Body;
  }
}

// Every call's items against the venue's documented list: each fault is answered as the venue does,
// spot with "EGeneral:Invalid arguments:<name>", futures with invalidArgument and the name.
TEST_F(KrakenSim, StrictParameterListsRefuseEachFault) {
  THttpsClient spot(FSim.CAFile(), Url(FSpot, "Rest"));
  THttpsClient futures(FSim.CAFile(), Url(FFutures, "Rest"));
  ASSERT_TRUE(spot.Connected && futures.Connected);
  const std::string key = FSpot.ApiKey(), secret = FSpot.ApiSecret();
  long long nonce = NowMs() * 1000;
  const struct {
    const char* What;
    std::string Method, Path, Data, Refused;  // Refused: the item named; empty when the call passes
  } spotCases[] = {
      {"mandatory pair missing", "GET", "/0/public/OHLC", "interval=5", "pair"},
      {"interval not listed", "GET", "/0/public/OHLC", "pair=XBTUSD&interval=2", "interval"},
      {"an item the venue does not read", "GET", "/0/public/Ticker", "pair=XBTUSD&foo=1", "foo"},
      {"one info value", "GET", "/0/public/AssetPairs", "info=all", "info"},
      {"the old class filter", "GET", "/0/public/Assets", "class=currency", "class"},
      {"the class filter", "GET", "/0/public/Assets", "aclass=currency", ""},
      {"an old order type", "POST", "/0/private/AddOrder", "ordertype=stop_loss&type=buy&volume=1&pair=XBTUSD", "ordertype"},
      {"a hyphenated order type", "POST", "/0/private/AddOrder", "ordertype=stop-loss&type=buy&volume=1&pair=XBTUSD&price=1", ""},
      {"a market close", "POST", "/0/private/AddOrder",
       "ordertype=limit&type=buy&volume=1&pair=XBTUSD&price=1&close%5Bordertype%5D=market", "close[ordertype]"},
      {"an empty item", "POST", "/0/private/AddOrder", "ordertype=limit&type=buy&volume=1&pair=XBTUSD&price=", "price"},
      {"the old fee flag", "POST", "/0/private/TradeVolume", "fee-info=true", "fee-info"},
      {"the fee schedule", "POST", "/0/private/TradeVolume", "fee_schedule=true", ""},
      {"txid missing", "POST", "/0/private/QueryOrders", "trades=true", "txid"},
  };
  for (const auto& c : spotCases) {
    SCOPED_TRACE(c.What);
    THttpsClient::TAnswer answer;
    if (c.Method == "GET") {
      answer = spot.Request("GET", c.Path + "?" + c.Data, {}, "", {});
    } else {
      const std::string n = std::to_string(++nonce);
      answer = SpotPost(spot, c.Path, n, "nonce=" + n + "&" + c.Data, key, secret);
    }
    EXPECT_EQ(answer.Status, 200u);
    if (c.Refused.empty())
      EXPECT_TRUE(StartsWith(answer.Body, R"({"error":[],"result":)")) << answer.Body;
    else
      EXPECT_EQ(answer.Body, R"({"error":["EGeneral:Invalid arguments:)" + c.Refused + R"("]})");
  }

  const struct {
    const char* What;
    std::string Method, Path, Data, Refused;
  } futuresCases[] = {
      {"the old token name", "GET", "/api/history/v3/orders", "continuationToken=x", "continuationToken"},
      {"sort not listed", "GET", "/api/history/v3/executions", "sort=up", "sort"},
      {"an order type not listed", "POST", "/derivatives/api/v3/sendorder", "orderType=stop&symbol=PF_XBTUSD&side=buy&size=1", "orderType"},
      {"size missing", "POST", "/derivatives/api/v3/sendorder", "orderType=mkt&symbol=PF_XBTUSD&side=buy", "size"},
      {"an empty wallet", "POST", "/derivatives/api/v3/withdrawal", "currency=XBT&amount=0.1&sourceWallet=", "sourceWallet"},
      {"a limit order without its price", "POST", "/derivatives/api/v3/sendorder", "orderType=lmt&symbol=PF_XBTUSD&side=buy&size=1",
       "limitPrice"},
      {"a zero limit price", "POST", "/derivatives/api/v3/sendorder",
       "orderType=stp&symbol=PF_XBTUSD&side=buy&size=1&stopPrice=1&limitPrice=0", "limitPrice"},
      {"a decimal size, a stop without limit", "POST", "/derivatives/api/v3/sendorder",
       "orderType=stp&symbol=PF_XBTUSD&side=buy&size=0.001&stopPrice=60000", ""},
  };
  for (const auto& c : futuresCases) {
    SCOPED_TRACE(c.What);
    const bool post = c.Method == "POST";
    const std::string n = std::to_string(++nonce);
    const std::string path = c.Path.starts_with("/derivatives") ? c.Path.substr(12) : c.Path;
    std::vector<std::pair<std::string, std::string>> headers = {
        {"APIKey", key}, {"Nonce", n}, {"Authent", FuturesAuthent(secret, c.Data, n, path)}};
    if (post) headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    const auto answer = futures.Request(c.Method, c.Path + (post ? "" : "?" + c.Data), {}, post ? c.Data : "", headers);
    EXPECT_EQ(answer.Status, 200u);
    if (c.Refused.empty())
      EXPECT_TRUE(StartsWith(answer.Body, R"({"result":"success")")) << answer.Body;
    else
      EXPECT_TRUE(StartsWith(answer.Body, R"({"result":"error","error":"invalidArgument: )" + c.Refused + "\"")) << answer.Body;
  }
  EXPECT_EQ(futures.Request("GET", "/api/history/v2/orders", {}, "", {}).Status, 404u);  // the old history is gone
}

// The stream's addOrder: items and order types as the venue documents them, each fault named.
TEST_F(KrakenSim, StreamOrdersCheckTheirItems) {
  THttpsClient client(FSim.CAFile(), Url(FSpot, "Rest"));
  const std::string nonce = std::to_string(NowMs() * 1000);
  const auto tokenAnswer = SpotPost(client, "/0/private/GetWebSocketsToken", nonce, "nonce=" + nonce, FSpot.ApiKey(), FSpot.ApiSecret());
  const auto at = tokenAnswer.Body.find(R"("token":")");
  ASSERT_NE(at, std::string::npos) << tokenAnswer.Body;
  const std::string token = tokenAnswer.Body.substr(at + 9, tokenAnswer.Body.find('"', at + 9) - at - 9);
  TWsClient ws(FSim.CAFile(), Url(FSpot, "AuthStream"));
  ASSERT_TRUE(ws.Open);
  ASSERT_TRUE(Next(ws));  // the status
  const std::string head = R"({"event": "addOrder", "token": ")" + token + R"(", "reqid": 3)";
  const struct {
    std::string Items, Answer;
  } cases[] = {
      {R"(, "ordertype": "stop_loss", "type": "buy", "pair": "XBT/USD", "volume": "1")",
       R"({"errorMessage":"EGeneral:Invalid arguments:ordertype","event":"addOrderStatus","reqid":3,"status":"error"})"},
      {R"(, "ordertype": "limit", "type": "buy", "pair": "XBT/USD", "price": "1", "volume": "1", "close[ordertype]": "market")",
       R"({"errorMessage":"EGeneral:Invalid arguments:close[ordertype]","event":"addOrderStatus","reqid":3,"status":"error"})"},
      {R"(, "ordertype": "limit", "type": "buy", "pair": "XBT/USD", "volume": "1", "colour": "red")",
       R"({"errorMessage":"EGeneral:Invalid arguments:colour","event":"addOrderStatus","reqid":3,"status":"error"})"},
      {R"(, "ordertype": "trailing-stop", "type": "sell", "pair": "XBT/USD", "price": "+50", "volume": "0.00012345")",
       R"({"descr":"sell 0.00012345 XBT/USD @ trailing-stop +50","event":"addOrderStatus","reqid":3,"status":"ok","txid":")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Items);
    ws.Send(head + c.Items + "}");
    const auto answer = Next(ws);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(StartsWith(*answer, c.Answer)) << *answer;
  }
}

// The challenge round trip: a key asks, the venue answers a UUID, a private feed carries it and its
// signature; a wrong signature is refused.
TEST_F(KrakenSim, FuturesChallengeOpensPrivateFeeds) {
  TWsClient ws(FSim.CAFile(), Url(FFutures, "Stream"));
  ASSERT_TRUE(ws.Open);
  EXPECT_EQ(ws.Read(), R"({"event":"info","version":1})");
  const std::string key = FSpot.ApiKey();
  ws.Send(R"({"event":"challenge","api_key":")" + key + "\"}");
  const auto challengeAnswer = ws.Read();
  ASSERT_TRUE(challengeAnswer);
  const std::string prefix = R"({"event":"challenge","message":")";
  ASSERT_TRUE(StartsWith(*challengeAnswer, prefix)) << *challengeAnswer;
  const std::string challenge = challengeAnswer->substr(prefix.size(), challengeAnswer->size() - prefix.size() - 2);
  EXPECT_EQ(challenge.size(), 36u);
  EXPECT_EQ(FFutures.ChallengesIssued(), 1);

  const auto subscribe = [&](const std::string& aSigned) {
    ws.Send(R"({"event": "subscribe","feed":"fills", "api_key":")" + key + R"(", "original_challenge":")" + challenge +
            R"(", "signed_challenge":")" + aSigned + "\"}");
  };
  subscribe(SignChallenge(FOtherSecret, challenge));
  EXPECT_EQ(ws.Read(), R"({"event":"subscribed_failed","feed":"fills"})");
  subscribe(SignChallenge(FSpot.ApiSecret(), challenge));
  EXPECT_EQ(ws.Read(), R"({"event":"subscribed","feed":"fills"})");
  const auto fills = ws.Read();
  ASSERT_TRUE(fills);
  EXPECT_TRUE(StartsWith(*fills, R"({"feed":"fills_snapshot","account":")")) << *fills;
  EXPECT_EQ(FFutures.ErrorsSent(), 1);
}

}  // namespace
