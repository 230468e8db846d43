// Event delivery modes, held messages, outgoing queues, the heartbeat and the watchdog.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "vyrBeastServer.h"
#include "vyrClientProbe.h"
#include "vyrMainThread.h"
#include "vyrScriptedPeer.h"

using namespace std::literals;
using namespace vyr;
using namespace vyrtest;

namespace {

std::string Frame(bool aFin, int aOpcode, std::string_view aPayload) {
  return TScriptedPeer::ServerFrame(aFin, aOpcode, aPayload);
}

// A client whose events go to a message loop that the test thread pumps.
struct TMainThreadClient {
  std::shared_ptr<TvyrMessageLoop> Loop = std::make_shared<TvyrMessageLoop>();
  TClientProbe Probe;
  explicit TMainThreadClient(const std::string& aUrl, TwsNotifyEvent aMode = TwsNotifyEvent::neAsynchronous)
      : Probe(aUrl) {
    Probe.Client.SetMainThread(Loop);
    Probe.Client.SetNotifyEvents(aMode);
  }
  bool PumpUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout = 5s) {
    return Loop->PumpUntil(aDone, aTimeout);
  }
};

}  // namespace

TEST(Delivery, BurstReachesTheMainThreadInOrder) {
  std::string burst;
  // Binaries shrink as they go: a buffer handed back and reused must not keep an earlier tail.
  auto binary = [](int i) { return std::string(static_cast<std::size_t>(300 - 3 * i), static_cast<char>('a' + i % 26)); };
  for (int i = 0; i < 100; ++i) burst += Frame(true, 1, "m" + std::to_string(i)) + Frame(true, 2, binary(i));
  TScriptedPeer peer;
  peer.AcceptHandshake().Send(burst + Frame(true, 8, TScriptedPeer::ClosePayload(1000)));
  TMainThreadClient main(peer.Url());
  std::vector<std::string> texts;
  bool offMain = false, nested = false, inHandler = false;
  main.Probe.Client.OnMessage = [&](TvyrWSConnection&, const std::string& aText) {
    if (inHandler) nested = true;
    inHandler = true;
    offMain = offMain || !main.Loop->IsMainThread();
    texts.push_back(aText);
    if (texts.size() % 10 == 0) main.Loop->ProcessMessages();  // pending work inside a handler
    inHandler = false;
  };
  std::vector<std::string> binaries;
  main.Probe.Client.OnBinary = [&](TvyrWSConnection&, const TvyrBytes& aData) {
    binaries.emplace_back(aData.begin(), aData.end());
  };
  bool disconnected = false;
  main.Probe.Client.OnDisconnect = [&](TvyrWSConnection&, int) { disconnected = true; };
  main.Probe.Client.SetActive(true);
  ASSERT_TRUE(main.PumpUntil([&] { return disconnected; }));
  ASSERT_EQ(texts.size(), 100u);
  ASSERT_EQ(binaries.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(texts[static_cast<std::size_t>(i)], "m" + std::to_string(i));
    EXPECT_EQ(binaries[static_cast<std::size_t>(i)], binary(i));
  }
  EXPECT_FALSE(offMain);
  EXPECT_FALSE(nested);  // a drain already running delivers the newer messages after the handler returns
}

TEST(Delivery, NoSyncDisconnectRunsOnTheReadThreadAndKeepsTheConnection) {
  TScriptedPeer peer;
  peer.AcceptHandshake().Send(Frame(true, 8, TScriptedPeer::ClosePayload(1001, "later")));
  TClientProbe probe(peer.Url());
  std::atomic<TvyrWSConnection*> kept{nullptr};
  std::thread::id where;
  probe.Client.OnDisconnect = [&](TvyrWSConnection& aConnection, int aCode) {
    where = std::this_thread::get_id();
    kept = &aConnection;
    probe.Add("disconnect " + std::to_string(aCode));
  };
  probe.Client.SetActive(true);
  ASSERT_TRUE(probe.WaitFor("disconnect 1001"));
  EXPECT_NE(where, std::this_thread::get_id());
  EXPECT_EQ(kept.load()->CloseReason(), "later");  // still valid after the handler returned
  EXPECT_EQ(kept.load()->CloseCode(), 1001);
}

TEST(Delivery, HeldMessagesAreReleasedTextsFirst) {
  TScriptedPeer peer;
  peer.AcceptHandshake()
      .Send(Frame(true, 1, "t1") + Frame(true, 2, "b1") + Frame(true, 1, "t2") + Frame(true, 1, "t3") +
            Frame(true, 9, "sync"))
      .ExpectFrame(10, "sync");  // answered only after everything before it was handled
  TClientProbe probe(peer.Url());
  probe.Client.SetQueueMessages(true);
  probe.Client.SetActive(true);
  ASSERT_TRUE(peer.Finished()) << peer.Failures();
  EXPECT_EQ(probe.Events(), (std::vector<std::string>{"connect"}));
  probe.Client.SetQueueMessages(false);
  EXPECT_EQ(probe.Events(), (std::vector<std::string>{"connect", "message t1", "message t2", "message t3", "binary 2"}));

  probe.Client.SetQueueMessages(true);
  probe.Client.WriteData("x");  // nothing comes back from this peer; QueueClear on an empty hold is harmless
  probe.Client.QueueClear();
  probe.Client.SetQueueMessages(false);
  EXPECT_EQ(probe.Events().size(), 5u);
}

TEST(Delivery, OutgoingQueuesGoOutByLevel) {
  TScriptedPeer peer;
  peer.AcceptHandshake().ExpectFrame(9, "first").ExpectFrame(1, "second");
  TClientProbe probe(peer.Url());
  probe.Client.QueueOptions.Text.Level = TwsQueueMsgLevels::qmLevel1;
  probe.Client.QueueOptions.Ping.Level = TwsQueueMsgLevels::qmLevel0;
  probe.Client.OnConnect = [&](TvyrWSConnection&) {
    // Both written before the read thread's next pass; they leave in level order.
    probe.Client.WriteData("second");
    probe.Client.Ping("first");
    probe.Add("connect");
  };
  probe.Client.SetActive(true);
  EXPECT_TRUE(peer.Finished()) << peer.Failures();
}

TEST(HeartBeat, SilentServerTimesOut) {
  TScriptedPeer peer;
  // The second beat and the timeout check fall due together; a second ping may come first.
  peer.AcceptHandshake().ReadFrame().ExpectTcpClose();
  TClientProbe probe(peer.Url());
  probe.Client.HeartBeat.Enabled = true;
  probe.Client.HeartBeat.Interval = 1;
  probe.Client.HeartBeat.Timeout = 1;
  probe.Client.SetActive(true);
  EXPECT_TRUE(probe.WaitFor("exception HeartBeat Timeout exceeded.", 10s)) << probe.Joined();
  EXPECT_TRUE(probe.WaitFor("disconnect 0")) << probe.Joined();
  EXPECT_TRUE(peer.Finished()) << peer.Failures();
  EXPECT_EQ(peer.Frames().front().Opcode, 9);
  EXPECT_EQ(peer.Frames().front().Payload.size(), 17u);  // the local time, yyyymmddhhnnsszzz
}

// The heartbeat's timeout check, the beat, the read thread, a stop and the watchdog may each end
// a connection, at about the same moment when the peer acts at the second beat (the beat and the
// timeout check fall due together then). Several copies of each case run at once; whichever thread
// ends a connection, every connection reported as connected is reported disconnected exactly once.
TEST(HeartBeat, EveryConnectionEndsOnceWhicheverThreadEndsIt) {
  using TScript = void (*)(TScriptedPeer&);
  struct TCase {
    const char* Name;
    TScript Script;
    bool StopOnSecondBeat = false;
    bool WatchDog = false;
    int Connections = 1;
  };
  const TCase cases[] = {
      {"silent", [](TScriptedPeer& aPeer) { aPeer.AcceptHandshake().ReadFrame().ExpectTcpClose(); }},
      {"close at the second beat", [](TScriptedPeer& aPeer) { aPeer.AcceptHandshake().ReadFrame().ReadFrame().Close(); }},
      {"reset at the second beat", [](TScriptedPeer& aPeer) { aPeer.AcceptHandshake().ReadFrame().ReadFrame().Reset(); }},
      {"close frame at the second beat",
       [](TScriptedPeer& aPeer) {
         aPeer.AcceptHandshake().ReadFrame().ReadFrame().Send(Frame(true, 8, TScriptedPeer::ClosePayload(1000))).ExpectTcpClose();
       }},
      {"stop at the second beat", [](TScriptedPeer& aPeer) { aPeer.AcceptHandshake().ReadFrame().ExpectTcpClose(); }, true},
      {"stop and close at the second beat",
       [](TScriptedPeer& aPeer) { aPeer.AcceptHandshake().ReadFrame().ReadFrame().Close(); }, true},
      {"timeout, then the watchdog reconnects",
       [](TScriptedPeer& aPeer) { aPeer.AcceptHandshake().ReadFrame().ExpectTcpClose().AcceptNext().AcceptHandshake(); },
       false, true, 2},
  };
  constexpr int cCopies = 4;
  struct TRun {
    const TCase* Case;
    std::unique_ptr<TScriptedPeer> Peer;
    std::unique_ptr<TClientProbe> Probe;  // after the peer: ends first
  };
  std::vector<TRun> runs;
  for (const auto& c : cases) {
    for (int copy = 0; copy < cCopies; ++copy) {
      TRun& run = runs.emplace_back(TRun{&c, std::make_unique<TScriptedPeer>(), nullptr});
      c.Script(*run.Peer);
      run.Probe = std::make_unique<TClientProbe>(run.Peer->Url());
      TvyrWebSocketClient& client = run.Probe->Client;
      client.HeartBeat = {true, 1, 1, TwsHeartBeatType::hbtAlways};
      if (c.WatchDog) {
        client.WatchDog = {true, 1, 1};
        // The reconnection runs without a heartbeat, so it stays up until the stop below.
        client.OnBeforeConnect = [activations = 0](TvyrWebSocketClient& aSender) mutable {
          if (++activations == 2) aSender.HeartBeat.Enabled = false;
        };
      }
      if (c.StopOnSecondBeat)
        client.OnBeforeHeartBeat = [beats = 0](TvyrWebSocketClient& aSender, TvyrWSConnection&, bool&) mutable {
          if (++beats == 2) aSender.Stop();
        };
    }
  }
  for (auto& run : runs) run.Probe->Client.SetActive(true);
  for (auto& run : runs) {
    SCOPED_TRACE(run.Case->Name);
    const TClientProbe& probe = *run.Probe;
    EXPECT_TRUE(WaitUntil([&] { return probe.Count("disconnect ") >= 1 && probe.Count("connect") >= run.Case->Connections; }, 15s))
        << probe.Joined();
  }
  for (auto& run : runs) {
    SCOPED_TRACE(run.Case->Name);
    run.Probe->Client.SetActive(false);
    EXPECT_TRUE(WaitUntil([&] { return !run.Probe->Client.Active(); })) << run.Probe->Joined();
    EXPECT_EQ(run.Probe->Count("connect"), run.Case->Connections) << run.Probe->Joined();
    EXPECT_EQ(run.Probe->Count("disconnect "), run.Case->Connections) << run.Probe->Joined();
  }
}

TEST(HeartBeat, AnsweredPingsNeverTimeOutAndTrafficSkipsBeats) {
  TBeastServer answering;
  TClientProbe probe(answering.Url());
  probe.Client.HeartBeat = {true, 1, 2, TwsHeartBeatType::hbtAlways};
  ASSERT_TRUE(probe.Client.Connect(5000));

  TBeastServer busy;
  TClientProbe quiet(busy.Url());
  quiet.Client.HeartBeat = {true, 1, 0, TwsHeartBeatType::hbtOnlyIfNoMsgRcvInterval};
  ASSERT_TRUE(quiet.Client.Connect(5000));
  // Data every 200 ms for as long as the answering server takes to see four pings.
  for (int i = 0; i < 100 && answering.PingsReceived() < 4; ++i) {
    EXPECT_EQ(quiet.Client.WriteAndWaitData("tick", 5000), "tick");
    std::this_thread::sleep_for(200ms);  // paces the traffic; nothing is waited for here
  }
  EXPECT_GE(answering.PingsReceived(), 4);
  EXPECT_EQ(busy.PingsReceived(), 0);
  EXPECT_EQ(probe.WaitForPrefix("exception", 10ms), "");
  EXPECT_TRUE(probe.Client.Active());
}

TEST(WatchDog, RetriesExactlyAttemptsTimesThenStops) {
  int deadPort = 0;
  {
    TScriptedPeer gone;
    deadPort = gone.Port();
  }
  TClientProbe probe("ws://127.0.0.1:" + std::to_string(deadPort) + "/");
  probe.Client.WatchDog = {true, 1, 3};
  std::atomic<int> activations{0};
  probe.Client.OnBeforeConnect = [&](TvyrWebSocketClient&) { ++activations; };
  probe.Client.SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return probe.Client.WatchDogAttempts() == 3 && activations == 4; }, 15s))
      << activations << " " << probe.Joined();
  EXPECT_FALSE(WaitUntil([&] { return activations > 4; }, 2500ms));  // the watchdog was released
}

TEST(WatchDog, ReconnectsWhenTheServerIsBackAndNotAfterAnOrderlyStop) {
  int deadPort = 0;
  {
    TScriptedPeer gone;
    deadPort = gone.Port();
  }
  TBeastServer server;
  TClientProbe probe("ws://127.0.0.1:" + std::to_string(deadPort) + "/");
  probe.Client.WatchDog = {true, 1, 0};
  std::atomic<int> activations{0};
  probe.Client.OnBeforeConnect = [&](TvyrWebSocketClient& aClient) {
    if (++activations == 3) aClient.Port = server.Port();  // the server "comes back"
  };
  probe.Client.SetActive(true);
  ASSERT_TRUE(probe.WaitFor("connect", 15s)) << probe.Joined();
  EXPECT_EQ(probe.Client.WatchDogAttempts(), 0);

  probe.Client.WriteData("cmd:drop");  // an unexpected end: the watchdog brings it back
  ASSERT_TRUE(server.WaitFor([&] { return server.Connections() == 2; }, 15s));
  ASSERT_TRUE(WaitUntil([&] { return probe.Client.Connection() && probe.Client.Connection()->Enabled(); }));

  EXPECT_TRUE(probe.Client.Disconnect(5000));  // an orderly stop: no reconnection
  EXPECT_FALSE(server.WaitFor([&] { return server.Connections() == 3; }, 2500ms));
}
