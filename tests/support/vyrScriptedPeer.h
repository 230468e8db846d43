#pragma once
// A scripted raw-TCP WebSocket peer for byte-exact tests. It listens on loopback (port chosen by
// the OS) from construction, accepts one connection and runs its script of steps in order on its
// own thread. Queue every step before the client connects; the script ends when its last step is
// done, and the connection stays open (unless a step closed it) until the peer is destroyed.
// AcceptNext() moves the rest of the script to the next connection (a client that reconnects).
// Every read, write and the accept has a deadline; the first failing step ends the script, and
// Failures() names it together with the steps that were not reached.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrTestCerts.h"

namespace vyrtest {

// One frame read from the client, already unmasked.
struct TPeerFrame {
  bool Fin = false;
  std::uint8_t Rsv = 0;  // the RSV bits as they sit in byte 0, shifted down: RSV1 = 4, RSV2 = 2, RSV3 = 1
  std::uint8_t Opcode = 0;
  bool Masked = false;
  std::array<std::uint8_t, 4> Mask{};
  std::string Header;   // the bytes before the payload: first two, extended length, masking key
  std::string Payload;  // unmasked
  // A close frame's code, or -1 when its payload holds fewer than 2 bytes.
  int CloseCode() const;
  std::string CloseReason() const;
};

struct TScriptedPeerOptions {
  bool Ipv6 = false;  // listen on ::1 instead of 127.0.0.1
  bool Tls = false;   // TLS from the first byte, with Cert (Url() then says wss)
  TTestCert Cert = TTestCert::tcServer;
  std::chrono::milliseconds Timeout{5000};         // each step's reads and writes
  std::chrono::milliseconds AcceptTimeout{10000};  // from construction until the client connects
};

class TScriptedPeer {
public:
  static constexpr int cNoCloseFrame = -1;     // ExpectClose: the client closes TCP without a close frame
  static constexpr int cEmptyCloseFrame = -2;  // ExpectClose: a close frame with an empty payload
  static constexpr std::uint8_t cRsv1 = 4, cRsv2 = 2, cRsv3 = 1;

  explicit TScriptedPeer(TScriptedPeerOptions aOptions = {});
  ~TScriptedPeer();  // ends the script within a bound: wakes every wait, closes the sockets
  TScriptedPeer(const TScriptedPeer&) = delete;
  TScriptedPeer& operator=(const TScriptedPeer&) = delete;

  // --- Script steps (each returns *this) ---
  // Reads the request up to the empty line, keeps it, answers 101 with the correct accept value.
  TScriptedPeer& AcceptHandshake();
  // The same, but answers aAnswer verbatim (CR LF included) with every "{accept}" replaced by the
  // correct accept value; bytes after the answer's empty line (frames) go out in the same write.
  TScriptedPeer& AcceptHandshake(std::string aAnswer);
  TScriptedPeer& ReadRequest();  // reads and keeps the request, answers nothing
  TScriptedPeer& Send(std::string aBytes);  // one write
  // Writes aBytes in writes of aChunk bytes (the last may be shorter), with Nagle off, so that the
  // client sees them split (1 = one byte per TCP segment, as far as the stack allows).
  TScriptedPeer& SendSplit(std::string aBytes, std::size_t aChunk);
  // Writes aBytes one byte at a time, aGap apart: a peer that trickles (the gap is the peer's
  // pace, not a wait of the test's; a destroyed peer stops at once).
  TScriptedPeer& Trickle(std::string aBytes, std::chrono::milliseconds aGap);
  // Writes aBytes again and again and reads nothing, until the client stops reading: the step
  // ends, successfully, once one round of aBytes could not be written within Timeout. Fails when
  // the connection ends first, or after 512 MiB without the client stalling.
  TScriptedPeer& Flood(std::string aBytes);
  // Closes the current connection and accepts the next one (within AcceptTimeout); the steps
  // after it run on the new connection.
  TScriptedPeer& AcceptNext();
  TScriptedPeer& ReadFrame();  // reads one frame, fails unless the client masked it; see Frames()
  // ReadFrame, then fails unless the frame has this opcode and payload.
  TScriptedPeer& ExpectFrame(int aOpcode, std::string aPayload);
  // Reads a frame and fails unless it is a close frame with aCode (cEmptyCloseFrame: one with an
  // empty payload); cNoCloseFrame: fails unless the client closes TCP without sending anything.
  TScriptedPeer& ExpectClose(int aCode);
  // Waits until the client closes TCP (end of stream or reset); bytes arriving meanwhile are
  // read and dropped.
  TScriptedPeer& ExpectTcpClose();
  TScriptedPeer& Close();  // our side: a TLS close_notify when TLS, then a TCP FIN
  TScriptedPeer& Reset();  // our side, abortively: the client sees a connection reset
  TScriptedPeer& ReadRaw(std::size_t aCount);  // exactly aCount bytes, kept in Raw() (raw TCP mode)
  TScriptedPeer& ExpectRaw(std::string aBytes);  // ReadRaw of its size, then compares
  // Waits for the test's Signal() (within Timeout), so a test can order the peer's next steps
  // after something it did itself.
  TScriptedPeer& WaitSignal();
  void Signal();

  // --- Frame and answer builders, for Send ---
  // A server frame; aRsv as in TPeerFrame::Rsv. Masked frames use the fixed key 37 FA 21 3D.
  static std::string ServerFrame(bool aFin, int aOpcode, std::string_view aPayload, int aRsv = 0,
                                 bool aMasked = false);
  static std::string ClosePayload(int aCode, std::string_view aReason = {});  // code big-endian + reason
  static std::string AcceptFor(std::string_view aKey);  // Base64(SHA-1(key + the RFC 6455 GUID))
  // "HTTP/1.1 101 Switching Protocols", Upgrade, Connection, "Sec-WebSocket-Accept: {accept}",
  // then aExtraLines (each ending in CR LF) and the empty line; for AcceptHandshake(aAnswer).
  static std::string StandardAnswer(std::string_view aExtraLines = {});

  // --- Queries (thread-safe) ---
  std::string Url(std::string_view aPath = "/") const;  // ws://127.0.0.1:PORT/path ([::1], wss)
  int Port() const;
  std::string Request() const;  // the request text as read, up to and including the empty line
  std::vector<std::string> RequestLines() const;  // its lines without CR LF, the empty line left out
  // The value of the first request header of that name (case-insensitive), blanks trimmed.
  std::optional<std::string> RequestHeader(std::string_view aName) const;
  std::vector<TPeerFrame> Frames() const;  // frames read so far, in order
  std::string Raw() const;                 // bytes read by ReadRaw/ExpectRaw so far
  // Waits until the script ended; true when every step succeeded.
  bool WaitFinished(std::chrono::milliseconds aTimeout) const;
  bool Finished() const;  // WaitFinished(Timeout)
  // Empty after a successful script; otherwise the failed step and the steps not reached, e.g.
  // "step 3 ExpectClose(1002): got opcode 1 (5 bytes) instead of a close frame; not reached: step 4 Close".
  std::string Failures() const;

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vyrtest
