// The user data stream against the simulator. The listen key (Binance.US, COIN-M; USDT-M on a
// connection of its own): fetched on activation and put in the stream's URL, kept alive on the
// timer, handled on disconnect and renewed on expiry. Spot: the WebSocket API subscription on a
// connection of its own, its signature recomputed here with the signing kit (OpenSSL directly).
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "vyrMessageOf.h"
#include "vyrSimBinance.h"
#include "vyrSimKit.h"
#include "vyrSimSigning.h"
#include "vyrVenueSim.h"
#include "vyrWebSocket_Client.h"
#include "vyrWait.h"
#include "vyrWebSocket_Venues.h"

using namespace std::literals;
using namespace vyr;
using vyrtest::WaitUntil;

namespace {

// The texts and errors a client heard, safe to read while its threads still run.
struct THeard {
  mutable std::mutex Lock;
  std::vector<std::string> Texts, Errors;

  void Attach(TvyrWebSocketClient& aClient) {
    aClient.OnMessage = [this](TvyrWSConnection&, const std::string& aText) {
      std::scoped_lock guard(Lock);
      Texts.push_back(aText);
    };
    aClient.OnError = [this](TvyrWSConnection*, const std::string& aError) {
      std::scoped_lock guard(Lock);
      Errors.push_back(aError);
    };
  }
  bool Has(const std::string& aPart) const {
    std::scoped_lock guard(Lock);
    return std::any_of(Texts.begin(), Texts.end(), [&](const auto& t) { return t.find(aPart) != t.npos; });
  }
  void Clear() {
    std::scoped_lock guard(Lock);
    Texts.clear();
  }
  std::size_t ErrorCount() const {
    std::scoped_lock guard(Lock);
    return Errors.size();
  }
};

// A venue component wired to the simulator with its key, and a client in the reading thread's mode.
template <class TVenue>
struct TUserRig {
  vyrsim::TVenueSimulator Sim;
  vyrsim::TSimModule& Module;
  TVenue Venue;
  TvyrWebSocketClient Client;
  THeard Heard;

  explicit TUserRig(const char* aModule) : Module(Sim.Module(aModule)) {
    for (const auto& [name, url] : Module.Endpoints()) Venue.Endpoints().SetURL(name, url);
    Venue.Endpoints().RootCertFile = Sim.CAFile();
    Client.TLSOptions.RootCertFile = Sim.CAFile();
    Client.SetNotifyEvents(TwsNotifyEvent::neNoSync);
    for (const auto& [field, value] : Module.CredentialFields())
      (field.find("Secret") != std::string::npos ? Venue.Binance.ApiSecret : Venue.Binance.ApiKey) = value;
    // Spot's listen key lives on where the venue still serves it: Binance.US.
    if constexpr (std::is_same_v<TVenue, TvyrWSAPI_Binance>) Venue.Binance.BinanceUS = true;
    Heard.Attach(Client);
    Venue.SetClient(&Client);
  }
  std::vector<vyrsim::TSimRequest> KeyRequests(const std::string& aMethod) const {
    std::vector<vyrsim::TSimRequest> found;
    for (const auto& r : Module.Requests())
      if (r.Method == aMethod && (r.Target.find("userDataStream") != r.Target.npos || r.Target.find("listenKey") != r.Target.npos))
        found.push_back(r);
    return found;
  }
  std::string Target() { return Client.Options.Parameters(); }
};

}  // namespace

// Activation asks for a key with the key header, the stream opens on it in either URL form and
// hears the account's events; the timer keeps the key alive; a disconnect deletes it.
TEST(BinanceUserStream, KeyOnActivationKeptAliveAndDeleted) {
  struct TCase {
    const char* Name;
    bool Combined;
    std::string Prefix;  // the request target before the key
  };
  const TCase cases[] = {{"raw stream", false, "/ws/"}, {"combined", true, "/stream?streams="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TUserRig<TvyrWSAPI_Binance> rig("BINANCE");
    rig.Venue.Binance.UseCombinedStreams = c.Combined;
    rig.Venue.UserStreamInterval = 50;  // the venue's hour, shortened
    ASSERT_TRUE(rig.Client.Connect(5000));
    const auto posts = rig.KeyRequests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].Target, "/api/v3/userDataStream");
    EXPECT_EQ(posts[0].Header("X-MBX-APIKEY"), dynamic_cast<vyrsim::TBinanceSimModule&>(rig.Module).ApiKey());
    const std::string key = rig.Venue.ListenKey();
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(rig.Target(), c.Prefix + key);
    EXPECT_TRUE(WaitUntil([&] { return rig.Heard.Has("outboundAccountPosition"); }));
    ASSERT_TRUE(rig.Sim.WaitFor([&] { return rig.KeyRequests("PUT").size() >= 2; }));
    for (const auto& put : rig.KeyRequests("PUT")) {
      EXPECT_EQ(put.Target, "/api/v3/userDataStream?listenKey=" + key);
      EXPECT_EQ(put.Status, 200) << put.Answer;
    }
    ASSERT_TRUE(rig.Client.Disconnect(5000));
    ASSERT_TRUE(rig.Sim.WaitFor([&] { return rig.KeyRequests("DELETE").size() == 1; }));
    EXPECT_EQ(rig.KeyRequests("DELETE")[0].Target, "/api/v3/userDataStream?listenKey=" + key);
    EXPECT_EQ(rig.Venue.ListenKey(), "");
    // The timer stopped with the connection.
    const auto puts = rig.KeyRequests("PUT").size();
    EXPECT_FALSE(rig.Sim.WaitFor([&] { return rig.KeyRequests("PUT").size() > puts; }, 300ms));
    EXPECT_EQ(rig.Heard.ErrorCount(), 0u);
  }
}

// Futures: USDT's user data takes the private route on a connection of its own, whatever
// UseCombinedStreams says, and the market connection keeps its route; COIN keeps the plain paths.
TEST(BinanceUserStream, FuturesKeyPathsAndRoutes) {
  struct TCase {
    TvyrWSBinanceFuturesContracts Contracts;
    bool Combined;
    std::string KeyPath, Target, UserPath;  // Target: the market connection's; UserPath: before the key
  };
  const TCase cases[] = {
      {TvyrWSBinanceFuturesContracts::bfcUSDT, false, "/fapi/v1/listenKey", "/market/ws", "/private/ws/"},
      {TvyrWSBinanceFuturesContracts::bfcUSDT, true, "/fapi/v1/listenKey", "/market/stream", "/private/ws/"},
      {TvyrWSBinanceFuturesContracts::bfcCOIN, false, "/dapi/v1/listenKey", "/ws/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    TUserRig<TvyrWSAPI_Binance_Futures> rig("BINANCEFUT");
    rig.Venue.FuturesContracts = c.Contracts;
    rig.Venue.Binance.UseCombinedStreams = c.Combined;
    ASSERT_TRUE(rig.Client.Connect(5000));
    // A connection of its own opens once the market one is up.
    ASSERT_TRUE(WaitUntil([&] { return !rig.Venue.ListenKey().empty() && (c.UserPath.empty() || !rig.Venue.UserDataURL().empty()); }));
    ASSERT_EQ(rig.KeyRequests("POST").size(), 1u);
    EXPECT_EQ(rig.KeyRequests("POST")[0].Target, c.KeyPath);
    const std::string key = rig.Venue.ListenKey();
    if (c.UserPath.empty()) {
      EXPECT_EQ(rig.Target(), c.Target + key);
      EXPECT_EQ(rig.Venue.UserDataURL(), "");
    } else {
      EXPECT_EQ(rig.Target(), c.Target);
      EXPECT_TRUE(rig.Venue.UserDataURL().ends_with(c.UserPath + key)) << rig.Venue.UserDataURL();
      // The market buttons get data on their own route while the account's events arrive.
      EXPECT_EQ(rig.Venue.SubscribeMarkPrice("btcusdt", "@1s"), 1);
      EXPECT_TRUE(WaitUntil([&] { return rig.Heard.Has("markPriceUpdate"); }));
    }
    EXPECT_TRUE(WaitUntil([&] { return rig.Heard.Has("ACCOUNT_UPDATE"); }));
    ASSERT_TRUE(rig.Client.Disconnect(5000));
    EXPECT_EQ(rig.Venue.UserDataURL(), "");
    ASSERT_TRUE(rig.Sim.WaitFor([&] { return rig.KeyRequests("DELETE").size() == 1; }));
    EXPECT_EQ(rig.KeyRequests("DELETE")[0].Target, c.KeyPath);  // the venue's futures key names none
  }
}

// Spot: the user data through the venue's WebSocket API on a connection of its own, signed over
// the sorted parameters; its events reach the client as the market connection's do. A refused
// subscription is reported and the market connection stays up.
TEST(BinanceUserStream, SpotUserDataThroughTheWebSocketApi) {
  TUserRig<TvyrWSAPI_Binance> rig("BINANCE");
  rig.Venue.Binance.BinanceUS = false;
  std::mutex lock;
  std::vector<std::string> reported;
  rig.Venue.OnBinanceHTTPException = [&](TvyrWSAPI_client&, const std::exception& E) {
    std::scoped_lock guard(lock);
    reported.emplace_back(E.what());
  };
  ASSERT_TRUE(rig.Client.Connect(5000));
  EXPECT_EQ(rig.Target(), "/ws");
  ASSERT_TRUE(WaitUntil([&] { return !rig.Venue.UserDataURL().empty(); }));
  EXPECT_TRUE(rig.Venue.UserDataURL().ends_with("/ws-api/v3")) << rig.Venue.UserDataURL();
  ASSERT_TRUE(rig.Sim.WaitFor([&] { return !rig.Module.StreamRecords().empty(); }));
  const auto request = rig.Module.StreamRecords().front();
  EXPECT_EQ(request.Listener, "WsApi");
  const auto json = vyrsim::ParseJson(request.Text);
  ASSERT_TRUE(json && json->IsObject()) << request.Text;
  const auto* params = json->Find("params");
  ASSERT_TRUE(params && params->IsObject()) << request.Text;
  const std::string key = *params->String("apiKey");
  const std::string timestamp = std::to_string(*params->Integer("timestamp"));
  const std::string secret = dynamic_cast<vyrsim::TBinanceSimModule&>(rig.Module).ApiSecret();
  EXPECT_EQ(request.Text, R"({"id":")" + *json->String("id") + R"(","method":"userDataStream.subscribe.signature","params":{"apiKey":")" +
                              key + R"(","timestamp":)" + timestamp + R"(,"signature":")" +
                              vyrsim::Hex(vyrsim::HmacSha256(secret, "apiKey=" + key + "&timestamp=" + timestamp)) + "\"}}");
  // The event alone, as the listen-key stream delivered it.
  EXPECT_TRUE(WaitUntil([&] { return rig.Heard.Has(R"({"e":"executionReport")"); }));
  EXPECT_FALSE(rig.Heard.Has(R"({"subscriptionId":0,"event")"));
  EXPECT_TRUE(rig.KeyRequests("POST").empty());  // no listen key
  EXPECT_EQ(rig.Venue.ListenKey(), "");
  EXPECT_EQ(rig.Venue.SubscribeTrades("bnbbtc"), 1);
  EXPECT_TRUE(WaitUntil([&] { return rig.Heard.Has(R"({"e":"trade")"); }));
  ASSERT_TRUE(rig.Client.Disconnect(5000));
  EXPECT_EQ(rig.Venue.UserDataURL(), "");

  rig.Venue.Binance.ApiSecret = "not-the-secret";
  rig.Heard.Clear();
  ASSERT_TRUE(rig.Client.Connect(5000));  // the market connection does not wait for the user data
  EXPECT_TRUE(WaitUntil([&] {
    std::scoped_lock guard(lock);
    return !reported.empty();
  }));
  {
    std::scoped_lock guard(lock);
    EXPECT_NE(reported.front().find("-1022"), std::string::npos) << reported.front();
  }
  EXPECT_EQ(rig.Venue.SubscribeTrades("bnbbtc"), 1);
  EXPECT_TRUE(WaitUntil([&] { return rig.Heard.Has(R"({"e":"trade")"); }));
  ASSERT_TRUE(rig.Client.Disconnect(5000));
}

// The three choices on a dropped connection; the next activation starts over with ids from 1.
TEST(BinanceUserStream, DisconnectChoices) {
  using enum TvyrWSBinanceListenKeyOnDisconnect;
  struct TCase {
    TvyrWSBinanceListenKeyOnDisconnect Choice;
    std::size_t Deletes;
    bool KeyKept;
  };
  const TCase cases[] = {{blkodDeleteListenKey, 1, false}, {blkodClearListenKey, 0, false}, {blkodDoNothing, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Choice));
    TUserRig<TvyrWSAPI_Binance> rig("BINANCE");
    rig.Venue.Binance.ListenKeyOnDisconnect = c.Choice;
    ASSERT_TRUE(rig.Client.Connect(5000));
    const std::string key = rig.Venue.ListenKey();
    EXPECT_EQ(rig.Venue.SubscribeTrades("bnbbtc"), 1);
    rig.Module.Drop();  // the venue goes away without a close frame
    const std::string kept = c.KeyKept ? key : "";
    EXPECT_TRUE(WaitUntil([&] {
      return !rig.Client.Active() && rig.KeyRequests("DELETE").size() == c.Deletes && rig.Venue.ListenKey() == kept;
    }));

    ASSERT_TRUE(rig.Client.Connect(5000));
    EXPECT_EQ(rig.KeyRequests("POST").size(), 2u);
    EXPECT_NE(rig.Venue.ListenKey(), key);
    EXPECT_EQ(rig.Venue.SubscribeTrades("bnbbtc"), 1);
    ASSERT_TRUE(rig.Client.Disconnect(5000));
  }
}

// The venue's expiry event in every form it may take; anything else that merely mentions it is not.
TEST(BinanceUserStream, ExpiryIsRecognisedInEveryForm) {
  struct TCase {
    std::string Text;
    bool Expired;
  };
  const TCase cases[] = {
      {R"({"e":"listenKeyExpired","E":1576653824250,"listenKey":"k"})", true},
      {R"({"e": "listenKeyExpired", "E": 1576653824250, "listenKey": "k"})", true},
      {R"({"stream":"k","data":{"e":"listenKeyExpired","E":1576653824250,"listenKey":"k"}})", true},
      {R"({"E":1,"e":"listenKeyExpired"})", true},
      {R"({"e":"executionReport","c":"listenKeyExpired"})", false},
      {R"({"stream":"listenKeyExpired","data":{"e":"trade"}})", false},
      {R"(listenKeyExpired)", false},
      {R"({"e":"depthUpdate","E":1,"s":"BNBBTC","U":1,"u":2,"b":[["0.0024","10"]],"a":[]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBinanceListenKeyExpired(c.Text), c.Expired) << c.Text;
}

// USDT-M: an expiry on the user data's own connection brings a new key on a new user connection,
// while the market connection stays.
TEST(BinanceUserStream, UsdtExpiryOpensANewUserConnection) {
  TUserRig<TvyrWSAPI_Binance_Futures> rig("BINANCEFUT");
  ASSERT_TRUE(rig.Client.Connect(5000));
  ASSERT_TRUE(WaitUntil([&] { return !rig.Venue.UserDataURL().empty() && !rig.Venue.ListenKey().empty(); }));
  const std::string first = rig.Venue.ListenKey();
  dynamic_cast<vyrsim::TBinanceFuturesSimModule&>(rig.Module).ExpireListenKeys();
  ASSERT_TRUE(WaitUntil([&] { return rig.Heard.Has("listenKeyExpired"); }));
  ASSERT_TRUE(WaitUntil([&] { return !rig.Venue.ListenKey().empty() && rig.Venue.ListenKey() != first; }));
  EXPECT_TRUE(WaitUntil([&] { return rig.Venue.UserDataURL().ends_with("/private/ws/" + rig.Venue.ListenKey()); }));
  EXPECT_EQ(rig.KeyRequests("POST").size(), 2u);
  EXPECT_TRUE(rig.Client.Active());
  ASSERT_TRUE(rig.Client.Disconnect(5000));
}

// On expiry the component fetches a new key at once; the new URL serves the next connection.
TEST(BinanceUserStream, ExpiryFetchesANewKey) {
  for (const bool combined : {false, true}) {
    SCOPED_TRACE(combined);
    TUserRig<TvyrWSAPI_Binance> rig("BINANCE");
    rig.Venue.Binance.UseCombinedStreams = combined;
    ASSERT_TRUE(rig.Client.Connect(5000));
    const std::string first = rig.Venue.ListenKey();
    dynamic_cast<vyrsim::TBinanceSimModule&>(rig.Module).ExpireListenKeys();
    ASSERT_TRUE(rig.Sim.WaitFor([&] { return rig.KeyRequests("POST").size() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return rig.Venue.ListenKey() != first; }));
    // Still reaches the client, after the component has seen it.
    EXPECT_TRUE(WaitUntil([&] { return rig.Heard.Has("listenKeyExpired"); }));
    const std::string second = rig.Venue.ListenKey();
    EXPECT_EQ(rig.Target(), (combined ? "/stream?streams=" : "/ws/") + second);
    ASSERT_TRUE(rig.Client.Disconnect(5000));
    rig.Heard.Clear();
    ASSERT_TRUE(rig.Client.Connect(5000));  // and the next connection works on it
    EXPECT_TRUE(WaitUntil([&] { return rig.Heard.Has("outboundAccountPosition"); }));
    ASSERT_TRUE(rig.Client.Disconnect(5000));
  }
}

// A keep-alive the venue refuses reaches the handler when there is one, the client's OnError
// when there is none; never nowhere.
TEST(BinanceUserStream, KeepAliveFailuresAreReported) {
  for (const bool handler : {true, false}) {
    SCOPED_TRACE(handler);
    TUserRig<TvyrWSAPI_Binance> rig("BINANCE");
    std::mutex lock;
    std::vector<std::string> handled;
    if (handler)
      rig.Venue.OnBinanceHTTPException = [&](TvyrWSAPI_client&, const std::exception& E) {
        std::scoped_lock guard(lock);
        handled.emplace_back(E.what());
      };
    rig.Venue.UserStreamInterval = 50;
    ASSERT_TRUE(rig.Client.Connect(5000));
    rig.Venue.Binance.ApiKey = "not-the-key";  // the next keep-alive is refused
    const auto reported = [&] {
      std::scoped_lock guard(lock);
      return handler ? !handled.empty() : rig.Heard.ErrorCount() > 0;
    };
    ASSERT_TRUE(WaitUntil(reported));
    const std::string text = [&] {
      std::scoped_lock guard(lock, rig.Heard.Lock);
      return handler ? handled[0] : rig.Heard.Errors[0];
    }();
    EXPECT_NE(text.find("-2015"), std::string::npos) << text;
    if (handler) {
      EXPECT_EQ(rig.Heard.ErrorCount(), 0u);
    }
    rig.Venue.Binance.ListenKeyOnDisconnect = TvyrWSBinanceListenKeyOnDisconnect::blkodClearListenKey;
    ASSERT_TRUE(rig.Client.Disconnect(5000));
  }
}

// A key with the venue giving none: the component's text is reported and the market connection
// opens all the same, without the user data.
TEST(BinanceUserStream, NoKeyStillConnectsTheMarketStreams) {
  TUserRig<TvyrWSAPI_Binance> rig("BINANCE");
  rig.Venue.Binance.ApiKey = "not-the-key";
  std::string exception;
  rig.Client.OnException = [&](TvyrWSConnection*, const std::exception& E) { exception = E.what(); };
  EXPECT_TRUE(rig.Client.Connect(5000));
  EXPECT_TRUE(rig.Client.Active());
  EXPECT_EQ(rig.Heard.ErrorCount(), 1u);  // the refusal itself, with no handler
  EXPECT_EQ(exception, "ListenKey cannot be empty.");
  EXPECT_TRUE(WaitUntil([&] { return rig.Module.StreamConnections() == 1; }));
  ASSERT_TRUE(rig.Client.Disconnect(5000));
}
