// The API component base, through a small venue component of the tests' own, against independent
// local peers: attaching, routing in both RawMessages modes, PrepareConnect, the keep-alive hook,
// the watchdog across disconnects, REST_API, credentials and lifetimes.
#include "vyrWebSocket_APIs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "vyrBeastServer.h"
#include "vyrClientProbe.h"
#include "vyrHTTP_API.h"
#include "vyrMessageOf.h"
#include "vyrScriptedPeer.h"

using namespace std::literals;
using namespace vyr;
using namespace vyrtest;

namespace {

struct TTestLog_Options {
  bool Enabled = false;
  std::string FileName;
};

struct TTestRest_Options {
  TvyrCredential ApiKey, ApiSecret;
  bool TestNet = false;
  TTestLog_Options LogOptions;
};

// The venue's REST client.
class TTestRest : public TvyrHTTPAPI_client {
public:
  TTestRest_Options Options;
};

struct TTestVenue_Options {
  TvyrCredential ApiKey, ApiSecret;
  bool TestNet = false;
  TTestLog_Options HTTPLogOptions;
};

// A venue written the way the real ones are: only its own operations. Texts starting with "venue:"
// are its own messages; anything else goes to the inherited FireMessage. The hooks it overrides
// note that they ran in aLog before doing what the base does.
class TTestVenue : public TvyrWSAPI_client {
public:
  explicit TTestVenue(TClientProbe* aLog = nullptr) : FLog(aLog) {}
  std::string ClassName() const override { return "TTestVenue"; }

  TTestVenue_Options Venue;
  std::string Endpoint;      // GetURL
  std::string NextEndpoint;  // PrepareConnect moves to it when set
  std::string KeepAlive;     // SendKeepAlive writes it when set
  std::function<void(TvyrWSConnection& aConnection, const std::string& aData)> OnTestData;
  TvyrWSAPIHTTPExceptionEvent OnTestHTTPException;

  TTestRest& REST_API() {
    return FREST.Read(
        *this, OnTestHTTPException,
        [&](TTestRest& aRest) {
          aRest.Options.ApiKey = Venue.ApiKey;
          aRest.Options.ApiSecret = Venue.ApiSecret;
          aRest.Options.TestNet = Venue.TestNet;
          CopyHTTPLog(Venue.HTTPLogOptions, aRest.Options.LogOptions);
        },
        [&](TTestRest& aRest) { CopyClientTLS(aRest.TLSOptions()); });
  }

protected:
  std::string GetURL() override { return Endpoint; }
  void PrepareConnect() override {
    Note("prepare");
    if (NextEndpoint.empty()) return;
    Endpoint = NextEndpoint;
    AssignURL();
  }
  bool SendKeepAlive(const std::shared_ptr<TvyrWSConnection>& aConnection) override {
    if (KeepAlive.empty()) return false;
    aConnection->WriteData(KeepAlive);
    return true;
  }
  void HandleConnect(const std::shared_ptr<TvyrWSConnection>& aConnection) override {
    Note("hook connect");
    TvyrWSAPI_client::HandleConnect(aConnection);
  }
  void HandleDisconnect(const std::shared_ptr<TvyrWSConnection>& aConnection, int aCode) override {
    Note("hook disconnect");
    TvyrWSAPI_client::HandleDisconnect(aConnection, aCode);
  }
  bool PeekRawMessage(const std::shared_ptr<TvyrWSConnection>&, const std::string& aText) override {
    Note("peek " + aText);
    return false;
  }
  void FireMessage(TvyrWSConnection& aConnection, const std::string& aText) override {
    if (aText.rfind("venue:", 0) != 0) return TvyrWSAPI_client::FireMessage(aConnection, aText);
    if (OnTestData) OnTestData(aConnection, aText.substr(6));
  }

private:
  void Note(const std::string& aLine) {
    if (FLog) FLog->Add(aLine);
  }
  TClientProbe* FLog;
  TvyrWSAPI_REST<TTestRest> FREST;
};

// A client (recording its events) and a venue component recording its own as "venue ...".
// The venue is declared first so the client, and with it every thread that calls the venue, ends
// first.
struct TRig {
  std::shared_ptr<TvyrMessageLoop> Loop = std::make_shared<TvyrMessageLoop>();
  std::atomic<bool> VenueOffMainThread{false};
  TTestVenue Venue{&Probe};
  TClientProbe Probe;

  explicit TRig(TwsNotifyEvent aMode = TwsNotifyEvent::neNoSync) {
    Probe.Client.SetMainThread(Loop);
    Probe.Client.SetNotifyEvents(aMode);
    const auto add = [this](const std::string& aLine) {
      if (Venue.NotifyEvents() != TwsNotifyEvent::neNoSync && !Loop->IsMainThread()) VenueOffMainThread = true;
      Probe.Add("venue " + aLine);
    };
    Venue.OnConnect = [add](TvyrWSConnection&) { add("connect"); };
    Venue.OnDisconnect = [add](TvyrWSConnection&, int aCode) { add("disconnect " + std::to_string(aCode)); };
    Venue.OnMessage = [add](TvyrWSConnection&, const std::string& aText) { add("message " + aText); };
    Venue.OnBinary = [add](TvyrWSConnection&, const TvyrBytes& aData) { add("binary " + std::to_string(aData.size())); };
    Venue.OnTestData = [add](TvyrWSConnection&, const std::string& aData) { add("data " + aData); };
    Venue.OnError = [add](TvyrWSConnection*, const std::string& aError) { add("error " + aError); };
    Venue.OnException = [add](TvyrWSConnection*, const std::exception& E) { add(std::string("exception ") + E.what()); };
  }
  TvyrWebSocketClient& Client() { return Probe.Client; }
  // Pumps the main thread until aLine was recorded.
  bool WaitFor(const std::string& aLine, std::chrono::milliseconds aTimeout = 5s) {
    return Loop->PumpUntil([&] { return Probe.Has(aLine); }, aTimeout);
  }
  int Count(const std::string& aLine) const {
    const auto events = Probe.Events();
    return static_cast<int>(std::count(events.begin(), events.end(), aLine));
  }
};

// A loopback port nobody listens on.
int DeadPort() {
  TScriptedPeer gone;
  return gone.Port();
}

IvyrWSAPI* AsAPI(TTestVenue& aVenue) { return &aVenue; }

}  // namespace

TEST(APIAttach, AdoptsANonEmptyEndpointAndEndsAttachedOnceFromEitherSide) {
  const struct {
    const char* Name;
    std::string Endpoint;
    bool FromClient;
    std::string Host;
    int Port;
    bool TLS;
    std::string Parameters;
  } cases[] = {
      {"component side", "wss://stream.venue.test:9443/ws?streams=a", false, "stream.venue.test", 9443, true,
       "/ws?streams=a"},
      {"client side", "wss://stream.venue.test:9443/ws?streams=a", true, "stream.venue.test", 9443, true,
       "/ws?streams=a"},
      {"component side, no endpoint", "", false, "127.0.0.1", 8080, false, "/before"},
      {"client side, no endpoint", "", true, "127.0.0.1", 8080, false, "/before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto loop = std::make_shared<TvyrMessageLoop>();
    TTestVenue venue;
    TvyrWebSocketClient client;
    client.SetURL("ws://127.0.0.1:8080/before");
    client.SetMainThread(loop);
    client.SetNotifyEvents(TwsNotifyEvent::neSynchronous);
    venue.Endpoint = c.Endpoint;
    if (c.FromClient)
      client.RegisterAPI(venue);
    else
      venue.SetClient(&client);
    EXPECT_EQ(venue.Client(), &client);
    EXPECT_EQ(client.API(), AsAPI(venue));
    EXPECT_EQ(client.Host, c.Host);
    EXPECT_EQ(client.Port, c.Port);
    EXPECT_EQ(client.TLS, c.TLS);
    EXPECT_EQ(client.Options.Parameters(), c.Parameters);
    EXPECT_EQ(venue.NotifyEvents(), TwsNotifyEvent::neSynchronous);
    EXPECT_EQ(venue.MainThread(), loop);

    venue.SetClient(nullptr);
    EXPECT_EQ(venue.Client(), nullptr);
    EXPECT_EQ(client.API(), nullptr);
    venue.SetClient(&client);
    venue.SetClient(&client);
    EXPECT_EQ(venue.Client(), &client);
    EXPECT_EQ(client.API(), AsAPI(venue));
  }
}

TEST(APIAttach, OneSlotPerClientAndOtherClassesRefused) {
  TvyrWebSocketClient client, other;
  TTestVenue first, second;
  first.SetClient(&client);
  second.SetClient(&client);
  EXPECT_EQ(client.API(), AsAPI(second));
  EXPECT_EQ(first.Client(), &client);  // replaced, and still pointing at the client
  first.SetClient(nullptr);            // leaving does not detach the newer component
  EXPECT_EQ(client.API(), AsAPI(second));

  client.UnRegisterAPI(second);  // the client side only clears its slot
  EXPECT_EQ(client.API(), nullptr);
  EXPECT_EQ(second.Client(), &client);

  second.SetClient(&client);
  other.RegisterAPI(second);  // moving to another client leaves the first one's slot
  EXPECT_EQ(client.API(), nullptr);
  EXPECT_EQ(other.API(), AsAPI(second));
  EXPECT_EQ(second.Client(), &other);

  TvyrWebSocketClient notAnAPI;
  EXPECT_EQ(MessageOf([&] { other.RegisterAPI(notAnAPI); }), "Error API: TvyrWebSocketClient not supported.");
  EXPECT_EQ(MessageOf([&] { other.UnRegisterAPI(notAnAPI); }), "Error API: TvyrWebSocketClient not supported.");
  EXPECT_EQ(other.API(), AsAPI(second));
}

TEST(APILifetime, DestroyingEitherSideLeavesNothingDangling) {
  TBeastServer server;
  TClientProbe probe(server.Url());
  {
    auto venue = std::make_unique<TvyrWSAPI_Published<TTestVenue, "TvyrWSAPI_Test">>();
    EXPECT_EQ(venue->ClassName(), "TvyrWSAPI_Test");
    venue->SetClient(&probe.Client);
    EXPECT_EQ(probe.Client.API(), static_cast<IvyrWSAPI*>(venue.get()));
  }
  EXPECT_EQ(probe.Client.API(), nullptr);
  {
    auto venue = std::make_unique<TTestVenue>();  // the unpublished class detaches too
    probe.Client.RegisterAPI(*venue);
  }
  EXPECT_EQ(probe.Client.API(), nullptr);
  ASSERT_TRUE(probe.Client.Connect(5000));
  probe.Client.WriteData("after");
  EXPECT_TRUE(probe.WaitFor("message after")) << probe.Joined();

  TTestVenue venue;
  {
    auto client = std::make_unique<TvyrWebSocketClient>();
    venue.SetClient(client.get());
  }
  EXPECT_EQ(venue.Client(), nullptr);
  venue.SetClient(nullptr);  // nothing left to call
}

TEST(APIRouting, RawMessagesDecidesWhoHearsWhat) {
  const struct {
    const char* Name;
    bool Raw;
    TwsNotifyEvent Mode;
    std::vector<std::string> Hooks, Heard;  // in order; exceptions and errors of the close left out
  } cases[] = {
      {"parsed by the component",
       false,
       TwsNotifyEvent::neNoSync,
       {"hook connect", "hook disconnect"},
       {"venue connect", "venue message hello", "venue data tick", "venue binary 3", "venue disconnect 1001"}},
      {"parsed by the component, on the main thread",
       false,
       TwsNotifyEvent::neAsynchronous,
       {"hook connect", "hook disconnect"},
       {"venue connect", "venue message hello", "venue data tick", "venue binary 3", "venue disconnect 1001"}},
      {"raw",
       true,
       TwsNotifyEvent::neNoSync,
       {"hook connect", "peek hello", "peek venue:tick", "hook disconnect"},
       {"connect", "message hello", "message venue:tick", "binary 3", "disconnect 1001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBeastServer server;
    TRig rig(c.Mode);
    rig.Venue.Endpoint = server.Url();
    rig.Venue.SetRawMessages(c.Raw);
    rig.Venue.SetClient(&rig.Client());
    rig.Client().SetActive(true);
    ASSERT_TRUE(rig.Loop->PumpUntil([&] { return rig.Client().Connection() && rig.Client().Connection()->Enabled(); }, 5s));
    for (const char* text : {"hello", "venue:tick", "cmd:binary 3", "cmd:close 1001"}) rig.Client().WriteData(text);
    ASSERT_TRUE(rig.WaitFor(c.Heard.back())) << rig.Probe.Joined();
    std::vector<std::string> hooks, heard;
    for (const auto& line : rig.Probe.Events()) {
      if (line == "prepare" || line.find("exception") != std::string::npos || line.find("error") != std::string::npos)
        continue;
      (line.rfind("hook", 0) == 0 || line.rfind("peek", 0) == 0 ? hooks : heard).push_back(line);
    }
    EXPECT_EQ(hooks, c.Hooks);
    EXPECT_EQ(heard, c.Heard);
    EXPECT_FALSE(rig.VenueOffMainThread);
  }
}

TEST(APIPrepareConnect, RunsBeforeTheConnectAndMayMoveTheEndpoint) {
  TBeastServer first, second;
  TRig rig;
  rig.Venue.Endpoint = first.Url();
  rig.Venue.SetClient(&rig.Client());
  rig.Venue.NextEndpoint = second.Url("/moved?x=1");
  rig.Client().OnBeforeConnect = [&](TvyrWebSocketClient&) { rig.Probe.Add("before connect"); };
  ASSERT_TRUE(rig.Client().Connect(5000)) << rig.Probe.Joined();
  rig.Client().SetActive(true);  // already active: not prepared again
  const auto events = rig.Probe.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2),
            (std::vector<std::string>{"prepare", "before connect"}));
  EXPECT_EQ(rig.Count("prepare"), 1);
  EXPECT_TRUE(second.WaitFor([&] { return second.Connections() == 1; }));  // counted after its answer went out
  EXPECT_EQ(first.Connections(), 0);
  EXPECT_EQ(second.LastRequestHeaders().rfind("GET /moved?x=1 HTTP/1.1\r\n", 0), 0u) << second.LastRequestHeaders();
}

TEST(APIKeepAlive, ReplacesThePingOnEveryTickWhileTheHeartBeatTimeoutRuns) {
  TScriptedPeer peer;
  // One ping of the application's own, never answered; then only keep-alives, until the timeout
  // check (started by the first keep-alive tick) finds that ping unanswered and closes.
  peer.AcceptHandshake().ExpectFrame(9, "manual").ExpectFrame(1, "keepalive").ExpectFrame(1, "keepalive").ExpectTcpClose();
  // Timer callbacks on the main thread, which this test pumps: the timeout's closing has run
  // completely once the exception was seen.
  TRig rig(TwsNotifyEvent::neAsynchronous);
  rig.Venue.Endpoint = peer.Url();
  rig.Venue.KeepAlive = "keepalive";
  rig.Venue.SetClient(&rig.Client());
  rig.Client().HeartBeat = {true, 1, 2, TwsHeartBeatType::hbtAlways};
  ASSERT_TRUE(rig.Client().Connect(5000));
  rig.Client().Ping("manual");
  EXPECT_TRUE(rig.WaitFor("venue exception HeartBeat Timeout exceeded.", 10s)) << rig.Probe.Joined();
  EXPECT_TRUE(peer.Finished()) << peer.Failures();
}

TEST(APIWatchDog, ADropReconnectsAndResetsTheCountAStopStaysStopped) {
  TBeastServer server;
  TRig rig;
  rig.Venue.Endpoint = server.Url();
  rig.Venue.SetClient(&rig.Client());
  rig.Client().WatchDog = {true, 1, 3};
  ASSERT_TRUE(rig.Client().Connect(5000));
  rig.Client().WriteData("cmd:drop");  // an end nobody asked for
  ASSERT_TRUE(server.WaitFor([&] { return server.Connections() == 2; }, 15s)) << rig.Probe.Joined();
  ASSERT_TRUE(WaitUntil([&] { return rig.Count("venue connect") == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return rig.Client().WatchDogAttempts() == 0; }));
  EXPECT_EQ(rig.Count("venue disconnect 0"), 1);
  EXPECT_FALSE(rig.Probe.Has("connect"));  // the client's own events stay silent

  EXPECT_TRUE(rig.Client().Disconnect(5000));  // asked for: no reconnection
  EXPECT_FALSE(server.WaitFor([&] { return server.Connections() == 3; }, 2500ms));
}

TEST(APIWatchDog, CountsAttemptsAcrossDisconnectsAndStopsAtTheLimit) {
  TBeastServerOptions tlsOnly;
  tlsOnly.Tls = true;
  TBeastServer server(tlsOnly);  // every plain handshake fails after the TCP connect
  TRig rig;
  rig.Venue.Endpoint = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/";
  rig.Venue.SetClient(&rig.Client());
  rig.Client().WatchDog = {true, 1, 3};
  std::atomic<int> activations{0};
  rig.Client().OnBeforeConnect = [&](TvyrWebSocketClient&) { ++activations; };
  rig.Client().SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return rig.Client().WatchDogAttempts() == 3 && activations == 4; }, 15s))
      << activations << "\n" << rig.Probe.Joined();
  EXPECT_TRUE(WaitUntil([&] { return rig.Count("hook disconnect") == 4; })) << rig.Probe.Joined();
  EXPECT_FALSE(WaitUntil([&] { return activations > 4; }, 2500ms));
}

TEST(APIREST, OneClientWithFreshCredentialsAndTheExceptionSwitch) {
  TvyrWebSocketClient client;
  client.TLSOptions.Version = TwsTLSVersions::tls1_3;
  TTestVenue venue;
  venue.SetClient(&client);
  venue.Venue.ApiKey = "key-1";
  venue.Venue.HTTPLogOptions = {true, "first.log"};
  TTestRest& rest = venue.REST_API();
  EXPECT_EQ(rest.Options.ApiKey, "key-1");
  EXPECT_EQ(rest.TLSOptions().Version, TwsTLSVersions::tls1_3);  // taken from the client once, at creation
  EXPECT_TRUE(rest.Options.LogOptions.Enabled);
  EXPECT_EQ(rest.Options.LogOptions.FileName, "first.log");

  venue.Venue.ApiKey = "key-2";
  venue.Venue.TestNet = true;
  venue.Venue.HTTPLogOptions.FileName = "second.log";
  client.TLSOptions.Version = TwsTLSVersions::tls1_2;
  EXPECT_EQ(&venue.REST_API(), &rest);
  EXPECT_EQ(rest.Options.ApiKey, "key-2");
  EXPECT_TRUE(rest.Options.TestNet);
  EXPECT_EQ(rest.Options.LogOptions.FileName, "first.log");  // the log switch did not change
  EXPECT_EQ(rest.TLSOptions().Version, TwsTLSVersions::tls1_3);
  venue.Venue.HTTPLogOptions.Enabled = false;
  venue.REST_API();
  EXPECT_FALSE(rest.Options.LogOptions.Enabled);
  EXPECT_EQ(rest.Options.LogOptions.FileName, "second.log");

  const std::string refused = "http://127.0.0.1:" + std::to_string(DeadPort()) + "/time";
  int reported = 0;
  TvyrWSAPI_client* sender = nullptr;
  venue.OnTestHTTPException = [&](TvyrWSAPI_client& aSender, const std::exception&) {
    ++reported;
    sender = &aSender;
  };
  EXPECT_EQ(venue.REST_API().Get(refused), "");
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(sender, &venue);

  venue.OnTestHTTPException = nullptr;
  EXPECT_THROW(rest.Get(refused), std::exception);  // cleared since the last read: it propagates already
  EXPECT_FALSE(venue.REST_API().OnHTTPAPIException);
  EXPECT_THROW(venue.REST_API().Get(refused), std::exception);
  EXPECT_EQ(reported, 1);
}

TEST(APICredentials, RedactedExactlyWhileSomeOptionsHoldThem) {
  const auto shown = [](std::string_view aText) { return SecretRegistry().Redact(aText); };
  auto venue = std::make_unique<TTestVenue>();
  venue->Venue.ApiKey = "k-one-58e1c2";
  venue->Venue.ApiSecret = std::string("s-one-58e1c2");
  EXPECT_EQ(shown("key=k-one-58e1c2&secret=s-one-58e1c2"), "key=********&secret=********");

  venue->Venue.ApiKey = "k-two-58e1c2";
  EXPECT_EQ(shown("k-one-58e1c2 k-two-58e1c2"), "k-one-58e1c2 ********");  // the old value is no longer held

  venue->REST_API();                                    // the REST client's copy holds it too
  TTestVenue_Options copy = venue->Venue;               // and so does a copy of the options
  TTestVenue_Options moved = std::move(venue->Venue);  // a move hands the registration over
  venue->Venue.ApiKey = "";
  venue.reset();
  EXPECT_EQ(shown("k-two-58e1c2"), "********");
  copy.ApiKey = "k-three-58e1c2";
  moved = TTestVenue_Options{};
  EXPECT_EQ(shown("k-two-58e1c2 s-one-58e1c2 k-three-58e1c2"), "k-two-58e1c2 ******** ********");
  copy = TTestVenue_Options{};
  EXPECT_EQ(shown("s-one-58e1c2 k-three-58e1c2"), "s-one-58e1c2 k-three-58e1c2");
}
