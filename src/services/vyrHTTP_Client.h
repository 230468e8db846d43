#pragma once
// TvyrIdHTTP: the HTTP client object behind every REST call, one per request. It extends the
// platform's client with TLS from the WebSocket option set, the proxy options, an HTTP log file,
// server-sent-event requests and an authorisation hook for token providers.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrExport.h"
#include "vyrHTTP_Curl.h"
#include "vyrLogFile.h"
#include "vyrTLS_OpenSSL.h"
#include "vyrTransport_Options.h"
#include "vyrVersion.h"

VYR_PUBLIC_BEGIN
namespace vyr {

// From project(VERSION) in CMakeLists.txt, like every other version text.
inline constexpr std::string_view cvyrHTTPVersion = VYR_VERSION;
inline constexpr std::string_view cvyrHTTPUserAgent = "Mozilla/5.0 (vyrWebSockets " VYR_VERSION ")";
inline constexpr std::string_view cErrTokenProvider = "Error %s. %s";
inline constexpr std::string_view cLogStat = "Stat ";
inline constexpr std::string_view cLogConnected = "Connected.";
inline constexpr std::string_view cLogDisconnected = "Disconnected.";

using TvyrIdHTTPTLS_Options = TvyrWSTLS_Options;
using TvyrHTTPProxy_Options = TvyrWSProxy_Options;

struct TvyrHttpLogFile {
  std::string FileName;
};

// A source of bearer-style tokens (an OAuth2 client, a JWT signer). Start calls exactly one of the
// two callbacks, on any thread, during Start or later; a late call after the request gave up is
// harmless.
class IvyrHTTPTokenProvider {
public:
  using TOnToken = std::function<void(const std::string& aTokenType, const std::string& aToken)>;
  using TOnError = std::function<void(const std::string& aError, const std::string& aDescription)>;
  virtual ~IvyrHTTPTokenProvider() = default;
  virtual void Start(TOnToken aOnToken, TOnError aOnError) = 0;
  // Seconds a token stays good before a new one is needed (JWT providers).
  virtual int RefreshAfter() const { return 0; }
};

struct TvyrHTTPAuthentication_Token {
  std::shared_ptr<IvyrHTTPTokenProvider> OAuth;
  std::shared_ptr<IvyrHTTPTokenProvider> JWT;  // wins when both are set
  int ReadTimeout = 60000;                     // ms to wait for a token
};

struct TvyrIdHTTPAuthentication_Options {
  TvyrHTTPAuthentication_Token Token;
};

// Credentials in an HTTP exchange, for the log. A name is a credential's when it contains (any
// letter case) "auth", "key", "sign", "passphrase", "token", "secret", "password" or "cookie".
bool IsCredentialName(std::string_view aName);
// A request or response head with the values of credential headers masked, and of credential
// parameters in the request target and in Location and Referer; everything else byte for byte.
std::string MaskCredentialsInHead(std::string_view aHead);
// name=value&... text with the values of credential parameters masked.
std::string MaskCredentialsInForm(std::string_view aForm);
// A URL or request target with the values of credential parameters in its query masked.
std::string MaskCredentialsInTarget(std::string_view aTarget);
// JSON text with the string and number values of credential members masked, at any depth
// ({"token":"abc"} → {"token":"********"}); everything else byte for byte, broken JSON included.
std::string MaskCredentialsInJSON(std::string_view aText);

// The HTTP log: "Stat Connected." / "Stat Disconnected.", and "Sent " / "Recv " + time + ": " + the
// plain bytes of each write and read, each record ending in CR LF. Credentials are masked (above) and
// so is every value in the secret registry.
class TvyrHTTPLogIntercept final : public IvyrHTTPIntercept {
public:
  explicit TvyrHTTPLogIntercept(std::shared_ptr<TvyrLogFile> aFile);
  void Connected() override;
  void Disconnected() override;
  void Sent(TvyrHTTPPart aPart, std::string_view aData) override;
  void Received(TvyrHTTPPart aPart, std::string_view aData) override;
  const TvyrLogFile& File() const { return *FFile; }

private:
  std::shared_ptr<TvyrLogFile> FFile;
  bool FFormBody = false;  // the body being sent is form parameters
};

// multipart/form-data (RFC 7578) for Post.
class TvyrMultipartFormData {
public:
  TvyrMultipartFormData();  // the boundary comes from the random source
  void AddFormField(const std::string& aName, const std::string& aValue, const std::string& aContentType = {});
  void AddFile(const std::string& aName, const std::string& aFileName, const std::string& aBytes,
               const std::string& aContentType = "application/octet-stream");
  const std::string& Boundary() const { return FBoundary; }
  std::string ContentType() const;  // "multipart/form-data; boundary=..."
  std::string Body() const;

private:
  void AddPart(std::string aDisposition, const std::string& aContentType, const std::string& aBytes);
  std::string FBoundary;
  std::string FParts;
};

// The TLS handler for aOptions when no event supplies one: Secure Channel's refusal, or ours.
std::shared_ptr<IvyrHTTPTLSHandler> NewTLSHandler(const TvyrIdHTTPTLS_Options& aOptions,
                                                  TvyrSSLVerifyPeer aOnVerifyPeer = {});

class TvyrIdHTTP;
using TvyrHTTPSSEMessageEvent = std::function<void(TvyrIdHTTP& aSender, const std::string& aMessage, bool& aCancel)>;
using TvyrHTTPSSLGetHandler =
    std::function<void(TvyrIdHTTP& aSender, TwsSSLHandlerType aType, std::shared_ptr<IvyrHTTPTLSHandler>& aHandler)>;
using TvyrHTTPSSLAfterCreateHandler =
    std::function<void(TvyrIdHTTP& aSender, TwsSSLHandlerType aType, IvyrHTTPTLSHandler& aHandler)>;

class TvyrIdHTTP : public TvyrCurlHTTP {
public:
  TvyrIdHTTP();  // User-Agent cvyrHTTPUserAgent, no log
  ~TvyrIdHTTP() override;

  bool Log() const { return FLog; }
  void SetLog(bool aLog);  // off: the log writer goes at once
  const TvyrHttpLogFile& LogOptions() const { return FLogOptions; }
  void SetLogOptions(const TvyrHttpLogFile& aOptions) { FLogOptions = aOptions; }
  TvyrIdHTTPTLS_Options& TLSOptions() { return FTLSOptions; }
  void SetTLSOptions(const TvyrIdHTTPTLS_Options& aOptions) { FTLSOptions = aOptions; }
  TvyrIdHTTPAuthentication_Options& Authentication() { return FAuthentication; }
  void SetAuthentication(const TvyrIdHTTPAuthentication_Options& aOptions) { FAuthentication = aOptions; }
  // The proxy is the platform client's Proxy field.
  static constexpr std::string_view Version() { return cvyrHTTPVersion; }

  // Server-sent events: Accept "text/event-stream" (";charset=" + aCharset when it is not empty),
  // Cache-Control "no-store"; each piece of the body reaches OnSSEMessage as UTF-8 text, and a
  // handler that sets aCancel closes the connection, which ends the request quietly.
  void GetSSE(const std::string& aURL, const std::string& aCharset);
  void PostSSE(const std::string& aURL, std::string_view aBody, const std::string& aCharset);

  TvyrHTTPSSEMessageEvent OnSSEMessage;
  TvyrSSLVerifyPeer OnSSLVerifyPeer;  // per certificate of the chain, with VerifyCertificate
  TvyrHTTPSSLGetHandler OnSSLGetHandler;
  TvyrHTTPSSLAfterCreateHandler OnSSLAfterCreateHandler;

protected:
  // Token, log writer and TLS transport, in that order, before every request.
  void PrepareRequest(const std::string& aURL) override;
  // Not when the request carries credentials: a credential header (the token's included), or a
  // credential parameter in the query or a form body.
  bool MayFollowRedirects(const std::string& aURL, std::optional<std::string_view> aBody) const override;

private:
  void PrepareToken();
  void PrepareLog();
  void PrepareTransport(const std::string& aURL);
  void SSE(TvyrHTTPMethod aMethod, const std::string& aURL, std::optional<std::string_view> aBody,
           const std::string& aCharset);

  std::shared_ptr<TvyrHTTPLogIntercept> FLogIntercept;
  bool FLog = false;
  TvyrHttpLogFile FLogOptions;
  TvyrIdHTTPTLS_Options FTLSOptions;
  std::string FAuthToken, FAuthTokenType;
  std::optional<std::chrono::steady_clock::time_point> FAuthTokenExpiry;
  TvyrIdHTTPAuthentication_Options FAuthentication;
};

}  // namespace vyr
VYR_PUBLIC_END
