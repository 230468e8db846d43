// The frame codec and the handshake text, without sockets.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vyrWebSocket_Frames.h"
#include "vyrWebSocket_Handshake.h"
#include "vyrWebSocket_Messages.h"

using namespace std::literals;
using namespace vyr;

namespace {

TvyrBytes B(std::string_view aText) { return TvyrBytes(aText.begin(), aText.end()); }
std::string S(const TvyrBytes& aBytes) { return std::string(aBytes.begin(), aBytes.end()); }

// Feeds everything, optionally one byte at a time, and collects the notifications.
std::vector<TvyrWSDecoded> Decode(TvyrWSFrameDecoder& aDecoder, std::string_view aBytes, bool aByteByByte = false) {
  std::vector<TvyrWSDecoded> all, step;
  const TvyrBytes data = B(aBytes);
  std::size_t pos = 0;
  for (int guard = 0; pos < data.size() && guard < 1000000; ++guard) {
    const std::size_t size = aByteByByte ? 1 : data.size() - pos;
    step.clear();
    pos += aDecoder.Step(std::span(data).subspan(pos, size), step);
    for (auto& e : step) all.push_back(std::move(e));
    if (!all.empty() && all.back().Kind == TvyrWSDecoded::TKind::dkDrop) break;
  }
  return all;
}

std::string Describe(const std::vector<TvyrWSDecoded>& aEvents) {
  std::string out;
  for (const auto& e : aEvents) {
    switch (e.Kind) {
      case TvyrWSDecoded::TKind::dkNone: out += "none;"; break;
      case TvyrWSDecoded::TKind::dkFragment:
        out += "fragment " + std::string(OpcodeName(e.OpCode)) + (e.Continuation ? " more " : " last ") + S(e.Data) + ";";
        break;
      case TvyrWSDecoded::TKind::dkMessage: out += std::string(OpcodeName(e.OpCode)) + " " + S(e.Data) + ";"; break;
      case TvyrWSDecoded::TKind::dkDrop:
        out += "drop " + std::to_string(e.DropCode) + " " + (e.DropText ? e.DropText : "-") +
               (e.DropDetail.empty() ? "" : "/" + e.DropDetail) + ";";
        break;
    }
  }
  return out;
}

}  // namespace

TEST(FrameDecoding, RejectsBadFramesWithTextAndCode) {
  struct TCase {
    const char* Name;
    std::string_view Bytes;
    std::string Expected;
  } cases[] = {
      {"stray continuation", "\x80\x00"sv, "drop 1002 Unfragmented message after continuation frame with FIN;"},
      {"text inside open message", "\x01\x01" "a\x81\x01" "b"sv,
       "drop 1002 OpCode error, received opText after Continuation not finished;"},
      {"binary inside open message", "\x02\x01" "a\x82\x01" "b"sv,
       "drop 1002 OpCode error, received opBinary after Continuation not finished;"},
      {"opcode 3", "\x83\x00"sv, "drop 1002 Invalid Control OptCode;"},
      {"opcode 11", "\x8B\x00"sv, "drop 1002 Invalid Control OptCode;"},
      {"RSV1 with no extension", "\xC1\x00"sv, "drop 1002 Invalid value of RSV while no Extension Negotiated;"},
      {"RSV3 with no extension", "\x91\x00"sv, "drop 1002 Invalid value of RSV while no Extension Negotiated;"},
      {"fragmented ping", "\x09\x00"sv, "drop 1002 Control Message must not be fragmented;"},
      {"ping announcing 126 bytes", "\x89\x7E\x00\x7E"sv,
       "drop 1002 Control frames are only allowed to have payload up to and including 125 octets;"},
      {"close with one byte", "\x88\x01\x03"sv, "drop 1002 Invalid Payload length for close code;"},
      {"close 999", "\x88\x02\x03\xE7"sv, "drop 1002 Invalid close code;"},
      {"close 1005", "\x88\x02\x03\xED"sv, "drop 1002 Invalid close code;"},
      {"close 1012", "\x88\x02\x03\xF4"sv, "drop 1002 Invalid close code;"},
      {"close 5000", "\x88\x02\x13\x88"sv, "drop 1002 Invalid close code;"},
      {"close 0", "\x88\x02\x00\x00"sv, "drop 1002 Invalid close code;"},
      {"close 1000", "\x88\x02\x03\xE8"sv, "drop 1000 -;"},
      {"close 1011", "\x88\x02\x03\xF3"sv, "drop 1000 -;"},
      {"close 4000", "\x88\x02\x0F\xA0"sv, "drop 1000 -;"},
      {"empty close", "\x88\x00"sv, "close ;"},
      {"empty masked close", "\x88\x80\x01\x02\x03\x04"sv, "drop 1000 -;"},
      {"close with reason", "\x88\x05\x03\xE8" "bye"sv, "close bye;"},
      {"64-bit length of 2^31", "\x82\x7F\x00\x00\x00\x00\x80\x00\x00\x00"sv,
       "drop 1009 Frame payload of %s bytes exceeds the supported maximum/2147483648;"},
      {"64-bit length with the top bit", "\x82\x7F\x80\x00\x00\x00\x00\x00\x00\x01"sv,
       "drop 1009 Frame payload of %s bytes exceeds the supported maximum/9223372036854775809;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const bool byteByByte : {false, true}) {
      TvyrWSFrameDecoder decoder(TwsFragmentedMessages::frgOnlyBuffer, nullptr);
      EXPECT_EQ(Describe(Decode(decoder, c.Bytes, byteByByte)), c.Expected);
    }
  }
}

TEST(FrameDecoding, CloseCodeIsRecorded) {
  TvyrWSFrameDecoder decoder(TwsFragmentedMessages::frgOnlyBuffer, nullptr);
  Decode(decoder, "\x88\x05\x03\xE9" "bye"sv);
  EXPECT_EQ(decoder.CloseCode(), 1001);
}

TEST(FrameDecoding, AssemblesMessagesInEachFragmentMode) {
  // "he" + "ll" (FIN 0, 0) then a ping, then "o" (FIN 1), as text; then a masked binary "xy".
  const auto bytes = "\x01\x02he\x00\x02ll\x89\x01p\x80\x01o\x82\x82\x01\x02\x03\x04\x79\x7B"sv;
  struct TCase {
    TwsFragmentedMessages Mode;
    std::string Expected;
  } cases[] = {
      {TwsFragmentedMessages::frgOnlyBuffer, "ping p;text hello;binary xy;"},
      {TwsFragmentedMessages::frgOnlyFragmented,
       "fragment text more he;fragment text more ll;ping p;fragment text last o;fragment binary last xy;"},
      {TwsFragmentedMessages::frgAll,
       "fragment text more he;fragment text more hell;ping p;fragment text last hello;text hello;"
       "fragment binary last xy;binary xy;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    for (const bool byteByByte : {false, true}) {
      TvyrWSFrameDecoder decoder(c.Mode, nullptr);
      EXPECT_EQ(Describe(Decode(decoder, bytes, byteByByte)), c.Expected);
    }
  }
}

TEST(FrameDecoding, FinalFragmentEndsTheMessageWhenOnlyFragmentsAreDelivered) {
  TvyrWSFrameDecoder decoder(TwsFragmentedMessages::frgOnlyFragmented, nullptr);
  EXPECT_EQ(Describe(Decode(decoder, "\x81\x01" "a\x80\x01" "b"sv)),
            "fragment text last a;drop 1002 Unfragmented message after continuation frame with FIN;");
}

TEST(FrameDecoding, LengthBoundaries) {
  for (const std::size_t size : {0u, 1u, 125u, 126u, 127u, 65535u, 65536u, 100000u}) {
    SCOPED_TRACE(size);
    std::string frame = "\x82";
    if (size < 126) {
      frame += static_cast<char>(size);
    } else if (size <= 0xFFFF) {
      frame += '\x7E';
      frame += static_cast<char>(size >> 8);
      frame += static_cast<char>(size & 0xFF);
    } else {
      frame += '\x7F';
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((std::uint64_t{size} >> shift) & 0xFF);
    }
    std::string payload(size, '\0');
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 7);
    TvyrWSFrameDecoder decoder(TwsFragmentedMessages::frgOnlyBuffer, nullptr);
    const auto events = Decode(decoder, frame + payload);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].OpCode, TOpcode::opBinary);
    EXPECT_EQ(S(events[0].Data), payload);
  }
}

TEST(FrameWriting, HeaderKeyAndMaskedPayload) {
  const std::array<std::uint8_t, 4> key{0x11, 0x22, 0x33, 0x44};
  TvyrBytes payload(300);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  const TvyrBytes frame = BuildFrame(TOpcode::opBinary, true, 0, payload, key);
  ASSERT_EQ(frame.size(), 4u + 4u + 300u);
  EXPECT_EQ(TvyrBytes(frame.begin(), frame.begin() + 8), (TvyrBytes{0x82, 0xFE, 0x01, 0x2C, 0x11, 0x22, 0x33, 0x44}));
  for (std::size_t i = 0; i < payload.size(); ++i) ASSERT_EQ(frame[8 + i], payload[i] ^ key[i % 4]) << i;

  EXPECT_EQ(BuildFrame(TOpcode::opText, false, 0, {}, key), (TvyrBytes{0x01, 0x80, 0x11, 0x22, 0x33, 0x44}));
  const TvyrBytes big = BuildFrame(TOpcode::opText, true, 0x40, TvyrBytes(65536, 'a'), key);
  EXPECT_EQ(TvyrBytes(big.begin(), big.begin() + 10), (TvyrBytes{0xC1, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0}));
}

TEST(FrameWriting, MaskingMatchesBytewiseXorAtEveryOffset) {
  const std::array<std::uint8_t, 4> key{0xA1, 0xB2, 0xC3, 0xD4};
  for (std::size_t size = 0; size < 80; ++size) {
    for (std::size_t offset = 0; offset < 4; ++offset) {
      TvyrBytes data(size);
      for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
      TvyrBytes expected = data;
      for (std::size_t i = 0; i < size; ++i) expected[i] ^= key[(offset + i) % 4];
      MaskBytes(data, key, offset);
      ASSERT_EQ(data, expected) << size << "/" << offset;
    }
  }
}

TEST(Utf8, WellFormednessFollowsRfc3629) {
  struct TCase {
    std::string_view Bytes;
    bool Valid;
  } cases[] = {
      {""sv, true},          {"plain ascii text, long enough for words"sv, true},
      {"\xC3\xA9"sv, true},  {"\xC0\xAF"sv, false},  // overlong
      {"\xC2"sv, false},     {"\xE0\xA0\x80"sv, true},
      {"\xE0\x9F\xBF"sv, false},  {"\xED\x9F\xBF"sv, true},
      {"\xED\xA0\x80"sv, false},  // surrogate
      {"\xEF\xBF\xBF"sv, true},  {"\xF0\x90\x80\x80"sv, true},
      {"\xF0\x8F\xBF\xBF"sv, false}, {"\xF4\x8F\xBF\xBF"sv, true},
      {"\xF4\x90\x80\x80"sv, false},  {"\xF5\x80\x80\x80"sv, false},
      {"abcdefgh\xFF"sv, false},  {"\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5"sv, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Bytes));
    const TvyrBytes bytes = B(c.Bytes);
    EXPECT_EQ(IsValidUTF8(bytes), c.Valid);
    EXPECT_EQ(DecodeUTF8(bytes) == std::string(c.Bytes), c.Valid);
  }
  EXPECT_EQ(DecodeUTF8(B("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
}

TEST(Handshake, RequestLinesInOrder) {
  TvyrWSAuthenticationClient_Options auth;
  auth.Enabled = true;
  auth.Basic = {true, "user", "pass"};
  auth.Token.Enabled = true;
  auth.Token.AuthToken = "tok";
  struct TCase {
    const char* Name;
    TvyrWSHandshakeRequest Request;
    std::vector<std::string> Expected;
  } cases[] = {
      {"plain, port 80",
       {"example.com", 80, "/path?x=1", "", "", nullptr, nullptr},
       {"GET /path?x=1 HTTP/1.1", "Host: example.com", "Upgrade: websocket", "Connection: Upgrade",
        "Sec-WebSocket-Key: KEY", "Origin: example.com", "Sec-WebSocket-Version: 13"}},
      {"port 443 on plain ws",
       {"example.com", 443, "/", "", "", nullptr, nullptr},
       {"GET / HTTP/1.1", "Host: example.com", "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: KEY",
        "Origin: example.com", "Sec-WebSocket-Version: 13"}},
      {"port 8443, origin, protocols and both authorizations",
       {"example.com", 8443, "/", "https://app.example", "chat,superchat", &auth, nullptr},
       {"GET / HTTP/1.1", "Host: example.com:8443", "Upgrade: websocket", "Connection: Upgrade",
        "Sec-WebSocket-Key: KEY", "Origin: https://app.example", "Sec-WebSocket-Protocol: chat,superchat",
        "Authorization: Basic dXNlcjpwYXNz", "Authorization: Bearer tok", "Sec-WebSocket-Version: 13"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(BuildHandshakeRequest(c.Request, "KEY"), c.Expected);
  }
}

TEST(Handshake, KeyAndAcceptValue) {
  // RFC 6455 section 1.3 example.
  EXPECT_EQ(ComputeAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const std::string key = NewWebSocketKey();
  EXPECT_EQ(key.size(), 24u);
  EXPECT_NE(key, NewWebSocketKey());
}

TEST(Handshake, AnswerExamination) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string good = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  struct TCase {
    const char* Name;
    std::vector<std::string> Lines;
    std::string Protocol;
    std::string Error;  // empty: accepted
  } cases[] = {
      {"accepted", {"HTTP/1.1 101 Switching Protocols", "Upgrade: websocket", "Connection: Upgrade", good}, "", ""},
      {"missing upgrade and connection are fine", {"HTTP/1.1 101 OK", good}, "", ""},
      {"forbidden", {"HTTP/1.1 403 Forbidden", good}, "",
       "Error Decoding Header: Switching Protocols [HTTP/1.1 403 Forbidden]"},
      {"200", {"HTTP/1.1 200 OK"}, "", "Error Decoding Header: Switching Protocols [HTTP/1.1 200 OK]"},
      {"upgrade to something else", {"HTTP/1.1 101 OK", "Upgrade: h2c", good}, "", "Error Decoding Header: Upgrade"},
      {"connection without upgrade", {"HTTP/1.1 101 OK", "Connection: keep-alive", good}, "",
       "Error Decoding Header: Upgrade"},
      {"accept without blank", {"HTTP/1.1 101 OK", "Sec-WebSocket-Accept:s3pPLMBiTxaQ9kYGzzhZRbK+xOo="}, "",
       "Handshake Error: Invalid Accept Key"},
      {"wrong accept", {"HTTP/1.1 101 OK", "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOO="}, "",
       "Handshake Error: Invalid Accept Key"},
      {"redirect without location", {"HTTP/1.1 302 Found"}, "", "Handshake Error: Invalid Accept Key"},
      {"protocol not offered", {"HTTP/1.1 101 OK", good, "Sec-WebSocket-Protocol: chat"}, "",
       "Protocol not supported chat."},
      {"protocol offered", {"HTTP/1.1 101 OK", good, "Sec-WebSocket-Protocol: CHAT"}, "x,chat", ""},
      {"no protocol selected", {"HTTP/1.1 101 OK", good}, "chat", "Protocol not supported ."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string error;
    try {
      const auto answer = ExamineHandshakeAnswer(c.Lines);
      CheckHandshakeAnswer(answer, key, c.Protocol);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.Error);
  }
  const auto redirect = ExamineHandshakeAnswer({"HTTP/1.1 302 Found", "Server: x", "Location: wss://other/x", "Foo: y"});
  EXPECT_TRUE(redirect.FRedirect);
  EXPECT_EQ(redirect.FLocation, "wss://other/x");
}
