#pragma once
// The reference clients of bench_clients behind an interface free of library types: websocketpp
// 0.8.2 compiles only as C++17, so its client sits in a translation unit of its own.
#include <functional>
#include <memory>
#include <cstddef>
#include <string>

namespace vyrbench {

// The text a client sends to start a burst: the server then sends aCount messages of aSize bytes
// (binary when aBinary) as fast as it can while it reads the client's echoes.
inline std::string BurstCommand(std::size_t aSize, bool aBinary, int aCount) {
  return "burst " + std::to_string(aCount) + " " + std::to_string(aSize) + " " + (aBinary ? "1" : "0");
}

class IReferenceClient {
public:
  virtual ~IReferenceClient() = default;
  // TCP connect (Nagle off) and the opening handshake to ws://127.0.0.1:aPort/; false on failure.
  virtual bool Connect(int aPort) = 0;
  // Closing handshake and TCP close.
  virtual void Close() = 0;
  // aCount round trips of aMessage (text, or binary when aBinary): each message is sent when the
  // echo of the last one arrived; false when an echo is missing or has another size or kind.
  virtual bool Echo(const std::string& aMessage, bool aBinary, int aCount) = 0;
  // Sends BurstCommand and echoes each of the aCount messages as it arrives; false as above.
  virtual bool Burst(std::size_t aSize, bool aBinary, int aCount) = 0;
};

std::unique_ptr<IReferenceClient> NewWebSocketppClient();
// Opens aCount connections at once, runs aWhileOpen while all are open, then closes them; false
// when not all opened.
bool WithWebSocketppConnections(int aPort, int aCount, const std::function<void()>& aWhileOpen);

}  // namespace vyrbench
