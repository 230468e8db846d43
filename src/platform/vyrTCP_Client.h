#pragma once
// The blocking TCP client under every connection: connect with timeout, bound address and port
// range, a userspace input buffer (the decoder reads bytes from memory, never one syscall per
// byte), buffered writes flushed as one write, and status callbacks.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "vyrExport.h"

VYR_PUBLIC_BEGIN
namespace vyr {

enum class TvyrIPVersion { Id_IPv4, Id_IPv6 };

using TvyrBytes = std::vector<std::uint8_t>;

// A byte stream stacked over the socket. The socket itself is the bottom stage; a proxy tunnel
// or a TLS session is a stage stacked on top of the one below it, and does not know what that is.
class IvyrByteStream {
public:
  virtual ~IvyrByteStream() = default;
  // Returned by Recv of a stage that consumed only bytes of its own protocol (a TLS session
  // ticket, say): nothing for the layers above yet, and the socket should be waited on again.
  static constexpr std::size_t cNothingYet = static_cast<std::size_t>(-1);

  // Reads what is available into aBuffer, blocking until at least one byte or the end; 0 = the
  // peer closed its side; cNothingYet = see above. Throws TvyrSocketException on failure.
  virtual std::size_t Recv(std::span<std::uint8_t> aBuffer) = 0;
  // Writes all of aData or throws.
  virtual void Send(std::span<const std::uint8_t> aData) = 0;
  // Bytes already decrypted or buffered inside the stage, readable without waiting on the socket.
  virtual bool HasPending() const { return false; }
  // Ends the stage's own session (a TLS close notify, say) before the socket is shut down.
  virtual void Shutdown() {}
};

// A stage the TCP client stacks during Connect, once the stages below are up (proxy negotiation,
// TLS handshake). It returns the stream that the layers above use from then on.
class IvyrTransportStage {
public:
  virtual ~IvyrTransportStage() = default;
  // The address the socket must reach instead of the target (a proxy); empty host = the target.
  virtual std::pair<std::string, int> ConnectAddress() const { return {}; }
  // Runs on the connecting thread; aHost/aPort are the target. Throws to fail the connect.
  virtual std::unique_ptr<IvyrByteStream> Open(std::unique_ptr<IvyrByteStream> aBelow, const std::string& aHost,
                                               int aPort) = 0;
  // Called instead of Open for the first stage, the one right on the socket. aReconnect closes the
  // socket and connects a new one to ConnectAddress(), returning its stream (an HTTP proxy that
  // closes after asking for credentials is retried on a new connection).
  using TReconnect = std::function<std::unique_ptr<IvyrByteStream>()>;
  virtual std::unique_ptr<IvyrByteStream> OpenOnSocket(std::unique_ptr<IvyrByteStream> aBelow,
                                                       const std::string& aHost, int aPort,
                                                       const TReconnect& aReconnect) {
    (void)aReconnect;
    return Open(std::move(aBelow), aHost, aPort);
  }
};

// Sees every buffer the TCP client sends and receives (plain bytes, above every stage): the traffic
// log and the bandwidth throttle. Called on the sending or the reading thread.
class IvyrIntercept {
public:
  virtual ~IvyrIntercept() = default;
  virtual void Sent(std::span<const std::uint8_t> aData) = 0;
  virtual void Received(std::span<const std::uint8_t> aData) = 0;
};

class TvyrTCPClient {
public:
  // Bounds each read and write of the stage negotiations (proxy, TLS handshake) when ConnectTimeout
  // is 0, so a peer that accepts and then says nothing cannot hold the connect forever.
  static constexpr int cStageTimeoutMs = 30000;
  // Bounds each write once connected unless SetSendTimeout chose another bound: a peer that takes
  // none of our bytes for this long is gone, and a writer must not wait on it for ever.
  static constexpr int cDefaultWriteTimeoutMs = 30000;

  TvyrTCPClient();
  ~TvyrTCPClient();
  TvyrTCPClient(const TvyrTCPClient&) = delete;
  TvyrTCPClient& operator=(const TvyrTCPClient&) = delete;

  // Settings, read by Connect.
  std::string Host;
  int Port = 0;
  std::string BoundIP;
  int BoundPort = 0;
  int BoundPortMin = 0;
  int BoundPortMax = 0;
  bool UseNagle = true;
  TvyrIPVersion IPVersion = TvyrIPVersion::Id_IPv4;  // the address family tried first; the other follows
  int ConnectTimeout = 0;  // ms; 0 = the system's own (and cStageTimeoutMs for each stage read or write)
  int ReadTimeout = -1;    // ms; -1 = wait indefinitely
  int LingerState = -1;    // seconds; -1 = system default
  std::vector<std::shared_ptr<IvyrTransportStage>> Stages;  // stacked in order over the socket
  std::vector<std::shared_ptr<IvyrIntercept>> Intercepts;   // in chain order; set before Connect

  // Status callbacks, on the thread that caused the change. Disconnected fires once per connection.
  std::function<void()> OnConnected;
  std::function<void()> OnDisconnected;

  // Blocking connect including every stage; throws with the platform's message.
  void Connect();
  // True while the socket is open and the peer has not been seen to close (or input remains).
  bool Connected() const;
  // Closes without a closing handshake of any stage; raises OnDisconnected when it was connected.
  void Disconnect();
  // Ends the stages' own sessions (a TLS close_notify) while the socket stays open; call it before
  // Disconnect for an orderly close. Best effort: a socket that cannot take it is closing anyway.
  void ShutdownStages();

  // Input.
  bool InputBufferIsEmpty() const;
  std::size_t InputBufferSize() const;
  // Waits up to aTimeoutMs (-1: indefinitely) for data and reads what is available; true if the
  // input buffer holds data afterwards. Records a peer close instead of throwing. A readable
  // aWakeFd (an eventfd) ends the wait early and is drained.
  bool CheckForDataOnSource(int aTimeoutMs, int aWakeFd = -1);
  // Throws TvyrConnClosedGracefully when the peer closed and the input buffer is drained, or
  // TvyrSocketAlreadyClosed after a local Disconnect.
  void CheckForDisconnect();
  // Runs aReader over the buffered input under the input lock; it returns how many bytes it used.
  std::size_t ConsumeInput(const std::function<std::size_t(std::span<const std::uint8_t>)>& aReader);
  // One line up to LF (CR removed), waiting up to ReadTimeout for it; throws on timeout or close.
  std::string ReadLn();
  enum class TLineRead { lrLine, lrTooLong, lrDeadline };
  // ReadLn with bounds the caller reports on: lrTooLong once more than aMaxLength bytes arrived
  // without an LF (nothing more is buffered), lrDeadline at aDeadline; ReadTimeout still applies.
  TLineRead ReadLn(std::string& aLine, std::size_t aMaxLength, std::chrono::steady_clock::time_point aDeadline);
  void InputBufferClear();
  // Gives back the receive buffer when nothing is buffered, and starts the next receive at the
  // first size again: an idle connection holds no buffer.
  void ReleaseIdleInput();

  // Output. With buffering open, Write collects and Flush sends everything as one write.
  void WriteBufferOpen();
  void WriteBufferFlush();
  void WriteBufferClose();  // flushes what is left, then writes go straight out again
  void WriteBufferCancel();  // drops unsent buffered output
  void Write(std::span<const std::uint8_t> aData);
  void Write(std::string_view aText);

  // Bounds each whole write (ms); 0 or less = cDefaultWriteTimeoutMs.
  void SetSendTimeout(int aMilliseconds);
  // No write waits for the peer past aWithinMs from now, one already waiting included (it fails
  // with "Write timed out."): a connection being closed stops for no peer. Disconnect cuts off at once.
  void CutOffWrites(int aWithinMs);
  // Socket options applied after the connect.
  void SetKeepAlive(int aTimeMs, int aIntervalMs);

  std::string PeerIP() const;
  int PeerPort() const;
  std::string LocalIP() const;
  int LocalPort() const;

  // Guards the "connected?" query against the read thread's wait step.
  std::recursive_mutex& ClientLock() { return FClientLock; }

  struct TWriteBounds;  // shared with the socket streams this client makes

private:
  int OpenSocket(const std::string& aHost, int aPort);
  std::unique_ptr<IvyrByteStream> OpenStageSocket(const std::string& aHost, int aPort);
  std::unique_ptr<IvyrByteStream> OpenStages(std::unique_ptr<IvyrByteStream> aStream, const std::string& aConnectHost,
                                             int aConnectPort);
  void BindLocal(int aSocket, int aFamily);
  void SendRaw(std::span<const std::uint8_t> aData);

  // Room past the buffered input for the next receive, grown or compacted as needed.
  std::span<std::uint8_t> InputRoom();

  std::recursive_mutex FClientLock;
  // One receiver or consumer at a time: a receive fills the room past FInputEnd outside FInputLock,
  // so only a holder of this lock may move or replace the buffer.
  std::mutex FRecvLock;
  mutable std::mutex FInputLock;  // guards the indices and the capacity
  // Sized on demand (a stream of large messages up to the largest receive), released while idle;
  // bytes [FInputStart, FInputEnd) are buffered input.
  std::unique_ptr<std::uint8_t[]> FInput;
  std::size_t FInputCapacity = 0, FInputStart = 0, FInputEnd = 0;
  std::size_t FRecvSize = 0;  // room wanted for the next receive; doubles while receives fill it
  std::mutex FWriteLock;        // guards FWriteBuffer, FBuffering and the stream's send side
  TvyrBytes FWriteBuffer;
  bool FBuffering = false;
  std::mutex FStreamLock;  // guards FStream and FSocket against Disconnect
  std::shared_ptr<IvyrByteStream> FStream;
  std::atomic<int> FSocket{-1};
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FPeerClosed{false};
  std::atomic<bool> FLocallyClosed{false};
  std::atomic<bool> FWriteBroken{false};  // a write timed out, possibly in the middle of its bytes
  std::atomic<int> FWriteTimeout{cDefaultWriteTimeoutMs};
  std::shared_ptr<TWriteBounds> FWriteBounds;
};

}  // namespace vyr
VYR_PUBLIC_END
