#include "vyrHTTP_Curl.h"

#include <curl/curl.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <set>

#include "vyrText.h"

namespace vyr {

namespace {

using TClock = std::chrono::steady_clock;
using TEasyPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using TMultiPtr = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using TSharePtr = std::unique_ptr<CURLSH, decltype(&curl_share_cleanup)>;
using TSlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using TUrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

constexpr int cPollMs = 1000;  // the longest wait between two looks at the read timeout

// libcurl's global start-up, once per process. It is never undone: a request may still be running
// on another thread while the process ends, and the operating system reclaims everything anyway.
void StartCurl() {
  static const bool started = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw TvyrException("libcurl could not be started.");
    // Our TLS setup hands libcurl's SSL_CTX to OpenSSL 3 calls; any other TLS library there would
    // leave the connections unconfigured, and unverified.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !info->ssl_version || std::string_view(info->ssl_version).rfind("OpenSSL/3", 0) != 0)
      throw TvyrException(cErrCurlNotOpenSSL);
    return true;
  }();
  (void)started;
}

std::string_view Trim(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t' || aText.back() == '\r' || aText.back() == '\n'))
    aText.remove_suffix(1);
  return aText;
}

bool HasControlOrSpace(std::string_view aText) {
  return std::any_of(aText.begin(), aText.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F;
  });
}

// CR, LF or NUL in a header would end it early and let the rest become headers of its own.
void CheckHeaderLine(std::string_view aLine) {
  // One pass over the line: find_first_of would search the three characters once per byte.
  if (std::any_of(aLine.begin(), aLine.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }))
    throw TvyrException(FormatText(cErrInvalidHeaderLine, {aLine}));
}

std::string CharSetOf(std::string_view aContentType) {
  for (std::size_t at = aContentType.find(';'); at != std::string_view::npos; at = aContentType.find(';', at + 1)) {
    std::string_view parameter = Trim(aContentType.substr(at + 1, aContentType.find(';', at + 1) - at - 1));
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos || !SameTextAscii(Trim(parameter.substr(0, equals)), "charset")) continue;
    std::string_view value = Trim(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

int HandlerIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int VerifyCallback(int aOk, X509_STORE_CTX* aStore) {
  auto* session = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(aStore, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* handler = session ? static_cast<TvyrOpenSSLHTTPHandler*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(session), HandlerIndex()))
                          : nullptr;
  return handler ? handler->Verify(aOk, aStore) : aOk;
}

// The host part of the URL libcurl is connecting for (after a redirect, the new one).
std::string HostOf(CURL* aEasy) {
  char* url = nullptr;
  curl_easy_getinfo(aEasy, CURLINFO_EFFECTIVE_URL, &url);
  TUrlPtr parsed(curl_url(), &curl_url_cleanup);
  char* host = nullptr;
  if (!url || !parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    throw TvyrException("Could not find the host name to verify.");
  std::string text(host);
  curl_free(host);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  return text;
}

// "scheme://host:port" of aURL, resolved against aBase when it is relative (a Location), the port
// always written out; "" when it does not parse.
std::string OriginOf(const char* aURL, const char* aBase = nullptr) {
  TUrlPtr parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || !aURL) return {};
  if (aBase && curl_url_set(parsed.get(), CURLUPART_URL, aBase, 0) != CURLUE_OK) return {};
  if (curl_url_set(parsed.get(), CURLUPART_URL, aURL, 0) != CURLUE_OK) return {};
  std::string origin;
  for (const auto& [part, flags] : {std::pair{CURLUPART_SCHEME, 0u}, std::pair{CURLUPART_HOST, 0u},
                                   std::pair{CURLUPART_PORT, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, flags) != CURLUE_OK || !text) return {};
    origin += part == CURLUPART_SCHEME ? "" : part == CURLUPART_HOST ? "://" : ":";
    origin += text;
    curl_free(text);
  }
  // Scheme and host names are case-insensitive (RFC 3986 6.2.2.1).
  std::transform(origin.begin(), origin.end(), origin.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return origin;
}

struct TLiveSockets;

// What the callbacks of one request share. Callbacks never let an exception into libcurl's C
// frames: they keep it in Failure, make libcurl stop, and the request rethrows it.
struct TTransfer {
  explicit TTransfer(TvyrHTTPResponseInfo& aResponse) : Response(aResponse) {}

  TvyrHTTPResponseInfo& Response;
  const TvyrHTTPSink* Sink = nullptr;
  std::shared_ptr<IvyrHTTPIntercept> Intercept;
  IvyrHTTPTLSHandler* TLS = nullptr;
  TLiveSockets* Sockets = nullptr;
  CURL* Easy = nullptr;
  std::string Body;  // the whole body, unless a sink takes it
  std::string HeadIn;  // a received head, gathered line by line for the intercept
  std::string TLSHost;
  std::string Origin;  // of the request's URL while redirects are followed; "" when they are not
  std::size_t MaxBody = 0;  // 0: no limit
  bool Redirecting = false;  // the answer being read is a 3xx
  // Sockets opened but not yet used: a connect can try several addresses, and only the one that
  // carried data was "connected" (it then moves to Sockets).
  std::set<curl_socket_t> Fresh;
  bool Cancelled = false;
  std::exception_ptr Failure;
  TClock::time_point LastActivity = TClock::now();
  curl_off_t Downloaded = 0, Uploaded = 0;
  char Error[CURL_ERROR_SIZE] = {};

  void Fail() {
    if (!Failure) Failure = std::current_exception();
  }
  void Touch() { LastActivity = TClock::now(); }
  void MarkConnected();  // below, with TLiveSockets
  void FlushHead() {
    if (HeadIn.empty()) return;
    std::string head;
    head.swap(HeadIn);
    Intercept->Received(TvyrHTTPPart::hpHead, head);
  }
};

// The sockets whose opening an intercept was told of, so that their closing reaches the same
// intercept. libcurl keeps a connection's close callback and its data with the connection, which a
// share keeps after the request that opened it has ended; so this lives where the connections do:
// in the request without a share, in the share with one.
struct TLiveSockets {
  std::mutex Lock;  // guards the fields below
  std::map<curl_socket_t, std::shared_ptr<IvyrHTTPIntercept>> Live;
  TTransfer* Current = nullptr;  // the request running over these sockets; none between requests

  void Opened(std::set<curl_socket_t>& aFresh, const std::shared_ptr<IvyrHTTPIntercept>& aIntercept) {
    std::scoped_lock lock(Lock);
    for (const curl_socket_t socket : aFresh) Live[socket] = aIntercept;
    aFresh.clear();
  }

  void Closed(curl_socket_t aSocket) {
    std::shared_ptr<IvyrHTTPIntercept> intercept;
    TTransfer* current = nullptr;
    {
      std::scoped_lock lock(Lock);
      current = Current;
      if (current) current->Fresh.erase(aSocket);
      if (const auto found = Live.find(aSocket); found != Live.end()) {
        intercept = std::move(found->second);
        Live.erase(found);
      }
    }
    if (!intercept) return;  // its opening was not reported, so neither is its end
    if (current) {
      try {
        current->FlushHead();
        intercept->Disconnected();
      } catch (...) {
        current->Fail();
      }
      return;
    }
    // Between requests only the share's release closes connections, and a release has no caller
    // to fail: a log that cannot take this last line loses it.
    try {
      intercept->Disconnected();
    } catch (const std::exception&) {
    }
  }
};

void TTransfer::MarkConnected() {
  if (Fresh.empty()) return;
  Sockets->Opened(Fresh, Intercept);
  Intercept->Connected();
}

// Takes the easy handle out of the multi handle when the request ends, however it ends. A kept easy
// handle also gets its options reset, so that none of them points into the ended request.
class TDetach {
public:
  TDetach(CURLM* aMulti, CURL* aEasy, bool aKept) : FMulti(aMulti), FEasy(aEasy), FKept(aKept) {}
  ~TDetach() {
    curl_multi_remove_handle(FMulti, FEasy);  // also fine when it was never added
    if (FKept) curl_easy_reset(FEasy);
  }
  TDetach(const TDetach&) = delete;
  TDetach& operator=(const TDetach&) = delete;

private:
  CURLM* FMulti;
  CURL* FEasy;
  bool FKept;
};

// Makes aTransfer the request the sockets report to, for its lifetime.
class TCurrentTransfer {
public:
  TCurrentTransfer(TLiveSockets& aSockets, TTransfer& aTransfer) : FSockets(aSockets) {
    std::scoped_lock lock(FSockets.Lock);
    FSockets.Current = &aTransfer;
  }
  ~TCurrentTransfer() {
    std::scoped_lock lock(FSockets.Lock);
    FSockets.Current = nullptr;
  }
  TCurrentTransfer(const TCurrentTransfer&) = delete;
  TCurrentTransfer& operator=(const TCurrentTransfer&) = delete;

private:
  TLiveSockets& FSockets;
};

std::size_t OnHeader(char* aData, std::size_t aSize, std::size_t aCount, void* aTransfer) {
  auto& t = *static_cast<TTransfer*>(aTransfer);
  const std::size_t n = aSize * aCount;
  if (t.Failure) return 0;
  try {
    t.Touch();
    const std::string_view line = Trim(std::string_view(aData, n));
    if (line.rfind("HTTP/", 0) == 0) {  // a new answer: a redirect's, a proxy's or the final one
      t.Response.ResponseText = line;
      t.Response.RawHeaders.clear();
      const auto space = line.find(' ');
      t.Redirecting = space != std::string_view::npos && line.substr(space + 1, 1) == "3";
    } else if (!t.Origin.empty() && t.Redirecting && line.size() > 9 && SameTextAscii(line.substr(0, 9), "Location:")) {
      // Checked before libcurl follows it: the request's headers would go wherever it points.
      const std::string location(Trim(line.substr(9)));
      char* current = nullptr;
      curl_easy_getinfo(t.Easy, CURLINFO_EFFECTIVE_URL, &current);
      if (OriginOf(location.c_str(), current) != t.Origin) throw TvyrException(FormatText(cErrRedirectRefused, {location}));
      t.Response.RawHeaders.emplace_back(line);
    } else if (!line.empty()) {
      if ((aData[0] == ' ' || aData[0] == '\t') && !t.Response.RawHeaders.empty())  // RFC 9112 5.2 obs-fold
        t.Response.RawHeaders.back().append(" ").append(line);
      else
        t.Response.RawHeaders.emplace_back(line);
    }
    return n;
  } catch (...) {
    t.Fail();
    return 0;
  }
}

std::size_t OnBody(char* aData, std::size_t aSize, std::size_t aCount, void* aTransfer) {
  auto& t = *static_cast<TTransfer*>(aTransfer);
  const std::size_t n = aSize * aCount;
  if (t.Failure) return CURL_WRITEFUNC_ERROR;
  try {
    t.Touch();
    long code = 0;
    curl_easy_getinfo(t.Easy, CURLINFO_RESPONSE_CODE, &code);
    if (t.Sink && code >= 200 && code < 300) {  // a failure's body goes into its exception instead
      if (!(*t.Sink)(std::string_view(aData, n))) {
        t.Cancelled = true;
        return CURL_WRITEFUNC_ERROR;
      }
    } else {
      if (t.MaxBody > 0 && n > t.MaxBody - std::min(t.MaxBody, t.Body.size()))
        throw TvyrException(FormatText(cErrAnswerTooLarge, {std::to_string(t.MaxBody)}));
      t.Body.append(aData, n);
    }
    return n;
  } catch (...) {
    t.Fail();
    return CURL_WRITEFUNC_ERROR;
  }
}

int OnDebug(CURL* /*aEasy*/, curl_infotype aType, char* aData, std::size_t aSize, void* aTransfer) {
  auto& t = *static_cast<TTransfer*>(aTransfer);
  if (t.Failure) return 0;
  try {
    const std::string_view data(aData, aSize);
    switch (aType) {
      case CURLINFO_HEADER_OUT:
        t.MarkConnected();
        t.FlushHead();
        t.Intercept->Sent(TvyrHTTPPart::hpHead, data);
        break;
      case CURLINFO_DATA_OUT:
        t.MarkConnected();
        t.FlushHead();
        t.Intercept->Sent(TvyrHTTPPart::hpBody, data);
        break;
      case CURLINFO_HEADER_IN:
        t.MarkConnected();
        t.HeadIn.append(data);
        if (data == "\r\n" || data == "\n") t.FlushHead();
        break;
      case CURLINFO_DATA_IN:
        t.MarkConnected();
        t.FlushHead();
        t.Intercept->Received(TvyrHTTPPart::hpBody, data);
        break;
      case CURLINFO_SSL_DATA_IN:
      case CURLINFO_SSL_DATA_OUT:
        t.MarkConnected();  // the TLS handshake: the connection is up, its bytes are not plain text
        break;
      case CURLINFO_TEXT:
      case CURLINFO_END:
        break;
    }
  } catch (...) {
    t.Fail();  // the next data callback stops the transfer
  }
  return 0;
}

int OnSocketOpened(void* aTransfer, curl_socket_t aSocket, curlsocktype /*aPurpose*/) {
  auto& t = *static_cast<TTransfer*>(aTransfer);
  try {
    t.Fresh.insert(aSocket);
    return CURL_SOCKOPT_OK;
  } catch (...) {
    t.Fail();
    return CURL_SOCKOPT_ERROR;
  }
}

int OnSocketClose(void* aSockets, curl_socket_t aSocket) {
  static_cast<TLiveSockets*>(aSockets)->Closed(aSocket);
  return ::close(aSocket);
}

int OnProgress(void* aTransfer, curl_off_t /*aDownloadTotal*/, curl_off_t aDownloaded, curl_off_t /*aUploadTotal*/,
               curl_off_t aUploaded) {
  auto& t = *static_cast<TTransfer*>(aTransfer);
  if (aDownloaded != t.Downloaded || aUploaded != t.Uploaded) {
    t.Downloaded = aDownloaded;
    t.Uploaded = aUploaded;
    t.Touch();
  }
  return t.Failure ? 1 : 0;
}

CURLcode OnSSLContext(CURL* aEasy, void* aContext, void* aTransfer) {
  auto& t = *static_cast<TTransfer*>(aTransfer);
  try {
    t.TLSHost = HostOf(aEasy);
    t.TLS->SetupContext(static_cast<SSL_CTX*>(aContext), t.TLSHost);
    return CURLE_OK;
  } catch (...) {
    t.Fail();
    return CURLE_ABORTED_BY_CALLBACK;
  }
}

template <class TValue> void SetOption(CURL* aEasy, CURLoption aOption, TValue aValue) {
  if (const CURLcode rc = curl_easy_setopt(aEasy, aOption, aValue); rc != CURLE_OK)
    throw TvyrException(std::string("libcurl refused an option: ") + curl_easy_strerror(rc) + ".");
}

void AppendLine(TSlistPtr& aList, const std::string& aLine) {
  CheckHeaderLine(aLine);
  curl_slist* head = curl_slist_append(aList.get(), aLine.c_str());
  if (!head) throw std::bad_alloc();
  if (head != aList.get()) {  // the first line makes the list; later ones keep its head
    (void)aList.release();
    aList.reset(head);
  }
}

bool HasHeader(const std::vector<std::string>& aLines, std::string_view aName) {
  return std::any_of(aLines.begin(), aLines.end(), [&](const std::string& aLine) {
    const auto colon = aLine.find(':');
    return colon != std::string::npos && SameTextAscii(Trim(std::string_view(aLine).substr(0, colon)), aName);
  });
}

TSlistPtr HeaderList(const TvyrHTTPRequestInfo& aRequest, bool aHasBody) {
  TSlistPtr owner(nullptr, &curl_slist_free_all);
  const auto add = [&](const std::string& aLine) { AppendLine(owner, aLine); };
  if (!aRequest.Accept.empty()) add("Accept: " + aRequest.Accept);
  if (!aRequest.CacheControl.empty()) add("Cache-Control: " + aRequest.CacheControl);
  if (!aRequest.UserAgent.empty()) add("User-Agent: " + aRequest.UserAgent);
  if (!aRequest.ContentType.empty()) add("Content-Type: " + aRequest.ContentType);
  for (const auto& line : aRequest.CustomHeaders) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || Trim(std::string_view(line).substr(0, colon)).empty()) {
      CheckHeaderLine(line);
      throw TvyrException(FormatText(cErrInvalidHeaderLine, {line}));
    }
    // "Name:" alone tells libcurl to drop a header of its own; "Name;" is how it sends an empty one.
    if (Trim(std::string_view(line).substr(colon + 1)).empty())
      add(std::string(Trim(std::string_view(line).substr(0, colon))) + ";");
    else
      add(line);
  }
  if (aHasBody) {
    // libcurl would label every body as a form and ask for "100 Continue" on large ones.
    if (aRequest.ContentType.empty() && !HasHeader(aRequest.CustomHeaders, "Content-Type")) add("Content-Type:");
    add("Expect:");
  }
  return owner;
}

void SetupProxy(CURL* aEasy, const TvyrWSProxy_Options& aProxy) {
  if (!aProxy.Enabled) {
    SetOption(aEasy, CURLOPT_PROXY, "");  // and no proxy from the environment either
    return;
  }
  if (aProxy.Host.empty() || HasControlOrSpace(aProxy.Host))
    throw TvyrException("Invalid proxy host \"" + aProxy.Host + "\".");
  const bool ipv6 = aProxy.Host.find(':') != std::string::npos && aProxy.Host.front() != '[';
  SetOption(aEasy, CURLOPT_PROXY, (ipv6 ? "[" + aProxy.Host + "]" : aProxy.Host).c_str());
  SetOption(aEasy, CURLOPT_PROXYPORT, static_cast<long>(aProxy.Port));
  SetOption(aEasy, CURLOPT_NOPROXY, "");  // every host goes through it, whatever no_proxy says
  const bool credentials = !aProxy.Username.empty() || !aProxy.Password.empty();
  switch (aProxy.ProxyType) {
    case TwsProxy::pxyHTTP:
      SetOption(aEasy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
      SetOption(aEasy, CURLOPT_HTTPPROXYTUNNEL, 1L);
      if (credentials) {
        SetOption(aEasy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        SetOption(aEasy, CURLOPT_PROXYUSERNAME, aProxy.Username.c_str());
        SetOption(aEasy, CURLOPT_PROXYPASSWORD, aProxy.Password.c_str());
      }
      return;
    case TwsProxy::pxySocks4:
    case TwsProxy::pxySocks4A:
    case TwsProxy::pxySocks5: {
      const long type = aProxy.ProxyType == TwsProxy::pxySocks4    ? CURLPROXY_SOCKS4
                        : aProxy.ProxyType == TwsProxy::pxySocks4A ? CURLPROXY_SOCKS4A
                                                                   : CURLPROXY_SOCKS5_HOSTNAME;  // names pass to the proxy
      SetOption(aEasy, CURLOPT_PROXYTYPE, type);
      // RFC 1929: user name and password are one length byte each.
      const std::string user = aProxy.Username.substr(0, 255), password = aProxy.Password.substr(0, 255);
      SetOption(aEasy, CURLOPT_SOCKS5_AUTH, static_cast<long>(user.empty() ? CURLAUTH_NONE : CURLAUTH_BASIC));
      if (!user.empty()) {
        SetOption(aEasy, CURLOPT_PROXYUSERNAME, user.c_str());
        SetOption(aEasy, CURLOPT_PROXYPASSWORD, password.c_str());
      }
      return;
    }
  }
}

[[noreturn]] void ThrowTransportError(CURLcode aCode, const TTransfer& aTransfer, long aConnectCode,
                                      int aConnectTimeout) {
  // An HTTP proxy that refuses the tunnel fails with its status line, as the WebSocket transport's does.
  if (aConnectCode >= 300 && !aTransfer.Response.ResponseText.empty())
    throw TvyrSocketException(ECONNREFUSED, aTransfer.Response.ResponseText);
  std::string text = aTransfer.Error[0] ? std::string(aTransfer.Error) : std::string(curl_easy_strerror(aCode));
  // Only a handshake this request began can have been rejected; a shared handler still holds the
  // verdict of an earlier one.
  if (const std::string rejected = aTransfer.TLSHost.empty() ? std::string() : aTransfer.TLS->VerifyFailure();
      !rejected.empty())
    text = "TLS handshake with " + aTransfer.TLSHost + " failed: certificate rejected (" + rejected + ").";
  switch (aCode) {
    case CURLE_COULDNT_CONNECT: throw TvyrSocketException(ECONNREFUSED, text);
    case CURLE_OPERATION_TIMEDOUT:  // only the connect timeout is libcurl's; the read timeout is ours
      throw TvyrSocketException(ETIMEDOUT, aConnectTimeout > 0
                                               ? FormatText(cErrConnectTimeout, {std::to_string(aConnectTimeout)})
                                               : text);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: throw TvyrSocketException(EHOSTUNREACH, text);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: throw TvyrSocketException(ECONNRESET, text);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PROXY: throw TvyrSocketException(EPROTO, text);
    default: throw TvyrException(text);
  }
}

}  // namespace

std::string URLFault(std::string_view aURL) {
  // Browsers read a backslash as "/", libcurl does not: such a URL names one host to a person and
  // another one here.
  if (aURL.find('\\') != std::string_view::npos) return "it holds a backslash";
  if (HasControlOrSpace(aURL)) return "it holds a space or a control character";
  TUrlPtr parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return "it could not be read";
  switch (curl_url_set(parsed.get(), CURLUPART_URL, std::string(aURL).c_str(), CURLU_NON_SUPPORT_SCHEME)) {
    case CURLUE_OK: break;
    case CURLUE_BAD_PORT_NUMBER: return cURLFaultPort;
    case CURLUE_BAD_IPV6:
    case CURLUE_BAD_HOSTNAME:
    case CURLUE_NO_HOST: return "its host is malformed";
    default: return "it is not a valid URL";
  }
  const auto part = [&](CURLUPart aPart) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), aPart, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
  };
  if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD)) return cURLFaultUserInfo;
  const auto host = part(CURLUPART_HOST);
  if (!host || host->empty()) return "it names no host";
  if (const auto port = part(CURLUPART_PORT)) {
    const bool digits = !port->empty() && port->size() <= 5 && port->find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(*port) < 1 || std::stoi(*port) > 65535) return cURLFaultPort;
  }
  return {};
}

std::string TvyrHTTPResponseInfo::Header(std::string_view aName) const {
  for (const auto& line : RawHeaders) {
    const auto colon = line.find(':');
    if (colon != std::string::npos && SameTextAscii(Trim(std::string_view(line).substr(0, colon)), aName))
      return std::string(Trim(std::string_view(line).substr(colon + 1)));
  }
  return {};
}

TvyrOpenSSLHTTPHandler::TvyrOpenSSLHTTPHandler(TvyrWSTLS_Options aOptions, TvyrSSLVerifyPeer aOnVerifyPeer)
    : FOptions(std::move(aOptions)), FOnVerifyPeer(std::move(aOnVerifyPeer)) {}

void TvyrOpenSSLHTTPHandler::SetupContext(SSL_CTX* aContext, const std::string& aHost) {
  // The legacy provider lives in a library context of its own, chosen when a context is made.
  if (FOptions.OpenSSL_Options.LegacyProvider.Enabled) throw TvyrException(cErrHTTPLegacyProvider);
  {
    std::scoped_lock lock(FLock);
    FVerifyFailure.clear();
  }
  SSL_CTX_set_ex_data(aContext, HandlerIndex(), this);
  ConfigureClientContext(aContext, FOptions, &FOptions.Password, &VerifyCallback);
  if (FOptions.VerifyCertificate) SetVerifyHost(SSL_CTX_get0_param(aContext), aHost);  // SSL_new copies it
}

std::string TvyrOpenSSLHTTPHandler::VerifyFailure() const {
  std::scoped_lock lock(FLock);
  return FVerifyFailure;
}

int TvyrOpenSSLHTTPHandler::Verify(int aOk, X509_STORE_CTX* aStore) {
  std::string failure;
  const int verdict = VerifyPeer(FOnVerifyPeer, aOk, aStore, failure);
  if (!failure.empty()) {
    std::scoped_lock lock(FLock);
    FVerifyFailure = failure;
  }
  return verdict;
}

void TvyrSChannelHTTPHandler::SetupContext(SSL_CTX* /*aContext*/, const std::string& /*aHost*/) {
  throw TvyrException(cErrSChannelUnavailable);
}

// Members in the order they must die in, last first: the handles (closing the kept connections
// reports to Sockets and may reach TLS's verify callback), then the mutexes their callbacks lock.
class TvyrCurlShare::TImpl {
public:
  explicit TImpl(std::shared_ptr<IvyrHTTPTLSHandler> aTLS) : TLS(std::move(aTLS)) {
    StartCurl();
    if (!TLS) throw TvyrException("A connection share needs a TLS handler.");
    Handle.reset(curl_share_init());
    if (!Handle) throw TvyrException("Could not create a libcurl share.");
    Set(CURLSHOPT_LOCKFUNC, &OnLock);
    Set(CURLSHOPT_UNLOCKFUNC, &OnUnlock);
    Set(CURLSHOPT_USERDATA, static_cast<void*>(this));
    for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
      Set(CURLSHOPT_SHARE, data);
  }

  std::shared_ptr<IvyrHTTPTLSHandler> TLS;
  TLiveSockets Sockets;
  std::mutex InUse;  // held by the request that runs on the share
  std::array<std::mutex, CURL_LOCK_DATA_LAST> Locks;  // one per kind of data, as libcurl asks
  TSharePtr Handle{nullptr, &curl_share_cleanup};
  // Kept for the request that holds InUse: once its connection is kept, making a multi and an easy
  // handle per request costs more than the request itself. Easy holds Handle, so goes before it.
  TMultiPtr Multi{nullptr, &curl_multi_cleanup};
  TEasyPtr Easy{nullptr, &curl_easy_cleanup};

private:
  template <class TValue> void Set(CURLSHoption aOption, TValue aValue) {
    if (const CURLSHcode rc = curl_share_setopt(Handle.get(), aOption, aValue); rc != CURLSHE_OK)
      throw TvyrException(std::string("libcurl refused a share option: ") + curl_share_strerror(rc) + ".");
  }
  // libcurl names only kinds below CURL_LOCK_DATA_LAST; the check keeps anything else from
  // indexing past the array, inside a C callback that must not throw.
  static std::mutex* LockOf(void* aImpl, curl_lock_data aData) {
    auto& locks = static_cast<TImpl*>(aImpl)->Locks;
    const auto index = static_cast<std::size_t>(aData);
    return index < locks.size() ? &locks[index] : nullptr;
  }
  static void OnLock(CURL* /*aEasy*/, curl_lock_data aData, curl_lock_access /*aAccess*/, void* aImpl) {
    if (std::mutex* lock = LockOf(aImpl, aData)) lock->lock();
  }
  static void OnUnlock(CURL* /*aEasy*/, curl_lock_data aData, void* aImpl) {
    if (std::mutex* lock = LockOf(aImpl, aData)) lock->unlock();
  }
};

TvyrCurlShare::TvyrCurlShare(std::shared_ptr<IvyrHTTPTLSHandler> aTLS) : FImpl(std::make_unique<TImpl>(std::move(aTLS))) {}
TvyrCurlShare::~TvyrCurlShare() = default;
const std::shared_ptr<IvyrHTTPTLSHandler>& TvyrCurlShare::TLS() const { return FImpl->TLS; }

TvyrCurlHTTP::TvyrCurlHTTP() = default;
TvyrCurlHTTP::~TvyrCurlHTTP() = default;

std::string TvyrCurlHTTP::Get(const std::string& aURL) { return Run(TvyrHTTPMethod::hmGet, aURL, std::nullopt, nullptr); }

std::string TvyrCurlHTTP::Post(const std::string& aURL, std::string_view aBody) {
  return Run(TvyrHTTPMethod::hmPost, aURL, aBody, nullptr);
}

std::string TvyrCurlHTTP::Put(const std::string& aURL, std::string_view aBody) {
  return Run(TvyrHTTPMethod::hmPut, aURL, aBody, nullptr);
}

std::string TvyrCurlHTTP::Patch(const std::string& aURL, std::string_view aBody) {
  return Run(TvyrHTTPMethod::hmPatch, aURL, aBody, nullptr);
}

std::string TvyrCurlHTTP::Delete(const std::string& aURL) {
  return Run(TvyrHTTPMethod::hmDelete, aURL, std::nullopt, nullptr);
}

std::string TvyrCurlHTTP::Delete(const std::string& aURL, std::string_view aBody) {
  return Run(TvyrHTTPMethod::hmDelete, aURL, aBody, nullptr);
}

void TvyrCurlHTTP::Perform(TvyrHTTPMethod aMethod, const std::string& aURL, std::optional<std::string_view> aBody,
                           const TvyrHTTPSink& aSink) {
  Run(aMethod, aURL, aBody, &aSink);
}

std::string TvyrCurlHTTP::Run(TvyrHTTPMethod aMethod, const std::string& aURL, std::optional<std::string_view> aBody,
                              const TvyrHTTPSink* aSink) {
  StartCurl();
  FResponse = {};
  PrepareRequest(aURL);
  // libcurl would send some of these bytes on to the server as they are.
  if (HasControlOrSpace(aURL)) throw TvyrException(cErrInvalidURL);
  const TSlistPtr headers = HeaderList(Request, aBody.has_value());
  // Held for the whole request, so that a handler changing them cannot pull them away mid-way; the
  // share also outlives the easy handle that uses it.
  const std::shared_ptr<TvyrCurlShare> share = Share;
  // libcurl does not support one connection cache used by concurrent threads: a request that finds
  // the share busy runs on connections of its own, as without one.
  std::unique_lock<std::mutex> shareUse;
  if (share) shareUse = std::unique_lock(share->FImpl->InUse, std::try_to_lock);
  TvyrCurlShare::TImpl* const shared = shareUse.owns_lock() ? share->FImpl.get() : nullptr;
  const std::shared_ptr<IvyrHTTPTLSHandler> tls =
      shared         ? shared->TLS
      : IOHandlerSSL ? IOHandlerSSL
                     : std::make_shared<TvyrOpenSSLHTTPHandler>(TvyrWSTLS_Options{});

  const bool follow = HandleRedirects && MayFollowRedirects(aURL, aBody);
  TTransfer t(FResponse);
  t.Sink = aSink;
  t.MaxBody = MaxAnswerSize;
  if (follow) {
    t.Origin = OriginOf(aURL.c_str());
    if (t.Origin.empty()) throw TvyrException(cErrInvalidURL);
  }
  t.Intercept = Intercept;
  t.TLS = tls.get();
  TLiveSockets ownSockets;
  t.Sockets = shared ? &shared->Sockets : &ownSockets;
  CURLcode result = CURLE_OK;
  long code = 0, connectCode = 0;
  bool timedOut = false, totalTimedOut = false;
  {
    // Declared in this order so the easy handle goes first and the multi handle then closes the
    // connections it keeps (none with a share), while t is still the request they report to.
    const TCurrentTransfer current(*t.Sockets, t);
    TMultiPtr ownMulti(nullptr, &curl_multi_cleanup);
    TEasyPtr ownEasy(nullptr, &curl_easy_cleanup);
    if (shared) {
      if (!shared->Multi) shared->Multi.reset(curl_multi_init());
      if (!shared->Easy) shared->Easy.reset(curl_easy_init());
    } else {
      ownMulti.reset(curl_multi_init());
      ownEasy.reset(curl_easy_init());
    }
    CURLM* const multi = shared ? shared->Multi.get() : ownMulti.get();
    CURL* const e = shared ? shared->Easy.get() : ownEasy.get();
    if (!multi || !e) throw TvyrException("Could not create a libcurl handle.");
    const TDetach detach(multi, e, shared != nullptr);
    t.Easy = e;

    SetOption(e, CURLOPT_URL, aURL.c_str());
    SetOption(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never from https to http, whatever the server says (the origin check above refuses it first).
    SetOption(e, CURLOPT_REDIR_PROTOCOLS_STR, t.Origin.rfind("https:", 0) == 0 ? "https" : "http,https");
    SetOption(e, CURLOPT_NOSIGNAL, 1L);
    SetOption(e, CURLOPT_ERRORBUFFER, t.Error);
    SetOption(e, CURLOPT_HTTP_VERSION,
              static_cast<long>(ProtocolVersion == TvyrHTTPProtocolVersion::pv1_0 ? CURL_HTTP_VERSION_1_0
                                                                                  : CURL_HTTP_VERSION_1_1));
    SetOption(e, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    SetOption(e, CURLOPT_MAXREDIRS, static_cast<long>(RedirectMaximum));
    SetOption(e, CURLOPT_HTTPHEADER, headers.get());
    if (shared) SetOption(e, CURLOPT_SHARE, shared->Handle.get());
    if (ConnectTimeout > 0) SetOption(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout));

    switch (aMethod) {
      case TvyrHTTPMethod::hmGet: SetOption(e, CURLOPT_HTTPGET, 1L); break;
      case TvyrHTTPMethod::hmPost: break;
      case TvyrHTTPMethod::hmPut: SetOption(e, CURLOPT_CUSTOMREQUEST, "PUT"); break;
      case TvyrHTTPMethod::hmPatch: SetOption(e, CURLOPT_CUSTOMREQUEST, "PATCH"); break;
      case TvyrHTTPMethod::hmDelete: SetOption(e, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }
    if (aBody) {
      if (aMethod == TvyrHTTPMethod::hmGet) SetOption(e, CURLOPT_CUSTOMREQUEST, "GET");
      SetOption(e, CURLOPT_POST, 1L);
      SetOption(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(aBody->size()));
      SetOption(e, CURLOPT_POSTFIELDS, aBody->data());
    } else if (aMethod == TvyrHTTPMethod::hmPost) {
      SetOption(e, CURLOPT_POST, 1L);
      SetOption(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      SetOption(e, CURLOPT_POSTFIELDS, "");
    }

    SetOption(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    SetOption(e, CURLOPT_HEADERDATA, &t);
    SetOption(e, CURLOPT_WRITEFUNCTION, &OnBody);
    SetOption(e, CURLOPT_WRITEDATA, &t);
    SetOption(e, CURLOPT_NOPROGRESS, 0L);
    SetOption(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    SetOption(e, CURLOPT_XFERINFODATA, &t);
    SetupProxy(e, Proxy);

    // Verification is ours, not libcurl's: the context callback applies the same settings as the
    // WebSocket transport (chain, host name, OnSSLVerifyPeer), and OpenSSL then fails the handshake
    // itself. libcurl's own check would overrule an application's verdict, and its CA defaults
    // would add roots the options did not ask for.
    SetOption(e, CURLOPT_SSL_VERIFYPEER, 0L);
    SetOption(e, CURLOPT_SSL_VERIFYHOST, 0L);
    SetOption(e, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    SetOption(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    SetOption(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    SetOption(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));
    SetOption(e, CURLOPT_SSL_CTX_FUNCTION, &OnSSLContext);  // fails when the TLS library is not OpenSSL
    SetOption(e, CURLOPT_SSL_CTX_DATA, &t);

    if (t.Intercept) {
      SetOption(e, CURLOPT_VERBOSE, 1L);  // the debug callback is how libcurl shows the plain bytes
      SetOption(e, CURLOPT_DEBUGFUNCTION, &OnDebug);
      SetOption(e, CURLOPT_DEBUGDATA, &t);
      SetOption(e, CURLOPT_SOCKOPTFUNCTION, &OnSocketOpened);
      SetOption(e, CURLOPT_SOCKOPTDATA, &t);
      SetOption(e, CURLOPT_CLOSESOCKETFUNCTION, &OnSocketClose);
      SetOption(e, CURLOPT_CLOSESOCKETDATA, t.Sockets);
    }

    if (curl_multi_add_handle(multi, e) != CURLM_OK) throw TvyrException("Could not start the request.");
    // The multi interface lets this loop bound every wait by the read and total timeouts.
    const TClock::time_point started = TClock::now();
    const int totalTimeout = aSink ? 0 : TotalTimeout;
    for (int running = 1;;) {
      if (const CURLMcode rc = curl_multi_perform(multi, &running); rc != CURLM_OK)
        throw TvyrException(std::string("libcurl: ") + curl_multi_strerror(rc));
      if (!running || t.Failure) break;
      int waitMs = cPollMs;
      if (totalTimeout > 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - started).count();
        if (spent >= totalTimeout) {
          totalTimedOut = true;
          break;
        }
        waitMs = static_cast<int>(std::min<long long>(waitMs, totalTimeout - spent));
      }
      if (ReadTimeout > 0) {
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - t.LastActivity).count();
        if (idle >= ReadTimeout) {
          timedOut = true;
          break;
        }
        waitMs = static_cast<int>(std::min<long long>(waitMs, ReadTimeout - idle));
      }
      if (const CURLMcode rc = curl_multi_poll(multi, nullptr, 0, waitMs, nullptr); rc != CURLM_OK)
        throw TvyrException(std::string("libcurl: ") + curl_multi_strerror(rc));
    }
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left))
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    char* contentType = nullptr;
    curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &contentType);
    if (contentType) FResponse.ContentType = contentType;
  }  // unshared connections close here, so an intercept records the end before the outcome is known

  if (t.Failure) std::rethrow_exception(t.Failure);
  if (timedOut) throw TvyrSocketException(ETIMEDOUT, FormatText(cErrReadTimeout, {std::to_string(ReadTimeout)}));
  if (totalTimedOut) throw TvyrSocketException(ETIMEDOUT, FormatText(cErrTotalTimeout, {std::to_string(TotalTimeout)}));
  if (t.Cancelled) return {};  // the sink asked to stop: the aborted transfer is the expected end
  if (result != CURLE_OK) ThrowTransportError(result, t, connectCode, ConnectTimeout);
  FResponse.ResponseCode = static_cast<int>(code);
  FResponse.CharSet = CharSetOf(FResponse.ContentType);
  if (code >= 300)
    throw TvyrHTTPProtocolException(FResponse.ResponseCode, FResponse.ResponseText, DecodeText(t.Body, FResponse.CharSet),
                                    code < 400 ? FResponse.Header("Location") : std::string());
  return std::move(t.Body);
}

std::string TvyrCurlHTTP::DecodeText(std::string_view aBytes, std::string_view aCharSet) {
  // ASCII read as UTF-8 is itself, and most answers are ASCII: no converter needed for them.
  if ((aCharSet.empty() || SameTextAscii(aCharSet, "UTF-8")) &&
      std::all_of(aBytes.begin(), aBytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(aBytes);
  static const auto cFailed = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));
  iconv_t converter = aCharSet.empty() ? cFailed : iconv_open("UTF-8", std::string(aCharSet).c_str());
  if (converter == cFailed) converter = iconv_open("UTF-8", "UTF-8");  // glibc's UTF-8 reader rejects invalid bytes
  if (converter == cFailed) return std::string(aBytes);
  const std::unique_ptr<void, decltype(&iconv_close)> owner(converter, &iconv_close);

  std::string text;
  text.reserve(aBytes.size());
  char* in = const_cast<char*>(aBytes.data());  // iconv's signature; it does not write the input
  std::size_t inLeft = aBytes.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(converter, &in, &inLeft, &out, &outLeft);
    const int error = errno;
    text.append(buffer, static_cast<std::size_t>(out - buffer));
    if (rc != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut off at the end: that byte becomes U+FFFD.
    text += "\xEF\xBF\xBD";
    ++in;
    --inLeft;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  char* out = buffer;  // the closing bytes of an encoding with shift states
  std::size_t outLeft = sizeof buffer;
  iconv(converter, nullptr, nullptr, &out, &outLeft);
  text.append(buffer, static_cast<std::size_t>(out - buffer));
  return text;
}

}  // namespace vyr
