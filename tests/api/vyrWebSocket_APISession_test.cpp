// The private stream session of the API component base, through a venue of the tests' own that
// logs in with a text, against an independent echo server: the server's echo of "login:…" is the
// venue's answer. Queued private actions, failures, reconnects, request ids, keep-alive, secrets.
#include "vyrWebSocket_APIs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "vyrBeastServer.h"
#include "vyrClientProbe.h"
#include "vyrLogFile.h"
#include "vyrMessageOf.h"
#include "vyrWait.h"

using namespace std::literals;
using namespace vyr;
using namespace vyrtest;

namespace {

// Logs in by sending "login:<Password>"; an echoed "login:open-…" lets it in with the credential
// "tok-<Password>", an echoed "login:shut-…" refuses. Private texts carry the credential and the
// connection's request id; public texts go at once.
class TSessionVenue : public TvyrWSAPI_client {
public:
  std::string ClassName() const override { return "TSessionVenue"; }

  std::string Endpoint;
  std::string Password = "open-1";
  int KeepAliveMs = 0;
  std::atomic<int> Logins{0}, KeepAlives{0};

  void SubscribePrivate(const std::string& aName) {
    RememberSubscription(aName, aName, [this, aName] { SendPrivate(aName); }, true);
    SendPrivate(aName);
  }
  void SubscribePublic(const std::string& aName) { Send("public:" + aName); }

protected:
  std::string GetURL() override { return Endpoint; }
  void PrepareConnect() override {
    TvyrWSAPI_client::PrepareConnect();
    AssignURL();
  }
  void OpenSession() override {
    ++Logins;
    Send("login:" + Password);
  }
  int KeepAliveInterval() const override { return KeepAliveMs; }
  void KeepAlive() override { ++KeepAlives; }
  void FireMessage(TvyrWSConnection& aConnection, const std::string& aText) override {
    if (aText.rfind("login:open", 0) == 0) return SessionReady("tok-" + aText.substr(6));
    if (aText.rfind("login:shut", 0) == 0) return SessionFailed(std::runtime_error("refused " + aText.substr(6)));
    TvyrWSAPI_client::FireMessage(aConnection, aText);
  }

private:
  void SendPrivate(const std::string& aName) {
    WhenSessionReady([this, aName] { Send(aName + "#" + std::to_string(NextRequestId()) + ":" + SessionCredential()); });
  }
  void Send(const std::string& aText) {
    if (TvyrWebSocketClient* client = Client()) client->WriteData(aText);
  }
};

struct TRig {
  std::shared_ptr<TvyrMessageLoop> Loop = std::make_shared<TvyrMessageLoop>();
  TBeastServer Server;
  TSessionVenue Venue;
  TClientProbe Probe;

  TRig() {
    Probe.Client.SetMainThread(Loop);
    Probe.Client.SetNotifyEvents(TwsNotifyEvent::neAsynchronous);
    Venue.Endpoint = Server.Url();
    Venue.OnMessage = [this](TvyrWSConnection&, const std::string& aText) { Probe.Add("message " + aText); };
    Venue.OnError = [this](TvyrWSConnection*, const std::string& aError) { Probe.Add("error " + aError); };
    Venue.OnConnect = [this](TvyrWSConnection&) { Probe.Add("connect"); };
    Venue.SetClient(&Probe.Client);
  }
  bool WaitFor(const std::string& aLine, std::chrono::milliseconds aTimeout = 5s) {
    return Loop->PumpUntil([&] { return Probe.Has(aLine); }, aTimeout);
  }
  // The echoed texts, in arrival order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& line : Probe.Events())
      if (line.rfind("message ", 0) == 0) texts.push_back(line.substr(8));
    return texts;
  }
};

}  // namespace

TEST(APISession, PrivateActionsWaitForTheLoginInOrderWhilePublicOnesGoAtOnce) {
  TRig rig;
  ASSERT_TRUE(rig.Probe.Client.Connect(5000));
  rig.Venue.SubscribePrivate("orders");
  rig.Venue.SubscribePublic("ticker");
  rig.Venue.SubscribePrivate("fills");  // queued behind "orders", no second login
  ASSERT_TRUE(rig.WaitFor("message fills#2:tok-open-1")) << rig.Probe.Joined();
  EXPECT_EQ(rig.Messages(), (std::vector<std::string>{"public:ticker", "orders#1:tok-open-1", "fills#2:tok-open-1"}));
  EXPECT_EQ(rig.Venue.Logins, 1);
  EXPECT_TRUE(rig.Venue.SessionIsReady());

  rig.Venue.SubscribePrivate("balances");  // ready: at once
  ASSERT_TRUE(rig.WaitFor("message balances#3:tok-open-1"));
  EXPECT_EQ(SecretRegistry().Redact("tok-open-1"), std::string(cSecretMask));  // held: masked in every log

  ASSERT_TRUE(rig.Probe.Client.Disconnect(5000));
  EXPECT_TRUE(WaitUntil([&] { return !rig.Venue.SessionIsReady(); }));
  EXPECT_EQ(rig.Venue.SessionCredential(), "");
  EXPECT_EQ(SecretRegistry().Redact("tok-open-1"), "tok-open-1");  // forgotten with the connection
}

TEST(APISession, AFailedLoginReportsDropsTheQueueAndLeavesPublicChannelsWorking) {
  TRig rig;
  rig.Venue.Password = "shut-2";
  ASSERT_TRUE(rig.Probe.Client.Connect(5000));
  rig.Venue.SubscribePrivate("orders");
  ASSERT_TRUE(rig.WaitFor("error refused shut-2")) << rig.Probe.Joined();
  rig.Venue.SubscribePublic("ticker");
  ASSERT_TRUE(rig.WaitFor("message public:ticker"));
  EXPECT_EQ(rig.Messages(), (std::vector<std::string>{"public:ticker"}));  // nothing private went out
  EXPECT_FALSE(rig.Venue.SessionIsReady());

  rig.Venue.Password = "open-3";  // the next private operation tries again
  rig.Venue.SubscribePrivate("fills");
  ASSERT_TRUE(rig.WaitFor("message fills#1:tok-open-3")) << rig.Probe.Joined();
  EXPECT_EQ(rig.Venue.Logins, 2);
}

TEST(APISession, AReconnectLogsInAgainBeforeReplayingPrivateSubscriptionsWithFreshIds) {
  TRig rig;
  rig.Venue.SetResubscribeAfterReconnect(true);
  rig.Probe.Client.WatchDog = {true, 1, 3};
  ASSERT_TRUE(rig.Probe.Client.Connect(5000));
  rig.Venue.SubscribePrivate("orders");
  ASSERT_TRUE(rig.WaitFor("message orders#1:tok-open-1")) << rig.Probe.Joined();

  rig.Venue.Password = "open-4";
  rig.Probe.Client.WriteData("cmd:drop");  // an end nobody asked for: the watchdog reconnects
  ASSERT_TRUE(rig.WaitFor("message orders#1:tok-open-4", 15s)) << rig.Probe.Joined();
  EXPECT_EQ(rig.Venue.Logins, 2);
  EXPECT_EQ(rig.Messages(), (std::vector<std::string>{"orders#1:tok-open-1", "orders#1:tok-open-4"}));
  EXPECT_EQ(rig.Server.Connections(), 2);
}

TEST(APISession, KeepAliveTicksOnlyWhileTheSessionIsReady) {
  TRig rig;
  rig.Venue.KeepAliveMs = 20;
  ASSERT_TRUE(rig.Probe.Client.Connect(5000));
  rig.Venue.SubscribePublic("ticker");
  ASSERT_TRUE(rig.WaitFor("message public:ticker"));
  EXPECT_EQ(rig.Venue.KeepAlives, 0);  // no session yet: no timer

  rig.Venue.SubscribePrivate("orders");
  ASSERT_TRUE(rig.WaitFor("message orders#1:tok-open-1"));
  EXPECT_TRUE(WaitUntil([&] { return rig.Venue.KeepAlives >= 2; })) << rig.Venue.KeepAlives;

  ASSERT_TRUE(rig.Probe.Client.Disconnect(5000));
  ASSERT_TRUE(WaitUntil([&] { return !rig.Venue.SessionIsReady(); }));
  const int ticks = rig.Venue.KeepAlives;  // stopping joined the timer's thread
  EXPECT_FALSE(WaitUntil([&] { return rig.Venue.KeepAlives > ticks; }, 300ms));
}
