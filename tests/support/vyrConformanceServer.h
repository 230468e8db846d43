#pragma once
// The server side of the client conformance suite: it listens on loopback, accepts one client per
// case, performs the server's part of the handshake, sends crafted frames and reads what the client
// does, judged against RFC 6455 and RFC 7692. Like every peer here it shares no code with the
// product: accept values come from OpenSSL, compressed frames from zlib, both used directly.
// Every wait has a deadline; a client that stays silent ends the wait, never the suite.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vyrScriptedPeer.h"  // TPeerFrame and the server frame builders

namespace vyrtest {

enum class TVerdict { vdOk, vdNonStrict, vdSkipped, vdFailed };
const char* VerdictName(TVerdict aVerdict);  // "OK", "NON-STRICT", "SKIPPED", "FAILED"

struct TCaseResult {
  TVerdict Verdict = TVerdict::vdOk;
  std::string Reason;  // why the case is not plainly OK
  static TCaseResult Ok(std::string aNote = {}) { return {TVerdict::vdOk, std::move(aNote)}; }
  static TCaseResult NonStrict(std::string aReason) { return {TVerdict::vdNonStrict, std::move(aReason)}; }
  static TCaseResult Skipped(std::string aReason) { return {TVerdict::vdSkipped, std::move(aReason)}; }
  static TCaseResult Failed(std::string aReason) { return {TVerdict::vdFailed, std::move(aReason)}; }
};

// Thrown inside a case once the client's behaviour has decided it FAILED.
class TCaseFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What the client sent next: a data message (its frames joined), a control frame, or the end.
struct TClientMessage {
  enum class TKind { cmMessage, cmTcpClosed, cmTimeout };
  TKind Kind = TKind::cmTimeout;
  int Opcode = -1;             // of the message's first frame
  std::string Payload;         // joined and unmasked; inflated when Compressed and a server inflater is set
  bool Compressed = false;     // RSV1 on the first frame
  std::size_t FrameCount = 0;  // frames the message came in
  int CloseCode() const;       // close frames: the code, -1 when the payload is shorter than 2 bytes
  std::string Describe() const;  // for failure texts
};

// The permessage-deflate state of the server's own side (zlib, raw deflate as RFC 7692 7.2).
class TServerDeflate {
public:
  // aWindowBits 8..15; without context takeover every message starts a fresh window.
  TServerDeflate(int aWindowBits, bool aContextTakeover);
  ~TServerDeflate();
  TServerDeflate(const TServerDeflate&) = delete;
  TServerDeflate& operator=(const TServerDeflate&) = delete;
  // RFC 7692 7.2.1: deflate with a sync flush and drop the trailing 00 00 FF FF. aFinal ends the
  // message with a final (BFINAL) block instead, which 7.2.3.4 allows.
  std::string Compress(std::string_view aPlain, bool aFinal = false);

private:
  struct TState;
  std::unique_ptr<TState> FState;
  bool FTakeover;
};

class TServerInflate {
public:
  TServerInflate(int aWindowBits, bool aContextTakeover);
  ~TServerInflate();
  TServerInflate(const TServerInflate&) = delete;
  TServerInflate& operator=(const TServerInflate&) = delete;
  // RFC 7692 7.2.2: append 00 00 FF FF and inflate; nullopt (with aError set) when zlib refuses.
  std::optional<std::string> Decompress(std::string_view aCompressed, std::string& aError);

private:
  struct TState;
  std::unique_ptr<TState> FState;
  bool FTakeover;
};

// One client connection, seen by one case.
class TConformanceConnection {
public:
  TConformanceConnection(int aFd, std::chrono::milliseconds aTimeout);
  ~TConformanceConnection();
  TConformanceConnection(const TConformanceConnection&) = delete;
  TConformanceConnection& operator=(const TConformanceConnection&) = delete;

  // --- handshake ---
  // Reads the request head and checks it against RFC 6455 4.1 (method, version, Host, Upgrade,
  // Connection, a 16-byte Base64 key, version 13); a fault there throws TCaseFailure.
  void ReadRequest();
  const std::string& Request() const { return FRequest; }
  std::optional<std::string> Header(std::string_view aName) const;  // first of that name, trimmed
  std::string Key() const;
  // The request offers this extension (a Sec-WebSocket-Extensions item starting with it).
  bool Offers(std::string_view aExtension) const;
  // The offer's parameters for that extension, e.g. {"client_max_window_bits", ""}.
  std::vector<std::pair<std::string, std::string>> OfferParameters(std::string_view aExtension) const;
  // "HTTP/1.1 101 Switching Protocols", Upgrade, Connection, the accept value, aExtraLines (each
  // ending in CR LF), the empty line; aFrames go out in the same write.
  void Accept(std::string_view aExtraLines = {}, std::string_view aFrames = {});

  // --- sending ---
  void Send(std::string_view aBytes);  // one write (in as many send calls as the socket takes)
  void SendSplit(std::string_view aBytes, std::size_t aChunk);  // separate segments of aChunk bytes

  // --- receiving ---
  // The next data message or control frame; client frames must be masked and carry RSV bits only
  // as negotiated (a fault throws TCaseFailure). Ends at a TCP close or at the deadline.
  TClientMessage Next();
  TClientMessage Next(std::chrono::milliseconds aTimeout);
  // While set, RSV1 is allowed on the first frame of a data message and such messages are inflated.
  void SetInflater(TServerInflate* aInflater) { FInflater = aInflater; }
  // Our side of the TCP close: FIN, then what the client still sends is read and judged until it
  // closes too (bounded); true when it closed within the deadline.
  bool CloseTcp();
  // The client closed TCP (seen by Next or CloseTcp).
  bool ClientClosed() const { return FClientClosed; }
  std::chrono::milliseconds Timeout() const { return FTimeout; }
  const std::vector<TPeerFrame>& Frames() const { return FFrames; }  // every frame the client sent

private:
  enum class TRecv { rcData, rcEnd, rcTimeout };
  TRecv RecvSome(std::chrono::steady_clock::time_point aDeadline);
  bool Fill(std::size_t aCount, std::chrono::steady_clock::time_point aDeadline);
  std::optional<TPeerFrame> ReadFrame(std::chrono::steady_clock::time_point aDeadline);

  int FFd;
  std::chrono::milliseconds FTimeout;
  std::string FInput;  // read from the client, not yet consumed
  std::string FRequest;
  std::vector<TPeerFrame> FFrames;
  TServerInflate* FInflater = nullptr;
  bool FClientClosed = false;
  bool FOurSideClosed = false;
};

// Listens on 127.0.0.1 with a port chosen by the system, for one client at a time.
class TConformanceListener {
public:
  TConformanceListener();
  ~TConformanceListener();
  TConformanceListener(const TConformanceListener&) = delete;
  TConformanceListener& operator=(const TConformanceListener&) = delete;
  int Port() const { return FPort; }
  // nullptr when no client connected within aTimeout.
  std::unique_ptr<TConformanceConnection> Accept(std::chrono::milliseconds aTimeout,
                                                 std::chrono::milliseconds aConnectionTimeout);

private:
  int FFd = -1;
  int FPort = 0;
};

// Whether the client is to open the connection (ws-echo then exits 0) or refuse the answer (exit 1).
enum class TOpening { opOpens, opFails, opEither };

// One case: how to start the client and what the server does and judges.
struct TConformanceCase {
  std::string Id;     // "group.number", e.g. "5.3"
  std::string Group;  // e.g. "fragmentation"
  std::string Title;
  bool ValidateUTF8 = false;   // the client validates UTF-8 (ws-echo --validate-utf8)
  bool Deflate = false;        // the client may offer permessage-deflate (ws-echo --deflate)
  TOpening Opening = TOpening::opOpens;
  std::chrono::milliseconds Timeout{10000};  // each wait for the client
  std::function<TCaseResult(TConformanceConnection&)> Run;
};

// The case table (vyrConformanceCases.cpp).
std::vector<TConformanceCase> ConformanceCases();

// Printable preview of bytes for texts: printable ASCII as is, the rest as \xHH.
std::string PreviewBytes(std::string_view aBytes, std::size_t aMax = 48);

}  // namespace vyrtest
