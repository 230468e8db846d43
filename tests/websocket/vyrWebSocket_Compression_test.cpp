// permessage-deflate and deflate-frame: the offer and the answer, interop with the Beast server
// in both directions, and byte-level cases against the scripted peer, whose compressed frames
// are made (and whose received frames are checked) with zlib directly in this file.
#define ZLIB_CONST  // next_in points to const bytes
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "vyrBeastServer.h"
#include "vyrClientProbe.h"
#include "vyrScriptedPeer.h"

using namespace std::literals;
using namespace vyr;
using namespace vyrtest;

namespace {

// The peer's side of the compression, on zlib alone: one raw deflate and one raw inflate stream,
// each kept between messages (context takeover).
class TZlibPeer {
public:
  explicit TZlibPeer(int aWindowBits = 15) {
    deflateInit2_(&FDeflate, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -aWindowBits, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                  static_cast<int>(sizeof(z_stream)));
    inflateInit2_(&FInflate, -aWindowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  }
  ~TZlibPeer() {
    deflateEnd(&FDeflate);
    inflateEnd(&FInflate);
  }
  TZlibPeer(const TZlibPeer&) = delete;
  TZlibPeer& operator=(const TZlibPeer&) = delete;

  // RFC 7692 7.2.1 with Z_SYNC_FLUSH: the 00 00 FF FF tail is removed. With Z_FINISH the message
  // closes its deflate stream (BFINAL) and nothing is removed; the stream then starts afresh.
  std::string Deflate(std::string_view aPlain, int aFlush = Z_SYNC_FLUSH) {
    std::string out(deflateBound(&FDeflate, aPlain.size()) + 64, '\0');
    FDeflate.next_in = reinterpret_cast<const Bytef*>(aPlain.data());
    FDeflate.avail_in = static_cast<uInt>(aPlain.size());
    FDeflate.next_out = reinterpret_cast<Bytef*>(out.data());
    FDeflate.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&FDeflate, aFlush), aFlush == Z_FINISH ? Z_STREAM_END : Z_OK);
    out.erase(out.size() - FDeflate.avail_out);  // not resize: GCC 12 takes its growing path for a possible overflow
    if (aFlush == Z_FINISH) deflateReset(&FDeflate);
    else if (out.size() >= 4 && out.compare(out.size() - 4, 4, "\x00\x00\xFF\xFF"sv) == 0) out.resize(out.size() - 4);
    return out;
  }

  // RFC 7692 7.2.2: appends the tail and inflates; "zlib error N" when zlib refuses.
  std::string Inflate(std::string_view aPayload) {
    std::string in(aPayload);
    in += "\x00\x00\xFF\xFF"sv;
    std::string out;
    FInflate.next_in = reinterpret_cast<const Bytef*>(in.data());
    FInflate.avail_in = static_cast<uInt>(in.size());
    for (int step = 0; step < 10000; ++step) {  // bounded: each step yields up to 64 KiB
      char buffer[65536];
      FInflate.next_out = reinterpret_cast<Bytef*>(buffer);
      FInflate.avail_out = sizeof buffer;
      const int result = inflate(&FInflate, Z_SYNC_FLUSH);
      out.append(buffer, sizeof buffer - FInflate.avail_out);
      if (result != Z_OK && result != Z_BUF_ERROR) return "zlib error " + std::to_string(result);
      if (FInflate.avail_in == 0 && FInflate.avail_out != 0) break;
    }
    return out;
  }

private:
  z_stream FDeflate{}, FInflate{};
};

std::string Frame(bool aFin, int aOpcode, std::string_view aPayload, bool aRsv1 = false) {
  return TScriptedPeer::ServerFrame(aFin, aOpcode, aPayload, aRsv1 ? TScriptedPeer::cRsv1 : 0);
}

std::string ExtensionAnswer(std::string_view aExtensions) {
  return TScriptedPeer::StandardAnswer("Sec-WebSocket-Extensions: " + std::string(aExtensions) + "\r\n");
}

// Order-book-like JSON: compressible, with repeats both near and far apart.
std::string Sample(std::size_t aSize, std::uint32_t aSeed = 1) {
  std::string out;
  std::uint32_t x = aSeed;
  while (out.size() < aSize) {
    x = x * 1664525u + 1013904223u;
    out += "{\"price\":\"" + std::to_string(30000 + (x >> 20) % 2000) + "." + std::to_string((x >> 8) % 100) +
           "\",\"qty\":\"" + std::to_string((x >> 4) % 977) + "\"},";
  }
  out.resize(aSize);
  return out;
}

// Bytes no compressor can shrink, so a match can only come from an earlier copy of them.
std::string Noise(std::size_t aSize) {
  std::string out(aSize, '\0');
  std::uint32_t x = 12345;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::span<const std::uint8_t> Bytes(const std::string& aText) {
  return {reinterpret_cast<const std::uint8_t*>(aText.data()), aText.size()};
}

std::string Text(const TvyrBytes& aBytes) { return std::string(aBytes.begin(), aBytes.end()); }

// How many texts and binaries arrived, and the content of the last one of either kind.
std::size_t ReceivedCount(const TClientProbe& aProbe) {
  std::scoped_lock lock(aProbe.FLock);
  return aProbe.Texts.size() + aProbe.Binaries.size();
}
std::string LastReceived(const TClientProbe& aProbe, bool aBinary) {
  std::scoped_lock lock(aProbe.FLock);
  if (aBinary) return aProbe.Binaries.empty() ? "(none)" : Text(aProbe.Binaries.back());
  return aProbe.Texts.empty() ? "(none)" : aProbe.Texts.back();
}

std::string AnswerExtensions(const TvyrWSConnection& aConnection) {
  for (const auto& line : aConnection.HeadersRequest())
    if (line.rfind("Sec-WebSocket-Extensions: ", 0) == 0) return line.substr(26);
  return {};
}

}  // namespace

TEST(CompressionSettings, WindowBitsOutsideEightToFifteenAreRejected) {
  TvyrWSExtensions extensions;
  const std::function<void(int)> setters[] = {
      [&](int aBits) { extensions.PerMessage_Deflate.SetClientMaxWindowBits(aBits); },
      [&](int aBits) { extensions.PerMessage_Deflate.SetServerMaxWindowBits(aBits); },
      [&](int aBits) { extensions.DeflateFrame.SetWindowBits(aBits); },
  };
  for (std::size_t i = 0; i < std::size(setters); ++i) {
    SCOPED_TRACE(i);
    for (const int bad : {7, 16, 0, -1}) {
      try {
        setters[i](bad);
        ADD_FAILURE() << bad << " accepted";
      } catch (const TvyrWSException& e) {
        EXPECT_EQ(e.what(), "Invalid Value for WindowBits " + std::to_string(bad));
      }
    }
    EXPECT_NO_THROW(setters[i](8));
    EXPECT_NO_THROW(setters[i](15));
  }
  EXPECT_EQ(extensions.PerMessage_Deflate.ClientMaxWindowBits(), 15);
  EXPECT_EQ(extensions.DeflateFrame.WindowBits(), 15);
}

TEST(CompressionHandshake, OfferLines) {
  struct TCase {
    const char* Name;
    std::function<void(TvyrWSExtensions&)> Set;
    std::vector<std::string> Lines;
  } cases[] = {
      {"nothing enabled", [](TvyrWSExtensions&) {}, {}},
      {"permessage-deflate, defaults", [](TvyrWSExtensions& e) { e.PerMessage_Deflate.Enabled = true; },
       {"Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits"}},
      {"every parameter",
       [](TvyrWSExtensions& e) {
         e.PerMessage_Deflate.Enabled = true;
         e.PerMessage_Deflate.SetClientMaxWindowBits(10);
         e.PerMessage_Deflate.ClientNoContextTakeOver = true;
         e.PerMessage_Deflate.SetServerMaxWindowBits(12);
         e.PerMessage_Deflate.ServerNoContextTakeOver = true;
       },
       {"Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits=10;client_no_context_takeover;"
        "server_max_window_bits=12;server_no_context_takeover"}},
      {"server window only",
       [](TvyrWSExtensions& e) {
         e.PerMessage_Deflate.Enabled = true;
         e.PerMessage_Deflate.SetServerMaxWindowBits(9);
       },
       {"Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits;server_max_window_bits=9"}},
      {"deflate-frame", [](TvyrWSExtensions& e) { e.DeflateFrame.Enabled = true; },
       {"Sec-WebSocket-Extensions: x-webkit-deflate-frame"}},
      {"both",
       [](TvyrWSExtensions& e) {
         e.PerMessage_Deflate.Enabled = true;
         e.DeflateFrame.Enabled = true;
       },
       {"Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits",
        "Sec-WebSocket-Extensions: x-webkit-deflate-frame"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvyrWSExtensions extensions;
    c.Set(extensions);
    std::vector<std::string> lines;
    TvyrWSExtensions(extensions).AddOfferLines(lines);  // a connection's copy offers the same
    EXPECT_EQ(lines, c.Lines);
  }
}

TEST(CompressionHandshake, AnswerSelectsTheExtension) {
  struct TCase {
    const char* Name;
    bool PerMessage, Frame;  // enabled, i.e. offered
    std::string Answer;
    const char* Active;  // "pmd", "frame" or "none"
    int ClientBits = 15, ServerBits = 15;
    bool ClientNoTakeover = false, ServerNoTakeover = false;
  } cases[] = {
      {"plain", true, false, "permessage-deflate", "pmd"},
      {"any case", true, false, "PerMessage-Deflate", "pmd"},
      {"every parameter", true, false,
       "permessage-deflate; client_max_window_bits=10; server_max_window_bits=12; client_no_context_takeover; "
       "server_no_context_takeover",
       "pmd", 10, 12, true, true},
      {"quoted value, older server spelling", true, false,
       "permessage-deflate;client_max_window_bits=\"9\";serv_max_window_bits=11", "pmd", 9, 11},
      {"bare client_max_window_bits keeps ours", true, false, "permessage-deflate; client_max_window_bits", "pmd"},
      {"unknown parameter ignored", true, false, "permessage-deflate; x_other=1", "pmd"},
      {"both offered, deflate-frame answered", true, true, "x-webkit-deflate-frame", "frame"},
      {"both offered, both answered", true, true, "x-webkit-deflate-frame, permessage-deflate", "pmd"},
      {"deflate-frame, then another item", false, true, "x-webkit-deflate-frame, x-other", "frame"},
      {"deflate-frame answered, not offered", true, false, "x-webkit-deflate-frame", "none"},
      {"permessage-deflate answered, not offered", false, true, "permessage-deflate", "none"},
      {"no answer", true, true, "", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvyrWSExtensions extensions;
    extensions.PerMessage_Deflate.Enabled = c.PerMessage;
    extensions.DeflateFrame.Enabled = c.Frame;
    extensions.ApplyAnswer(c.Answer);
    const auto& pmd = extensions.PerMessage_Deflate;
    EXPECT_EQ(pmd.Active() ? "pmd"s : extensions.DeflateFrame.Active() ? "frame"s : "none"s, c.Active);
    EXPECT_EQ(extensions.ExtensionNegotiated(), c.Active != "none"s);
    EXPECT_EQ(pmd.ClientMaxWindowBits(), c.ClientBits);
    EXPECT_EQ(pmd.ServerMaxWindowBits(), c.ServerBits);
    EXPECT_EQ(pmd.ClientNoContextTakeOver, c.ClientNoTakeover);
    EXPECT_EQ(pmd.ServerNoContextTakeOver, c.ServerNoTakeover);
  }
}

// Both directions through an independent server, in each negotiated combination.
TEST(CompressionInterop, BeastEchoesEveryMessage) {
  using TServerDeflate = TBeastServerOptions::TDeflate;
  struct TCase {
    const char* Name;
    std::function<void(TServerDeflate&)> Server;
    std::function<void(TvyrWSExtension_PerMessage_Deflate&)> Client;
    std::string AnswerHas;  // in the server's extension answer
    int ClientBits = 15;    // what the client compresses with afterwards
    bool Large = false;     // 4 MiB messages too
  } cases[] = {
      {"context takeover both ways", [](TServerDeflate&) {}, [](auto&) {}, "permessage-deflate", 15, true},
      {"client asks for no client takeover", [](TServerDeflate&) {},
       [](auto& p) { p.ClientNoContextTakeOver = true; }, "client_no_context_takeover"},
      {"client asks for no server takeover", [](TServerDeflate&) {},
       [](auto& p) { p.ServerNoContextTakeOver = true; }, "server_no_context_takeover"},
      {"server keeps no history either way",
       [](TServerDeflate& s) {
         s.ClientNoContextTakeover = true;
         s.ServerNoContextTakeover = true;
       },
       [](auto&) {}, "client_no_context_takeover"},
      {"server lowers the client window to 10", [](TServerDeflate& s) { s.ClientMaxWindowBits = 10; }, [](auto&) {},
       "client_max_window_bits=10", 10},
      {"client asks for 9-bit windows both ways", [](TServerDeflate&) {},
       [](auto& p) {
         p.SetClientMaxWindowBits(9);
         p.SetServerMaxWindowBits(9);
       },
       "server_max_window_bits=9", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBeastServerOptions options;
    options.PerMessageDeflate.Enabled = true;
    c.Server(options.PerMessageDeflate);
    TBeastServer server(options);
    TClientProbe probe(server.Url());
    probe.Client.Extensions.PerMessage_Deflate.Enabled = true;
    c.Client(probe.Client.Extensions.PerMessage_Deflate);
    probe.Client.SetActive(true);
    ASSERT_TRUE(probe.WaitFor("connect")) << probe.Joined();
    const auto connection = probe.Client.Connection();
    ASSERT_TRUE(connection);
    const auto& pmd = connection->Extensions().PerMessage_Deflate;
    EXPECT_TRUE(pmd.Active());
    EXPECT_NE(AnswerExtensions(*connection).find(c.AnswerHas), std::string::npos) << AnswerExtensions(*connection);
    EXPECT_EQ(pmd.ClientMaxWindowBits(), c.ClientBits);
    EXPECT_FALSE(probe.Client.Extensions.PerMessage_Deflate.Active());  // negotiated state stays on the connection

    std::vector<std::size_t> sizes = {0, 1, 64 * 1024, 64 * 1024};  // the second 64 KiB repeats the first
    if (c.Large) sizes.push_back(4 << 20);
    std::size_t plain = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string message = Sample(sizes[i], sizes[i] == 64 * 1024 ? 7 : static_cast<std::uint32_t>(i));
      SCOPED_TRACE(sizes[i]);
      for (const bool binary : {false, true}) {  // each echo is awaited, so they arrive in this order
        if (binary)
          probe.Client.WriteData(Bytes(message));
        else
          probe.Client.WriteData(message);
        ASSERT_TRUE(WaitUntil([&] { return ReceivedCount(probe) == 2 * i + 1 + binary; }, 20s)) << probe.Joined();
        EXPECT_TRUE(LastReceived(probe, binary) == message);
      }
      plain += 2 * message.size();
    }
    EXPECT_LT(connection->BytesSent(), plain / 2);
    EXPECT_LT(connection->BytesReceived(), plain / 2);

    // The server compresses one message and splits it into frames, RSV1 on the first only.
    probe.Client.WriteData("cmd:fragments 4 20000");
    ASSERT_TRUE(probe.WaitFor("message 80000 bytes", 20s)) << probe.Joined();
    std::string expected(80000, '\0');
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>('a' + i % 26);
    EXPECT_TRUE(LastReceived(probe, false) == expected);
    EXPECT_EQ(probe.WaitForPrefix("exception", 0ms), "");
    EXPECT_EQ(probe.WaitForPrefix("error", 0ms), "");
  }
}

TEST(CompressionWire, HelloThreeTimes) {
  struct TCase {
    const char* Name;
    std::function<void(TvyrWSExtensions&)> Set;
    std::string Answer;
    std::vector<std::string> Payloads;  // expected; empty: only checked by inflating
    bool Shorter;                       // the second and third payloads are shorter than the first
  } cases[] = {
      // RFC 7692 7.2.3.1 and 7.2.3.2 give these bytes.
      {"permessage-deflate", [](TvyrWSExtensions& e) { e.PerMessage_Deflate.Enabled = true; }, "permessage-deflate",
       {"\xF2\x48\xCD\xC9\xC9\x07\x00"s, "\xF2\x00\x11\x00\x00"s}, true},
      {"no client context takeover",
       [](TvyrWSExtensions& e) {
         e.PerMessage_Deflate.Enabled = true;
         e.PerMessage_Deflate.ClientNoContextTakeOver = true;
       },
       "permessage-deflate; client_no_context_takeover",
       {"\xF2\x48\xCD\xC9\xC9\x07\x00"s, "\xF2\x48\xCD\xC9\xC9\x07\x00"s, "\xF2\x48\xCD\xC9\xC9\x07\x00"s}, false},
      {"both enabled, deflate-frame answered",
       [](TvyrWSExtensions& e) {
         e.PerMessage_Deflate.Enabled = true;
         e.DeflateFrame.Enabled = true;
       },
       "x-webkit-deflate-frame", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    peer.AcceptHandshake(ExtensionAnswer(c.Answer)).ReadFrame().ReadFrame().ReadFrame();
    TClientProbe probe(peer.Url());
    c.Set(probe.Client.Extensions);
    probe.Client.SetActive(true);
    ASSERT_TRUE(probe.WaitFor("connect")) << probe.Joined();
    for (int i = 0; i < 3; ++i) probe.Client.WriteData("Hello");
    ASSERT_TRUE(peer.Finished()) << peer.Failures();
    const auto frames = peer.Frames();
    ASSERT_EQ(frames.size(), 3u);
    TZlibPeer zlib;
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(frames[i].Rsv, TScriptedPeer::cRsv1);
      EXPECT_EQ(frames[i].Opcode, 1);
      if (i < c.Payloads.size()) {
        EXPECT_EQ(frames[i].Payload, c.Payloads[i]);
      }
      if (c.Shorter) {
        EXPECT_EQ(zlib.Inflate(frames[i].Payload), "Hello");
        EXPECT_LE(frames[i].Payload.size(), frames[0].Payload.size() - (i > 0 ? 1 : 0));
      }
    }
  }
}

// The server's client_max_window_bits binds what the client sends: a copy of data 2 KiB back is
// out of reach, and an inflater with that window reads every message. (zlib cannot deflate with
// 8 bits; the client then sends Huffman-only blocks, which refer back to nothing.)
TEST(CompressionWire, ServerLowersTheClientWindow) {
  const std::string block = Noise(2048);
  for (const int bits : {8, 10, 15}) {
    SCOPED_TRACE(bits);
    TScriptedPeer peer;
    const std::string answer =
        bits == 15 ? "permessage-deflate" : "permessage-deflate; client_max_window_bits=" + std::to_string(bits);
    peer.AcceptHandshake(ExtensionAnswer(answer)).ReadFrame().ReadFrame();
    TClientProbe probe(peer.Url());
    probe.Client.Extensions.PerMessage_Deflate.Enabled = true;
    probe.Client.SetActive(true);
    ASSERT_TRUE(probe.WaitFor("connect")) << probe.Joined();
    probe.Client.WriteData(Bytes(block));
    probe.Client.WriteData(Bytes(block));
    ASSERT_TRUE(peer.Finished()) << peer.Failures();
    const auto frames = peer.Frames();
    TZlibPeer zlib(bits);
    EXPECT_TRUE(zlib.Inflate(frames[0].Payload) == block);
    EXPECT_TRUE(zlib.Inflate(frames[1].Payload) == block);
    if (bits < 15)
      EXPECT_GT(frames[1].Payload.size(), block.size());
    else
      EXPECT_LT(frames[1].Payload.size(), 64u);
  }
}

TEST(CompressionWire, ReceivesCompressedMessages) {
  TZlibPeer zlib;
  const std::string longText = Sample(100000, 3);
  const std::string split = zlib.Deflate(longText);
  const std::string third = split.substr(0, split.size() / 3), rest = split.substr(split.size() / 3);
  TZlibPeer history;  // messages that refer back to earlier ones
  const std::string first = history.Deflate("Hello, world"), second = history.Deflate("Hello, world, again");
  TZlibPeer closing;  // each message closes its deflate stream
  const std::string closed1 = closing.Deflate("closed one", Z_FINISH), closed2 = closing.Deflate("closed two", Z_FINISH);
  TZlibPeer frame;
  const std::string deflateFrame = frame.Deflate("per frame");
  TZlibPeer zeros;
  const std::string limitSized = zeros.Deflate(std::string(1 << 20, '\0'));

  struct TCase {
    const char* Name;
    std::string Answer, Bytes;
    std::vector<std::string> Events;
    std::string Content = {};  // of the last text or binary message, when set
    std::size_t Limit = std::size_t{64} << 20;
  } cases[] = {
      {"one frame", "permessage-deflate", Frame(true, 1, TZlibPeer().Deflate("Hello"), true), {"message Hello"}},
      {"split into three frames, RSV1 on the first only", "permessage-deflate",
       Frame(false, 1, third, true) + Frame(false, 0, rest.substr(0, 10)) + Frame(true, 0, rest.substr(10)),
       {"message 100000 bytes"}, longText},
      {"empty message", "permessage-deflate", Frame(true, 1, "\x00"s, true), {"message "}},
      {"history of earlier messages", "permessage-deflate",
       Frame(true, 1, first, true) + Frame(true, 1, second, true), {"message Hello, world", "message Hello, world, again"}},
      {"uncompressed message between compressed ones", "permessage-deflate",
       Frame(true, 1, first, true) + Frame(true, 2, "plain") + Frame(true, 1, TZlibPeer().Deflate("x"), true),
       {"message Hello, world", "binary 5", "message x"}},
      {"messages ending their deflate streams", "permessage-deflate",
       Frame(true, 1, closed1, true) + Frame(true, 1, closed2, true), {"message closed one", "message closed two"}},
      {"deflate-frame", "x-webkit-deflate-frame", Frame(true, 1, deflateFrame, true), {"message per frame"}},
      {"exactly at the inflate limit", "permessage-deflate", Frame(true, 2, limitSized, true), {"binary 1048576"},
       std::string(1 << 20, '\0'), std::size_t{1} << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    peer.AcceptHandshake(ExtensionAnswer(c.Answer)).Send(c.Bytes);
    TClientProbe probe(peer.Url());
    probe.Client.Extensions.PerMessage_Deflate.Enabled = true;
    probe.Client.Extensions.DeflateFrame.Enabled = true;
    probe.Client.Extensions.MaxInflatedSize = c.Limit;
    probe.Client.SetActive(true);
    ASSERT_TRUE(probe.WaitFor(c.Events.back())) << probe.Joined();
    std::vector<std::string> expected = {"connect"};
    expected.insert(expected.end(), c.Events.begin(), c.Events.end());
    EXPECT_EQ(probe.Events(), expected);
    if (!c.Content.empty()) {
      EXPECT_TRUE(LastReceived(probe, c.Events.back().rfind("binary", 0) == 0) == c.Content);
    }
  }
}

TEST(CompressionWire, FailuresEndTheConnection) {
  const std::string bomb = TZlibPeer().Deflate(std::string((1 << 20) + 1, '\0'));
  const std::string hello = TZlibPeer().Deflate("Hello, Hello, Hello");
  // A stored block announcing 100 bytes that brings 3: the message ends inside it.
  const std::string truncated = "\x00\x64\x00\x9B\xFF" "Hel"s;
  struct TCase {
    const char* Name;
    std::string Answer, Bytes;
    std::string Expected;  // the event line
    int Close;             // what the peer receives: a close code or TScriptedPeer::cNoCloseFrame
    std::function<void(TvyrWSExtensions&)> Set = [](TvyrWSExtensions&) {};
    std::string Write = {};  // sent by the client after connecting
  } cases[] = {
      {"corrupt compressed payload", "permessage-deflate", Frame(true, 1, "\xFF\xFF\xFF\xFF"s, true),
       "exception Error Deflating Frame: invalid block type", TScriptedPeer::cNoCloseFrame},
      {"truncated compressed payload", "permessage-deflate", Frame(true, 1, truncated, true),
       "exception Error Deflating Frame: Compressed message ends inside a deflate block",
       TScriptedPeer::cNoCloseFrame},
      {"inflating past the limit", "permessage-deflate", Frame(true, 2, bomb, true),
       "exception Error Deflating Frame: Inflated message exceeds the limit of 1048576 bytes", 1009,
       [](TvyrWSExtensions& e) { e.MaxInflatedSize = 1 << 20; }},
      {"window bits of the answer", "permessage-deflate; client_max_window_bits=16", "",
       "exception Invalid Value for WindowBits 16", TScriptedPeer::cNoCloseFrame},
      {"window bits that are no number", "permessage-deflate; server_max_window_bits=ten", "",
       "exception Invalid Value for WindowBits ten", TScriptedPeer::cNoCloseFrame},
      {"answer naming what was not offered", "permessage-deflate", Frame(true, 1, hello, true),
       "exception Invalid value of RSV while no Extension Negotiated", 1002,
       [](TvyrWSExtensions& e) { e.PerMessage_Deflate.Enabled = false; }},
      {"deflating fails", "permessage-deflate", "", "error Error Inflating Frame: stream error",
       TScriptedPeer::cNoCloseFrame,
       [](TvyrWSExtensions& e) { e.PerMessage_Deflate.MemLevel = 0; }, "Hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    peer.AcceptHandshake(ExtensionAnswer(c.Answer));
    if (!c.Bytes.empty()) peer.Send(c.Bytes);
    if (c.Close == TScriptedPeer::cNoCloseFrame)
      peer.ExpectTcpClose();
    else
      peer.ExpectClose(c.Close);
    TClientProbe probe(peer.Url());
    probe.Client.Options.CleanDisconnect = true;
    probe.Client.Extensions.PerMessage_Deflate.Enabled = true;
    c.Set(probe.Client.Extensions);
    probe.Client.SetActive(true);
    if (!c.Write.empty()) {
      ASSERT_TRUE(probe.WaitFor("connect")) << probe.Joined();
      probe.Client.WriteData(c.Write);
    }
    EXPECT_TRUE(probe.WaitFor(c.Expected)) << probe.Joined();
    EXPECT_TRUE(peer.Finished()) << peer.Failures();
    EXPECT_TRUE(probe.WaitForPrefix("disconnect") != "") << probe.Joined();
    EXPECT_EQ(probe.WaitForPrefix("message", 0ms) + probe.WaitForPrefix("binary", 0ms), "");
  }
}
