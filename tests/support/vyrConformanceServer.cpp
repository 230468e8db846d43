#include "vyrConformanceServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace vyrtest {

namespace {

using TClock = std::chrono::steady_clock;

// ReadRequest gives up once this many bytes are buffered without the blank line that ends the
// head.
constexpr std::size_t cMaxRequest = 64 * 1024;
constexpr std::uint64_t cMaxClientFrame = 256ull << 20;   // a bad length must not allocate gigabytes
// A compressed message whose inflated size passes this is rejected; Decompress checks it after
// each output buffer.
constexpr std::size_t cMaxInflated = 256u << 20;

// Casting each char to unsigned char keeps std::tolower defined for bytes above 0x7F; only ASCII
// letters change.
std::string Lower(std::string_view aText) {
  std::string out(aText);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Strips only spaces and tabs, so a value of blanks alone becomes an empty string.
std::string Trim(std::string_view aText) {
  const auto first = aText.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(aText.substr(first, aText.find_last_not_of(" \t") - first + 1));
}

// Always yields at least one part, each trimmed: "a, ,b" gives "a", "" and "b", and an empty text
// gives one empty part, so callers may use front() without a check.
std::vector<std::string> Split(std::string_view aText, char aSeparator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = aText.find(aSeparator, start);
    parts.push_back(Trim(aText.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// RFC 6455 4.1: the key is Base64 of 16 bytes, so 22 characters of the alphabet and "==".
bool IsValidKey(std::string_view aKey) {
  // 24 characters in all, the last two being the padding.
  if (aKey.size() != 24 || aKey.substr(22) != "==") return false;
  for (const char c : aKey.substr(0, 22))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  // The last of the 22 carries 2 bits of data and 4 zero bits: only A, Q, g and w are possible.
  return std::string_view("AQgw").find(aKey[21]) != std::string_view::npos;
}

// Compares each comma-separated item case-insensitively, so "keep-alive, Upgrade" contains
// "upgrade", but "Upgrade2" does not.
bool ContainsToken(std::string_view aValue, std::string_view aToken) {
  for (const auto& item : Split(aValue, ','))
    if (Lower(item) == Lower(aToken)) return true;
  return false;
}

// Names opcodes for failure texts; unknown ones come out as their number, e.g. "opcode 3".
std::string OpcodeText(int aOpcode) {
  switch (aOpcode) {
    case 0: return "continuation";
    case 1: return "text";
    case 2: return "binary";
    case 8: return "close";
    case 9: return "ping";
    case 10: return "pong";
    default: return "opcode " + std::to_string(aOpcode);
  }
}

}  // namespace

// The return after the switch covers values outside the enum.
const char* VerdictName(TVerdict aVerdict) {
  switch (aVerdict) {
    case TVerdict::vdOk: return "OK";
    case TVerdict::vdNonStrict: return "NON-STRICT";
    case TVerdict::vdSkipped: return "SKIPPED";
    case TVerdict::vdFailed: return "FAILED";
  }
  return "FAILED";
}

// Quotes up to aMax bytes, keeping printable ASCII and writing quote, backslash, control and high
// bytes as \xHH; "a\n" becomes "a\x0A" in quotes, and a trailing ... marks a cut.
std::string PreviewBytes(std::string_view aBytes, std::size_t aMax) {
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < aBytes.size() && i < aMax; ++i) {
    const auto c = static_cast<unsigned char>(aBytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      // High nibble first, then the low one: 0x0A gives '0' then 'A'.
      out += cHex[c >> 4];
      out += cHex[c & 15];
    }
  }
  out += aBytes.size() > aMax ? "\"..." : "\"";
  return out;
}

// Reads the first two payload bytes big-endian: 0x03 0xE8 gives 1000; -1 means no code was sent.
int TClientMessage::CloseCode() const {
  if (Payload.size() < 2) return -1;
  return static_cast<unsigned char>(Payload[0]) << 8 | static_cast<unsigned char>(Payload[1]);
}

// Builds the phrase failure texts use for what the client sent, e.g. a text message of 5 bytes in
// 2 frames followed by a preview.
std::string TClientMessage::Describe() const {
  switch (Kind) {
    case TKind::cmTimeout: return "nothing (deadline passed)";
    case TKind::cmTcpClosed: return "a TCP close";
    case TKind::cmMessage: break;
  }
  std::string text = "a " + OpcodeText(Opcode) + " ";
  if (Opcode == 8) {
    if (Payload.size() < 2) return text + "frame without a code";
    text += "frame with code " + std::to_string(CloseCode());
    return Payload.size() > 2 ? text + " and reason " + PreviewBytes(Payload.substr(2)) : text;
  }
  // Data opcodes (below 8) are whole messages; control opcodes are single frames.
  text += Opcode < 8 ? "message" : "frame";
  text += " of " + std::to_string(Payload.size()) + " bytes";
  if (FrameCount > 1) text += " in " + std::to_string(FrameCount) + " frames";
  if (Compressed) text += " (compressed)";
  return text + (Payload.empty() ? std::string() : " " + PreviewBytes(Payload, 24));
}

// ---------------------------------------------------------------------------------------------
// zlib, raw deflate

struct TServerDeflate::TState {
  // Open records that deflateInit2 succeeded, so the destructor only ends a stream that was set
  // up.
  z_stream Stream{};
  bool Open = false;
};

// A negative window-bits value selects raw deflate, with no zlib header or checksum, as
// permessage-deflate needs.
TServerDeflate::TServerDeflate(int aWindowBits, bool aContextTakeover)
    : FState(std::make_unique<TState>()), FTakeover(aContextTakeover) {
  // zlib refuses a raw 8-bit window for compressing; 9 bits only ever refer less far than asked.
  const int bits = std::max(aWindowBits, 9);
  if (deflateInit2(&FState->Stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  FState->Open = true;
}

TServerDeflate::~TServerDeflate() {
  if (FState->Open) deflateEnd(&FState->Stream);
}

// Compresses one message. With aFinal false it sync-flushes so the output ends on a byte boundary;
// with aFinal true it finishes the deflate stream. Z_BUF_ERROR only means no progress in this
// round and is not treated as a failure.
std::string TServerDeflate::Compress(std::string_view aPlain, bool aFinal) {
  z_stream& s = FState->Stream;
  std::string out;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aPlain.data()));
  s.avail_in = static_cast<uInt>(aPlain.size());
  unsigned char buffer[16384];
  for (;;) {
    s.next_out = buffer;
    s.avail_out = sizeof buffer;
    const int rc = deflate(&s, aFinal ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw std::runtime_error("deflate failed");
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - s.avail_out);
    // A sync flush is done once deflate leaves room in the buffer; a finish is done only when zlib
    // reports the stream's end.
    if (aFinal ? rc == Z_STREAM_END : s.avail_out != 0) break;
  }
  // RFC 7692 7.2.1: the sync flush ends in an empty stored block, 00 00 FF FF, which is left off.
  if (!aFinal && out.size() >= 4 && out.compare(out.size() - 4, 4, std::string_view("\x00\x00\xFF\xFF", 4)) == 0)
    out.resize(out.size() - 4);
  // zlib emits nothing for an empty message right after a flush; 7.2.3.6 sends a single 00 then.
  if (!aFinal && out.empty()) out.assign(1, '\0');
  // Resetting after a finished stream, or after every message without context takeover, makes the
  // next message start with an empty window.
  if (aFinal || !FTakeover) deflateReset(&s);
  return out;
}

struct TServerInflate::TState {
  z_stream Stream{};
  bool Open = false;
};

TServerInflate::TServerInflate(int aWindowBits, bool aContextTakeover)
    : FState(std::make_unique<TState>()), FTakeover(aContextTakeover) {
  // Raw inflate again, so the input carries no zlib header.
  if (inflateInit2(&FState->Stream, -aWindowBits) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  FState->Open = true;
}

TServerInflate::~TServerInflate() {
  if (FState->Open) inflateEnd(&FState->Stream);
}

// Inflates one joined message: nullopt with aError set on corrupt or oversized input, else the
// plain bytes, which may be empty.
std::optional<std::string> TServerInflate::Decompress(std::string_view aCompressed, std::string& aError) {
  z_stream& s = FState->Stream;
  // A copy is needed because the four tail bytes must be appended to the input.
  std::string input(aCompressed);
  input.append("\x00\x00\xFF\xFF", 4);  // RFC 7692 7.2.2
  s.next_in = reinterpret_cast<Bytef*>(input.data());
  s.avail_in = static_cast<uInt>(input.size());
  std::string out;
  unsigned char buffer[65536];
  bool ended = false;
  // Stops when all input is consumed, a final block ends the stream, or zlib can make no further
  // progress.
  while (s.avail_in > 0 && !ended) {
    s.next_out = buffer;
    s.avail_out = sizeof buffer;
    const int rc = inflate(&s, Z_SYNC_FLUSH);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - s.avail_out);
    if (rc == Z_STREAM_END) {
      ended = true;  // a final block: 7.2.3.4
    } else if (rc == Z_BUF_ERROR) {
      break;  // no progress possible: the input is used up
    } else if (rc != Z_OK) {
      aError = s.msg ? s.msg : "zlib error " + std::to_string(rc);
      // Resetting after an error keeps a broken stream from being carried into the next message.
      inflateReset(&s);
      return std::nullopt;
    }
    if (out.size() > cMaxInflated) {
      aError = "inflates to more than " + std::to_string(cMaxInflated) + " bytes";
      inflateReset(&s);
      return std::nullopt;
    }
  }
  // After a final block zlib accepts no more input until reset; without context takeover each
  // message starts from an empty window.
  if (ended || !FTakeover) inflateReset(&s);
  return out;
}

// ---------------------------------------------------------------------------------------------
// One connection

TConformanceConnection::TConformanceConnection(int aFd, std::chrono::milliseconds aTimeout)
    : FFd(aFd), FTimeout(aTimeout) {}

// The connection owns the socket and closes it exactly once here.
TConformanceConnection::~TConformanceConnection() {
  if (FFd >= 0) ::close(FFd);
}

// Appends one recv's worth to FInput. The client's end or a reset is latched in FClientClosed, so
// later calls return rcEnd at once. recv is tried before the deadline is checked, so a deadline
// already past still picks up bytes that are waiting.
TConformanceConnection::TRecv TConformanceConnection::RecvSome(TClock::time_point aDeadline) {
  if (FClientClosed) return TRecv::rcEnd;
  char buffer[65536];
  for (;;) {
    const auto n = ::recv(FFd, buffer, sizeof buffer, 0);
    if (n > 0) {
      FInput.append(buffer, static_cast<std::size_t>(n));
      return TRecv::rcData;
    }
    // Any error other than would-block or an interrupt is treated as the client being gone.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {  // end, or reset
      FClientClosed = true;
      return TRecv::rcEnd;
    }
    if (errno == EINTR) continue;
    pollfd fd{FFd, POLLIN, 0};
    // Rounding up keeps a remaining fraction of a millisecond from becoming a zero-length poll.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(aDeadline - TClock::now()).count();
    if (left <= 0) return TRecv::rcTimeout;
    if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR)
      throw TCaseFailure(std::string("poll: ") + std::strerror(errno));
  }
}

// Returns false on end or timeout, and any partial bytes stay buffered for the next call.
bool TConformanceConnection::Fill(std::size_t aCount, TClock::time_point aDeadline) {
  while (FInput.size() < aCount)
    if (RecvSome(aDeadline) != TRecv::rcData) return false;
  return true;
}

// The whole head shares one deadline, and bytes after the blank line stay in FInput, since a
// client may send frames right behind its request.
void TConformanceConnection::ReadRequest() {
  const auto deadline = TClock::now() + FTimeout;
  std::size_t end;
  while ((end = FInput.find("\r\n\r\n")) == std::string::npos) {
    // Checked before each read, so the buffer may pass the limit by one read before this fires.
    if (FInput.size() > cMaxRequest) throw TCaseFailure("request head longer than 64 KiB");
    switch (RecvSome(deadline)) {
      case TRecv::rcData: break;
      case TRecv::rcEnd: throw TCaseFailure("the client closed before its request ended: " + PreviewBytes(FInput));
      case TRecv::rcTimeout: throw TCaseFailure("no complete request within the deadline: " + PreviewBytes(FInput));
    }
  }
  // FRequest keeps the blank line, which the header scan relies on to stop.
  FRequest = FInput.substr(0, end + 4);
  FInput.erase(0, end + 4);

  // RFC 6455 4.1, the client's requirements on its opening handshake.
  const std::string line = FRequest.substr(0, FRequest.find("\r\n"));
  // 14 is the shortest valid line: "GET ", a one-character target and " HTTP/1.1".
  if (line.rfind("GET ", 0) != 0 || line.size() < 14 || line.compare(line.size() - 9, 9, " HTTP/1.1") != 0)
    throw TCaseFailure("request line is not \"GET <target> HTTP/1.1\": " + PreviewBytes(line));
  if (!Header("Host")) throw TCaseFailure("request without a Host header");
  const auto upgrade = Header("Upgrade");
  if (!upgrade || !ContainsToken(*upgrade, "websocket")) throw TCaseFailure("request without \"Upgrade: websocket\"");
  const auto connection = Header("Connection");
  if (!connection || !ContainsToken(*connection, "Upgrade")) throw TCaseFailure("request without \"Connection: Upgrade\"");
  const auto key = Header("Sec-WebSocket-Key");
  if (!key || !IsValidKey(*key)) throw TCaseFailure("Sec-WebSocket-Key is not Base64 of 16 bytes: " + PreviewBytes(key.value_or("")));
  // An absent header compares as unequal to "13", so it fails too.
  if (Header("Sec-WebSocket-Version") != "13") throw TCaseFailure("Sec-WebSocket-Version is not 13");
}

// Scans the lines after the request line, matching names case-insensitively; the first match wins
// and its value is trimmed, and lines without a colon are skipped.
std::optional<std::string> TConformanceConnection::Header(std::string_view aName) const {
  const std::string name = Lower(aName);
  std::size_t pos = FRequest.find("\r\n");
  while (pos != std::string::npos && pos + 2 < FRequest.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = FRequest.find("\r\n", start);
    const std::string_view line = std::string_view(FRequest).substr(start, end - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && Lower(Trim(line.substr(0, colon))) == name) return Trim(line.substr(colon + 1));
    // At the final empty line, pos + 2 reaches the size and the loop ends.
    pos = end;
  }
  return std::nullopt;
}

// Empty when the request carries no key.
std::string TConformanceConnection::Key() const { return Header("Sec-WebSocket-Key").value_or(""); }

// An extension counts as offered when the text before its first ';' matches, so
// "permessage-deflate; client_max_window_bits" offers "permessage-deflate".
bool TConformanceConnection::Offers(std::string_view aExtension) const {
  // Every Sec-WebSocket-Extensions line counts (RFC 6455 9.1: the header may be repeated).
  const std::string name = Lower(aExtension);
  std::size_t pos = 0;
  // Lowering keeps the length, so positions found in the lowercased copy index FRequest too; the
  // leading CRLF means only a name at the start of a line matches.
  while ((pos = Lower(FRequest).find("\r\nsec-websocket-extensions:", pos)) != std::string::npos) {
    // The colon searched for after pos + 2 is the one that ends the header name.
    const std::size_t start = FRequest.find(':', pos + 2) + 1;
    const std::size_t end = FRequest.find("\r\n", start);
    for (const auto& item : Split(std::string_view(FRequest).substr(start, end - start), ','))
      if (Lower(Split(item, ';').front()) == name) return true;
    pos = end;
  }
  return false;
}

// Returns the parameters of the first offer of aExtension in order, trimmed but neither lowered
// nor unquoted. "x; a; b=10" gives (a, "") and (b, "10"). An empty result means either no offer or
// an offer without parameters.
std::vector<std::pair<std::string, std::string>> TConformanceConnection::OfferParameters(std::string_view aExtension) const {
  std::vector<std::pair<std::string, std::string>> parameters;
  const std::string name = Lower(aExtension);
  std::size_t pos = 0;
  const std::string lower = Lower(FRequest);
  while ((pos = lower.find("\r\nsec-websocket-extensions:", pos)) != std::string::npos) {
    const std::size_t start = FRequest.find(':', pos + 2) + 1;
    const std::size_t end = FRequest.find("\r\n", start);
    for (const auto& item : Split(std::string_view(FRequest).substr(start, end - start), ',')) {
      const auto parts = Split(item, ';');
      if (Lower(parts.front()) != name) continue;
      for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto equals = parts[i].find('=');
        parameters.emplace_back(Trim(std::string_view(parts[i]).substr(0, equals)),
                                equals == std::string::npos ? std::string() : Trim(std::string_view(parts[i]).substr(equals + 1)));
      }
      return parameters;  // the first offer of it; later ones are fallbacks
    }
    pos = end;
  }
  return parameters;
}

// Needs ReadRequest first for the key. Each line in aExtraLines must end in CRLF, as only the
// blank line is added, and aFrames goes out in the same write as the head.
void TConformanceConnection::Accept(std::string_view aExtraLines, std::string_view aFrames) {
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      TScriptedPeer::AcceptFor(Key()) + "\r\n";
  answer.append(aExtraLines).append("\r\n").append(aFrames);
  Send(answer);
}

// One deadline covers the whole buffer; a hard send error returns silently with the rest unsent.
void TConformanceConnection::Send(std::string_view aBytes) {
  const auto deadline = TClock::now() + FTimeout;
  std::size_t sent = 0;
  while (sent < aBytes.size()) {
    const auto n = ::send(FFd, aBytes.data() + sent, aBytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;  // the client is gone: Next() will say so
    // While the client's receive window is full, read what it sends back, so neither side waits
    // on the other.
    pollfd fd{FFd, static_cast<short>(POLLOUT | (FClientClosed ? 0 : POLLIN)), 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0)
      throw TCaseFailure("the client stopped reading: " + std::to_string(sent) + " of " + std::to_string(aBytes.size()) +
                         " bytes sent");
    if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR)
      throw TCaseFailure(std::string("poll: ") + std::strerror(errno));
    // Draining with a deadline of now never blocks, and the bytes are kept in FInput for later
    // frames; once the client has closed, only POLLOUT is awaited.
    if (fd.revents & POLLIN) RecvSome(TClock::now());
  }
}

// aChunk must be at least 1 for pos to advance. TCP_NODELAY stays set for the rest of the
// connection.
void TConformanceConnection::SendSplit(std::string_view aBytes, std::size_t aChunk) {
  const int one = 1;  // Nagle off, so that each write leaves as a segment of its own
  ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (std::size_t pos = 0; pos < aBytes.size(); pos += aChunk) Send(aBytes.substr(pos, aChunk));
}

// Parses one frame from FInput: a 7-bit length, or 126 for a 16-bit and 127 for a 64-bit
// big-endian length. Byte 0xFE means masked with 2 length bytes, so the header is 8 bytes. It
// returns nullopt when the bytes do not arrive in time.
std::optional<TPeerFrame> TConformanceConnection::ReadFrame(TClock::time_point aDeadline) {
  if (!Fill(2, aDeadline)) return std::nullopt;
  const auto b0 = static_cast<std::uint8_t>(FInput[0]);
  const auto b1 = static_cast<std::uint8_t>(FInput[1]);
  const std::size_t lengthBytes = (b1 & 0x7F) == 126 ? 2 : (b1 & 0x7F) == 127 ? 8 : 0;
  const bool masked = (b1 & 0x80) != 0;
  const std::size_t headerSize = 2 + lengthBytes + (masked ? 4 : 0);
  if (!Fill(headerSize, aDeadline)) return std::nullopt;
  std::uint64_t length = b1 & 0x7F;
  if (lengthBytes > 0) {
    length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) length = length << 8 | static_cast<std::uint8_t>(FInput[2 + i]);
  }
  // RFC 6455 5.2: the most significant bit of a 64-bit length must be 0.
  if (length > cMaxClientFrame) throw TCaseFailure("the client announced a frame of " + std::to_string(length) + " bytes");
  // The bound check above comes first, so a bogus length never makes the buffer wait for
  // gigabytes.
  if (!Fill(headerSize + length, aDeadline)) return std::nullopt;

  TPeerFrame frame;
  frame.Fin = (b0 & 0x80) != 0;
  frame.Rsv = static_cast<std::uint8_t>((b0 >> 4) & 7);
  frame.Opcode = b0 & 0x0F;
  frame.Masked = masked;
  frame.Header = FInput.substr(0, headerSize);
  frame.Payload = FInput.substr(headerSize, length);
  // Consumed bytes are removed before any throw below, so the buffer stays aligned on frame
  // starts.
  FInput.erase(0, headerSize + length);
  if (masked) {
    for (std::size_t i = 0; i < 4; ++i) frame.Mask[i] = static_cast<std::uint8_t>(frame.Header[2 + lengthBytes + i]);
    for (std::size_t i = 0; i < frame.Payload.size(); ++i)
      frame.Payload[i] = static_cast<char>(static_cast<std::uint8_t>(frame.Payload[i]) ^ frame.Mask[i % 4]);
  }
  // Logged before the mask check, so an unmasked frame still appears in FFrames.
  FFrames.push_back(frame);
  // RFC 6455 5.1 and 5.3: every client frame is masked.
  if (!masked) throw TCaseFailure("the client sent an unmasked " + OpcodeText(frame.Opcode) + " frame");
  return frame;
}

TClientMessage TConformanceConnection::Next() { return Next(FTimeout); }

// Returns one complete data message or one control frame, with a single deadline for all its
// fragments. Control frames between fragments are checked but not returned.
TClientMessage TConformanceConnection::Next(std::chrono::milliseconds aTimeout) {
  const auto deadline = TClock::now() + aTimeout;
  TClientMessage message;
  bool open = false;  // a data message is being joined
  for (;;) {
    const auto frame = ReadFrame(deadline);
    if (!frame) {
      if (open) throw TCaseFailure("the client's fragmented message ended unfinished (" + std::to_string(message.FrameCount) + " frames)");
      // FClientClosed tells a TCP close apart from a deadline that passed.
      message.Kind = FClientClosed ? TClientMessage::TKind::cmTcpClosed : TClientMessage::TKind::cmTimeout;
      return message;
    }
    const int op = frame->Opcode;
    // ReadFrame has just logged this frame, so the count is its 1-based number.
    const std::string where = "client frame " + std::to_string(FFrames.size()) + " (" + OpcodeText(op) + "): ";
    // Opcodes 3 to 7 and 11 to 15 are reserved.
    if ((op >= 3 && op <= 7) || op >= 11) throw TCaseFailure(where + "reserved opcode");
    const bool control = op >= 8;
    // RFC 7692 6: RSV1 only on the first frame of a compressed data message, and only once agreed.
    const bool rsv1Allowed = FInflater && !control && op != 0;
    // Rsv holds RSV1, RSV2 and RSV3 as 4, 2 and 1. A text frame with 4 passes only once an
    // inflater exists; a continuation frame with 4 always fails.
    if ((frame->Rsv & ~(rsv1Allowed ? 4 : 0)) != 0) throw TCaseFailure(where + "RSV bits " + std::to_string(frame->Rsv) + " set");
    if (control) {
      if (!frame->Fin) throw TCaseFailure(where + "fragmented control frame");
      if (frame->Payload.size() > 125) throw TCaseFailure(where + "control frame longer than 125 bytes");
      if (open) continue;  // RFC 6455 5.4 allows control frames between fragments; this suite sends none back
      message.Kind = TClientMessage::TKind::cmMessage;
      message.Opcode = op;
      message.Payload = frame->Payload;
      message.FrameCount = 1;
      return message;
    }
    if (op == 0 && !open) throw TCaseFailure(where + "continuation frame without a message");
    if (op != 0 && open) throw TCaseFailure(where + "new message before the fragmented one ended");
    if (op != 0) {
      open = true;
      message.Opcode = op;
      // Only the first frame decides compression; its continuation frames carry no RSV1.
      message.Compressed = (frame->Rsv & 4) != 0;
    }
    message.Payload += frame->Payload;
    ++message.FrameCount;
    if (!frame->Fin) continue;
    message.Kind = TClientMessage::TKind::cmMessage;
    // The compressed stream spans all fragments, so it is inflated only once the joined payload is
    // complete.
    if (message.Compressed) {
      std::string error;
      auto plain = FInflater->Decompress(message.Payload, error);
      if (!plain) throw TCaseFailure("the client's compressed " + OpcodeText(op) + " message does not inflate: " + error);
      message.Payload = std::move(*plain);
    }
    return message;
  }
}

// Half-closes our side once, then reads until the client ends its side. Returns false if that does
// not happen within FTimeout, and true at once if the client had already closed.
bool TConformanceConnection::CloseTcp() {
  if (!FOurSideClosed) {
    ::shutdown(FFd, SHUT_WR);
    FOurSideClosed = true;
  }
  const auto deadline = TClock::now() + FTimeout;
  while (!FClientClosed) {
    if (RecvSome(deadline) == TRecv::rcTimeout) return false;
    // Frames that still arrive are kept for the case to judge; a torn one is dropped.
    while (!FInput.empty()) {
      try {
        // A deadline of now parses only frames already buffered; a partial one waits for the next
        // read.
        if (!ReadFrame(TClock::now())) break;
      } catch (const TCaseFailure&) {
        // Once a frame fails the check, the remaining buffered bytes are dropped; an unmasked
        // frame has already been logged.
        FInput.clear();
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Listener

TConformanceListener::TConformanceListener() {
  // A zero port in the address lets the kernel pick a free one, which getsockname reads back into
  // FPort.
  FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (FFd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A backlog of 4 pending connections.
  if (::bind(FFd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(FFd, 4) != 0 ||
      ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string error = std::strerror(errno);
    ::close(FFd);
    throw std::runtime_error("listen on 127.0.0.1: " + error);
  }
  FPort = ntohs(address.sin_port);
}

TConformanceListener::~TConformanceListener() {
  if (FFd >= 0) ::close(FFd);
}

// Waits up to aTimeout for a client, returning nullptr once it passes. ECONNABORTED is retried,
// and the new socket is nonblocking with aConnectionTimeout for its own reads and writes.
std::unique_ptr<TConformanceConnection> TConformanceListener::Accept(std::chrono::milliseconds aTimeout,
                                                                     std::chrono::milliseconds aConnectionTimeout) {
  const auto deadline = TClock::now() + aTimeout;
  for (;;) {
    const int fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return std::make_unique<TConformanceConnection>(fd, aConnectionTimeout);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
      throw std::runtime_error(std::string("accept: ") + std::strerror(errno));
    pollfd fds{FFd, POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return nullptr;
    if (::poll(&fds, 1, static_cast<int>(left)) < 0 && errno != EINTR)
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
  }
}

}  // namespace vyrtest
