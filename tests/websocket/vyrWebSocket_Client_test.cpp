// The client against real peers on loopback: a scripted raw-TCP peer for byte-exact cases and
// an independent Beast server for interop.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "vyrBeastServer.h"
#include "vyrClientProbe.h"
#include "vyrRandom.h"
#include "vyrScriptedPeer.h"
#include "vyrTestCerts.h"

using namespace std::literals;
using namespace vyr;
using namespace vyrtest;

namespace {

// Makes keys and masks predictable: byte i of every draw is i.
struct TFixedRandom {
  TFixedRandom() {
    SetRandomSource([](std::span<std::uint8_t> aBytes) {
      for (std::size_t i = 0; i < aBytes.size(); ++i) aBytes[i] = static_cast<std::uint8_t>(i);
    });
  }
  ~TFixedRandom() { SetRandomSource(nullptr); }
};

std::string Frame(bool aFin, int aOpcode, std::string_view aPayload) {
  return TScriptedPeer::ServerFrame(aFin, aOpcode, aPayload);
}

// Position of the first event that starts with aPrefix, or -1.
int EventIndex(const TClientProbe& aProbe, const std::string& aPrefix) {
  const auto events = aProbe.Events();
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].rfind(aPrefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace

TEST(ClientHandshake, SendsTheExactRequest) {
  TFixedRandom fixed;
  TScriptedPeer peer;
  peer.AcceptHandshake().ExpectClose(1000);
  TClientProbe probe(peer.Url("/stream?x=1"));
  probe.Client.Options.CleanDisconnect = true;
  probe.Client.SetActive(true);
  ASSERT_TRUE(probe.WaitFor("connect")) << probe.Joined();
  EXPECT_EQ(peer.Request(), "GET /stream?x=1 HTTP/1.1\r\n"
                            "Host: 127.0.0.1:" + std::to_string(peer.Port()) + "\r\n"
                            "Upgrade: websocket\r\n"
                            "Connection: Upgrade\r\n"
                            "Sec-WebSocket-Key: AAECAwQFBgcICQoLDA0ODw==\r\n"
                            "Origin: 127.0.0.1\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n");
  // The kept lines read back as sent and as received.
  std::string kept;
  for (const auto& line : probe.Client.Connection()->HeadersResponse()) kept += line + "\r\n";
  EXPECT_EQ(kept + "\r\n", peer.Request());
  const auto received = probe.Client.Connection()->HeadersRequest();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0], "HTTP/1.1 101 Switching Protocols");
  EXPECT_EQ(received[3].rfind("Sec-WebSocket-Accept: ", 0), 0u);
  probe.Client.SetActive(false);
  EXPECT_TRUE(peer.Finished()) << peer.Failures();
  EXPECT_TRUE(probe.WaitFor("disconnect 0"));
  EXPECT_FALSE(probe.Client.Active());
}

TEST(ClientHandshake, OnHandshakeEditsTheLines) {
  TScriptedPeer peer;
  peer.AcceptHandshake();
  TClientProbe probe(peer.Url());
  probe.Client.OnHandshake = [](TvyrWSConnection&, std::vector<std::string>& aHeaders) {
    aHeaders.insert(aHeaders.end() - 1, "X-Extra: 1");
  };
  probe.Client.SetActive(true);
  ASSERT_TRUE(probe.WaitFor("connect")) << probe.Joined();
  EXPECT_EQ(peer.RequestHeader("X-Extra"), "1");
  EXPECT_EQ(probe.Client.Connection()->HeadersResponse().back(), "Sec-WebSocket-Version: 13");
}

TEST(ClientHandshake, RejectedAnswersReachOnException) {
  struct TCase {
    const char* Name;
    std::string Answer;
    std::string Expected;
  } cases[] = {
      {"403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
       "exception Error Decoding Header: Switching Protocols [HTTP/1.1 403 Forbidden]"},
      {"wrong upgrade", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nSec-WebSocket-Accept: {accept}\r\n\r\n",
       "exception Error Decoding Header: Upgrade"},
      {"connection without upgrade",
       "HTTP/1.1 101 Switching Protocols\r\nConnection: close\r\nSec-WebSocket-Accept: {accept}\r\n\r\n",
       "exception Error Decoding Header: Upgrade"},
      {"accept without blank", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept:{accept}\r\n\r\n",
       "exception Handshake Error: Invalid Accept Key"},
      {"302 without location", "HTTP/1.1 302 Found\r\n\r\n", "exception Handshake Error: Invalid Accept Key"},
      {"protocol not offered",
       "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: {accept}\r\nSec-WebSocket-Protocol: chat\r\n\r\n",
       "exception Protocol not supported chat."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    peer.AcceptHandshake(c.Answer).ExpectTcpClose();
    TClientProbe probe(peer.Url());
    probe.Client.SetActive(true);
    EXPECT_TRUE(probe.WaitFor(c.Expected)) << probe.Joined();
    EXPECT_TRUE(probe.WaitFor("disconnect 0")) << probe.Joined();
    EXPECT_FALSE(probe.Has("connect"));
    EXPECT_TRUE(peer.Finished()) << peer.Failures();
  }
}

TEST(ClientHandshake, UnfinishedAnswerHitsTheReadTimeout) {
  TScriptedPeer peer;
  peer.ReadRequest().Send("HTTP/1.1 101 Switching Protocols\r\n").ExpectTcpClose();
  TClientProbe probe(peer.Url());
  probe.Client.ReadTimeout = 200;
  probe.Client.SetActive(true);
  EXPECT_TRUE(probe.WaitFor("exception Read timed out.")) << probe.Joined();
  EXPECT_TRUE(probe.WaitFor("disconnect 0")) << probe.Joined();
  EXPECT_TRUE(peer.Finished()) << peer.Failures();
}

TEST(ClientHandshake, RedirectReconnectsToTheLocation) {
  TScriptedPeer target;
  target.AcceptHandshake();
  TScriptedPeer first;
  first.AcceptHandshake("HTTP/1.1 302 Found\r\nLocation: " + target.Url("/moved") + "\r\n\r\n").ExpectTcpClose();
  TClientProbe probe(first.Url());
  probe.Client.SetActive(true);
  ASSERT_TRUE(probe.WaitFor("connect")) << probe.Joined();
  EXPECT_TRUE(first.Finished()) << first.Failures();
  EXPECT_TRUE(target.Finished()) << target.Failures();
  EXPECT_EQ(target.RequestLines().front(), "GET /moved HTTP/1.1");
}

TEST(ClientHandshake, AnswersThatNeverEndAreCutOff) {
  const std::string status = "HTTP/1.1 101 Switching Protocols\r\n";
  std::string manyLines = status;
  for (int i = 0; i < 2000; ++i) manyLines += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
  struct TCase {
    const char* Name;
    std::string Bytes;  // sent after the request; empty: nothing at all
    bool Trickle;       // one byte every 20 ms
    std::string Expected;
  } cases[] = {
      {"endless header line", status + "X-Long: " + std::string(70000, 'a'), false,
       "exception Handshake Error: answer headers exceed 65536 bytes"},
      {"endless header lines", manyLines, false, "exception Handshake Error: answer headers exceed 65536 bytes"},
      {"silent server", "", false, "exception Handshake Error: no complete answer within 300 ms"},
      {"trickling server", status + "X-Slow: " + std::string(100, 's'), true,
       "exception Handshake Error: no complete answer within 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    peer.ReadRequest();
    if (c.Trickle)
      peer.Trickle(c.Bytes, 20ms);  // 3 s in all: well past the bound
    else if (!c.Bytes.empty())
      peer.Send(c.Bytes);
    TClientProbe probe(peer.Url());
    probe.Client.ConnectTimeout = 300;
    probe.Client.SetActive(true);
    EXPECT_TRUE(probe.WaitFor(c.Expected, 10s)) << probe.Joined();
    EXPECT_TRUE(probe.WaitFor("disconnect 0")) << probe.Joined();
    EXPECT_FALSE(probe.Has("connect"));
  }
}

TEST(ClientHandshake, RedirectToItselfKeepsTheSession) {
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TScriptedPeer peer;
    peer.AcceptHandshake("HTTP/1.1 302 Found\r\nLocation: " + peer.Url("/again") + "\r\n\r\n")
        .AcceptNext()
        .AcceptHandshake()
        .Send(Frame(true, 1, "after the redirect"))
        .ExpectFrame(1, "reply");
    TClientProbe probe(peer.Url());
    probe.Client.Options.CleanDisconnect = true;
    probe.Client.OnMessage = [&](TvyrWSConnection&, const std::string& aText) {
      probe.Add("message " + aText);
      probe.Client.WriteData("reply");
    };
    probe.Client.SetActive(true);
    ASSERT_TRUE(peer.Finished()) << peer.Failures() << "\n" << probe.Joined();
    EXPECT_EQ(peer.RequestLines().front(), "GET /again HTTP/1.1");
    // The first connection was replaced, not ended: no disconnect reaches the application.
    EXPECT_EQ(probe.Joined(), "connect\nmessage after the redirect\n");
    EXPECT_TRUE(probe.Client.Connected());
  }
}

TEST(ClientFrames, FrameInTheSameSegmentAsTheAnswer) {
  TScriptedPeer peer;
  peer.AcceptHandshake(TScriptedPeer::StandardAnswer() + Frame(true, 1, "early"));
  TClientProbe probe(peer.Url());
  probe.Client.SetActive(true);
  ASSERT_TRUE(probe.WaitFor("message early")) << probe.Joined();
  EXPECT_EQ(probe.Events().front(), "connect");
}

TEST(ClientFrames, OneByteSegmentsAndControlFramesBetweenFragments) {
  TScriptedPeer peer;
  peer.AcceptHandshake()
      .SendSplit(Frame(false, 1, "Hel") + Frame(false, 0, "lo, ") + Frame(true, 9, "are you there?") +
                     Frame(true, 0, "world") + Frame(true, 2, std::string(300, '\x7F')),
                 1)
      .ExpectFrame(10, "are you there?");
  TClientProbe probe(peer.Url());
  probe.Client.SetActive(true);
  ASSERT_TRUE(probe.WaitFor("binary 300")) << probe.Joined();
  EXPECT_TRUE(peer.Finished()) << peer.Failures();
  EXPECT_EQ(probe.Events(), (std::vector<std::string>{"connect", "message Hello, world", "binary 300"}));
}

TEST(ClientFrames, ProtocolViolationsCloseWithTheirCode) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    int Code;
    std::string Expected;  // empty: no exception
    bool ValidateUTF8 = false;
    int Received = 0;  // the close code OnDisconnect reports
    std::uint64_t MaxMessageSize = TvyrWSOptionsClient().MaxMessageSize;
  } cases[] = {
      {"stray continuation", Frame(true, 0, "x"), 1002, "Unfragmented message after continuation frame with FIN"},
      {"text inside open message", Frame(false, 1, "a") + Frame(true, 1, "b"), 1002,
       "OpCode error, received opText after Continuation not finished"},
      {"binary inside open message", Frame(false, 2, "a") + Frame(true, 2, "b"), 1002,
       "OpCode error, received opBinary after Continuation not finished"},
      {"reserved opcode", Frame(true, 5, ""), 1002, "Invalid Control OptCode"},
      {"RSV2 with no extension", TScriptedPeer::ServerFrame(true, 1, "x", TScriptedPeer::cRsv2), 1002,
       "Invalid value of RSV while no Extension Negotiated"},
      {"fragmented ping", Frame(false, 9, ""), 1002, "Control Message must not be fragmented"},
      {"long ping", "\x89\x7E\x00\x7E" + std::string(126, 'p'), 1002,
       "Control frames are only allowed to have payload up to and including 125 octets"},
      {"one-byte close", Frame(true, 8, "\x03"), 1002, "Invalid Payload length for close code"},
      {"close 1005", Frame(true, 8, TScriptedPeer::ClosePayload(1005)), 1002, "Invalid close code", false, 1005},
      {"pong for no ping of ours", Frame(true, 10, "x"), -100, ""},  // ignored: no ping outstanding
      {"invalid UTF-8", Frame(true, 1, "a\xC0\xAF"), 1007, "Invalid UTF8 message", true},
      {"2 GiB frame", "\x82\x7F\x00\x00\x00\x00\x80\x00\x00\x00"s, 1009,
       "Frame payload of 2147483648 bytes exceeds the supported maximum"},
      // Codes that must not appear on the wire, with a reason after them, and a reason that is not UTF-8.
      {"close 0 with a reason", Frame(true, 8, TScriptedPeer::ClosePayload(0, "why")), 1002, "Invalid close code"},
      {"close 999 with a reason", Frame(true, 8, TScriptedPeer::ClosePayload(999, "why")), 1002, "Invalid close code",
       false, 999},
      {"close 1004 with a reason", Frame(true, 8, TScriptedPeer::ClosePayload(1004, "why")), 1002,
       "Invalid close code", false, 1004},
      {"close 1005 with a reason", Frame(true, 8, TScriptedPeer::ClosePayload(1005, "why")), 1002,
       "Invalid close code", false, 1005},
      {"close 1006 with a reason", Frame(true, 8, TScriptedPeer::ClosePayload(1006, "why")), 1002,
       "Invalid close code", false, 1006},
      {"close 1015 with a reason", Frame(true, 8, TScriptedPeer::ClosePayload(1015, "why")), 1002,
       "Invalid close code", false, 1015},
      {"close 2999 with a reason", Frame(true, 8, TScriptedPeer::ClosePayload(2999, "why")), 1002,
       "Invalid close code", false, 2999},
      {"close 5000 with a reason", Frame(true, 8, TScriptedPeer::ClosePayload(5000, "why")), 1002,
       "Invalid close code", false, 5000},
      {"close reason not UTF-8", Frame(true, 8, TScriptedPeer::ClosePayload(1000, "a\xC0\xAF")), 1002,
       "Invalid UTF8 in close reason", false, 1000},
      // Messages beyond MaxMessageSize are refused at the length, before their payload is buffered.
      {"frame of 2^31 - 1 bytes", "\x82\x7F\x00\x00\x00\x00\x7F\xFF\xFF\xFF"s, 1009,
       "Message of 2147483647 bytes exceeds MaxMessageSize"},
      {"frame one byte over 64 MiB", "\x81\x7F\x00\x00\x00\x00\x04\x00\x00\x01"s, 1009,
       "Message of 67108865 bytes exceeds MaxMessageSize"},
      {"endless continuation frames", [] {
         std::string bytes = Frame(false, 1, std::string(100, 'a'));
         for (int i = 0; i < 50; ++i) bytes += Frame(false, 0, std::string(100, 'a'));
         return bytes;
       }(), 1009, "Message of 1100 bytes exceeds MaxMessageSize", false, 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    peer.AcceptHandshake().Send(c.Bytes);
    if (c.Code > 0) peer.ExpectClose(c.Code).ExpectTcpClose();
    TClientProbe probe(peer.Url());
    probe.Client.Options.CleanDisconnect = true;
    probe.Client.Options.ValidateUTF8 = c.ValidateUTF8;
    probe.Client.Options.MaxMessageSize = c.MaxMessageSize;
    probe.Client.SetActive(true);
    if (c.Code > 0) {
      // The cause comes first, with its connection, then the disconnect it caused.
      EXPECT_TRUE(probe.WaitFor("exception " + c.Expected)) << probe.Joined();
      EXPECT_TRUE(probe.WaitFor("disconnect " + std::to_string(c.Received))) << probe.Joined();
      EXPECT_LT(EventIndex(probe, "exception"), EventIndex(probe, "disconnect")) << probe.Joined();
      EXPECT_TRUE(peer.Finished()) << peer.Failures();
    } else {
      ASSERT_TRUE(peer.Finished()) << peer.Failures();
      probe.Client.WriteData("still open");
      ASSERT_TRUE(WaitUntil([&] { return probe.Client.Connection() && probe.Client.Connection()->BytesSent() > 0; }));
      EXPECT_EQ(probe.WaitForPrefix("exception", 50ms), "");
    }
  }
}

TEST(ClientFrames, ValidationOffPassesTextOnWithReplacementCharacters) {
  TScriptedPeer peer;
  peer.AcceptHandshake().Send(Frame(true, 1, "a\xFF" "b"));
  TClientProbe probe(peer.Url());
  probe.Client.SetActive(true);
  ASSERT_TRUE(probe.WaitFor("message a\xEF\xBF\xBD" "b")) << probe.Joined();
}

TEST(ClientFrames, CloseFromServerCarriesCodeAndReason) {
  TScriptedPeer peer;
  peer.AcceptHandshake().Send(Frame(true, 8, TScriptedPeer::ClosePayload(1000, "bye now"))).ExpectClose(1000);
  TClientProbe probe(peer.Url());
  probe.Client.Options.CleanDisconnect = true;
  std::string reason;
  probe.Client.OnDisconnect = [&](TvyrWSConnection& aConnection, int aCode) {
    reason = aConnection.CloseReason();
    probe.Add("disconnect " + std::to_string(aCode));
  };
  probe.Client.SetActive(true);
  ASSERT_TRUE(probe.WaitFor("disconnect 1000")) << probe.Joined();
  EXPECT_EQ(reason, "bye now");
  EXPECT_TRUE(peer.Finished()) << peer.Failures();
  EXPECT_FALSE(probe.Client.Active());
}

TEST(ClientFrames, PlainTcpDropGivesCodeZero) {
  TScriptedPeer peer;
  peer.AcceptHandshake().Close();
  TClientProbe probe(peer.Url());
  probe.Client.SetActive(true);
  ASSERT_TRUE(probe.WaitFor("disconnect 0")) << probe.Joined();
  EXPECT_TRUE(probe.Has("exception Connection Closed Gracefully."));

  TScriptedPeer quiet;
  quiet.AcceptHandshake().Close();
  TClientProbe silent(quiet.Url());
  silent.Client.Options.RaiseDisconnectExceptions = false;
  silent.Client.SetActive(true);
  ASSERT_TRUE(silent.WaitFor("disconnect 0")) << silent.Joined();
  EXPECT_EQ(silent.WaitForPrefix("exception", 20ms), "");
}

TEST(ClientWrites, FragmentationStreamingAndPings) {
  TScriptedPeer peer;
  peer.AcceptHandshake()
      .ReadFrame().ReadFrame().ReadFrame().ReadFrame()  // 100-byte text in pieces of 30
      .ReadFrame()                                      // 300-byte binary
      .ReadFrame().ReadFrame().ReadFrame()              // streamed text
      .ExpectFrame(9, "are you there")
      .Send(Frame(true, 10, "are you there"));
  TClientProbe probe(peer.Url());
  ASSERT_TRUE(probe.Client.Connect(5000)) << probe.Joined();
  probe.Client.WriteData(std::string(100, 't'), 30);
  probe.Client.WriteData(TvyrBytes(300, 0xAB));
  probe.Client.WriteData("one ", 0, TwsStreaming::stmFirst);
  probe.Client.WriteData("two ", 0, TwsStreaming::stmContinue);
  probe.Client.WriteData("three", 0, TwsStreaming::stmLast);
  EXPECT_TRUE(probe.Client.Ping(5000, "are you there"));
  ASSERT_TRUE(peer.Finished()) << peer.Failures();

  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 9u);
  struct TExpect {
    bool Fin;
    int Opcode;
    std::size_t Size;
  } expected[] = {{false, 1, 30}, {false, 0, 30}, {false, 0, 30}, {true, 0, 10}, {true, 2, 300},
                  {false, 1, 4},  {false, 0, 4},  {true, 0, 5},   {true, 9, 13}};
  for (std::size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].Fin, expected[i].Fin);
    EXPECT_EQ(frames[i].Opcode, expected[i].Opcode);
    EXPECT_EQ(frames[i].Payload.size(), expected[i].Size);
    EXPECT_TRUE(frames[i].Masked);
    EXPECT_EQ(frames[i].Rsv, 0);
  }
  EXPECT_EQ(frames[4].Header.substr(0, 4), "\x82\xFE\x01\x2C"s);
  EXPECT_EQ(frames[4].Payload, std::string(300, '\xAB'));
  EXPECT_EQ(frames[5].Payload + frames[6].Payload + frames[7].Payload, "one two three");
}

TEST(ClientWrites, PongMismatchAndWriteFailures) {
  TScriptedPeer peer;
  peer.AcceptHandshake().ExpectFrame(9, "mine").Send(Frame(true, 10, "not yours")).ExpectClose(1000);
  TClientProbe probe(peer.Url());
  probe.Client.Options.CleanDisconnect = true;
  ASSERT_TRUE(probe.Client.Connect(5000));
  probe.Client.Ping("mine");
  EXPECT_TRUE(probe.WaitFor("exception Received Pong is different from Sent Ping")) << probe.Joined();
  EXPECT_TRUE(peer.Finished()) << peer.Failures();

  // A peer that stops reading: the send timeout ends a write that cannot complete.
  TScriptedPeer stalled;
  stalled.AcceptHandshake().WaitSignal();
  TClientProbe writer(stalled.Url());
  writer.Client.WriteTimeout = 200;
  ASSERT_TRUE(writer.Client.Connect(5000));
  writer.Client.WriteData(std::string(64 << 20, 'w'));
  stalled.Signal();
  EXPECT_EQ(writer.WaitForPrefix("error "), "error Error writing message Write timed out..") << writer.Joined();
  EXPECT_TRUE(writer.WaitFor("disconnect 0")) << writer.Joined();
}

// A peer that floods pings and reads nothing: the read thread's pong cannot leave and holds the
// write lock, yet a stop ends the connection, asked for either way, with or without a close frame.
TEST(ClientWrites, StopEndsWhileThePeerFloodsPingsAndReadsNothing) {
  std::string pings;
  for (int i = 0; i < 1024; ++i) pings += Frame(true, 9, std::string(125, 'p'));
  struct TCase {
    const char* Name;
    bool Tls;
    bool CloseFrame;
    bool OwnThread;  // Stop, which runs on a thread of its own; otherwise Active := False on a thread of the test's
  } cases[] = {
      {"ws, Stop", false, false, true},
      {"ws, close frame, Active := False", false, true, false},
      {"wss, close frame, Stop", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeerOptions options;
    options.Tls = c.Tls;
    options.Timeout = 1s;  // a round of pings that waits this long: the client stopped reading
    TScriptedPeer peer(options);
    peer.AcceptHandshake().Flood(pings);
    TClientProbe probe(peer.Url());
    probe.Client.TLSOptions.RootCertFile = CaFile();
    probe.Client.Options.CleanDisconnect = c.CloseFrame;
    ASSERT_TRUE(probe.Client.Connect(5000)) << probe.Joined();
    ASSERT_TRUE(peer.WaitFinished(60s)) << peer.Failures();  // the reader now waits on a pong that cannot leave
    std::atomic<bool> returned{false};
    std::jthread stopper;
    if (c.OwnThread)
      probe.Client.Stop();
    else
      stopper = std::jthread([&] {
        probe.Client.SetActive(false);
        returned = true;
      });
    EXPECT_TRUE(WaitUntil([&] { return !probe.Client.Active() && (c.OwnThread || returned); }, 15s)) << probe.Joined();
    EXPECT_EQ(probe.Count("disconnect "), 1) << probe.Joined();
  }
}

TEST(ClientWrites, NothingIsSentBeforeTheHandshakeCompletes) {
  TScriptedPeer peer;
  peer.WaitSignal().AcceptHandshake().ExpectFrame(1, "after");
  TClientProbe probe(peer.Url());
  probe.Client.SetActive(true);
  ASSERT_TRUE(probe.Client.Active());  // the connection exists; its handshake is not answered yet
  probe.Client.WriteData("before");  // dropped without error
  peer.Signal();
  ASSERT_TRUE(probe.WaitFor("connect"));
  probe.Client.WriteData("after");
  EXPECT_TRUE(peer.Finished()) << peer.Failures();
  EXPECT_EQ(probe.WaitForPrefix("error", 20ms), "");
}

TEST(ClientRawTcp, NoHandshakeNoFraming) {
  TScriptedPeer peer;
  peer.ExpectRaw("hello raw").Send("answer bytes");
  TClientProbe probe;
  probe.Client.SetURL("tcp://127.0.0.1:" + std::to_string(peer.Port()));
  EXPECT_FALSE(probe.Client.Specifications.RFC6455);
  probe.Client.OnConnect = [&](TvyrWSConnection&) {
    probe.Add("connect");
    probe.Client.WriteData("hello raw");
  };
  probe.Client.SetActive(true);
  ASSERT_TRUE(probe.WaitFor("binary 12")) << probe.Joined();
  EXPECT_TRUE(peer.Finished()) << peer.Failures();
  std::scoped_lock lock(probe.FLock);
  EXPECT_EQ(std::string(probe.Binaries[0].begin(), probe.Binaries[0].end()), "answer bytes");
}

TEST(ClientRawTcp, EndOfFrameScanSplitsMessages) {
  TScriptedPeer peer;
  peer.WaitSignal().Send("one\r\ntwo\r\nthr").Send("ee\r\n");
  TClientProbe probe;
  probe.Client.SetURL("tcp://127.0.0.1:" + std::to_string(peer.Port()));
  probe.Client.OnConnect = [&](TvyrWSConnection& aConnection) {
    aConnection.TCPEndOfFrameScanBuffer = TwsEndOfFrameScan::eofScanAllBytes;
    aConnection.AddTCPEndOfFrame('\r');
    aConnection.AddTCPEndOfFrame('\n');
    probe.Add("connect");
  };
  probe.Client.SetActive(true);
  ASSERT_TRUE(probe.WaitFor("connect"));
  peer.Signal();
  ASSERT_TRUE(WaitUntil([&] {
    std::scoped_lock lock(probe.FLock);
    return probe.Binaries.size() == 3;
  })) << probe.Joined();
  std::scoped_lock lock(probe.FLock);
  EXPECT_EQ(std::string(probe.Binaries[2].begin(), probe.Binaries[2].end()), "three\r\n");
}

TEST(ClientLifecycle, RefusedConnectReportsWithoutConnection) {
  int port = 0;
  {
    TScriptedPeer gone;  // a port that was just free
    port = gone.Port();
  }
  TClientProbe probe("ws://127.0.0.1:" + std::to_string(port) + "/");
  probe.Client.ConnectTimeout = 2000;
  probe.Client.SetActive(true);
  EXPECT_TRUE(probe.WaitForPrefix("exception (nil) ").find("111") != std::string::npos) << probe.Joined();
  EXPECT_FALSE(probe.Client.Active());
  EXPECT_FALSE(probe.Has("disconnect 0"));
}

TEST(ClientLifecycle, UrlSplitting) {
  TvyrWebSocketClient client;
  struct TCase {
    std::string Url;
    std::string Host;
    int Port;
    bool TLS, RFC6455;
    std::string Parameters;
  } cases[] = {
      {"wss://stream.example.com", "stream.example.com", 443, true, true, "/"},
      {"ws://h/x?y", "h", 80, false, true, "/x?y"},
      {"tcp://h:9000", "h", 9000, false, false, "/"},
      {"tcps://h:7000/a", "h", 7000, true, false, "/a"},
      {"ws://[::1]:8080/p", "::1", 8080, false, true, "/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url);
    client.SetURL(c.Url);
    EXPECT_EQ(client.Host, c.Host);
    EXPECT_EQ(client.Port, c.Port);
    EXPECT_EQ(client.TLS, c.TLS);
    EXPECT_EQ(client.Specifications.RFC6455, c.RFC6455);
    EXPECT_EQ(client.Options.Parameters(), c.Parameters);
  }
  client.SetURL("wss://h");
  EXPECT_EQ(client.Options.FParameters, "");  // stored empty, read with the "/" put in front
  EXPECT_EQ(client.Options.Parameters(), "/");

  // Nothing in a URL may reach the request as anything but its own part.
  for (const std::string& bad : {"ws://h:abc/"s, "ws://h:8x0/"s, "ws://h:70000/"s, "ws://h:-1/"s, "ws:///x"s,
                                "ws://h/a\r\nX-Injected: yes"s, "ws://h/a b"s, "ws://h\r\nX: y/"s}) {
    SCOPED_TRACE(bad);
    try {
      client.SetURL(bad);
      ADD_FAILURE() << "accepted";
    } catch (const TvyrWSException& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid URL: " + bad);
    }
  }
  EXPECT_EQ(client.Host, "h");  // unchanged by the refused ones
}

TEST(ClientLifecycle, LineBreaksInSettingsNeverReachTheWire) {
  TScriptedPeer peer;
  peer.ExpectTcpClose();
  TClientProbe probe(peer.Url());
  probe.Client.Options.Origin = "https://a.example\r\nX-Injected: yes";
  probe.Client.SetActive(true);
  EXPECT_TRUE(probe.WaitFor("error Invalid text in the handshake request: https://a.example\r\nX-Injected: yes"))
      << probe.Joined();
  EXPECT_TRUE(peer.Finished()) << peer.Failures();
  EXPECT_TRUE(peer.Request().empty());
}

TEST(ClientInterop, EchoesAcrossFrameLengthBoundaries) {
  TBeastServer server;
  TClientProbe probe(server.Url());
  ASSERT_TRUE(probe.Client.Connect(5000)) << probe.Joined();
  for (const std::size_t size : {0u, 1u, 125u, 126u, 127u, 65535u, 65536u, 1048576u}) {
    SCOPED_TRACE(size);
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(probe.Client.WriteAndWaitData(text, 5000), text);
    TvyrBytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    const TvyrBytes answer = probe.Client.WriteAndWaitData(data, 0, TwsStreaming::stmNone, 5000);
    if (size > 0) {
      EXPECT_EQ(answer, data);
    }
  }
  EXPECT_TRUE(probe.Client.Disconnect(5000));
}

TEST(ClientInterop, FragmentedAndStreamedWritesReadBackWhole) {
  TBeastServer server;
  TClientProbe probe(server.Url());
  ASSERT_TRUE(probe.Client.Connect(5000));
  const std::string text(70000, 'q');
  probe.Client.WriteData(text, 1000);
  probe.Client.WriteData("stream ", 0, TwsStreaming::stmFirst);
  probe.Client.WriteData("in ", 0, TwsStreaming::stmContinue);
  probe.Client.WriteData("parts", 0, TwsStreaming::stmLast);
  probe.Client.WriteData("cmd:fragments 4 3");
  ASSERT_TRUE(probe.WaitFor("message abcdefghijkl")) << probe.Joined();
  std::scoped_lock lock(probe.FLock);
  ASSERT_EQ(probe.Texts.size(), 3u);
  EXPECT_EQ(probe.Texts[0], text);
  EXPECT_EQ(probe.Texts[1], "stream in parts");
}

TEST(ClientInterop, PingsAndCloseCodes) {
  TBeastServer server;
  TClientProbe probe(server.Url());
  probe.Client.Options.CleanDisconnect = true;
  ASSERT_TRUE(probe.Client.Connect(5000));
  EXPECT_TRUE(probe.Client.Ping(5000, "hello?"));
  probe.Client.Ping();  // the time as text
  ASSERT_TRUE(server.WaitFor([&] { return server.PingsReceived() == 2; }));
  probe.Client.WriteData("cmd:ping from server");
  ASSERT_TRUE(server.WaitFor([&] { return server.PongsReceived() == 1; }));
  EXPECT_EQ(server.LastPongPayload(), "from server");
  probe.Client.WriteData("cmd:close 1001 going away");
  ASSERT_TRUE(probe.WaitFor("disconnect 1001")) << probe.Joined();
  EXPECT_FALSE(probe.Client.Active());

  ASSERT_TRUE(probe.Client.Connect(5000));
  EXPECT_TRUE(probe.Client.Disconnect(5000));
  EXPECT_TRUE(server.WaitFor([&] { return server.LastCloseCode() == 1000; }));
}

TEST(ClientInterop, StartAndStopRunOnTheirOwnThreads) {
  TBeastServer server;
  TClientProbe probe(server.Url());
  probe.Client.Start();
  ASSERT_TRUE(probe.WaitFor("connect"));
  probe.Client.Stop();
  ASSERT_TRUE(probe.WaitFor("disconnect 0"));
  EXPECT_TRUE(WaitUntil([&] { return !probe.Client.Active(); }));
}
