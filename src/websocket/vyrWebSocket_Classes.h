#pragma once
// One WebSocket (or raw TCP) connection: lives from the TCP connect to the end of the disconnect
// notification. Holds the handshake state, the frame decoder, ping bookkeeping and the copies of
// the client's settings taken when it was created.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "vyrExport.h"
#include "vyrTCP_Client.h"
#include "vyrWebSocket_Extensions.h"
#include "vyrWebSocket_Frames.h"
#include "vyrWebSocket_Handshake.h"
#include "vyrWebSocket_Types.h"

VYR_PUBLIC_BEGIN
namespace vyr {

class TvyrWSConnection;

// What a connection tells its client. Called on the read thread, except Handshake (activating
// thread) and SentFrame (the writing thread).
class IvyrWSConnectionOwner {
public:
  virtual ~IvyrWSConnectionOwner() = default;
  virtual void ConnectionHandshake(TvyrWSConnection& aConnection, std::vector<std::string>& aHeaders) = 0;
  virtual void ConnectionEnabled(TvyrWSConnection& aConnection) = 0;
  virtual void ConnectionMessage(TvyrWSConnection& aConnection, const std::string& aText) = 0;
  virtual void ConnectionBinary(TvyrWSConnection& aConnection, const TvyrBytes& aData) = 0;
  virtual void ConnectionFragment(TvyrWSConnection& aConnection, const TvyrBytes& aData, TOpcode aOpCode,
                                  bool aContinuation) = 0;
  virtual void ConnectionBeforeDisconnect(TvyrWSConnection& aConnection) = 0;
  virtual void ConnectionRedirect(TvyrWSConnection& aConnection, const std::string& aLocation) = 0;
  virtual void ConnectionSentFrame(TvyrWSConnection& aConnection, TOpcode aOpCode,
                                   std::span<const std::uint8_t> aPayload) = 0;
};

// A write held back by QueueOptions until the read thread's next pass.
struct TvyrQueueObject {
  TOpcode OpCode = TOpcode::opNone;  // opText, opBinary or opPing
  std::string Text;
  TvyrBytes Data;
  int Size = 0;
  TwsStreaming Streaming = TwsStreaming::stmNone;
};

struct TvyrPing {
  std::string Text;
  std::chrono::system_clock::time_point Date;
};

// Settings a connection copies from its client when it is created.
struct TvyrWSConnectionSettings {
  std::string Host;
  int Port = 80;
  bool RFC6455 = true;
  TvyrWSOptionsClient Options;
  TvyrWSAuthenticationClient_Options Authentication;
  TvyrWSExtensions Extensions;
  TvyrWSQueueClient_Options QueueOptions;
  std::string Protocol;
  int HandshakeTimeout = 30000;  // ms from the request to the answer's empty line
};

class TvyrWSConnection : public std::enable_shared_from_this<TvyrWSConnection> {
public:
  TvyrWSConnection(std::shared_ptr<TvyrTCPClient> aTransport, const TvyrWSConnectionSettings& aSettings,
                   IvyrWSConnectionOwner& aOwner);
  virtual ~TvyrWSConnection();
  TvyrWSConnection(const TvyrWSConnection&) = delete;
  TvyrWSConnection& operator=(const TvyrWSConnection&) = delete;

  // --- for the application ---
  bool Enabled() const { return FEnabled; }
  bool Disconnected() const { return FDisconnected; }
  int CloseCode() const { return FCloseCode; }
  std::string CloseReason() const;
  std::string Protocol() const;
  bool Masked() const { return true; }  // every frame a client writes is masked
  bool Specification() const { return FSettings.RFC6455; }
  const TvyrWSOptionsClient& Options() const { return FSettings.Options; }
  const TvyrWSExtensions& Extensions() const { return FSettings.Extensions; }
  const TvyrWSQueueClient_Options& QueueOptions() const { return FSettings.QueueOptions; }
  // The request lines the client sent, and the answer's lines.
  std::vector<std::string> HeadersResponse() const;
  std::vector<std::string> HeadersRequest() const;
  std::string MsgError() const;
  const std::string& Guid() const { return FGuid; }
  std::chrono::system_clock::time_point FirstPing() const;
  std::chrono::system_clock::time_point LastPing() const;
  std::chrono::system_clock::time_point LastPong() const;
  void ResetFirstPing();  // the next ping starts a new heartbeat count
  std::chrono::steady_clock::time_point LastMessageReceived() const;
  std::uint64_t BytesReceived() const { return FBytesReceived; }
  std::uint64_t BytesSent() const { return FBytesSent; }
  std::string PeerIP() const { return FTransport->PeerIP(); }
  int PeerPort() const { return FTransport->PeerPort(); }
  std::string LocalIP() const { return FTransport->LocalIP(); }
  int LocalPort() const { return FTransport->LocalPort(); }

  // Sending; each throws on failure (the client reports it).
  void WriteData(const std::string& aText, int aSize = 0, TwsStreaming aStreaming = TwsStreaming::stmNone);
  void WriteData(std::span<const std::uint8_t> aData, int aSize = 0, TwsStreaming aStreaming = TwsStreaming::stmNone);
  void Ping(const std::string& aText);
  // Sends a close frame (1000 by default) and stops decoding.
  void Close(int aCloseCode = 1000);
  // The drop procedure: optional close frame, then the transport is closed.
  void Disconnect(int aCloseCode = 1000) { Drop(nullptr, aCloseCode); }

  // Raw TCP mode: received bytes are collected until this sequence ends them.
  TwsEndOfFrameScan TCPEndOfFrameScanBuffer = TwsEndOfFrameScan::eofScanNone;
  void AddTCPEndOfFrame(std::uint8_t aByte);
  void ClearTCPEndOfFrame();

  // --- for the client ---
  void SendHandshake();                 // activating thread: build, OnHandshake, write
  // Read thread, every pass: throws once the handshake answer is overdue.
  void CheckHandshakeDeadline() const;
  bool AwaitingHandshake() const { return !FEnabled && FSettings.RFC6455 && !FDisconnected; }
  // A failure the read thread is about to report ended this connection: its disconnect waits
  // until the report went out, so the cause always arrives first.
  bool FailurePending() const { return FFailurePending; }
  void ClearFailurePending() { FFailurePending = false; }
  // Set when the answer redirected: the connection is replaced, not ended, so the application
  // hears of no disconnect for it.
  bool Redirected() const { return FRedirected; }
  void EnableRaw();                     // raw TCP mode: open at once
  void Receive();                       // read thread: consume everything buffered
  void SetError(const std::string& aText);
  // Read thread, every pass: sends what the queues hold, level 0 first, once the connection is open.
  void SendQueued();
  void MarkMustDisconnect() { FMustDisconnect = true; }
  void MarkDisconnected() {
    FDisconnected = true;
    DiscardQueues();
  }
  // Closes the transport (connection marked disconnected, buffers discarded).
  void CloseTransport();
  const std::shared_ptr<TvyrTCPClient>& Transport() const { return FTransport; }
  // Last received text or binary, kept for waiting writes from BeginKeepLast (which clears them)
  // to EndKeepLast; nothing is kept when no write waits. Take clears it.
  bool TakeLastText(std::string& aText);
  // The disconnect notification runs once per connection; true when it already ran.
  bool MarkDisconnectNotified() { return FDisconnectNotified.exchange(true); }
  bool DisconnectNotified() const { return FDisconnectNotified; }
  bool TakeLastBinary(TvyrBytes& aData);
  void BeginKeepLast();
  void EndKeepLast();
  bool PongReceived(const std::string& aText);

private:
  void ReadHandshakeAnswer();
  void HandleDecoded(TvyrWSDecoded& aEvent);
  void MessageCompletion(TOpcode aOpCode, TvyrBytes& aData);
  // Text of a message or close reason; false when the text must not be passed on.
  bool DecodeText(const TvyrBytes& aData, std::string& aText);
  void PongArrived(const TvyrBytes& aData);
  void RawStep();
  void Drop(const char* aText, int aCloseCode, const std::string& aDetail = {});
  void SendCloseFrame(int aCloseCode);
  void WriteFrame(TOpcode aOpCode, bool aFin, std::span<const std::uint8_t> aPayload, bool aAllowCompression);
  void FragmentedWrite(std::span<const std::uint8_t> aPayload, TOpcode aOpCode, bool aContinueOnly, std::size_t aSize);
  void WriteMessage(std::span<const std::uint8_t> aPayload, TOpcode aOpCode, int aSize, TwsStreaming aStreaming);
  // Builds the frame of aWire (aPayload before compression, for the traffic log) into the reused
  // frame buffer and writes it; FWriteLock held.
  void SendLocked(TOpcode aOpCode, bool aFin, std::uint8_t aExtraBits, std::span<const std::uint8_t> aWire,
                  std::span<const std::uint8_t> aPayload);
  void WriteRaw(std::span<const std::uint8_t> aData);
  void DiscardQueues();
  // True when QueueOptions put this write in a queue instead of sending it.
  bool Enqueue(TwsQueueMsgLevels aLevel, TvyrQueueObject aItem);
  void SendPing(const std::string& aText);

  std::shared_ptr<TvyrTCPClient> FTransport;
  TvyrWSConnectionSettings FSettings;
  IvyrWSConnectionOwner& FOwner;
  const std::string FGuid;
  TvyrWSFrameDecoder FDecoder;
  std::string FText;  // the text being delivered, its memory reused; read thread only
  std::vector<TvyrWSDecoded> FEvents;  // reused between decoder steps

  std::atomic<bool> FEnabled{false};
  std::atomic<bool> FDisconnected{false};
  std::atomic<bool> FDoDisconnect{false};       // a drop is in progress or done
  std::atomic<bool> FMustDisconnect{false};     // stop decoding
  std::atomic<bool> FBeforeDisconnectDone{false};
  std::atomic<bool> FDisconnectNotified{false};
  std::atomic<bool> FFailurePending{false};
  std::atomic<bool> FRedirected{false};
  // Set by SendHandshake before the read thread starts, read only by that thread.
  std::chrono::steady_clock::time_point FHandshakeDeadline = std::chrono::steady_clock::time_point::max();
  std::atomic<int> FCloseCode{0};
  std::atomic<std::uint64_t> FBytesReceived{0};
  std::atomic<std::uint64_t> FBytesSent{0};

  std::recursive_mutex FWriteLock;  // one frame (and one compression step) at a time
  static constexpr std::size_t cKeptFrameBuffer = 4 << 20;
  TvyrBytes FFrame;                 // the frame being written, reused; guarded by FWriteLock

  mutable std::mutex FTextLock;  // guards the texts and times below
  std::string FKey;
  std::string FHeadersResponse;  // lines sent, packed (see PackLines)
  std::string FHeadersRequest;   // lines received, packed
  std::string FProtocol;
  std::string FCloseReason;
  std::string FMsgError;
  std::string FLastText;
  std::atomic<int> FKeepLast{0};  // waiting writes under way
  bool FHasLastText = false;
  TvyrBytes FLastBinary;
  std::chrono::system_clock::time_point FFirstPing{}, FLastPing{}, FLastPong{};
  std::chrono::steady_clock::time_point FLastMsgRcv{};
  std::string FPong;

  std::mutex FPingLock;  // guards FQueuePingList
  std::list<TvyrPing> FQueuePingList;  // lists, not deques: an empty one allocates nothing

  std::array<std::mutex, 3> FQueueLocks;  // one per level, each guarding its list
  std::array<std::list<TvyrQueueObject>, 3> FQueues;

  TvyrBytes FEndOfFrame;  // raw TCP mode
  TvyrBytes FRawCollected;
};

// The connection of a client component.
class TvyrWSConnectionClient final : public TvyrWSConnection {
public:
  using TvyrWSConnection::TvyrWSConnection;
};

}  // namespace vyr
VYR_PUBLIC_END
