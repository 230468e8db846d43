#pragma once
// Clients that judge the simulator with independent means: Beast's own TLS, HTTP and WebSocket
// clients, trusting only the simulator's CA. Every network step is bounded; a step that does not
// end in time fails. This header exposes no Boost type, so the tests that use it compile fast.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vyrSimModule.h"

namespace vyrsimtest {

// The URL of aModule's endpoint named aName; "" (and a test failure) when it has none.
std::string Url(const vyrsim::TSimModule& aModule, const std::string& aName);

// One HTTPS connection to aUrl ("https://127.0.0.1:PORT/base"), its certificate checked for aExpectedName.
class THttpsClient {
public:
  THttpsClient(const std::string& aCAFile, const std::string& aUrl, const std::string& aExpectedName = "127.0.0.1");
  ~THttpsClient();
  THttpsClient(const THttpsClient&) = delete;
  THttpsClient& operator=(const THttpsClient&) = delete;

  struct TAnswer {
    unsigned Status = 0;  // 0 when no answer came
    std::string Body;
  };
  // aMethod aPath (below the base path); aToken not empty: sent as the bearer token; a body is sent
  // as JSON unless aHeaders name a Content-Type.
  TAnswer Request(const std::string& aMethod, const std::string& aPath, const std::string& aToken = {}, const std::string& aBody = {},
                  const std::vector<std::pair<std::string, std::string>>& aHeaders = {});
  std::string Host() const;      // "127.0.0.1:PORT", as the Host header carries it
  std::string BasePath() const;  // the URL's path

  bool Connected = false;  // TCP and TLS handshake done

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

// One WebSocket connection to aUrl ("wss://127.0.0.1:PORT/path").
class TWsClient {
public:
  TWsClient(const std::string& aCAFile, const std::string& aUrl);
  ~TWsClient();
  TWsClient(const TWsClient&) = delete;
  TWsClient& operator=(const TWsClient&) = delete;

  void Send(const std::string& aText);
  // The next text; nullopt when the connection ended or nothing came within the bound.
  std::optional<std::string> Read();
  // Reads until a text starts with aPrefix (at most aLimit texts); the texts read, that one last.
  std::vector<std::string> ReadUntil(const std::string& aPrefix, int aLimit = 100);

  bool Open = false;  // TCP, TLS and WebSocket handshakes done

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vyrsimtest
