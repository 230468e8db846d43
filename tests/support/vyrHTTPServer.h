#pragma once
// An independent HTTP/1.1 server on Boost.Beast for the HTTP client and REST tests: it shares no code
// with the product. It listens on loopback (port chosen by the OS) from construction, serves any
// number of connections (keep-alive included) on its own thread, answers each request from a script
// of routes, and records every request exactly as it arrived, so that tests can compare bytes and
// check signatures with OpenSSL themselves. Beast parses the requests; answers are written byte by
// byte as scripted. A request with no route gets 404 and the body "no route".
// This header exposes no Boost type, so the tests that include it compile fast.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyrTestCerts.h"

namespace vyrtest {

using THTTPFields = std::vector<std::pair<std::string, std::string>>;

struct THTTPRequest {
  std::string Method;
  std::string Target;  // as sent: path and query
  int Version = 11;    // 10 or 11
  THTTPFields Headers;  // in the order sent
  std::string Body;     // with any chunk framing removed
  std::string Raw;      // every byte of the request as it arrived
  int Connection = 0;   // which TCP connection it came on, 1 for the first accepted
  // The value of the first header named aName (any letter case); "" when there is none.
  std::string Header(std::string_view aName) const;
  bool HasHeader(std::string_view aName) const;
  std::string Path() const;  // the target up to "?"
};

struct THTTPResponse {
  int Status = 200;
  std::string Reason;    // empty: the standard phrase of Status
  THTTPFields Headers;   // sent as given; Content-Length is added unless given or chunked
  std::string Body;
  // Not empty: "Transfer-Encoding: chunked", each element one chunk in a write of its own; Body is
  // not used.
  std::vector<std::string> Chunks;
  std::chrono::milliseconds Delay{0};  // before the answer goes out (the server stays responsive)
  std::chrono::milliseconds ChunkDelay{0};  // with Chunks: before each chunk (a trickling answer)
  bool StayOpen = false;  // with Chunks: no last chunk; the stream stays open until the client closes
  bool Close = false;     // close the connection after this answer
  int Version = 11;       // of the status line
};

// A scripted answer: status, body and header lines.
inline THTTPResponse Answer(int aStatus, std::string aBody, THTTPFields aHeaders = {}) {
  THTTPResponse a;
  a.Status = aStatus;
  a.Body = std::move(aBody);
  a.Headers = std::move(aHeaders);
  return a;
}

using THTTPHandler = std::function<THTTPResponse(const THTTPRequest& aRequest)>;

struct THTTPServerOptions {
  bool Tls = false;  // TLS with Cert; Url() then says https
  TTestCert Cert = TTestCert::tcServer;
  bool RequireClientCert = false;  // with Tls: a certificate the test CA signed
  int MaxTlsVersion = 0;           // an OpenSSL protocol number (TLS1_2_VERSION) to cap at; 0 = no cap
  std::vector<std::string> ALPN{};  // with Tls: the server's preference order; empty: no ALPN
  // With Tls, both not empty: PEM files of the certificate chain and its key, served instead of Cert.
  std::string CertChainFile{}, PrivateKeyFile{};
  // Answers a request whose path has no route; empty: 404 with the body "no route".
  std::function<THTTPResponse(const THTTPRequest& aRequest)> Fallback{};
};

class THTTPServer {
public:
  explicit THTTPServer(THTTPServerOptions aOptions = {});
  ~THTTPServer();  // stops the server and its connections within a bound
  THTTPServer(const THTTPServer&) = delete;
  THTTPServer& operator=(const THTTPServer&) = delete;

  std::string Url(std::string_view aTarget = "/") const;  // http(s)://127.0.0.1:PORT + aTarget
  int Port() const;

  // Answers requests whose path (the target up to "?") is aPath, whatever their method. Thread-safe;
  // a later route for the same path replaces the earlier one. A handler runs on the server's thread.
  void Route(const std::string& aPath, THTTPResponse aResponse);
  void Route(const std::string& aPath, THTTPHandler aHandler);

  // All thread-safe.
  std::vector<THTTPRequest> Requests() const;
  THTTPRequest LastRequest() const;  // an empty one before any
  int Connections() const;           // TCP connections accepted
  int ClosedConnections() const;     // of those, the ones that have ended
  int FailedHandshakes() const;      // TLS handshakes that failed
  int ResumedHandshakes() const;     // TLS handshakes that resumed an earlier session
  std::string SelectedALPN() const;  // the protocol ALPN chose in the last handshake; "" when none

  // Waits until aCondition() holds (checked whenever the server's state changes); false when
  // aTimeout passed first. aCondition may call the queries above.
  bool WaitFor(const std::function<bool()>& aCondition,
               std::chrono::milliseconds aTimeout = std::chrono::milliseconds(5000)) const;

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vyrtest
