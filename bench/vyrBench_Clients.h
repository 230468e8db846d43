#pragma once
// The reference clients of bench_clients behind an interface free of library types: websocketpp
// 0.8.2 compiles only as C++17, so its client sits in a translation unit of its own.
#include <functional>
#include <memory>
#include <string>

namespace vyrbench {

class IReferenceClient {
public:
  virtual ~IReferenceClient() = default;
  // TCP connect (Nagle off) and the opening handshake to ws://127.0.0.1:aPort/; false on failure.
  virtual bool Connect(int aPort) = 0;
  // Closing handshake and TCP close.
  virtual void Close() = 0;
  // aCount round trips of aMessage as text: each message is sent when the echo of the last one
  // arrived; false when an echo is missing or has another size.
  virtual bool Echo(const std::string& aMessage, int aCount) = 0;
};

std::unique_ptr<IReferenceClient> NewWebSocketppClient();
// Opens aCount connections at once, runs aWhileOpen while all are open, then closes them; false
// when not all opened.
bool WithWebSocketppConnections(int aPort, int aCount, const std::function<void()>& aWhileOpen);

}  // namespace vyrbench
