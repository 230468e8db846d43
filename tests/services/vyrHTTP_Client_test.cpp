// The HTTP client object against real local peers: a Beast HTTP(S) server with the test CA, the
// real proxy daemons (tinyproxy, dante, microsocks), and the HTTP log file read back from disk.
// SOCKS 4A is left to the transport's byte-for-byte tests: dante does not serve it.
#include "vyrHTTP_Client.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "vyrBase_Helpers.h"
#include "vyrHTTP_API.h"
#include "vyrHTTPServer.h"
#include "vyrMessageOf.h"
#include "vyrPlatformPeers.h"
#include "vyrText.h"

namespace vyr {
namespace {

using namespace vyrtest;
using namespace std::chrono_literals;

TvyrIdHTTPTLS_Options TrustingTestCA() {
  TvyrIdHTTPTLS_Options options;
  options.RootCertFile = CaFile();
  return options;
}

// ---- TLS ----

TEST(HTTPClientTLS, VerifiesByDefaultAndAppliesTheOptions) {
  using TTls = std::function<void(TvyrIdHTTPTLS_Options&)>;
  const struct {
    const char* Name;
    THTTPServerOptions Server;
    TTls Tls;
    std::string Failure;  // a part of the message; "" = the request succeeds
  } cases[] = {
      {"trusted test CA", {true}, [](auto& o) { o = TrustingTestCA(); }, ""},
      {"system roots do not know the test CA", {true}, [](auto&) {}, "unable to get local issuer certificate"},
      {"wrong host", {true, TTestCert::tcWrongHost}, [](auto& o) { o = TrustingTestCA(); }, "IP address mismatch"},
      {"self-signed", {true, TTestCert::tcSelfSigned}, [](auto& o) { o = TrustingTestCA(); }, "self-signed certificate"},
      {"verification switched off", {true, TTestCert::tcSelfSigned}, [](auto& o) { o.VerifyCertificate = false; }, ""},
      {"client certificate, encrypted key",
       {true, TTestCert::tcServer, true},
       [](auto& o) {
         o = TrustingTestCA();
         o.CertFile = CertFile(TTestCert::tcClient);
         o.KeyFile = ClientEncryptedKeyFile();
         o.Password = cTestKeyPassword;
       },
       ""},
      {"client certificate missing", {true, TTestCert::tcServer, true}, [](auto& o) { o = TrustingTestCA(); }, "SSL"},
      {"TLS 1.3 only, server stops at 1.2",
       {true, TTestCert::tcServer, false, TLS1_2_VERSION},
       [](auto& o) {
         o = TrustingTestCA();
         o.Version = TwsTLSVersions::tls1_3;
       },
       "SSL"},
      {"TLS 1.3 widened down to 1.2",
       {true, TTestCert::tcServer, false, TLS1_2_VERSION},
       [](auto& o) {
         o = TrustingTestCA();
         o.Version = TwsTLSVersions::tls1_3;
         o.OpenSSL_Options.VersionMin = TwsTLSVersions::tls1_2;
       },
       ""},
      {"legacy provider", {true},
       [](auto& o) {
         o = TrustingTestCA();
         o.OpenSSL_Options.LegacyProvider.Enabled = true;
       },
       cErrHTTPLegacyProvider},
      {"Secure Channel", {true}, [](auto& o) { o.IOHandler = TwsTLSIOHandler::iohSChannel; }, cErrSChannelUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    THTTPServer server(c.Server);
    server.Route("/t", Answer(200, "secure"));
    TvyrIdHTTP http;
    c.Tls(http.TLSOptions());
    const std::string failure = MessageOf([&] { EXPECT_EQ(http.Get(server.Url("/t")), "secure"); });
    if (c.Failure.empty())
      EXPECT_EQ(failure, "");
    else
      EXPECT_NE(failure.find(c.Failure), std::string::npos) << failure;
    EXPECT_EQ(server.Requests().size(), c.Failure.empty() ? 1u : 0u);
  }
}

TEST(HTTPClientTLS, OnSSLVerifyPeerSeesTheChainAndDecides) {
  using TSeen = std::tuple<std::string, int, bool>;  // subject, depth, OpenSSL's verdict
  THTTPServer trusted({true});
  THTTPServer wrongHost({true, TTestCert::tcWrongHost});
  trusted.Route("/t", Answer(200, "ok"));
  wrongHost.Route("/t", Answer(200, "ok"));

  std::vector<TSeen> seen;
  TvyrIdHTTP http;
  http.SetTLSOptions(TrustingTestCA());
  http.OnSSLVerifyPeer = [&](const std::string& aSubject, bool aOk, int aDepth, int /*aError*/) {
    seen.emplace_back(aSubject, aDepth, aOk);
    return aOk;
  };
  EXPECT_EQ(http.Get(trusted.Url("/t")), "ok");
  EXPECT_EQ(seen, (std::vector<TSeen>{{"CN=vyr test CA", 1, true}, {"CN=localhost", 0, true}}));

  // The application's verdict is final, both ways.
  TvyrIdHTTP accepting;
  accepting.SetTLSOptions(TrustingTestCA());
  std::vector<int> errors;
  accepting.OnSSLVerifyPeer = [&](const std::string&, bool, int, int aError) {
    errors.push_back(aError);
    return true;
  };
  // By name this time, so the name check is the one that fails (localhost may be tried on ::1 first).
  const std::string byName = "https://localhost:" + std::to_string(wrongHost.Port()) + "/t";
  EXPECT_EQ(accepting.Get(byName), "ok");
  EXPECT_NE(std::find(errors.begin(), errors.end(), X509_V_ERR_HOSTNAME_MISMATCH), errors.end());

  TvyrIdHTTP refusing;
  refusing.SetTLSOptions(TrustingTestCA());
  refusing.OnSSLVerifyPeer = [](const std::string&, bool, int aDepth, int) -> bool {
    if (aDepth == 0) throw TvyrException("pinned key differs");
    return true;
  };
  EXPECT_EQ(MessageOf([&] { refusing.Get(trusted.Url("/t")); }),
            "TLS handshake with 127.0.0.1 failed: certificate rejected (pinned key differs).");
  EXPECT_EQ(trusted.Requests().size(), 1u);
}

TEST(HTTPClientTLS, ALPNFromTheOptionsReplacesLibcurlsOwn) {
  THTTPServerOptions options{true};
  options.ALPN = {"vyr-test", "http/1.1"};
  THTTPServer server(options);
  server.Route("/a", Answer(200, "ok"));
  const struct {
    const char* Name;
    std::vector<std::string> Offer;
    std::string Selected;
  } cases[] = {
      {"none given: HTTP/1.1", {}, "http/1.1"},
      {"given", {"vyr-test", "http/1.1"}, "vyr-test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvyrIdHTTP http;
    http.SetTLSOptions(TrustingTestCA());
    http.TLSOptions().ALPNProtocols = c.Offer;
    EXPECT_EQ(http.Get(server.Url("/a")), "ok");
    EXPECT_EQ(server.SelectedALPN(), c.Selected);
  }
}

TEST(HTTPClientTLS, TheSchemeAloneDecidesOnTLS) {
  THTTPServer secure({true});
  THTTPServer plain;
  secure.Route("/s", Answer(200, "tls"));
  plain.Route("/p", Answer(200, "plain"));
  TvyrIdHTTP http;
  http.SetTLSOptions(TrustingTestCA());
  std::string url = secure.Url("/s");
  url.replace(0, 5, "HTTPS");
  EXPECT_EQ(http.Get(url), "tls");
  http.TLSOptions().RootCertFile = "/nonexistent/roots.pem";  // not read for a plain URL
  EXPECT_EQ(http.Get(plain.Url("/p")), "plain");
}

// ---- Proxies ----

TEST(HTTPClientProxy, ThroughTheRealDaemons) {
  TTinyproxy tinyproxy;
  TTinyproxy tinyproxyAuth("vyruser vyrpass");
  TMicrosocks microsocks("vyruser", "vyrpass");
  TDante dante;
  const auto proxy = [](TwsProxy aType, int aPort, std::string aUser = {}, std::string aPassword = {}) {
    TvyrHTTPProxy_Options p;
    p.Enabled = true;
    p.Host = "127.0.0.1";
    p.Port = aPort;
    p.ProxyType = aType;
    p.Username = std::move(aUser);
    p.Password = std::move(aPassword);
    return p;
  };
  THTTPServer plain;
  THTTPServer secure({true});
  plain.Route("/p", Answer(200, "via proxy"));
  secure.Route("/p", Answer(200, "via proxy"));
  const struct {
    const char* Name;
    TvyrHTTPProxy_Options Proxy;
    bool Tls;
    std::string Failure;  // "" = success
  } cases[] = {
      {"HTTP CONNECT, http", proxy(TwsProxy::pxyHTTP, tinyproxy.Port), false, ""},
      {"HTTP CONNECT, https", proxy(TwsProxy::pxyHTTP, tinyproxy.Port), true, ""},
      {"HTTP CONNECT with credentials", proxy(TwsProxy::pxyHTTP, tinyproxyAuth.Port, "vyruser", "vyrpass"), true, ""},
      {"HTTP CONNECT, wrong password", proxy(TwsProxy::pxyHTTP, tinyproxyAuth.Port, "vyruser", "wrong"), false,
       "HTTP/1.0 401 Unauthorized"},
      {"SOCKS 5 with user and password, https", proxy(TwsProxy::pxySocks5, microsocks.Port, "vyruser", "vyrpass"), true, ""},
      {"SOCKS 5 with user and password, http", proxy(TwsProxy::pxySocks5, microsocks.Port, "vyruser", "vyrpass"), false, ""},
      {"SOCKS 5, wrong password", proxy(TwsProxy::pxySocks5, microsocks.Port, "vyruser", "wrong"), false, "SOCKS"},
      {"SOCKS 5 without authentication", proxy(TwsProxy::pxySocks5, dante.Port), true, ""},
      {"SOCKS 4", proxy(TwsProxy::pxySocks4, dante.Port), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    THTTPServer& target = c.Tls ? secure : plain;
    const std::size_t before = target.Requests().size();
    TvyrIdHTTP http;
    http.SetTLSOptions(TrustingTestCA());
    http.Proxy = c.Proxy;
    const std::string failure = MessageOf([&] { EXPECT_EQ(http.Get(target.Url("/p")), "via proxy"); });
    if (c.Failure.empty())
      EXPECT_EQ(failure, "");
    else
      EXPECT_NE(failure.find(c.Failure), std::string::npos) << failure;
    EXPECT_EQ(target.Requests().size(), before + (c.Failure.empty() ? 1 : 0));
  }
}

TEST(HTTPClientProxy, IgnoresProxiesFromTheEnvironment) {
  // Nothing listens there: a request that took it from the environment would fail.
  const std::string dead = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::setenv(name, dead.c_str(), 1);
  THTTPServer server;
  server.Route("/d", Answer(200, "direct"));
  TvyrIdHTTP http;
  const std::string got = MessageOf([&] { EXPECT_EQ(http.Get(server.Url("/d")), "direct"); });
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  EXPECT_EQ(got, "");
}

// ---- Requests ----

TEST(HTTPClient, RefusesHeadersAndURLsThatWouldChangeTheRequest) {
  THTTPServer server;
  server.Route("/x", Answer(200, "ok"));
  const std::string url = server.Url("/x");
  const struct {
    const char* Name;
    std::string URL;
    std::vector<std::string> Headers;
    std::string Failure;
  } cases[] = {
      {"CR LF in a header", url, {"X-A: 1\r\nX-Injected: 2"}, "Invalid request header line \"X-A: 1\r\nX-Injected: 2\"."},
      {"LF in a header", url, {"X-A: 1\nGET /other HTTP/1.1"}, "Invalid request header line \"X-A: 1\nGET /other HTTP/1.1\"."},
      {"no colon", url, {"NoColonHere"}, "Invalid request header line \"NoColonHere\"."},
      {"CR LF in the URL", url + "\r\nX-Injected: 1", {}, cErrInvalidURL},
      {"space in the URL", url + " HTTP/1.0", {}, cErrInvalidURL},
      {"another scheme", "file:///etc/passwd", {}, "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvyrIdHTTP http;
    http.Request.CustomHeaders = c.Headers;
    const std::string failure = MessageOf([&] { http.Get(c.URL); });
    EXPECT_NE(failure.find(c.Failure), std::string::npos) << failure;
  }
  TvyrIdHTTP token;
  token.Request.UserAgent = "agent\r\nX-Injected: 1";
  EXPECT_NE(MessageOf([&] { token.Get(url); }), "");
  EXPECT_EQ(server.Requests().size(), 0u);
}

TEST(HTTPClient, ServersThatNeverAnswerTimeOut) {
  // Every client is bounded unless told otherwise, the REST base included.
  TvyrIdHTTP defaults;
  EXPECT_EQ(defaults.ConnectTimeout, 10000);
  EXPECT_EQ(defaults.ReadTimeout, 30000);
  TvyrHTTPAPI_client restDefaults;
  EXPECT_EQ(restDefaults.ConnectTimeout(), 10000);
  EXPECT_EQ(restDefaults.ReadTimeout(), 30000);

  THTTPResponse never = Answer(200, "too late");
  never.Delay = 20s;  // far beyond every bound below: the server accepts and stays silent
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    THTTPServerOptions options;
    options.Tls = tls;
    THTTPServer server(options);
    server.Route("/never", never);
    TvyrIdHTTP http;
    http.SetTLSOptions(TrustingTestCA());
    http.ReadTimeout = 300;
    EXPECT_EQ(MessageOf([&] { http.Get(server.Url("/never")); }), "Read timed out: no answer from the server within 300 ms.");
    TvyrHTTPAPI_client rest;
    rest.SetTLSOptions(TrustingTestCA());
    rest.SetReadTimeout(300);
    EXPECT_EQ(MessageOf([&] { rest.Get(server.Url("/never")); }), "Read timed out: no answer from the server within 300 ms.");
  }
}

TEST(HTTPClient, TricklingAnswersAndOversizedOnesFail) {
  EXPECT_EQ(TvyrIdHTTP().TotalTimeout, 120000);
  EXPECT_EQ(TvyrHTTPAPI_client().MaxAnswerSize(), 64u << 20);

  THTTPServer server;
  THTTPResponse trickle;  // a byte every 50 ms: never idle for the read timeout, never done
  trickle.Chunks = std::vector<std::string>(400, "x");
  trickle.ChunkDelay = 50ms;
  server.Route("/trickle", trickle);
  TvyrIdHTTP http;
  http.ReadTimeout = 1000;
  http.TotalTimeout = 1500;
  EXPECT_EQ(MessageOf([&] { http.Get(server.Url("/trickle")); }), "Read timed out: the answer did not complete within 1500 ms.");

  server.Route("/big", Answer(200, std::string(300000, 'b')));
  THTTPResponse endless;  // chunks that never end
  endless.Chunks = std::vector<std::string>(100, std::string(10000, 'e'));
  endless.StayOpen = true;
  server.Route("/endless", endless);
  TvyrHTTPAPI_client rest;
  rest.SetMaxAnswerSize(100000);
  for (const char* path : {"/big", "/endless"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(MessageOf([&] { rest.Get(server.Url(path)); }), "The answer is larger than 100000 bytes, the most this client takes.");
  }
  rest.SetMaxAnswerSize(300000);  // the limit itself is allowed
  EXPECT_EQ(rest.Get(server.Url("/big")).size(), 300000u);
}

TEST(HTTPClient, RedirectsStayOnTheirOriginAndNeverCarryCredentials) {
  THTTPServer other;  // another port is another origin
  other.Route("/landing", Answer(200, "landed"));
  THTTPServerOptions tls;
  tls.Tls = true;
  THTTPServer secure(tls);
  secure.Route("/final", Answer(200, "final"));
  secure.Route("/same", Answer(302, "", {{"Location", "/final"}}));
  secure.Route("/down", Answer(302, "", {{"Location", "http://127.0.0.1:" + std::to_string(secure.Port()) + "/final"}}));
  THTTPServer plain;
  plain.Route("/final", Answer(200, "final"));
  plain.Route("/away", Answer(307, "", {{"Location", other.Url("/landing")}}));
  plain.Route("/keyed", Answer(302, "", {{"Location", "/final?signature=abc&x=1"}}));
  TvyrHTTPAPI_client rest;
  rest.SetTLSOptions(TrustingTestCA());
  EXPECT_EQ(rest.Get(secure.Url("/same")), "final");

  const std::string notFollowed = "HTTP/1.1 302 Found; redirect to /final?signature=********&x=1 not followed. ";
  const struct {
    const char* Name;
    std::function<std::string()> Call;
    std::string Error;
  } cases[] = {
      {"https to http", [&] { return rest.Get(secure.Url("/down")); },
       "Redirect to http://127.0.0.1:" + std::to_string(secure.Port()) + "/final not followed: a redirect is followed only to the same scheme, host and port."},
      {"another port, with the body", [&] { return rest.Post(plain.Url("/away"), "a=1"); },
       "Redirect to " + other.Url("/landing") + " not followed: a redirect is followed only to the same scheme, host and port."},
      {"a key header", [&] { return rest.Get(plain.Url("/keyed"), {"X-MBX-APIKEY: k"}); }, notFollowed},
      {"a signed query", [&] { return rest.Get(plain.Url("/keyed?timestamp=1&signature=s")); }, notFollowed},
      {"a signed form", [&] { return rest.Post(plain.Url("/keyed"), "nonce=1&api_sign=s"); }, notFollowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf(c.Call), c.Error);
  }
  EXPECT_TRUE(other.Requests().empty());
  EXPECT_TRUE(plain.Requests().size() == 4u) << "only the redirecting requests reached the server";
}

TEST(HTTPClient, ProtocolVersionAndEmptyHeaderValues) {
  THTTPServer server;
  server.Route("/v", Answer(200, "ok", {{"Connection", "close"}}));
  TvyrIdHTTP http;
  http.ProtocolVersion = TvyrHTTPProtocolVersion::pv1_0;
  http.Request.CustomHeaders = {"X-Empty:", "X-Full: 1"};
  EXPECT_EQ(http.Get(server.Url("/v")), "ok");
  const THTTPRequest request = server.LastRequest();
  EXPECT_EQ(request.Version, 10);
  EXPECT_TRUE(request.HasHeader("X-Empty"));
  EXPECT_EQ(request.Header("X-Full"), "1");
  EXPECT_EQ(http.Response().ResponseText, "HTTP/1.1 200 OK");
  EXPECT_EQ(http.Response().Header("connection"), "close");
}

TEST(HTTPClient, ServerSentEventRequests) {
  THTTPServer server;
  THTTPResponse stream;
  stream.Headers = {{"Content-Type", "text/event-stream"}};
  stream.Chunks = {"data: caf\xC3", "\xA9\n\n"};  // a character cut between two chunks
  server.Route("/sse", stream);
  const struct {
    const char* Name;
    bool Post;
    std::string Charset, Accept;
  } cases[] = {
      {"GET with UTF-8", false, "UTF-8", "text/event-stream;charset=UTF-8"},
      {"GET without a charset", false, "", "text/event-stream"},
      {"POST", true, "UTF-8", "text/event-stream;charset=UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvyrIdHTTP http;
    std::string received;
    http.OnSSEMessage = [&](TvyrIdHTTP& aSender, const std::string& aMessage, bool& aCancel) {
      EXPECT_EQ(&aSender, &http);
      EXPECT_FALSE(aCancel);
      received += aMessage;
    };
    if (c.Post)
      http.PostSSE(server.Url("/sse"), "{\"subscribe\":1}", c.Charset);
    else
      http.GetSSE(server.Url("/sse"), c.Charset);
    EXPECT_EQ(received, "data: caf\xC3\xA9\n\n");
    const THTTPRequest request = server.LastRequest();
    EXPECT_EQ(request.Method, c.Post ? "POST" : "GET");
    EXPECT_EQ(request.Body, c.Post ? "{\"subscribe\":1}" : "");
    EXPECT_EQ(request.Header("Accept"), c.Accept);
    EXPECT_EQ(request.Header("Cache-Control"), "no-store");
  }
}

// ---- Token hook ----

class TTestProvider final : public IvyrHTTPTokenProvider {
public:
  using TRun = std::function<void(TOnToken, TOnError)>;
  TTestProvider(TRun aRun, int aRefreshAfter) : FRun(std::move(aRun)), FRefreshAfter(aRefreshAfter) {}
  ~TTestProvider() override {
    if (FThread.joinable()) FThread.join();
  }
  void Start(TOnToken aOnToken, TOnError aOnError) override {
    ++Starts;
    FRun(std::move(aOnToken), std::move(aOnError));
  }
  int RefreshAfter() const override { return FRefreshAfter; }
  // Answers from a thread of its own, the way a provider that fetches over the network does.
  void Later(std::function<void()> aCall) {
    if (FThread.joinable()) FThread.join();
    FThread = std::thread(std::move(aCall));
  }
  int Starts = 0;

private:
  TRun FRun;
  int FRefreshAfter;
  std::thread FThread;
};

TEST(HTTPClientToken, AuthorisationFromTheProvider) {
  THTTPServer server;
  server.Route("/a", Answer(200, "ok"));
  using TRun = TTestProvider::TRun;
  std::shared_ptr<TTestProvider> provider;
  const struct {
    const char* Name;
    TRun Run;
    bool Jwt;
    int RefreshAfter;
    std::string Authorization;  // what the server sees on each of two requests; "-" = the request fails
    int Starts;
  } cases[] = {
      {"OAuth answers at once", [](auto aOnToken, auto) { aOnToken("Bearer", "tok1"); }, false, 0, "Bearer tok1", 1},
      {"OAuth answers from another thread",
       [&](auto aOnToken, auto) { provider->Later([aOnToken] { aOnToken("Bearer", "tok2"); }); }, false, 0, "Bearer tok2", 1},
      {"JWT still fresh", [](auto aOnToken, auto) { aOnToken("Bearer", "jwt"); }, true, 3600, "Bearer jwt", 1},
      {"JWT expired", [](auto aOnToken, auto) { aOnToken("Bearer", "jwt"); }, true, 0, "Bearer jwt", 2},
      {"no answer in time", [](auto, auto) {}, false, 0, "Basic old", 2},
      {"provider error", [](auto, auto aOnError) { aOnError("invalid_client", "Client authentication failed"); }, false,
       0, "-", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    provider = std::make_shared<TTestProvider>(c.Run, c.RefreshAfter);
    TvyrIdHTTP http;
    (c.Jwt ? http.Authentication().Token.JWT : http.Authentication().Token.OAuth) = provider;
    http.Authentication().Token.ReadTimeout = 200;
    for (int request = 0; request < 2; ++request) {
      http.Request.CustomHeaders = {"AUTHORIZATION: Basic old", "X-Other: 1"};
      const std::size_t before = server.Requests().size();
      const std::string failure = MessageOf([&] { http.Get(server.Url("/a")); });
      if (c.Authorization == "-") {
        EXPECT_EQ(failure, "Error invalid_client. Client authentication failed");
        EXPECT_EQ(server.Requests().size(), before);
        continue;
      }
      EXPECT_EQ(failure, "");
      const THTTPRequest seen = server.LastRequest();
      int count = 0;
      for (const auto& [name, value] : seen.Headers) count += SameTextAscii(name, "Authorization") ? 1 : 0;
      EXPECT_EQ(count, 1);
      EXPECT_EQ(seen.Header("Authorization"), c.Authorization);
      EXPECT_EQ(seen.Header("X-Other"), "1");
    }
    EXPECT_EQ(provider->Starts, c.Starts);
  }
  provider.reset();
}

// ---- The HTTP log ----

TEST(HTTPLog, MasksCredentials) {
  const struct {
    const char* Name;
    std::string Head, Masked;
  } heads[] = {
      {"query signature and key header",
       "GET /api/v3/order?symbol=X&signature=abc&recvWindow=5 HTTP/1.1\r\nHost: h\r\nX-MBX-APIKEY: key1\r\n\r\n",
       "GET /api/v3/order?symbol=X&signature=********&recvWindow=5 HTTP/1.1\r\nHost: h\r\nX-MBX-APIKEY: ********\r\n\r\n"},
      {"sign, passphrase, timestamp",
       "POST /o HTTP/1.1\r\nKC-API-SIGN: s\r\nKC-API-PASSPHRASE: p\r\nKC-API-TIMESTAMP: 1\r\n\r\n",
       "POST /o HTTP/1.1\r\nKC-API-SIGN: ********\r\nKC-API-PASSPHRASE: ********\r\nKC-API-TIMESTAMP: 1\r\n\r\n"},
      {"auth headers of any spelling",
       "GET / HTTP/1.1\r\nauthorization: Bearer t\r\nX-Auth: BITSTAMP k\r\nProxy-Authorization: Basic b\r\n\r\n",
       "GET / HTTP/1.1\r\nauthorization: ********\r\nX-Auth: ********\r\nProxy-Authorization: ********\r\n\r\n"},
      {"answer with a redirect and a cookie",
       "HTTP/1.1 302 Found\r\nLocation: /next?token=t&x=1#f\r\nSet-Cookie: s=1\r\nX-Api-Key:\r\n\r\n",
       "HTTP/1.1 302 Found\r\nLocation: /next?token=********&x=1#f\r\nSet-Cookie: ********\r\nX-Api-Key:\r\n\r\n"},
      {"folded credential header", "GET / HTTP/1.1\r\nX-Token: a\r\n b\r\nX-Other: c\r\n\r\n",
       "GET / HTTP/1.1\r\nX-Token: ********\r\n ********\r\nX-Other: c\r\n\r\n"},
  };
  for (const auto& c : heads) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MaskCredentialsInHead(c.Head), c.Masked);
  }
  EXPECT_EQ(MaskCredentialsInForm("symbol=X&signature=abc&api%5Fkey=v&a=&nonce=1"),
            "symbol=X&signature=********&api%5Fkey=********&a=&nonce=1");
  EXPECT_EQ(MaskCredentialsInForm(""), "");

  // Answers that carry a token or key, masked before the code that reads them registers them.
  const std::pair<std::string, std::string> bodies[] = {
      {R"({"error":[],"result":{"token":"tok\"en","expires":900}})", R"({"error":[],"result":{"token":"********","expires":900}})"},
      {R"({"listenKey": "abc", "apiKeyId": 12345, "keys": ["k1"], "signal": {"token": "t"}})",
       R"({"listenKey": "********", "apiKeyId": ********, "keys": ["k1"], "signal": {"token": "********"}})"},
      {R"([{"name":"token","value":"v"}])", R"([{"name":"token","value":"v"}])"},  // a value named "token" is no member
      {R"({"token":)", R"({"token":)"},
      {R"({"secret":"cut)", R"({"secret":"********")"},
      {"not json", "not json"},
  };
  for (const auto& [body, masked] : bodies) EXPECT_EQ(MaskCredentialsInJSON(body), masked) << body;
}

// One record of the log: its kind ("Stat", "Sent", "Recv") and its text after the time stamp.
struct TRecord {
  std::string Kind, Text;
  bool operator==(const TRecord&) const = default;
};

// Records start at the file's start or after CR LF, with "Stat " or with "Sent "/"Recv " and a time
// stamp; a record's text runs up to the CR LF before the next one.
std::vector<TRecord> Records(const std::string& aLog, std::size_t aFrom) {
  static const std::regex cStart(R"((Stat )|(Sent |Recv )(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}): )");
  std::vector<TRecord> records;
  std::vector<std::pair<std::size_t, std::size_t>> starts;  // record start, text start
  for (std::sregex_iterator it(aLog.begin() + static_cast<std::ptrdiff_t>(aFrom), aLog.end(), cStart), end; it != end; ++it) {
    const std::size_t at = aFrom + static_cast<std::size_t>(it->position());
    if (at != aFrom && aLog.compare(at - 2, 2, "\r\n") != 0) continue;  // inside a record's text
    starts.emplace_back(at, at + static_cast<std::size_t>(it->length()));
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = (i + 1 < starts.size() ? starts[i + 1].first : aLog.size()) - 2;  // before CR LF
    records.push_back({aLog.substr(starts[i].first, 4), aLog.substr(starts[i].second, end - starts[i].second)});
  }
  return records;
}

// A REST client whose log settings a test can set, as the venue clients do.
class TLoggingRest : public TvyrHTTPAPI_client {
public:
  explicit TLoggingRest(const std::string& aFileName) {
    FLog = true;
    FLogFileName = aFileName;
  }
};

TEST(HTTPLog, RecordsThePlainExchangeInOrderWithNoSecret) {
  TTempDir dir;
  const std::string existing = "earlier record\r\n";
  const std::string path = dir.Write("http.txt", existing);
  THTTPServer server({true});
  server.Route("/api/v3/order", Answer(200, "{\"ok\":true}", {{"Content-Type", "application/json"}, {"Set-Cookie", "session=c00kie"}}));
  const TvyrSecretRegistration secret("s3cr3t-in-a-body");  // a value a venue component registered
  const std::string target = "/api/v3/order?symbol=BTCUSDT&timestamp=1&signature=deadbeef";
  const std::string body = "quantity=1&apiKey=k3y&note=s3cr3t-in-a-body";
  {
    TLoggingRest rest(path);
    rest.SetTLSOptions(TrustingTestCA());
    EXPECT_EQ(rest.Post(server.Url(target), body,
                        {"X-MBX-APIKEY: k3y", "Authorization: Bearer t0ken", "Content-Type: application/x-www-form-urlencoded"}),
              "{\"ok\":true}");
  }  // the REST client kept the connection until here

  const std::string log = ReadFileText(path);
  ASSERT_EQ(log.compare(0, existing.size(), existing), 0) << "appended after what the file held";
  for (const char* secretText : {"deadbeef", "k3y", "t0ken", "s3cr3t-in-a-body", "c00kie"})
    EXPECT_EQ(log.find(secretText), std::string::npos) << secretText;

  // The request as the server read it, with exactly the credential values masked.
  const std::string raw = server.LastRequest().Raw;
  const auto headEnd = raw.find("\r\n\r\n") + 4;
  std::string head = raw.substr(0, headEnd);
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"signature=deadbeef", "signature=********"},
           {"X-MBX-APIKEY: k3y", "X-MBX-APIKEY: ********"},
           {"Authorization: Bearer t0ken", "Authorization: ********"}})
    head = ReplaceAll(head, from, to);
  const std::vector<TRecord> expected{
      {"Stat", "Connected."},
      {"Sent", head},
      {"Sent", "quantity=1&apiKey=********&note=********"},
      {"Recv", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nSet-Cookie: ********\r\nContent-Length: 11\r\n\r\n"},
      {"Recv", "{\"ok\":true}"},
      {"Stat", "Disconnected."},
  };
  EXPECT_EQ(raw.substr(headEnd), body);
  EXPECT_EQ(Records(log, existing.size()), expected) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

TEST(HTTPLog, AConnectionIsReportedOpenAndClosedOnceHoweverManyCallsItCarries) {
  TTempDir dir;
  const std::string path = dir.File("http.txt");
  THTTPServer server({true});
  server.Route("/a", Answer(200, "a"));
  server.Route("/bye", Answer(200, "bye", {{"Connection", "close"}}));
  {
    TLoggingRest rest(path);
    rest.SetTLSOptions(TrustingTestCA());
    for (const char* target : {"/a", "/a", "/bye", "/a"}) EXPECT_EQ(rest.Get(server.Url(target)), target + 1);
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(Records(ReadFileText(path), 0).back(), (TRecord{"Recv", "a"}));  // the second one is still open
  }
  std::vector<std::string> records;
  for (const auto& record : Records(ReadFileText(path), 0))
    records.push_back(record.Kind == "Stat" ? record.Text : record.Kind);
  const std::vector<std::string> exchange{"Sent", "Recv", "Recv"};  // head out, head and body in
  std::vector<std::string> expected{"Connected."};
  for (int call = 0; call < 3; ++call) expected.insert(expected.end(), exchange.begin(), exchange.end());
  expected.insert(expected.end(), {"Disconnected.", "Connected."});  // "Connection: close" ended the first
  expected.insert(expected.end(), exchange.begin(), exchange.end());
  expected.push_back("Disconnected.");  // with the REST client
  EXPECT_EQ(records, expected);
}

TEST(HTTPLog, SwitchingOffRemovesTheWriterAtOnce) {
  TTempDir dir;
  const std::string path = dir.File("http.txt");
  THTTPServer server;
  server.Route("/l", Answer(200, "ok"));
  TvyrIdHTTP http;
  http.SetLogOptions({path});
  http.SetLog(true);
  http.Get(server.Url("/l"));
  const std::string first = ReadFileText(path);
  EXPECT_EQ(Records(first, 0).size(), 5u);
  http.SetLog(false);
  EXPECT_EQ(http.Intercept, nullptr);
  http.Get(server.Url("/l"));
  EXPECT_EQ(ReadFileText(path), first);
}

}  // namespace
}  // namespace vyr
