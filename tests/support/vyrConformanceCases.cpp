// The case table of the client conformance suite. Each case gets a connection whose request was
// read and checked, answers the handshake itself, sends what it crafts and judges what comes back:
// OK when the client does what RFC 6455 (and RFC 7692 for compression) requires, NON-STRICT when it
// departs from the RFC in a way our client does on purpose (the reason is given), SKIPPED when the
// case cannot apply (compression not offered), FAILED otherwise.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "vyrConformanceServer.h"

namespace vyrtest {

namespace {

using namespace std::chrono_literals;
using TConn = TConformanceConnection;
using TKind = TClientMessage::TKind;
using TRun = std::function<TCaseResult(TConn&)>;

// --- what the server sends ---

std::string Frame(bool aFin, int aOpcode, std::string_view aPayload, int aRsv = 0, bool aMasked = false) {
  // The aRsv value carries the three reserved bits as the table uses them: 4 is RSV1, 2 is RSV2
  // and 1 is RSV3, so 5 sets RSV1 and RSV3, and 7 sets all three.
  return TScriptedPeer::ServerFrame(aFin, aOpcode, aPayload, aRsv, aMasked);
}
// RFC 6455 opcodes: 1 text, 2 binary, 8 close, 9 ping, 10 pong; each helper builds a single
// unmasked frame with FIN set and no reserved bits.
std::string Text(std::string_view aPayload) { return Frame(true, 1, aPayload); }
std::string Binary(std::string_view aPayload) { return Frame(true, 2, aPayload); }
std::string Ping(std::string_view aPayload) { return Frame(true, 9, aPayload); }
std::string Pong(std::string_view aPayload) { return Frame(true, 10, aPayload); }
std::string Close(int aCode, std::string_view aReason = {}) {
  return Frame(true, 8, TScriptedPeer::ClosePayload(aCode, aReason));
}
// A frame whose header announces aLength payload bytes in the 64-bit form, with no payload after it.
std::string Header64(int aOpcode, std::uint64_t aLength) {
  // 0x80 sets FIN and 127 in the second byte selects the 8-byte length form with the mask bit
  // clear; for aOpcode 2 the first byte is 0x82.
  std::string frame{static_cast<char>(0x80 | aOpcode), static_cast<char>(127)};
  // Big-endian, most significant byte first: for a length of 2^40 the eight bytes are 00 00 01 00
  // 00 00 00 00.
  for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(aLength >> shift & 0xFF);
  // Ten header bytes and no payload, so a client can judge the frame only from its header, before
  // any payload arrives.
  return frame;
}
// aPayload as a message of frames of aChunk bytes (the first with aOpcode, the rest continuations).
std::string Fragments(int aOpcode, std::string_view aPayload, std::size_t aChunk, int aFirstRsv = 0) {
  // Returns frames without a separator, ready to be concatenated with other frames into one write.
  std::string bytes;
  std::size_t pos = 0;
  // A do-while, so an empty payload still yields one frame: FIN set, aOpcode, no payload.
  do {
    const auto part = aPayload.substr(pos, aChunk);
    pos += part.size();
    // FIN is tested after pos moves past this part, so only the part that reaches the end gets it;
    // the empty bytes string marks the first frame, which alone gets aOpcode and aFirstRsv. A
    // 24-byte payload with aChunk 12 gives opcode aOpcode with FIN 0, then opcode 0 with FIN 1.
    bytes += Frame(pos >= aPayload.size(), bytes.empty() ? aOpcode : 0, part, bytes.empty() ? aFirstRsv : 0);
  } while (pos < aPayload.size());
  return bytes;
}

// Deterministic contents: text that compresses well, bytes that do not.
std::string TextOf(std::size_t aSize) {
  // A short repeating sentence compresses well, which the compression cases rely on.
  static constexpr std::string_view cWords = "The quick brown fox jumps over the lazy dog; ";
  std::string text;
  text.reserve(aSize);
  // Cycles through cWords one character at a time until exactly aSize characters; aSize 0 gives an
  // empty string.
  for (std::size_t i = 0; text.size() < aSize; ++i) text += cWords[i % cWords.size()];
  return text;
}
std::string RandomBytes(std::size_t aSize, unsigned aSeed = 1) {
  // A fixed seed gives the same bytes on every call, so a case can build the expected echo again
  // instead of keeping the sent copy.
  std::mt19937 generator(aSeed);
  std::string bytes(aSize, '\0');
  for (auto& b : bytes) b = static_cast<char>(generator() & 0xFF);
  return bytes;
}
// Repeats of a random block at a distance of aDistance bytes: a compressor may refer back only as far
// as its window, so this tells the window a peer compressed with.
std::string FarRepeats(std::size_t aDistance, std::size_t aSize) {
  // Each byte of the result equals the byte aDistance before it, so matches exist only at that
  // distance; seed 7 makes every call with the same aDistance return the same block.
  const std::string block = RandomBytes(aDistance, 7);
  std::string data;
  while (data.size() < aSize) data += block;
  // Cuts the last copy short: FarRepeats(3000, 20000) holds six whole blocks and 2000 bytes of a
  // seventh.
  data.resize(aSize);
  return data;
}

std::string Describe(int aOpcode, std::string_view aPayload) {
  // Builds a one-frame message so expected and received messages are described in the same format
  // in failure texts.
  TClientMessage m;
  m.Kind = TKind::cmMessage;
  m.Opcode = aOpcode;
  m.Payload = std::string(aPayload);
  m.FrameCount = 1;
  return m.Describe();
}

// --- what the client must do ---

void ExpectMessage(TConn& aConn, int aOpcode, std::string_view aPayload) {
  // Anything other than the expected message fails the case, including a TCP close or a timeout
  // reported by Next.
  const auto m = aConn.Next();
  if (m.Kind != TKind::cmMessage || m.Opcode != aOpcode || m.Payload != aPayload)
    throw TCaseFailure("expected " + Describe(aOpcode, aPayload) + ", got " + m.Describe());
}
// Same check as ExpectMessage; the name marks that the client echoes what the server sent.
void ExpectEcho(TConn& aConn, int aOpcode, std::string_view aPayload) { ExpectMessage(aConn, aOpcode, aPayload); }
// Opcode 10 is pong; its payload must repeat the ping's.
void ExpectPong(TConn& aConn, std::string_view aPayload) { ExpectMessage(aConn, 10, aPayload); }

// Our close, then the client's answering close (RFC 6455 5.5.1), then the TCP close.
TCaseResult CloseNormally(TConn& aConn, TCaseResult aResult = TCaseResult::Ok(), int aCode = 1000) {
  // Any data the client has not yet echoed must arrive before its close, or the opcode check below
  // fails.
  aConn.Send(Close(aCode));
  const auto m = aConn.Next();
  if (m.Kind != TKind::cmMessage || m.Opcode != 8)
    throw TCaseFailure("expected the client's close frame in answer to ours, got " + m.Describe());
  // The check rejects a one-byte payload, which cannot hold a code, and accepts an empty answer
  // (code -1), 1000 or an echo of aCode; with aCode 1001 the client may answer with nothing, 1000
  // or 1001.
  const int code = m.CloseCode();
  if (m.Payload.size() == 1 || (code != -1 && code != 1000 && code != aCode))
    throw TCaseFailure("the client answered our close with " + m.Describe());
  // A false result from CloseTcp is read as the client keeping the connection open.
  if (!aConn.CloseTcp()) throw TCaseFailure("the client kept TCP open after the closing handshake");
  // aResult lets a caller turn a clean close into NON-STRICT, as RefuseOrAccept does.
  return aResult;
}

// The client must fail the connection (RFC 6455 7.1.7): a close frame with one of aCodes, or TCP
// closed without one. Anything else it sends first fails the case.
TCaseResult ExpectFailure(TConn& aConn, std::initializer_list<int> aCodes, TCaseResult aResult = TCaseResult::Ok()) {
  // Closing TCP without any close frame is a valid way to fail the connection.
  const auto m = aConn.Next();
  if (m.Kind == TKind::cmTcpClosed) return aResult;
  if (m.Kind == TKind::cmTimeout) throw TCaseFailure("the client did not fail the connection");
  // Any frame other than a close, such as an echo or a pong, means the client went on and fails
  // the case.
  if (m.Opcode != 8) throw TCaseFailure("expected the client to fail the connection, got " + m.Describe());
  if (std::find(aCodes.begin(), aCodes.end(), m.CloseCode()) == aCodes.end()) {
    std::string codes;
    // Joins the allowed codes for the message; {1007, 1002, 1011} reads "1007 or 1002 or 1011".
    for (const int c : aCodes) codes += (codes.empty() ? "" : " or ") + std::to_string(c);
    throw TCaseFailure("the client failed the connection with " + m.Describe() + " instead of code " + codes);
  }
  // Echoing the client's own code completes the closing handshake before the TCP close is checked.
  aConn.Send(Close(m.CloseCode()));
  if (!aConn.CloseTcp()) throw TCaseFailure("the client kept TCP open after failing the connection");
  return aResult;
}

// For frames a strict client refuses and ours accepts on purpose: either the client fails the
// connection (OK), or it goes on as if the frame were sound (NON-STRICT with aReason), which is
// proven by aAfter (the messages it must then send).
TCaseResult RefuseOrAccept(TConn& aConn, std::initializer_list<int> aCodes, std::string_view aReason,
                           const std::function<void(TConn&, const TClientMessage&)>& aAfter) {
  // The first event decides between the two outcomes; a refusal by TCP close counts as OK.
  const auto m = aConn.Next();
  if (m.Kind == TKind::cmTcpClosed) return TCaseResult::Ok();
  if (m.Kind == TKind::cmMessage && m.Opcode == 8) {
    if (std::find(aCodes.begin(), aCodes.end(), m.CloseCode()) == aCodes.end())
      throw TCaseFailure("the client failed the connection with " + m.Describe());
    aConn.Send(Close(m.CloseCode()));
    // Unlike ExpectFailure, the result of CloseTcp is not checked on this path.
    aConn.CloseTcp();
    return TCaseResult::Ok();
  }
  // A timeout means neither a refusal nor a message, which fails the case.
  if (m.Kind == TKind::cmTimeout) throw TCaseFailure("the client neither failed the connection nor went on");
  // aAfter receives the message already read, so it judges that message first and may read more
  // from the connection.
  aAfter(aConn, m);
  // Reaching a clean close after going on is what earns NON-STRICT with aReason.
  return CloseNormally(aConn, TCaseResult::NonStrict(std::string(aReason)));
}

// Compares only opcode and payload; the kind was settled by the caller.
void Same(const TClientMessage& aGot, int aOpcode, std::string_view aPayload) {
  if (aGot.Opcode != aOpcode || aGot.Payload != aPayload)
    throw TCaseFailure("expected " + Describe(aOpcode, aPayload) + ", got " + aGot.Describe());
}

// The reasons for the departures our client makes by design.
constexpr std::string_view cWhyMasked = "accepts masked frames from the server (RFC 6455 5.1 says fail)";
// Each reason text becomes the explanation attached to a NON-STRICT result.
constexpr std::string_view cWhyRsvContinuation = "RSV bits are not checked on continuation frames";
constexpr std::string_view cWhyRsvNegotiated = "RSV bits are not checked once an extension is negotiated";
constexpr std::string_view cWhyCloseReason = "no close-code range check when a reason follows the code";
constexpr std::string_view cWhyNoUpgrade = "a missing Upgrade or Connection header is accepted";
constexpr std::string_view cWhyNotOffered = "an answer naming an extension that was not offered activates nothing";
constexpr std::string_view cWhyUtf8Late = "UTF-8 is checked when the message is complete, not per fragment";
constexpr std::string_view cWhyUtf8Off =
    "UTF-8 validation is off (ValidateUTF8 False): malformed text is passed on with U+FFFD instead of failing";
constexpr std::string_view cWhyUnknownParameter =
    "an unknown or malformed permessage-deflate parameter in the answer is ignored instead of failing";

// --- the table ---

class TTable {
public:
  // Cases keep the order of the Add calls, which is the order ConformanceCases runs the groups in.
  std::vector<TConformanceCase> Cases;
  // Adds a case; the number within the group counts up.
  TConformanceCase& Add(const std::string& aGroupId, const std::string& aGroup, std::string aTitle, TRun aRun) {
    // One counter per group id, starting at 1: the third case added to "6.1" gets the id "6.1.3",
    // even though cases for "6.3" are added in between.
    const int number = ++FNumbers[aGroupId];
    TConformanceCase c;
    c.Id = aGroupId + "." + std::to_string(number);
    c.Group = aGroup;
    c.Title = std::move(aTitle);
    c.Run = std::move(aRun);
    // The returned reference lets callers set fields such as Timeout or ValidateUTF8 at once; a
    // later Add may reallocate Cases and leave it dangling, so it must not be kept.
    return Cases.emplace_back(std::move(c));
  }

private:
  // Group id to the last number given out in it.
  std::map<std::string, int> FNumbers;
};

// A case that opens normally, sends aSend and expects each of aEchoes back, then closes.
TRun EchoCase(std::string aSend, std::vector<std::pair<int, std::string>> aEchoes, std::size_t aSplit = 0) {
  // An aSplit of 0 sends everything in one write; otherwise SendSplit writes it in pieces of
  // aSplit bytes.
  return [send = std::move(aSend), echoes = std::move(aEchoes), aSplit](TConn& c) {
    c.Accept();
    if (aSplit) c.SendSplit(send, aSplit);
    else c.Send(send);
    // Echoes must arrive in the listed order, since ExpectEcho reads the next message each time.
    for (const auto& [opcode, payload] : echoes) ExpectEcho(c, opcode, payload);
    return CloseNormally(c);
  };
}

// A case that opens normally, sends aSend (after which the client must fail), expecting first aEchoes.
TRun FailCase(std::string aSend, std::initializer_list<int> aCodes, std::vector<std::pair<int, std::string>> aEchoes = {}) {
  // The initializer_list is copied into a vector because its backing array ends with this call,
  // while the lambda runs later.
  return [send = std::move(aSend), codes = std::vector<int>(aCodes), echoes = std::move(aEchoes)](TConn& c) {
    c.Accept();
    c.Send(send);
    // Messages the client must answer before reaching the bad frame, such as a leading "Hello".
    for (const auto& [opcode, payload] : echoes) ExpectEcho(c, opcode, payload);
    // The same decision as ExpectFailure: TCP closed is OK, a close with a listed code is answered
    // with that code, anything else fails.
    const auto m = c.Next();
    if (m.Kind == TKind::cmTcpClosed) return TCaseResult::Ok();
    if (m.Kind == TKind::cmTimeout) throw TCaseFailure("the client did not fail the connection");
    if (m.Opcode != 8) throw TCaseFailure("expected the client to fail the connection, got " + m.Describe());
    if (std::find(codes.begin(), codes.end(), m.CloseCode()) == codes.end())
      throw TCaseFailure("the client failed the connection with " + m.Describe());
    c.Send(Close(m.CloseCode()));
    if (!c.CloseTcp()) throw TCaseFailure("the client kept TCP open after failing the connection");
    return TCaseResult::Ok();
  };
}

// 1: framing at the boundary sizes of the length encoding.
void AddFraming(TTable& aTable) {
  // 125 is the largest length in 7 bits, 126 to 65535 take the 16-bit form and 65536 up the 64-bit
  // form; 126 and 127 are also the markers of those forms, so they test that lengths are not
  // confused with markers.
  for (const int opcode : {1, 2})
    for (const std::size_t size : {0, 1, 125, 126, 127, 128, 65535, 65536, 65537}) {
      // Seeding with the size gives each binary case its own bytes.
      const std::string payload = opcode == 1 ? TextOf(size) : RandomBytes(size, static_cast<unsigned>(size));
      aTable.Add("1", "framing", std::string(opcode == 1 ? "text" : "binary") + " of " + std::to_string(size) + " bytes",
                 EchoCase(Frame(true, opcode, payload), {{opcode, payload}}));
    }
  for (const std::size_t chunk : {1, 3, 997}) {
    // Segments of 1 byte use a 300-byte text to keep the writes few; the others use 70000 bytes,
    // which needs the 64-bit length.
    const std::string payload = TextOf(chunk == 1 ? 300 : 70000);
    aTable.Add("1", "framing", "text of " + std::to_string(payload.size()) + " bytes in TCP segments of " + std::to_string(chunk),
               EchoCase(Text(payload), {{1, payload}}, chunk));
  }
  // The client must find frame boundaries inside one large read.
  aTable.Add("1", "framing", "ten messages in one write, text and binary alternating", [](TConn& c) {
    std::string bytes;
    // Even i sends text of i*50 characters, odd i random binary of i*50 bytes seeded with i; i 0
    // is an empty text.
    for (int i = 0; i < 10; ++i) bytes += i % 2 ? Binary(RandomBytes(static_cast<std::size_t>(i) * 50, static_cast<unsigned>(i))) : Text(TextOf(static_cast<std::size_t>(i) * 50));
    // The first argument holds no extra headers; the frames follow the handshake answer directly.
    c.Accept({}, bytes);  // in the same segment as the handshake answer
    for (int i = 0; i < 10; ++i)
      ExpectEcho(c, i % 2 ? 2 : 1, i % 2 ? RandomBytes(static_cast<std::size_t>(i) * 50, static_cast<unsigned>(i)) : TextOf(static_cast<std::size_t>(i) * 50));
    return CloseNormally(c);
  });
  // Echoes are numbered so a lost or reordered message shows in the failure text.
  aTable.Add("1", "framing", "1000 small text messages in one write", [](TConn& c) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += Text("message " + std::to_string(i));
    c.Accept();
    c.Send(bytes);
    for (int i = 0; i < 1000; ++i) ExpectEcho(c, 1, "message " + std::to_string(i));
    return CloseNormally(c);
  });
}

// 2: ping and pong.
void AddPingPong(TTable& aTable) {
  // A pong must carry the same application data as its ping, including none.
  aTable.Add("2", "ping/pong", "ping without payload", EchoCase(Ping(""), {{10, ""}}));
  aTable.Add("2", "ping/pong", "ping with a text payload", EchoCase(Ping("Hello, world!"), {{10, "Hello, world!"}}));
  aTable.Add("2", "ping/pong", "ping with a binary payload", EchoCase(Ping(std::string("\x00\xFF\xFE\xFD\xFC\xFB\x00\xFF", 8)), {{10, std::string("\x00\xFF\xFE\xFD\xFC\xFB\x00\xFF", 8)}}));
  aTable.Add("2", "ping/pong", "ping of 125 bytes", EchoCase(Ping(std::string(125, '\xFE')), {{10, std::string(125, '\xFE')}}));
  // Control frames may carry at most 125 bytes (RFC 6455 5.5), so 126 must fail with 1002.
  aTable.Add("2", "ping/pong", "ping of 126 bytes (too long)", FailCase(Ping(std::string(126, '\xFE')), {1002}));
  aTable.Add("2", "ping/pong", "ping of 125 bytes in 1-byte segments", EchoCase(Ping(std::string(125, 'p')), {{10, std::string(125, 'p')}}, 1));
  // An unsolicited pong must not be answered; any reply to it would arrive before the text echo
  // and fail the case.
  aTable.Add("2", "ping/pong", "unsolicited pong without payload, then text", EchoCase(Pong("") + Text("after pong"), {{1, "after pong"}}));
  aTable.Add("2", "ping/pong", "unsolicited pong with payload, then text", EchoCase(Pong("unsolicited") + Text("after pong"), {{1, "after pong"}}));
  aTable.Add("2", "ping/pong", "unsolicited pong, then ping", EchoCase(Pong("unsolicited") + Ping("ping"), {{10, "ping"}}));
  // Each pong is checked against the ping at the same position.
  aTable.Add("2", "ping/pong", "ten pings in one write, each answered in order", [](TConn& c) {
    std::string bytes;
    for (int i = 0; i < 10; ++i) bytes += Ping("ping " + std::to_string(i));
    c.Accept();
    c.Send(bytes);
    for (int i = 0; i < 10; ++i) ExpectPong(c, "ping " + std::to_string(i));
    return CloseNormally(c);
  });
  aTable.Add("2", "ping/pong", "ten pings in 1-byte segments", [](TConn& c) {
    std::string bytes;
    for (int i = 0; i < 10; ++i) bytes += Ping("ping " + std::to_string(i));
    c.Accept();
    c.SendSplit(bytes, 1);
    for (int i = 0; i < 10; ++i) ExpectPong(c, "ping " + std::to_string(i));
    return CloseNormally(c);
  });
  // Sixteen identical pings give sixteen pongs whose masking keys the check below compares.
  aTable.Add("2", "ping/pong", "pongs are masked with fresh keys", [](TConn& c) {
    std::string bytes;
    for (int i = 0; i < 16; ++i) bytes += Ping("key");
    c.Accept();
    c.Send(bytes);
    for (int i = 0; i < 16; ++i) ExpectPong(c, "key");
    std::vector<std::array<std::uint8_t, 4>> keys;
    // Frames holds the frames the client sent; the masking key of each is collected.
    for (const auto& f : c.Frames()) keys.push_back(f.Mask);
    std::sort(keys.begin(), keys.end());
    // RFC 6455 5.3: a fresh, unpredictable key per frame; 16 draws of 32 bits hardly ever collide.
    if (std::unique(keys.begin(), keys.end()) - keys.begin() < 15) throw TCaseFailure("the client reuses masking keys");
    return CloseNormally(c);
  });
}

// 3: reserved bits.
void AddReservedBits(TTable& aTable) {
  // RSV1 set without a negotiated extension must fail with 1002.
  aTable.Add("3", "reserved bits", "RSV1 on a text frame", FailCase(Frame(true, 1, "Hello", 4), {1002}));
  // The first text must be echoed; the ping after the bad frame must not be answered, since a pong
  // in place of a failure fails the case.
  aTable.Add("3", "reserved bits", "text, then RSV2 on a text frame, then ping", FailCase(Text("Hello") + Frame(true, 1, "Hello", 2) + Ping(""), {1002}, {{1, "Hello"}}));
  aTable.Add("3", "reserved bits", "text, then RSV3 on a text frame, then ping, in 1-byte segments", [](TConn& c) {
    c.Accept();
    // The same bytes in one-byte writes, so the client must check the bits across partial reads.
    c.SendSplit(Text("Hello") + Frame(true, 1, "Hello", 1) + Ping(""), 1);
    ExpectEcho(c, 1, "Hello");
    return ExpectFailure(c, {1002});
  });
  aTable.Add("3", "reserved bits", "RSV1 and RSV3 on a binary frame", FailCase(Frame(true, 2, "\x00\xFF", 5), {1002}));
  aTable.Add("3", "reserved bits", "RSV1 and RSV2 on a ping", FailCase(Frame(true, 9, "Hello", 6), {1002}));
  aTable.Add("3", "reserved bits", "all RSV bits on a close", FailCase(Frame(true, 8, TScriptedPeer::ClosePayload(1000), 7), {1002}));
  // A strict client refuses; ours may deliver the reassembled text "frag1frag2", which earns
  // NON-STRICT.
  aTable.Add("3", "reserved bits", "RSV1 on a continuation frame", [](TConn& c) {
    c.Accept();
    c.Send(Frame(false, 1, "frag1") + Frame(true, 0, "frag2", 4));
    return RefuseOrAccept(c, {1002}, cWhyRsvContinuation, [](TConn&, const TClientMessage& m) { Same(m, 1, "frag1frag2"); });
  });
  aTable.Add("3", "reserved bits", "RSV2 on the last of three binary fragments", [](TConn& c) {
    c.Accept();
    // The reserved bit is on the final continuation of three, after the first two were accepted.
    c.Send(Frame(false, 2, "a") + Frame(false, 0, "b") + Frame(true, 0, "c", 2));
    return RefuseOrAccept(c, {1002}, cWhyRsvContinuation, [](TConn&, const TClientMessage& m) { Same(m, 2, "abc"); });
  });
}

// 4: reserved opcodes.
void AddOpcodes(TTable& aTable) {
  // Opcodes 3 to 7 are reserved for data frames and 11 to 15 for control frames; each case must
  // echo "Hello" and then fail before answering the ping.
  for (const int opcode : {3, 4, 5, 6, 7})
    aTable.Add("4", "opcodes", "reserved data opcode " + std::to_string(opcode) + ", after a text", FailCase(Text("Hello") + Frame(true, opcode, "x") + Ping(""), {1002}, {{1, "Hello"}}));
  for (const int opcode : {11, 12, 13, 14, 15})
    aTable.Add("4", "opcodes", "reserved control opcode " + std::to_string(opcode) + ", after a text", FailCase(Text("Hello") + Frame(true, opcode, "") + Ping(""), {1002}, {{1, "Hello"}}));
  // A reserved opcode as the first frame of the connection, with no payload.
  aTable.Add("4", "opcodes", "reserved opcode 5 without payload, first frame", FailCase(Frame(true, 5, ""), {1002}));
  // The reserved control opcode arrives while a text message is still open.
  aTable.Add("4", "opcodes", "reserved opcode 13 inside a fragmented text", FailCase(Frame(false, 1, "frag1") + Frame(true, 13, "") + Frame(true, 0, "frag2"), {1002}));
}

// 5: fragmentation, with control frames in between.
void AddFragmentation(TTable& aTable) {
  const std::string hello = "Hello, fragmented world!";
  // The 24-byte string with chunks of 12 makes exactly two fragments.
  aTable.Add("5", "fragmentation", "text in two fragments", EchoCase(Fragments(1, hello, 12), {{1, hello}}));
  aTable.Add("5", "fragmentation", "binary in two fragments", EchoCase(Fragments(2, "\x01\x02\x03\x04", 2), {{2, "\x01\x02\x03\x04"}}));
  aTable.Add("5", "fragmentation", "text in 1-byte fragments", EchoCase(Fragments(1, hello, 1), {{1, hello}}));
  // Empty fragments must not end or disturb the message; only "middle" comes back.
  aTable.Add("5", "fragmentation", "text with empty first and last fragments",
             EchoCase(Frame(false, 1, "") + Frame(false, 0, "middle") + Frame(true, 0, ""), {{1, "middle"}}));
  aTable.Add("5", "fragmentation", "message of empty fragments only", EchoCase(Frame(false, 2, "") + Frame(false, 0, "") + Frame(true, 0, ""), {{2, ""}}));
  // The ping is answered at once, so its pong precedes the echo of the message it interrupted.
  aTable.Add("5", "fragmentation", "ping between fragments", EchoCase(Frame(false, 1, "frag1") + Ping("between") + Frame(true, 0, "frag2"), {{10, "between"}, {1, "frag1frag2"}}));
  aTable.Add("5", "fragmentation", "three fragments, a ping between the second and third",
             EchoCase(Frame(false, 1, "a") + Frame(false, 0, "b") + Ping("p") + Frame(true, 0, "c"), {{10, "p"}, {1, "abc"}}));
  // One-byte writes with an unsolicited pong and a ping inside the message; only the ping is
  // answered, before the echo.
  aTable.Add("5", "fragmentation", "pong and ping between fragments, in 1-byte segments",
             EchoCase(Frame(false, 1, "frag1") + Pong("unsolicited") + Frame(false, 0, "frag2") + Ping("between") + Frame(true, 0, "frag3"),
                      {{10, "between"}, {1, "frag1frag2frag3"}}, 1));
  aTable.Add("5", "fragmentation", "a ping after each of 20 fragments", [](TConn& c) {
    std::string bytes, whole;
    for (int i = 0; i < 20; ++i) {
      const std::string part = "fragment " + std::to_string(i) + ";";
      whole += part;
      // Fragment i is final only for i 19; only the first has opcode 1, and a ping follows each
      // fragment.
      bytes += Frame(i == 19, i == 0 ? 1 : 0, part) + Ping(std::to_string(i));
    }
    c.Accept();
    c.Send(bytes);
    // Pings 0 to 18 arrive while the message is open, so their pongs come first; ping 19 follows
    // the final fragment, so its pong follows the echo.
    for (int i = 0; i < 19; ++i) ExpectPong(c, std::to_string(i));
    ExpectEcho(c, 1, whole);
    ExpectPong(c, "19");
    return CloseNormally(c);
  });
  aTable.Add("5", "fragmentation", "close between fragments", [](TConn& c) {
    c.Accept();
    // The close interrupts an open text; the client must answer it and ignore the fragment after
    // it.
    c.Send(Frame(false, 1, "frag1") + Close(1000) + Frame(true, 0, "frag2"));
    const auto m = c.Next();
    if (m.Kind != TKind::cmMessage || m.Opcode != 8) throw TCaseFailure("expected the client's close, got " + m.Describe());
    if (!c.CloseTcp()) throw TCaseFailure("the client kept TCP open after the closing handshake");
    // Every frame the client sent must be a close: it may neither echo the partial message nor
    // answer the fragment after the close.
    for (const auto& f : c.Frames())
      if (f.Opcode != 8) throw TCaseFailure("the client sent a data frame after the close");
    return TCaseResult::Ok();
  });
  // Control frames must not be fragmented (RFC 6455 5.4), so a ping, pong or close with FIN clear
  // must fail.
  aTable.Add("5", "fragmentation", "fragmented ping", FailCase(Frame(false, 9, "frag1") + Frame(true, 0, "frag2"), {1002}));
  aTable.Add("5", "fragmentation", "fragmented pong", FailCase(Frame(false, 10, "frag1") + Frame(true, 0, "frag2"), {1002}));
  aTable.Add("5", "fragmentation", "fragmented close", FailCase(Frame(false, 8, TScriptedPeer::ClosePayload(1000)) + Frame(true, 0, ""), {1002}));
  // A continuation with no message open, here with FIN set.
  aTable.Add("5", "fragmentation", "continuation without a message", FailCase(Frame(true, 0, "orphan"), {1002}));
  aTable.Add("5", "fragmentation", "continuation (FIN 0) without a message", FailCase(Frame(false, 0, "orphan") + Frame(true, 0, "x"), {1002}));
  // The text ended with FIN, so a following continuation has nothing to continue; the echo of
  // "Hello" still comes first.
  aTable.Add("5", "fragmentation", "text, then a continuation after it ended", FailCase(Text("Hello") + Frame(true, 0, "orphan"), {1002}, {{1, "Hello"}}));
  // A new data frame may not start while a fragmented message is open; no echo is expected.
  aTable.Add("5", "fragmentation", "new text while a text is fragmented", FailCase(Frame(false, 1, "frag1") + Text("new") + Frame(true, 0, "frag2"), {1002}));
  aTable.Add("5", "fragmentation", "binary while a text is fragmented", FailCase(Frame(false, 1, "frag1") + Binary("new") + Frame(true, 0, "frag2"), {1002}));
  // The same rule with a binary message open and one-byte writes.
  aTable.Add("5", "fragmentation", "text while a binary is fragmented, in 1-byte segments", [](TConn& c) {
    c.Accept();
    c.SendSplit(Frame(false, 2, "frag1") + Frame(false, 1, "new") + Frame(true, 0, "frag2"), 1);
    return ExpectFailure(c, {1002});
  });
}

// 6: UTF-8, with validation on and off.
struct TUtf8Sample {
  // Name points at string literals, which outlive the vectors built from them.
  std::string_view Name;
  std::string Bytes;
};

// Valid UTF-8 that a validating client must pass on unchanged.
std::vector<TUtf8Sample> ValidUtf8() {
  return {
      {"empty", ""},
      {"ASCII with NUL", std::string("a\x00z", 3)},
      {"DEL U+007F", "\x7F"},
      {"Latin-1 mix", "Hello-\xC2\xB5@\xC3\x9F\xC3\xB6\xC3\xA4\xC3\xBC\xC3\xA0\xC3\xA1-UTF-8!!"},
      {"Greek kosme", "\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5"},
      {"U+0080 and U+07FF", "\xC2\x80\xDF\xBF"},
      {"U+0800 and U+FFFF", "\xE0\xA0\x80\xEF\xBF\xBF"},
      {"U+D7FF and U+E000 (around the surrogates)", "\xED\x9F\xBF\xEE\x80\x80"},
      {"U+FFFE and U+FDD0 (noncharacters are valid)", "\xEF\xBF\xBE\xEF\xB7\x90"},
      {"U+10000 and U+10FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"emoji", "\xF0\x9F\x98\x80 \xF0\x9F\x91\x8D"},
  };
}

// Each invalid sample is described by its name; all must make a validating client fail with 1007.
std::vector<TUtf8Sample> InvalidUtf8() {
  return {
      {"lone continuation 80", "\x80"},
      {"lone continuation BF after text", "abc\xBF"},
      {"two continuations", "\x80\xBF"},
      {"overlong slash C0 AF", "\xC0\xAF"},
      {"overlong NUL C0 80", "\xC0\x80"},
      {"overlong C1 BF", "\xC1\xBF"},
      {"overlong 3-byte E0 80 AF", "\xE0\x80\xAF"},
      {"overlong 3-byte E0 9F BF", "\xE0\x9F\xBF"},
      {"overlong 4-byte F0 80 80 AF", "\xF0\x80\x80\xAF"},
      {"overlong 4-byte F0 8F BF BF", "\xF0\x8F\xBF\xBF"},
      {"surrogate U+D800", "\xED\xA0\x80"},
      {"surrogate U+DFFF", "\xED\xBF\xBF"},
      {"surrogate pair", "\xED\xA0\x80\xED\xB0\x80"},
      {"beyond U+10FFFF (F4 90 80 80)", "\xF4\x90\x80\x80"},
      {"5-byte form", "\xF8\x88\x80\x80\x80"},
      {"6-byte form", "\xFC\x84\x80\x80\x80\x80"},
      {"FE", "\xFE"},
      {"FF", "\xFF"},
      {"FE FE FF FF", "\xFE\xFE\xFF\xFF"},
      {"truncated 2-byte at the end", "abc\xC3"},
      {"truncated 3-byte at the end", "abc\xE0\xA0"},
      {"truncated 4-byte at the end", "abc\xF0\x90\x80"},
      {"truncated 3-byte in the middle", "\xE2\x82z"},
      {"kosme then surrogate then text", "\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5\xED\xA0\x80\x65\x64\x69\x74\x65\x64"},
      {"kosme then F4 90 80 80 then text", "\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5\xF4\x90\x80\x80\x65\x64\x69\x74\x65\x64"},
  };
}

void AddUtf8(TTable& aTable) {
  // Two passes: with validation on, valid texts go to 6.1 and invalid ones to 6.3; with it off, to
  // 6.2 and 6.4.
  for (const bool validate : {true, false}) {
    const std::string mode = validate ? " (validation on)" : " (validation off)";
    const std::string group = validate ? "6.1" : "6.2";
    for (const auto& sample : ValidUtf8()) {
      // Valid text must be echoed byte for byte in both modes; ValidateUTF8 is set on the case
      // just added.
      aTable.Add(group, "utf-8", "valid: " + std::string(sample.Name) + mode, EchoCase(Text(sample.Bytes), {{1, sample.Bytes}})).ValidateUTF8 = validate;
    }
    const std::string kosme = "\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5";
    // One-byte fragments split each multi-byte character, so the client must judge UTF-8 across
    // fragment boundaries.
    aTable.Add(group, "utf-8", "valid Greek kosme in 1-byte fragments" + mode, EchoCase(Fragments(1, kosme, 1), {{1, kosme}})).ValidateUTF8 = validate;
    // The 8 bytes in pieces of 3 give fragments of 3, 3 and 2 bytes, splitting both 4-byte
    // characters.
    aTable.Add(group, "utf-8", "valid 4-byte characters split across fragments" + mode,
               EchoCase(Fragments(1, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 3), {{1, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"}})).ValidateUTF8 = validate;

    const std::string badGroup = validate ? "6.3" : "6.4";
    for (const auto& sample : InvalidUtf8()) {
      // The bytes are copied into the lambda because sample refers into a vector that ends with
      // the loop.
      aTable.Add(badGroup, "utf-8", "invalid: " + std::string(sample.Name) + mode, [bytes = sample.Bytes, validate](TConn& c) {
        c.Accept();
        c.Send(Text(bytes));
        // With validation on, only a failure with 1007 passes.
        if (validate) return ExpectFailure(c, {1007});
        // With validation off, passing the message on as text is NON-STRICT; the payload is not
        // compared, since replacement characters change it.
        return RefuseOrAccept(c, {1007}, cWhyUtf8Off, [](TConn&, const TClientMessage& m) {
          if (m.Opcode != 1) throw TCaseFailure("expected the text passed on, got " + m.Describe());
        });
      }).ValidateUTF8 = validate;
    }
    aTable.Add(badGroup, "utf-8", "invalid sequence in the middle fragment of three" + mode, [validate](TConn& c) {
      c.Accept();
      // The invalid sequence sits in the middle of three fragments whose ends are valid.
      c.Send(Frame(false, 1, "Hello ") + Frame(false, 0, "\xED\xA0\x80") + Frame(true, 0, " world"));
      if (validate) return ExpectFailure(c, {1007});
      return RefuseOrAccept(c, {1007}, cWhyUtf8Off, [](TConn&, const TClientMessage&) {});
    }).ValidateUTF8 = validate;
    aTable.Add(badGroup, "utf-8", "close reason that is not UTF-8" + mode, [validate](TConn& c) {
      c.Accept();
      // A close code of 1000 followed by a reason that is not valid UTF-8.
      c.Send(Close(1000, "bad \xFF reason"));
      const auto m = c.Next();
      if (m.Kind == TKind::cmTcpClosed) return TCaseResult::Ok();
      if (m.Kind != TKind::cmMessage || m.Opcode != 8) throw TCaseFailure("expected the client's close, got " + m.Describe());
      c.CloseTcp();
      // Answering with 1007 or 1002 counts as a refusal in either mode.
      if (m.CloseCode() == 1007 || m.CloseCode() == 1002) return TCaseResult::Ok();
      // With validation on, any other close code fails; with it off, it is NON-STRICT.
      if (validate) throw TCaseFailure("the client took a close reason that is not UTF-8: answered " + m.Describe());
      return TCaseResult::NonStrict(std::string(cWhyUtf8Off));
    }).ValidateUTF8 = validate;
  }

  // Fail fast: a strict client fails as soon as a fragment cannot start valid UTF-8. A ping after that
  // fragment tells: a client that answers it is still waiting for the message's end.
  struct TFailFast {
    // First is sent as the opening fragment; Last completes the message only if the client did not
    // fail already.
    std::string_view Name;
    std::string First, Last;
  };
  const TFailFast failFast[] = {
      {"surrogate in the first of two fragments", "Hello \xED\xA0\x80", "world"},
      {"FF in the first of two fragments", "\xFF", "world"},
      {"overlong C0 AF in the first of two fragments", "ab\xC0\xAF", "cd"},
      {"5-byte form in the first of two fragments", "\xF8\x88\x80\x80\x80", "x"},
  };
  for (const auto& sample : failFast) {
    aTable.Add("6.5", "utf-8", "fail fast: " + std::string(sample.Name), [first = sample.First, last = sample.Last](TConn& c) {
      c.Accept();
      // Only the first fragment and a ping are sent; the pong below shows the client is still
      // waiting for the message's end.
      c.Send(Frame(false, 1, first) + Ping("barrier"));
      const auto m = c.Next();
      if (m.Kind == TKind::cmTcpClosed) return TCaseResult::Ok();
      // Failing at once must use 1007.
      if (m.Kind == TKind::cmMessage && m.Opcode == 8) {
        if (m.CloseCode() != 1007) throw TCaseFailure("the client failed the connection with " + m.Describe());
        c.CloseTcp();
        return TCaseResult::Ok();
      }
      // Anything but a failure or the pong to "barrier" fails the case.
      if (m.Kind != TKind::cmMessage || m.Opcode != 10 || m.Payload != "barrier")
        throw TCaseFailure("expected a failure or the pong, got " + m.Describe());
      // The final fragment completes the message, so a client that checks late must fail now; that
      // earns NON-STRICT.
      c.Send(Frame(true, 0, last));
      return ExpectFailure(c, {1007}, TCaseResult::NonStrict(std::string(cWhyUtf8Late)));
    }).ValidateUTF8 = true;
  }
}

// 7: close frames, codes and reasons.
void AddClose(TTable& aTable) {
  aTable.Add("7.1", "close", "close without payload", [](TConn& c) {
    c.Accept();
    // An empty close frame carries no code at all.
    c.Send(Frame(true, 8, ""));
    const auto m = c.Next();
    // RFC 6455 5.5.1: the answer may carry no code or echo ours; we sent none, so 1000 is fine too.
    if (m.Kind != TKind::cmMessage || m.Opcode != 8 || m.Payload.size() == 1 || (m.CloseCode() != -1 && m.CloseCode() != 1000))
      throw TCaseFailure("expected the client's close, got " + m.Describe());
    if (!c.CloseTcp()) throw TCaseFailure("the client kept TCP open after the closing handshake");
    return TCaseResult::Ok();
  });
  // A one-byte close payload cannot hold a code and must fail with 1002.
  aTable.Add("7.1", "close", "close with 1 payload byte", FailCase(Frame(true, 8, "\x03"), {1002}));
  aTable.Add("7.1", "close", "close with 1000 and a reason", [](TConn& c) {
    c.Accept();
    c.Send(Close(1000, "bye bye"));
    const auto m = c.Next();
    if (m.Kind != TKind::cmMessage || m.Opcode != 8 || m.CloseCode() != 1000) throw TCaseFailure("expected the client's close 1000, got " + m.Describe());
    if (!c.CloseTcp()) throw TCaseFailure("the client kept TCP open after the closing handshake");
    return TCaseResult::Ok();
  });
  // 123 reason bytes plus the 2-byte code give 125, the largest control payload.
  aTable.Add("7.1", "close", "close with 1000 and a reason of 123 bytes", [](TConn& c) {
    c.Accept();
    c.Send(Close(1000, std::string(123, 'r')));
    const auto m = c.Next();
    if (m.Kind != TKind::cmMessage || m.Opcode != 8 || m.CloseCode() != 1000) throw TCaseFailure("expected the client's close 1000, got " + m.Describe());
    c.CloseTcp();
    return TCaseResult::Ok();
  });
  // 124 reason bytes plus the code give 126, one more than a control frame may carry.
  aTable.Add("7.1", "close", "close with a reason of 124 bytes (payload 126: too long)", FailCase(Close(1000, std::string(124, 'r')), {1002}));
  aTable.Add("7.1", "close", "close, then text and ping: nothing after the close is answered", [](TConn& c) {
    c.Accept();
    // Frames after the close must be neither echoed nor answered.
    c.Send(Close(1000) + Text("after close") + Ping("after close"));
    const auto m = c.Next();
    if (m.Kind != TKind::cmMessage || m.Opcode != 8) throw TCaseFailure("expected the client's close, got " + m.Describe());
    c.CloseTcp();
    // The check covers every frame the client sent, so only its close is allowed.
    for (const auto& f : c.Frames())
      if (f.Opcode != 8) throw TCaseFailure("the client answered a frame sent after the close");
    return TCaseResult::Ok();
  });
  aTable.Add("7.1", "close", "close in 1-byte segments", [](TConn& c) {
    c.Accept();
    // The close arrives one byte at a time; the client must still answer it with 1000.
    c.SendSplit(Close(1000, "slow"), 1);
    const auto m = c.Next();
    if (m.Kind != TKind::cmMessage || m.Opcode != 8 || m.CloseCode() != 1000) throw TCaseFailure("expected the client's close 1000, got " + m.Describe());
    c.CloseTcp();
    return TCaseResult::Ok();
  });
  aTable.Add("7.1", "close", "TCP closed by the server without a close frame", [](TConn& c) {
    c.Accept();
    // The echo proves the connection is open before the server ends TCP.
    c.Send(Text("Hello"));
    ExpectEcho(c, 1, "Hello");
    // The client must notice the end and end too; it has nothing to answer.
    if (!c.CloseTcp()) throw TCaseFailure("the client kept TCP open after the server closed it");
    return TCaseResult::Ok();
  });

  // RFC 6455 7.4.1 and 7.4.2: codes a peer may send, and codes it must not.
  for (const int code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 3000, 3999, 4000, 4999}) {
    aTable.Add("7.2", "close", "valid code " + std::to_string(code), [code](TConn& c) {
      c.Accept();
      c.Send(Close(code));
      const auto m = c.Next();
      // The client may answer with 1000 or echo the code it received.
      if (m.Kind != TKind::cmMessage || m.Opcode != 8 || (m.CloseCode() != 1000 && m.CloseCode() != code))
        throw TCaseFailure("expected the client's close (1000 or " + std::to_string(code) + "), got " + m.Describe());
      c.CloseTcp();
      return TCaseResult::Ok();
    });
  }
  // Codes a peer must not send: below 1000, reserved ones such as 1004 to 1006 and 1015, and
  // anything from 1016 to 2999 or above 4999; each must fail with 1002.
  for (const int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 1100, 2000, 2999, 5000, 65535})
    aTable.Add("7.3", "close", "invalid code " + std::to_string(code), FailCase(Close(code), {1002}));
  // Registered with IANA after RFC 6455; a client may know them or not.
  for (const int code : {1012, 1013, 1014}) {
    aTable.Add("7.3", "close", "code " + std::to_string(code) + " (registered after RFC 6455)", [code](TConn& c) {
      c.Accept();
      c.Send(Close(code));
      const auto m = c.Next();
      // Echoing or answering 1000 counts as OK.
      if (m.Kind == TKind::cmMessage && m.Opcode == 8 && (m.CloseCode() == 1000 || m.CloseCode() == code)) {
        c.CloseTcp();
        return TCaseResult::Ok();
      }
      // Treating these codes as a protocol error is NON-STRICT, not a failure.
      if (m.Kind == TKind::cmMessage && m.Opcode == 8 && m.CloseCode() == 1002) {
        c.CloseTcp();
        return TCaseResult::NonStrict("refuses code " + std::to_string(code) +
                                      " as a protocol error: only 1000-1003, 1007-1011 and 3000-4999 are taken");
      }
      throw TCaseFailure("expected the client's close, got " + m.Describe());
    });
  }
  for (const int code : {0, 999, 1005, 1006, 1016, 5000}) {
    // The same kind of invalid codes, now followed by a reason; anything but 1002 or a TCP close
    // is NON-STRICT rather than FAILED.
    aTable.Add("7.4", "close", "invalid code " + std::to_string(code) + " with a reason", [code](TConn& c) {
      c.Accept();
      c.Send(Close(code, "reason"));
      const auto m = c.Next();
      if (m.Kind == TKind::cmTcpClosed) return TCaseResult::Ok();
      if (m.Kind != TKind::cmMessage || m.Opcode != 8) throw TCaseFailure("expected the client's close, got " + m.Describe());
      c.CloseTcp();
      if (m.CloseCode() == 1002) return TCaseResult::Ok();
      return TCaseResult::NonStrict(std::string(cWhyCloseReason));
    });
  }
}

// 8: masked frames from the server.
void AddMasking(TTable& aTable) {
  aTable.Add("8", "masking", "masked text from the server", [](TConn& c) {
    c.Accept();
    // The last argument sets the mask bit, which a client must refuse in frames from the server
    // (RFC 6455 5.1).
    c.Send(Frame(true, 1, "masked", 0, true));
    return RefuseOrAccept(c, {1002}, cWhyMasked, [](TConn&, const TClientMessage& m) { Same(m, 1, "masked"); });
  });
  // A large masked payload checks that a client that accepts masking also unmasks every byte
  // correctly.
  aTable.Add("8", "masking", "masked binary of 70000 bytes from the server", [](TConn& c) {
    c.Accept();
    const std::string payload = RandomBytes(70000, 3);
    c.Send(Frame(true, 2, payload, 0, true));
    return RefuseOrAccept(c, {1002}, cWhyMasked, [payload](TConn&, const TClientMessage& m) { Same(m, 2, payload); });
  });
  aTable.Add("8", "masking", "masked ping from the server", [](TConn& c) {
    c.Accept();
    // A client that accepts the masked ping must answer with the unmasked payload.
    c.Send(Frame(true, 9, "masked ping", 0, true));
    return RefuseOrAccept(c, {1002}, cWhyMasked, [](TConn&, const TClientMessage& m) { Same(m, 10, "masked ping"); });
  });
  aTable.Add("8", "masking", "masked empty close from the server", [](TConn& c) {
    c.Accept();
    // A masked close with no payload: answering with 1002 is OK, and any other close is
    // NON-STRICT.
    c.Send(Frame(true, 8, "", 0, true));
    const auto m = c.Next();
    if (m.Kind == TKind::cmTcpClosed) return TCaseResult::Ok();
    if (m.Kind != TKind::cmMessage || m.Opcode != 8) throw TCaseFailure("expected the client's close, got " + m.Describe());
    c.CloseTcp();
    return m.CloseCode() == 1002 ? TCaseResult::Ok() : TCaseResult::NonStrict(std::string(cWhyMasked));
  });
}

// 9: large messages, whole and in small fragments, and lengths beyond what a message may hold.
void AddLarge(TTable& aTable) {
  for (const int opcode : {1, 2})
    for (const std::size_t size : {std::size_t{256} << 10, std::size_t{1} << 20, std::size_t{4} << 20, std::size_t{8} << 20}) {
      const std::string name = std::string(opcode == 1 ? "text" : "binary") + " of " + std::to_string(size >> 10) + " KiB";
      aTable.Add("9.1", "large messages", name, [opcode, size](TConn& c) {
        // The payload is built when the case runs, so the table holds no large strings.
        const std::string payload = opcode == 1 ? TextOf(size) : RandomBytes(size, 11);
        c.Accept();
        c.Send(Frame(true, opcode, payload));
        ExpectEcho(c, opcode, payload);
        return CloseNormally(c);
      }).Timeout = 60s;
    }
  // 4 MiB in fragments of 64 bytes gives 65536 frames; in fragments of 1 MiB, four.
  for (const std::size_t fragment : {64, 256, 4096, 65536, 1 << 20})
    aTable.Add("9.2", "large messages", "text of 4 MiB in fragments of " + std::to_string(fragment) + " bytes", [fragment](TConn& c) {
      const std::string payload = TextOf(std::size_t{4} << 20);
      c.Accept();
      c.Send(Fragments(1, payload, fragment));
      ExpectEcho(c, 1, payload);
      return CloseNormally(c);
    }).Timeout = 60s;
  aTable.Add("9.2", "large messages", "binary of 1 MiB in fragments of 16 bytes, a ping every 64 KiB", [](TConn& c) {
    const std::string payload = RandomBytes(std::size_t{1} << 20, 5);
    std::string bytes;
    for (std::size_t pos = 0; pos < payload.size(); pos += 16) {
      // A frame is final when its 16 bytes reach the end; only the first carries opcode 2.
      bytes += Frame(pos + 16 >= payload.size(), pos == 0 ? 2 : 0, std::string_view(payload).substr(pos, 16));
      // A ping follows the frames at positions 0, 65536 and so on, 16 in all, the last one before
      // the final frame.
      if (pos % 65536 == 0) bytes += Ping(std::to_string(pos));
    }
    c.Accept();
    c.Send(bytes);
    // All 16 pongs come before the echo, because every ping arrives while the message is still
    // open.
    for (std::size_t pos = 0; pos < payload.size(); pos += 65536) ExpectPong(c, std::to_string(pos));
    ExpectEcho(c, 2, payload);
    return CloseNormally(c);
  }).Timeout = 60s;
  aTable.Add("9.3", "large messages", "100 binary messages of 64 KiB in one write", [](TConn& c) {
    std::string bytes;
    // Seeds 0 to 99 give each message its own bytes, rebuilt below for the comparison.
    for (unsigned i = 0; i < 100; ++i) bytes += Binary(RandomBytes(65536, i));
    c.Accept();
    c.Send(bytes);
    for (unsigned i = 0; i < 100; ++i) ExpectEcho(c, 2, RandomBytes(65536, i));
    return CloseNormally(c);
  }).Timeout = 60s;
  // RFC 6455 5.2 requires the most significant bit of a 64-bit length to be 0; 1002 or 1009 is
  // accepted.
  aTable.Add("9.4", "large messages", "64-bit length with the most significant bit set", FailCase(Header64(2, 0x8000000000000010ull) + "0123456789ABCDEF", {1002, 1009}));
  // Announced lengths no payload follows; the client must refuse from the header alone rather than
  // wait for the bytes.
  aTable.Add("9.4", "large messages", "length of 2^40 bytes announced", FailCase(Header64(2, 1ull << 40), {1009, 1002}));
  aTable.Add("9.4", "large messages", "length of 2^31 bytes announced", FailCase(Header64(1, 1ull << 31), {1009, 1002}));
  // A control frame may not use the 64-bit length form, even for a 5-byte payload.
  aTable.Add("9.4", "large messages", "ping announcing a 64-bit length", FailCase(Header64(9, 5) + "hello", {1002}));
}

// 10: the opening handshake, as the client judges the server's answer.
TRun HandshakeCase(std::function<std::string(TConn&)> aAnswer, bool aMustFail, std::string_view aReason = {}) {
  // The case does not call Accept: it writes the whole answer itself, with a text frame in the
  // same write.
  return [answer = std::move(aAnswer), aMustFail, reason = std::string(aReason)](TConn& c) {
    c.Send(answer(c) + Text("after the handshake"));
    const auto m = c.Next();
    // Refusing the answer means closing TCP without sending any frame first.
    if (m.Kind == TKind::cmTcpClosed) {
      if (!c.Frames().empty()) throw TCaseFailure("the client sent frames before closing");
      return TCaseResult::Ok();
    }
    if (m.Kind != TKind::cmMessage) throw TCaseFailure("the client neither refused the answer nor went on");
    // After opening, failing with 1002 or 1010 is allowed only when the answer did not have to be
    // refused.
    if (m.Opcode == 8) {  // opened, then failed the connection: fine only where opening was not wrong
      c.CloseTcp();
      if (aMustFail || (m.CloseCode() != 1002 && m.CloseCode() != 1010))
        throw TCaseFailure("the client opened the connection and then sent " + m.Describe());
      return TCaseResult::Ok();
    }
    // A client that echoes after an answer it must refuse fails the case.
    if (aMustFail) throw TCaseFailure("the client took an answer it must refuse and sent " + m.Describe());
    Same(m, 1, "after the handshake");
    // An empty reason means going on is fully correct; otherwise it is NON-STRICT with that
    // reason.
    return CloseNormally(c, reason.empty() ? TCaseResult::Ok() : TCaseResult::NonStrict(reason));
  };
}

// Computes the answer header from the client's own key, ending in CR LF.
std::string AcceptLine(TConn& aConn) { return "Sec-WebSocket-Accept: " + TScriptedPeer::AcceptFor(aConn.Key()) + "\r\n"; }

void AddHandshake(TTable& aTable) {
  // Opening records whether the client is expected to open, to refuse, or either.
  const auto add = [&](std::string aTitle, TOpening aOpening, TRun aRun) {
    aTable.Add("10", "handshake", std::move(aTitle), std::move(aRun)).Opening = aOpening;
  };
  add("standard answer, frame in the same segment", TOpening::opOpens, HandshakeCase([](TConn& c) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + AcceptLine(c) + "\r\n";
      }, false));
  // Header names and the Upgrade value differ in case, and Connection lists Upgrade among other
  // tokens; a client must still open.
  add("header names and values in other letter cases, extra headers", TOpening::opOpens, HandshakeCase([](TConn& c) {
        return "HTTP/1.1 101 Web Socket Protocol Handshake\r\nserver: conformance\r\nUPGRADE: WebSocket\r\nconnection: keep-alive, Upgrade\r\nsec-websocket-accept: " +
               TScriptedPeer::AcceptFor(c.Key()) + "\r\nX-Extra: 1\r\n\r\n";
      }, false));
  // The answer arrives one byte at a time, then a text the client must echo.
  add("answer in 1-byte segments", TOpening::opOpens, [](TConn& c) {
    c.SendSplit("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + AcceptLine(c) + "\r\n", 1);
    c.Send(Text("split answer"));
    ExpectEcho(c, 1, "split answer");
    return CloseNormally(c);
  });
  // The accept value comes from a fixed key instead of the client's key.
  add("wrong accept value", TOpening::opFails, HandshakeCase([](TConn&) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
               TScriptedPeer::AcceptFor("dGhlIHNhbXBsZSBub25jZQ==") + "\r\n\r\n";
      }, true));
  add("accept value in other letter case", TOpening::opFails, HandshakeCase([](TConn& c) {
        std::string accept = TScriptedPeer::AcceptFor(c.Key());
        // Swaps the case of every letter; digits and other characters stay, and the value must
        // then be refused.
        for (auto& ch : accept) ch = static_cast<char>(std::islower(static_cast<unsigned char>(ch)) ? std::toupper(ch) : std::tolower(ch));
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n";
      }, true));
  add("no accept header", TOpening::opFails, HandshakeCase([](TConn&) {
        return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
      }, true));
  add("status 200", TOpening::opFails, HandshakeCase([](TConn& c) {
        return "HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + AcceptLine(c) + "\r\n";
      }, true));
  // A refusal with a body; the client must not treat it as opened.
  add("status 403 with a body", TOpening::opFails, HandshakeCase([](TConn&) {
        return std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\n\r\nforbidden");
      }, true));
  add("Upgrade names another protocol", TOpening::opFails, HandshakeCase([](TConn& c) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n" + AcceptLine(c) + "\r\n";
      }, true));
  add("Connection without Upgrade", TOpening::opFails, HandshakeCase([](TConn& c) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n" + AcceptLine(c) + "\r\n";
      }, true));
  add("sub-protocol selected that was not offered", TOpening::opFails, HandshakeCase([](TConn& c) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + AcceptLine(c) + "Sec-WebSocket-Protocol: chat\r\n\r\n";
      }, true));
  // Both cases are ones our client accepts; going on earns NON-STRICT with cWhyNoUpgrade.
  add("no Upgrade header", TOpening::opEither, HandshakeCase([](TConn& c) {
        return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n" + AcceptLine(c) + "\r\n";
      }, false, cWhyNoUpgrade));
  add("no Connection header", TOpening::opEither, HandshakeCase([](TConn& c) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n" + AcceptLine(c) + "\r\n";
      }, false, cWhyNoUpgrade));
  add("extension answered that was not offered (permessage-deflate)", TOpening::opEither, [](TConn& c) {
    // If the client offered permessage-deflate, this answer would be valid, so the case does not
    // apply.
    if (c.Offers("permessage-deflate")) return TCaseResult::Skipped("the client offered permessage-deflate");
    // Builds the handshake case and runs it at once on this connection.
    return HandshakeCase([](TConn& conn) {
      return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + AcceptLine(conn) +
             "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n";
    }, false, cWhyNotOffered)(c);
  });
  add("unknown extension answered (x-unknown-extension)", TOpening::opEither, HandshakeCase([](TConn& c) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + AcceptLine(c) +
               "Sec-WebSocket-Extensions: x-unknown-extension\r\n\r\n";
      }, false, cWhyNotOffered));
}

// 12: permessage-deflate (RFC 7692), when the client offers it.
constexpr const char* cNoOffer = "no offer: the client did not offer permessage-deflate";

// Fields are set by position, in this order: for example {"...; client_max_window_bits=9", 15,
// true, 9, true}.
struct TDeflateSetup {
  std::string Answer = "permessage-deflate";  // the answer's extension text
  int ServerBits = 15;                        // what the server compresses with
  bool ServerTakeover = true;
  int ClientBits = 15;                        // what the server inflates the client's messages with
  bool ClientTakeover = true;
};

// Negotiates as aSetup says and runs aBody with the server's deflater; SKIPPED without an offer.
TRun DeflateCase(TDeflateSetup aSetup, std::function<TCaseResult(TConn&, TServerDeflate&)> aBody) {
  // Without an offer the connection is opened and closed normally, and the case is SKIPPED.
  return [setup = std::move(aSetup), body = std::move(aBody)](TConn& c) {
    if (!c.Offers("permessage-deflate")) {
      c.Accept();
      CloseNormally(c);
      return TCaseResult::Skipped(cNoOffer);
    }
    // Both live only for this run; the inflater is installed before Accept so frames the client
    // sends after opening are inflated.
    TServerDeflate deflater(setup.ServerBits, setup.ServerTakeover);
    TServerInflate inflater(setup.ClientBits, setup.ClientTakeover);
    c.SetInflater(&inflater);
    c.Accept("Sec-WebSocket-Extensions: " + setup.Answer + "\r\n");
    TCaseResult result = body(c, deflater);
    // Clears the connection's pointer before the local inflater goes out of scope.
    c.SetInflater(nullptr);
    return result;
  };
}

// Compressed messages out, echoes back (inflated by the connection), in order.
TRun DeflateEchoCase(TDeflateSetup aSetup, std::vector<std::pair<int, std::string>> aMessages, std::size_t aFragment = 0) {
  // One deflater compresses all payloads in order, so with context takeover each message may refer
  // back into the earlier ones.
  return DeflateCase(std::move(aSetup), [messages = std::move(aMessages), aFragment](TConn& c, TServerDeflate& d) {
    std::string bytes;
    for (const auto& [opcode, payload] : messages) {
      const std::string compressed = d.Compress(payload);
      // RSV1 (4) marks the message as compressed; Fragments puts it on the first frame only.
      bytes += aFragment ? Fragments(opcode, compressed, aFragment, 4) : Frame(true, opcode, compressed, 4);
    }
    c.Send(bytes);
    for (const auto& [opcode, payload] : messages) ExpectEcho(c, opcode, payload);
    return CloseNormally(c);
  });
}

void AddCompression(TTable& aTable) {
  // Marks each case added here as a compression case.
  const auto add = [&](const std::string& aGroupId, std::string aTitle, TRun aRun) -> TConformanceCase& {
    auto& c = aTable.Add(aGroupId, "compression", std::move(aTitle), std::move(aRun));
    c.Deflate = true;
    return c;
  };
  add("12.1", "the offer is a valid permessage-deflate offer", [](TConn& c) {
    if (!c.Offers("permessage-deflate")) {
      c.Accept();
      CloseNormally(c);
      return TCaseResult::Skipped(cNoOffer);
    }
    std::vector<std::string> seen;
    // Checks each offered parameter in turn: no name twice, only the four names of RFC 7692, flags
    // without values, and server_max_window_bits with a value.
    for (const auto& [name, value] : c.OfferParameters("permessage-deflate")) {
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) throw TCaseFailure("parameter " + name + " offered twice");
      seen.push_back(name);
      const bool bits = name == "client_max_window_bits" || name == "server_max_window_bits";
      const bool flag = name == "client_no_context_takeover" || name == "server_no_context_takeover";
      if (!bits && !flag) throw TCaseFailure("unknown parameter offered: " + PreviewBytes(name));
      if (flag && !value.empty()) throw TCaseFailure(name + " offered with a value");
      if (name == "server_max_window_bits" && value.empty()) throw TCaseFailure("server_max_window_bits offered without a value");
      // Values longer than two characters are rejected before std::stoi parses them; "16" and "7"
      // fail the range check 8 to 15.
      if (!value.empty() && (value.size() > 2 || std::stoi(value) < 8 || std::stoi(value) > 15))
        throw TCaseFailure(name + "=" + value + " is outside 8..15");
    }
    c.Accept();
    return CloseNormally(c);
  });

  // Sizes and contents, with context takeover both ways (the default agreement).
  for (const std::size_t size : {std::size_t{0}, std::size_t{16}, std::size_t{1024}, std::size_t{65536}, std::size_t{1} << 20})
    add("12.2", "text of " + std::to_string(size) + " bytes, three times", DeflateEchoCase({}, {{1, TextOf(size)}, {1, TextOf(size)}, {1, TextOf(size)}}));
  // Random bytes hardly compress, so the client must handle deflate output larger than its input.
  for (const std::size_t size : {std::size_t{16}, std::size_t{4096}, std::size_t{262144}})
    add("12.2", "random binary of " + std::to_string(size) + " bytes, twice", DeflateEchoCase({}, {{2, RandomBytes(size, 21)}, {2, RandomBytes(size, 22)}}));
  // The lambda runs at once to build 100 short JSON texts, each differing from the last only in a
  // few digits.
  add("12.2", "100 text messages in one write, each referring to the last", DeflateEchoCase({}, [] {
        std::vector<std::pair<int, std::string>> messages;
        for (int i = 0; i < 100; ++i) messages.emplace_back(1, "{\"sequence\":" + std::to_string(i) + ",\"price\":\"42.1" + std::to_string(i % 7) + "\"}");
        return messages;
      }()));
  // Each call returns the same 40000-byte block, so the three messages are identical.
  add("12.2", "messages of 40 KiB, each repeating the last", DeflateEchoCase({}, {{2, FarRepeats(40000, 40000)}, {2, FarRepeats(40000, 40000)}, {2, FarRepeats(40000, 40000)}}));

  // Fragmented compressed messages: RSV1 on the first frame only.
  for (const std::size_t fragment : {1, 7, 1000})
    add("12.3", "compressed text of 64 KiB in fragments of " + std::to_string(fragment) + " bytes",
        DeflateEchoCase({}, {{1, TextOf(65536)}, {1, TextOf(65536)}}, fragment)).Timeout = 30s;

  // Mixed and special payloads.
  add("12.4", "compressed, uncompressed, compressed", DeflateCase({}, [](TConn& c, TServerDeflate& d) {
        // The deflater's context advances with each Compress call; the uncompressed second message
        // does not touch it.
        const std::string first = d.Compress("first message");  // in this order: the third refers to the first
        const std::string third = d.Compress("third message");
        c.Send(Frame(true, 1, first, 4) + Text("second, not compressed") + Frame(true, 1, third, 4));
        ExpectEcho(c, 1, "first message");
        ExpectEcho(c, 1, "second, not compressed");
        ExpectEcho(c, 1, "third message");
        return CloseNormally(c);
      }));
  add("12.4", "empty message as a single 00 byte (RFC 7692 7.2.3.6)", DeflateCase({}, [](TConn& c, TServerDeflate&) {
        // A single 00 byte with RSV1 must inflate to an empty text.
        c.Send(Frame(true, 1, std::string(1, '\0'), 4));
        ExpectEcho(c, 1, "");
        return CloseNormally(c);
      }));
  add("12.4", "message ending in a final block (RFC 7692 7.2.3.4), no context takeover",
      DeflateCase({"permessage-deflate; server_no_context_takeover", 15, false}, [](TConn& c, TServerDeflate& d) {
        const std::string one = d.Compress("final block one", true);
        const std::string two = d.Compress("final block two", true);
        c.Send(Frame(true, 1, one, 4) + Frame(true, 1, two, 4));
        ExpectEcho(c, 1, "final block one");
        ExpectEcho(c, 1, "final block two");
        return CloseNormally(c);
      }));
  add("12.4", "ping and pong between compressed fragments", DeflateCase({}, [](TConn& c, TServerDeflate& d) {
        const std::string compressed = d.Compress(TextOf(5000));
        const std::size_t half = compressed.size() / 2;
        // Only the first half carries RSV1; the control frames in between are not compressed and
        // must not disturb inflation.
        c.Send(Frame(false, 1, compressed.substr(0, half), 4) + Ping("between") + Pong("unsolicited") + Frame(true, 0, compressed.substr(half)));
        // The ping is answered before the message is complete; the unsolicited pong is not
        // answered.
        ExpectPong(c, "between");
        ExpectEcho(c, 1, TextOf(5000));
        return CloseNormally(c);
      }));

  // Context takeover switched off, and window sizes.
  add("12.5", "server_no_context_takeover", DeflateEchoCase({"permessage-deflate; server_no_context_takeover", 15, false}, {{1, TextOf(3000)}, {1, TextOf(3000)}, {1, TextOf(3000)}}));
  add("12.5", "client_no_context_takeover: every client message stands alone",
      DeflateEchoCase({"permessage-deflate; client_no_context_takeover", 15, true, 15, false}, {{1, TextOf(3000)}, {1, TextOf(3000)}, {1, TextOf(3000)}}));
  add("12.5", "both no_context_takeover", DeflateEchoCase({"permessage-deflate; server_no_context_takeover; client_no_context_takeover", 15, false, 15, false},
                                                          {{2, FarRepeats(500, 4000)}, {2, FarRepeats(500, 4000)}}));
  // Repeats 100 bytes further apart than 2^bits, e.g. 612 bytes for bits 9; the server inflates
  // with that window, so a client referring back further breaks the echo.
  for (const int bits : {9, 10, 11, 12, 13, 14, 15})
    add("12.6", "client_max_window_bits=" + std::to_string(bits) + ": the client refers back no further",
        DeflateEchoCase({"permessage-deflate; client_max_window_bits=" + std::to_string(bits), 15, true, bits, true},
                        {{2, FarRepeats((std::size_t{1} << bits) + 100, 20000)}, {2, FarRepeats((std::size_t{1} << bits) + 100, 20000)}}));
  add("12.6", "client_max_window_bits=8", [](TConn& c) {
    // 300-byte repeats are further apart than the 256 bytes an 8-bit window covers.
    return DeflateEchoCase({"permessage-deflate; client_max_window_bits=8", 15, true, 8, true}, {{2, FarRepeats(300, 5000)}, {2, FarRepeats(300, 5000)}})(c);
  });
  for (const int bits : {9, 12, 15})
    add("12.6", "server_max_window_bits=" + std::to_string(bits) + " (the server compresses with it)",
        DeflateEchoCase({"permessage-deflate; server_max_window_bits=" + std::to_string(bits), bits}, {{2, FarRepeats(3000, 20000)}, {2, FarRepeats(3000, 20000)}}));

  // Answers a client must refuse, and frames it must refuse once compression is agreed.
  for (const std::string_view parameter : {"client_max_window_bits=7", "client_max_window_bits=16"}) {
    // Window bits of 7 or 16 lie outside 8 to 15, so an offering client must refuse the answer.
    add("12.7", "answer with " + std::string(parameter), [parameter](TConn& conn) {
      if (!conn.Offers("permessage-deflate")) {
        conn.Accept();
        CloseNormally(conn);
        return TCaseResult::Skipped(cNoOffer);
      }
      return HandshakeCase([parameter](TConn& cn) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + AcceptLine(cn) +
               "Sec-WebSocket-Extensions: permessage-deflate; " + std::string(parameter) + "\r\n\r\n";
      }, true)(conn);
    }).Opening = TOpening::opEither;  // refused when offered; opened (and SKIPPED) when not
  }
  for (const std::string_view parameter : {"unknown_parameter=1", "server_max_window_bits", "client_no_context_takeover=5"}) {
    add("12.7", "answer with " + std::string(parameter), [parameter](TConn& conn) {
      if (!conn.Offers("permessage-deflate")) {
        conn.Accept();
        CloseNormally(conn);
        return TCaseResult::Skipped(cNoOffer);
      }
      // The inflater reads client frames in case the client opens with compression agreed.
      TServerInflate inflater(15, true);
      conn.SetInflater(&inflater);
      // Accepting the answer is NON-STRICT with cWhyUnknownParameter; refusing is OK.
      auto result = HandshakeCase([parameter](TConn& cn) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + AcceptLine(cn) +
               "Sec-WebSocket-Extensions: permessage-deflate; " + std::string(parameter) + "\r\n\r\n";
      }, false, cWhyUnknownParameter)(conn);
      conn.SetInflater(nullptr);
      return result;
    }).Opening = TOpening::opEither;
  }
  add("12.7", "answer naming x-webkit-deflate-frame when only permessage-deflate was offered", [](TConn& c) {
    if (!c.Offers("permessage-deflate")) {
      c.Accept();
      CloseNormally(c);
      return TCaseResult::Skipped(cNoOffer);
    }
    // If the client offered this extension too, the answer would be valid.
    if (c.Offers("x-webkit-deflate-frame")) return TCaseResult::Skipped("the client offered x-webkit-deflate-frame as well");
    return HandshakeCase([](TConn& cn) {
      return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + AcceptLine(cn) +
             "Sec-WebSocket-Extensions: x-webkit-deflate-frame\r\n\r\n";
    }, false, cWhyNotOffered)(c);
  }).Opening = TOpening::opEither;
  add("12.8", "compressed bytes that do not inflate", DeflateCase({}, [](TConn& c, TServerDeflate&) {
        // Five 0xFF bytes with RSV1 set; any of 1007, 1002 or 1011 counts as failing.
        c.Send(Frame(true, 1, "\xFF\xFF\xFF\xFF\xFF", 4));
        return ExpectFailure(c, {1007, 1002, 1011});
      }));
  add("12.8", "compressed text that inflates to malformed UTF-8 (validation on)", DeflateCase({}, [](TConn& c, TServerDeflate& d) {
        // The compressed text is well formed but inflates to invalid UTF-8, so a validating client
        // must fail with 1007.
        c.Send(Frame(true, 1, d.Compress("bad \xED\xA0\x80 text"), 4));
        return ExpectFailure(c, {1007});
      })).ValidateUTF8 = true;
  add("12.8", "65 MiB of zeros in a compressed message of 64 KiB", DeflateCase({}, [](TConn& c, TServerDeflate& d) {
        // 65 MiB of zeros compress to a small frame; refusing with 1009 or a TCP close is OK,
        // otherwise the whole message must come back.
        const std::string zeros(std::size_t{65} << 20, '\0');
        c.Send(Frame(true, 2, d.Compress(zeros), 4));
        const auto m = c.Next();
        if (m.Kind == TKind::cmTcpClosed) return TCaseResult::Ok("refused by closing TCP");
        if (m.Kind == TKind::cmMessage && m.Opcode == 8) {
          if (m.CloseCode() != 1009) throw TCaseFailure("the client failed the connection with " + m.Describe());
          c.CloseTcp();
          return TCaseResult::Ok("refused with 1009");
        }
        Same(m, 2, zeros);
        return CloseNormally(c);
      })).Timeout = 60s;
  add("12.8", "RSV1 on a continuation frame of a compressed message", DeflateCase({}, [](TConn& c, TServerDeflate& d) {
        const std::string compressed = d.Compress("two compressed halves");
        // RSV1 is set on both frames of one compressed message, not only the first.
        c.Send(Frame(false, 1, compressed.substr(0, 4), 4) + Frame(true, 0, compressed.substr(4), 4));
        return RefuseOrAccept(c, {1002}, cWhyRsvContinuation, [](TConn&, const TClientMessage& m) { Same(m, 1, "two compressed halves"); });
      }));
  add("12.8", "RSV1 on a ping (control frames are never compressed)", DeflateCase({}, [](TConn& c, TServerDeflate&) {
        // With compression agreed, RSV1 still has no meaning on a control frame.
        c.Send(Frame(true, 9, "ping", 4));
        return RefuseOrAccept(c, {1002}, cWhyRsvNegotiated, [](TConn&, const TClientMessage& m) { Same(m, 10, "ping"); });
      }));
  add("12.8", "RSV2 on a text frame with compression agreed", DeflateCase({}, [](TConn& c, TServerDeflate&) {
        // Only RSV1 is defined by permessage-deflate; RSV2 must still be refused.
        c.Send(Frame(true, 1, "plain", 2));
        return RefuseOrAccept(c, {1002}, cWhyRsvNegotiated, [](TConn&, const TClientMessage& m) { Same(m, 1, "plain"); });
      }));
}

}  // namespace

std::vector<TConformanceCase> ConformanceCases() {
  // Cases are added group by group in this order, which fixes their order in the result.
  TTable table;
  AddFraming(table);
  AddPingPong(table);
  AddReservedBits(table);
  AddOpcodes(table);
  AddFragmentation(table);
  AddUtf8(table);
  AddClose(table);
  AddMasking(table);
  AddLarge(table);
  AddHandshake(table);
  AddCompression(table);
  // Moves the vector out, since the table is not used after this.
  return std::move(table.Cases);
}

}  // namespace vyrtest
