#pragma once
// An independent WebSocket server on Boost.Beast, for interop tests: it shares no code with our
// client. It listens on loopback (port chosen by the OS) from construction, serves any number of
// sequential or concurrent connections on its own thread, echoes every text and binary message
// with the same type, and answers pings (Beast does). A text message starting with "cmd:" is a
// command instead of an echo:
//   "cmd:close CODE [REASON]"  sends a close frame with that code and reason (CODE 0: an empty one)
//   "cmd:ping TEXT"            sends a ping carrying TEXT
//   "cmd:pong TEXT"            sends an unsolicited pong carrying TEXT
//   "cmd:fragments N SIZE"     sends a text message of N*SIZE bytes ('a'..'z' repeating) in N frames
//   "cmd:binary SIZE"          sends a binary message of SIZE bytes, byte i = i & 0xFF
//   "cmd:text SIZE"            sends a text message of SIZE bytes ('a'..'z' repeating)
//   "cmd:drop"                 closes the TCP connection without a close frame
// An unknown command is answered with the text "error: unknown command " + the message.
// This header exposes no Boost type, so the tests that include it compile fast.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vyrTestCerts.h"

namespace vyrtest {

struct TBeastServerOptions {
  // permessage-deflate (RFC 7692) on the server side. Beast cannot use 8 window bits (a zlib
  // limitation), so 9..15.
  struct TDeflate {
    bool Enabled = false;
    int ServerMaxWindowBits = 15;
    int ClientMaxWindowBits = 15;
    bool ServerNoContextTakeover = false;
    bool ClientNoContextTakeover = false;
    int CompLevel = 8;  // 0..9
    int MemLevel = 4;   // 1..9
  } PerMessageDeflate;
  std::string SubProtocol;  // selected when the client offers it (case-insensitive match)
  bool Tls = false;         // TLS with Cert; Url() then says wss
  TTestCert Cert = TTestCert::tcServer;
  bool RequireClientCert = false;  // with Tls: the client must present a certificate the test CA signed
  bool Ipv6 = false;               // listen on ::1 instead of 127.0.0.1
  bool AutoFragment = false;       // let Beast split long messages into frames (off: one frame each)
  std::size_t ReadMessageMax = 64 * 1024 * 1024;
  // A text message the server sends first on every connection (a "cmd:" text makes an echoing
  // client trigger that command).
  std::string Greeting;
};

class TBeastServer {
public:
  explicit TBeastServer(TBeastServerOptions aOptions = {});
  ~TBeastServer();  // stops the server and its connections within a bound
  TBeastServer(const TBeastServer&) = delete;
  TBeastServer& operator=(const TBeastServer&) = delete;

  std::string Url(std::string_view aPath = "/") const;  // ws://127.0.0.1:PORT/path ([::1], wss)
  int Port() const;

  // All thread-safe. Connections counts accepted WebSocket handshakes, OpenConnections those not
  // yet ended; MessagesReceived counts text and binary messages (commands included).
  int Connections() const;
  int OpenConnections() const;
  int MessagesReceived() const;
  int PingsReceived() const;
  int PongsReceived() const;
  int CloseFramesReceived() const;
  int FailedHandshakes() const;  // TLS or WebSocket handshakes that failed
  // The last handshake request: request line and header lines, each ending in CR LF, as received.
  std::string LastRequestHeaders() const;
  std::string LastMessage() const;      // the last text or binary message received
  std::string LastPongPayload() const;  // of the last pong received
  // Code of the last close frame received from a client: -1 before any, 0 for an empty close frame.
  int LastCloseCode() const;
  std::string LastCloseReason() const;

  // Waits until aCondition() holds (checked whenever the server's state changes); false when
  // aTimeout passed first. aCondition may call the queries above.
  bool WaitFor(const std::function<bool()>& aCondition,
               std::chrono::milliseconds aTimeout = std::chrono::milliseconds(5000)) const;

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vyrtest
