#pragma once
// The platform's HTTP client, over libcurl: one easy handle per request (its connections close when
// the request ends, unless a share keeps them), libcurl's global start-up once per process. TLS is
// configured through the same OpenSSL settings as the WebSocket transport, proxies come from the
// transport's proxy options, and an intercept sees the plain bytes of the exchange. Blocking; one
// request at a time per object.
#include <openssl/ssl.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrExport.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrTLS_OpenSSL.h"
#include "vyrTransport_Options.h"

VYR_PUBLIC_BEGIN
namespace vyr {

enum class TvyrHTTPMethod { hmGet, hmPost, hmPut, hmPatch, hmDelete };

enum class TvyrHTTPProtocolVersion { pv1_0, pv1_1 };

inline constexpr const char* cErrReadTimeout = "Read timed out: no answer from the server within %s ms.";
inline constexpr const char* cErrConnectTimeout = "Connect timed out: no connection to the server within %s ms.";
// Every request is bounded unless its client says otherwise: a server that accepts and never
// answers must not hold a caller (and the window behind it) for good.
inline constexpr int cDefaultHTTPConnectTimeout = 10000;  // ms
inline constexpr int cDefaultHTTPReadTimeout = 30000;     // ms
// A server that trickles a byte now and then never trips the read timeout; the whole answer has a
// bound of its own, and so has its size, so that no server can hold a caller or fill its memory.
inline constexpr int cDefaultHTTPTotalTimeout = 120000;  // ms
inline constexpr std::size_t cDefaultHTTPMaxAnswerSize = 64u << 20;  // bytes
inline constexpr const char* cErrTotalTimeout = "Read timed out: the answer did not complete within %s ms.";
inline constexpr const char* cErrAnswerTooLarge = "The answer is larger than %s bytes, the most this client takes.";
inline constexpr const char* cErrRedirectRefused =
    "Redirect to %s not followed: a redirect is followed only to the same scheme, host and port.";
inline constexpr const char* cErrInvalidURL = "Invalid URL: it holds a space or a control character.";
inline constexpr const char* cErrInvalidHeaderLine = "Invalid request header line \"%s\".";
inline constexpr const char* cErrCurlNotOpenSSL =
    "libcurl is not built on OpenSSL 3, so its TLS connections cannot be set up and verified as ours are.";
inline constexpr const char* cErrHTTPLegacyProvider =
    "The OpenSSL legacy provider cannot be used for HTTPS requests: libcurl makes their TLS contexts.";

// Why aURL is not a plain absolute URL of a host, or "" when it is: one strict parser (libcurl's)
// for every URL a person types. A user name or password, a backslash, a port outside 1..65535 and a
// malformed host are faults; the scheme is not judged here.
std::string URLFault(std::string_view aURL);
inline constexpr const char* cURLFaultUserInfo = "it holds a user name or password";
inline constexpr const char* cURLFaultPort = "its port is not 1 to 65535";

// A status that signals failure (300 and above once redirects are done). The message is the status
// line ("HTTP/1.1 400 Bad Request"); callers may extend it. ErrorMessage is the response body as text;
// Location, a redirect's target that was not followed, as the server sent it.
class TvyrHTTPProtocolException : public TvyrException {
public:
  TvyrHTTPProtocolException(int aErrorCode, const std::string& aStatusLine, std::string aErrorMessage,
                            std::string aLocation = {})
      : TvyrException(aStatusLine), FErrorCode(aErrorCode), FErrorMessage(std::move(aErrorMessage)), FMessage(aStatusLine),
        FLocation(std::move(aLocation)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  int ErrorCode() const noexcept { return FErrorCode; }
  const std::string& ErrorMessage() const noexcept { return FErrorMessage; }
  const std::string& Location() const noexcept { return FLocation; }
  void SetMessage(std::string aMessage) { FMessage = std::move(aMessage); }

private:
  int FErrorCode;
  std::string FErrorMessage;
  std::string FMessage;
  std::string FLocation;
};

// Request properties sent with every request of the client; empty ones are not sent.
struct TvyrHTTPRequestInfo {
  std::string Accept;        // empty: "*/*"
  std::string CacheControl;
  std::string ContentType;   // empty: no Content-Type unless a custom line gives one
  std::string UserAgent;
  std::vector<std::string> CustomHeaders;  // "Name: value" lines, sent after the properties above
};

struct TvyrHTTPResponseInfo {
  int ResponseCode = 0;
  std::string ResponseText;             // the status line, "HTTP/1.1 200 OK"
  std::vector<std::string> RawHeaders;  // "Name: value" lines of the last answer, in order
  std::string ContentType;              // with its parameters, as sent
  std::string CharSet;                  // the charset parameter of ContentType; "" when none
  // The value of the first header named aName (any letter case); "" when there is none.
  std::string Header(std::string_view aName) const;
};

enum class TvyrHTTPPart { hpHead, hpBody };

// Sees the exchange in plain text (inside TLS), on the requesting thread: each head whole (a proxy's
// CONNECT exchange too), each body piece as it was written or read, chunk framing included.
class IvyrHTTPIntercept {
public:
  virtual ~IvyrHTTPIntercept() = default;
  virtual void Connected() = 0;
  virtual void Disconnected() = 0;
  virtual void Sent(TvyrHTTPPart aPart, std::string_view aData) = 0;
  virtual void Received(TvyrHTTPPart aPart, std::string_view aData) = 0;
};

// Sets up the TLS context libcurl makes for each new connection.
class IvyrHTTPTLSHandler {
public:
  virtual ~IvyrHTTPTLSHandler() = default;
  // aHost is the name (or address) the server's certificate must carry. Throw to refuse the connection.
  virtual void SetupContext(SSL_CTX* aContext, const std::string& aHost) = 0;
  // Why an application callback rejected the last certificate; "" when none did.
  virtual std::string VerifyFailure() const { return {}; }
};

// Our own handler: the context gets exactly what the WebSocket transport's TLS stage gets
// (ConfigureClientContext), the host check included, and OnSSLVerifyPeer decides per certificate.
class TvyrOpenSSLHTTPHandler final : public IvyrHTTPTLSHandler {
public:
  explicit TvyrOpenSSLHTTPHandler(TvyrWSTLS_Options aOptions, TvyrSSLVerifyPeer aOnVerifyPeer = {});
  void SetupContext(SSL_CTX* aContext, const std::string& aHost) override;
  std::string VerifyFailure() const override;
  const TvyrWSTLS_Options& Options() const { return FOptions; }
  int Verify(int aOk, X509_STORE_CTX* aStore);  // OpenSSL's verify callback lands here

private:
  TvyrWSTLS_Options FOptions;  // its Password is read by the password callback: keep the object alive
  TvyrSSLVerifyPeer FOnVerifyPeer;
  mutable std::mutex FLock;  // guards FVerifyFailure
  std::string FVerifyFailure;
};

// The Secure Channel provider exists only on Windows; this handler refuses every connection saying so.
class TvyrSChannelHTTPHandler final : public IvyrHTTPTLSHandler {
public:
  void SetupContext(SSL_CTX* aContext, const std::string& aHost) override;
};

// Receives the body piece by piece as it arrives; returning false closes the connection and ends
// the request quietly.
using TvyrHTTPSink = std::function<bool(std::string_view aChunk)>;

// What the requests of one owner share: libcurl's connection cache, DNS answers and TLS sessions, so
// a request finds the connection its predecessor left open. libcurl compares host, port, proxy and
// its own TLS options before it reuses a connection or a session, but not our TLS context callback
// nor an HTTP proxy's credentials. Hence every TLS connection made through a share is set up by the
// share's handler, and the owner keeps one share per set of proxy and TLS settings: a share's
// connections and sessions were all made under the same ones. A request uses the share only when
// no other request is using it. Thread-safe.
class TvyrCurlShare {
public:
  explicit TvyrCurlShare(std::shared_ptr<IvyrHTTPTLSHandler> aTLS);
  ~TvyrCurlShare();  // closes the kept connections; an intercept told of one opening hears it close
  TvyrCurlShare(const TvyrCurlShare&) = delete;
  TvyrCurlShare& operator=(const TvyrCurlShare&) = delete;
  const std::shared_ptr<IvyrHTTPTLSHandler>& TLS() const;

private:
  friend class TvyrCurlHTTP;
  class TImpl;  // the libcurl share handle and what its callbacks reach
  std::unique_ptr<TImpl> FImpl;
};

class TvyrCurlHTTP {
public:
  TvyrCurlHTTP();
  virtual ~TvyrCurlHTTP();
  TvyrCurlHTTP(const TvyrCurlHTTP&) = delete;
  TvyrCurlHTTP& operator=(const TvyrCurlHTTP&) = delete;

  TvyrHTTPRequestInfo Request;
  // Redirects are followed only to the same scheme, host and port, and only for requests that
  // MayFollowRedirects allows; any other 3xx is the answer (a TvyrHTTPProtocolException with its
  // Location).
  bool HandleRedirects = false;
  int RedirectMaximum = 15;
  // ms without a byte from the server before the request fails; 0 = no limit (an event stream that
  // may stay quiet longer needs that, or a longer bound)
  int ReadTimeout = cDefaultHTTPReadTimeout;
  // ms for the whole request, however steadily the answer trickles in; 0 = no limit. A request whose
  // body goes to a sink (an event stream) has the read timeout only.
  int TotalTimeout = cDefaultHTTPTotalTimeout;
  // Bytes of body an answer may carry (a sink's excepted); a larger one fails. 0 = no limit.
  std::size_t MaxAnswerSize = cDefaultHTTPMaxAnswerSize;
  int ConnectTimeout = cDefaultHTTPConnectTimeout;  // ms for the TCP connect, proxy and TLS handshakes; 0 = libcurl's own
  TvyrHTTPProtocolVersion ProtocolVersion = TvyrHTTPProtocolVersion::pv1_1;
  // libcurl never changes the version it is given during an exchange, so every request already
  // keeps ProtocolVersion; the switch is kept for callers that state it.
  bool KeepProtocolVersion = false;
  TvyrWSProxy_Options Proxy;  // HTTP proxies always tunnel (CONNECT), also for plain http URLs
  // TLS for https URLs (redirects included); none: our handler with default options, which verifies
  // against the system's roots.
  std::shared_ptr<IvyrHTTPTLSHandler> IOHandlerSSL;
  std::shared_ptr<IvyrHTTPIntercept> Intercept;
  // Connections kept between requests; its TLS handler then sets up every TLS connection instead of
  // IOHandlerSSL. None: each request opens its own and closes them when it ends.
  std::shared_ptr<TvyrCurlShare> Share;

  // Each returns the response body's bytes, or throws: TvyrHTTPProtocolException for a failure
  // status, TvyrSocketException for the network and TLS, TvyrException otherwise.
  std::string Get(const std::string& aURL);
  std::string Post(const std::string& aURL, std::string_view aBody);
  std::string Put(const std::string& aURL, std::string_view aBody);
  std::string Patch(const std::string& aURL, std::string_view aBody);
  std::string Delete(const std::string& aURL);
  std::string Delete(const std::string& aURL, std::string_view aBody);
  // The same, with the body of a successful answer given to aSink as it arrives.
  void Perform(TvyrHTTPMethod aMethod, const std::string& aURL, std::optional<std::string_view> aBody,
               const TvyrHTTPSink& aSink);

  const TvyrHTTPResponseInfo& Response() const { return FResponse; }

  // aBytes decoded from aCharSet to UTF-8 (UTF-8 when aCharSet is empty or unknown); bytes that are
  // invalid in it become U+FFFD.
  static std::string DecodeText(std::string_view aBytes, std::string_view aCharSet);

protected:
  // Runs inside every request operation before anything is sent.
  virtual void PrepareRequest(const std::string& aURL) { (void)aURL; }
  // Whether this request may follow a redirect (after PrepareRequest); a request carrying credentials
  // must not hand them to wherever a server points.
  virtual bool MayFollowRedirects(const std::string& aURL, std::optional<std::string_view> aBody) const {
    (void)aURL;
    (void)aBody;
    return true;
  }

private:
  std::string Run(TvyrHTTPMethod aMethod, const std::string& aURL, std::optional<std::string_view> aBody,
                  const TvyrHTTPSink* aSink);
  TvyrHTTPResponseInfo FResponse;
};

}  // namespace vyr
VYR_PUBLIC_END
