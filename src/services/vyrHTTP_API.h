#pragma once
// TvyrHTTPAPI_client: the base of every venue REST client. Each call makes a fresh HTTP client,
// gives it the REST client's TLS, proxy, time-out and log settings, performs exactly one request and
// drops it. The connections stay: the calls of one REST client share them (and DNS answers and TLS
// sessions) while its proxy and TLS settings stay the same. Failures are raised, or reported through
// OnHTTPAPIException when that is assigned (the call then returns empty text).
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrCredential.h"
#include "vyrEndpoints.h"
#include "vyrExport.h"
#include "vyrHTTP_Client.h"
#include "vyrLogFile.h"
#include "vyrRequest_Helpers.h"

VYR_PUBLIC_BEGIN
namespace vyr {

using TvyrHeaderLines = std::vector<std::string>;  // "Name: value" each

// One server-sent event of a chunk.
struct TvyrSSEEvent {
  std::string Event;  // "" when the chunk names none
  std::string Data;
  bool operator==(const TvyrSSEEvent&) const = default;
};

// The events of one chunk: "event:" and "data:" lines, an event ending at a blank line, at the next
// "event:" line after its data, or at the end of the chunk; several data lines join with LF, and
// the data is trimmed of spaces and control characters at both ends. A chunk without such lines is
// one unnamed event carrying the whole chunk.
std::vector<TvyrSSEEvent> ParseSSEChunk(std::string_view aChunk);

// The library's component base, for the class chain every venue REST client sits on.
class TvyrHTTPComponentClient_Base {
public:
  virtual ~TvyrHTTPComponentClient_Base() = default;
};

// --- REST operations as rows ---

// raKey: the API key travels, nothing is signed; raSigned: the venue's Sign runs.
enum class TvyrRestAuth { raPublic, raKey, raSigned };
// Where a row's fields travel: the query string, a form body, or a JSON object body.
enum class TvyrRestArgs { raQuery, raForm, raJSON };

// One operation of a venue's REST catalogue. Path placeholders ("/orders/{id}") take the field of
// that name, percent-encoded; the other fields travel as Args says.
struct TvyrRestOp {
  TvyrHTTPMethod Method = TvyrHTTPMethod::hmGet;
  std::string_view Path;
  TvyrRestAuth Auth = TvyrRestAuth::raPublic;
  TvyrRestArgs Args = TvyrRestArgs::raQuery;
  std::string_view Endpoint = {};  // name in the endpoint table; empty: the client's BaseURL choice
};

std::string_view MethodText(TvyrHTTPMethod aMethod);  // "GET", "POST", ...

// A request on its way out: what a venue's Sign sees and may change (headers, query, body).
struct TvyrRestRequest {
  const TvyrRestOp* Op = nullptr;
  std::string BaseURL;  // scheme, host and base path: "https://api.coinbase.com/api/v3/brokerage"
  std::string Path;     // the filled path: "/orders/historical/abc"
  std::string Query;    // encoded, without "?"
  std::string Body;
  TvyrHeaderLines Headers;

  std::string_view Verb() const { return MethodText(Op->Method); }
  std::string Target() const { return Query.empty() ? Path : Path + "?" + Query; }
  std::string URL() const { return BaseURL + Target(); }
  // The base URL without its scheme: "api.coinbase.com/api/v3/brokerage".
  std::string HostAndBase() const;
  // Keeps aValue (a token, a signature) masked in every log while the request lives.
  void Secret(const std::string& aValue) { FSecrets.emplace_back(aValue); }

private:
  std::list<TvyrSecretRegistration> FSecrets;
};

class TvyrHTTPAPI_client;
using TvyrHTTPAPIExceptionEvent = std::function<void(TvyrHTTPAPI_client& aSender, const std::exception& aError)>;
using TvyrHTTPAPISSEEvent = std::function<void(TvyrHTTPAPI_client& aSender, const std::string& aEvent,
                                               const std::string& aData, bool& aCancel)>;

class TvyrHTTPAPI_client : public TvyrHTTPComponentClient_Base {
public:
  TvyrHTTPAPI_client();  // TLS 1.2, certificates verified

  // With aSSE the answer is an event stream relayed to OnHTTPAPISSE, and the result is empty.
  std::string Get(const std::string& aURL, const TvyrHeaderLines& aHeaders = {}, bool aSSE = false);
  // aBody goes out as UTF-8; with aMultipartFormData that form is posted instead. aForceHTTP1 pins
  // HTTP/1.1 for the whole exchange.
  std::string Post(const std::string& aURL, const std::string& aBody, const TvyrHeaderLines& aHeaders = {},
                   const TvyrMultipartFormData* aMultipartFormData = nullptr, bool aForceHTTP1 = false,
                   bool aSSE = false);
  // Bodies of Put, Patch and Delete go out in the system's 8-bit code page, which here is UTF-8;
  // their answers are decoded with the character set they declare.
  std::string Put(const std::string& aURL, const std::string& aBody, const TvyrHeaderLines& aHeaders = {});
  std::string Patch(const std::string& aURL, const std::string& aBody, const TvyrHeaderLines& aHeaders = {});
  // An empty aBody sends no body.
  std::string Delete(const std::string& aURL, const TvyrHeaderLines& aHeader = {}, const std::string& aBody = {});

  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int aReadTimeout) { FReadTimeout = aReadTimeout; }  // ms; 0 = no limit
  std::size_t MaxAnswerSize() const { return FMaxAnswerSize; }
  void SetMaxAnswerSize(std::size_t aBytes) { FMaxAnswerSize = aBytes; }  // 0 = no limit
  int ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int aConnectTimeout) { FConnectTimeout = aConnectTimeout; }  // ms; 0 = libcurl's own
  TvyrIdHTTPTLS_Options& TLSOptions() { return FTLSOptions; }
  void SetTLSOptions(const TvyrIdHTTPTLS_Options& aOptions) { FTLSOptions = aOptions; }
  TvyrHTTPProxy_Options& Proxy() { return FProxy; }  // none by default
  void SetProxy(const TvyrHTTPProxy_Options& aOptions) { FProxy = aOptions; }

  TvyrHTTPAPIExceptionEvent OnHTTPAPIException;
  TvyrHTTPAPISSEEvent OnHTTPAPISSE;

  // --- rows ---
  // Runs one catalogue row: endpoint and filled path, fields by the row's Args (aBody, when given,
  // is the body as it stands), the log and trust settings, Sign for signed and keyed rows, then
  // one request. A path field of "." or ".." is refused, so no value can leave its segment.
  std::string Call(const TvyrRestOp& aOp, TvyrRequestFields aFields = {}, std::string aBody = {});

  // The time and nonces a signature covers; tests fix them.
  TvyrClock Clock = SystemClock();
  TvyrNonceSource NonceSource = SystemNonceSource();

  // The endpoint table, shared with the venue's stream component when it hands this client out.
  TvyrEndpointTable& Endpoints() const { return *FEndpoints; }
  void SetEndpoints(TvyrEndpointTablePtr aEndpoints);

protected:
  // The venue's base URL for aOp; by default the endpoint aOp names.
  virtual std::string BaseURL(const TvyrRestOp& aOp) const;
  // Before each row: trust from the endpoint table, then the log switch (LogSwitch).
  virtual void Prepare();
  // The venue's HTTP log options, applied by Prepare when they changed; nullptr: no switch.
  virtual const TvyrHTTPLog_Options* LogSwitch() const { return nullptr; }
  // Adds the venue's credentials to a keyed or signed request.
  virtual void Sign(TvyrRestRequest& aRequest);
  // aBytes bytes from NonceSource, as hexadecimal digits (BytesToHex).
  std::string NonceHex(std::size_t aBytes) const;

  // Relays each chunk of an event stream to OnHTTPAPISSE, one call per event.
  virtual void DoSSEMessage(TvyrIdHTTP& aSender, const std::string& aText, bool& aCancel);
  virtual std::string DoGet(const std::string& aURL, const TvyrHeaderLines& aHeaders, bool aSSE);
  virtual std::string DoPost(const std::string& aURL, const std::string& aBody, const TvyrHeaderLines& aHeaders,
                             const TvyrMultipartFormData* aMultipartFormData, bool aForceHTTP1, bool aSSE);
  virtual std::string DoDelete(const std::string& aURL, const TvyrHeaderLines& aHeader, const std::string& aBody);
  virtual std::string DoPatch(const std::string& aURL, const std::string& aBody, const TvyrHeaderLines& aHeaders);
  virtual std::string DoPut(const std::string& aURL, const std::string& aBody, const TvyrHeaderLines& aHeaders);

  // The venue REST classes set these from their own log options before each request.
  bool FLog = false;
  std::string FLogFileName;

private:
  // The connections of calls made under one set of settings, and those settings.
  struct TConnections {
    TvyrIdHTTPTLS_Options TLS;
    TvyrHTTPProxy_Options Proxy;
    std::shared_ptr<TvyrCurlShare> Share;
  };

  std::unique_ptr<TvyrIdHTTP> NewHTTPClient(const TvyrHeaderLines& aHeaders);
  // The share for the current settings; a change of them starts a new one, so that no connection
  // or TLS session made under the old ones is used again (the old one closes when its last call ends).
  const std::shared_ptr<TvyrCurlShare>& Connections();
  // Runs aSend on a fresh client; a failure status gets ". " + its body, then every failure goes to
  // OnHTTPAPIException (returning "") or up to the caller.
  std::string Request(const TvyrHeaderLines& aHeaders, const std::function<std::string(TvyrIdHTTP&)>& aSend);

  int FReadTimeout = cDefaultHTTPReadTimeout;
  int FConnectTimeout = cDefaultHTTPConnectTimeout;
  std::size_t FMaxAnswerSize = cDefaultHTTPMaxAnswerSize;
  TvyrIdHTTPTLS_Options FTLSOptions;
  TvyrHTTPProxy_Options FProxy;
  std::optional<TConnections> FConnections;
  TvyrEndpointTablePtr FEndpoints = std::make_shared<TvyrEndpointTable>("", std::vector<TvyrEndpoint>{});
};

}  // namespace vyr
VYR_PUBLIC_END
