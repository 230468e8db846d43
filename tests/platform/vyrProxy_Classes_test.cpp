// The proxy stages: byte for byte against scripted fake proxies, and end to end through real
// daemons (tinyproxy for HTTP CONNECT, dante for SOCKS 4 and 5, microsocks for SOCKS 5 with a
// user name and password) started by each test on a loopback port and stopped at its end.
#include "vyrProxy_Classes.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vyrPlatformPeers.h"
#include "vyrPlatform_Crypto.h"
#include "vyrTLS_OpenSSL.h"
#include "vyrTestCerts.h"
#include "vyrTransportTestHelpers.h"

using namespace vyr;
using namespace vyrtest;
using namespace std::string_literals;
using ::testing::HasSubstr;

namespace {

TvyrWSProxy_Options Proxy(TwsProxy aType, int aPort, std::string aUser = {}, std::string aPassword = {}) {
  TvyrWSProxy_Options options;
  options.Enabled = true;
  options.Host = "127.0.0.1";
  options.Port = aPort;
  options.ProxyType = aType;
  options.Username = std::move(aUser);
  options.Password = std::move(aPassword);
  return options;
}

// Builds two bytes, high byte first, the way the SOCKS requests carry the port. For example, 8080
// is 0x1F90, so the string is 0x1F followed by 0x90.
std::string PortBytes(int aPort) { return {static_cast<char>(aPort >> 8), static_cast<char>(aPort & 0xFF)}; }

// The bytes a fake proxy read, shared with the test.
struct TTranscript {
  // Guards Bytes, because the fake proxy's handler appends while the test reads the transcript.
  std::mutex Lock;
  std::string Bytes;
  void Add(const std::string& aBytes) {
    std::scoped_lock guard(Lock);
    Bytes += aBytes;
  }
  // Returns a copy taken under the lock, so the caller never sees an append that is only half
  // done.
  std::string Text() {
    std::scoped_lock guard(Lock);
    return Bytes;
  }
};

// Connects through the proxy to the target and checks the tunnel with one echo; "" on success.
std::string Tunnel(const TvyrWSProxy_Options& aProxy, const std::string& aHost, int aPort,
                   std::shared_ptr<IvyrTransportStage> aTLS = {}) {
  // The proxy stage comes first and the optional TLS stage after it. TLS is therefore negotiated
  // with the target through the opened tunnel, not with the proxy.
  std::vector<std::shared_ptr<IvyrTransportStage>> stages{CreateProxyStage(aProxy)};
  if (aTLS) stages.push_back(aTLS);
  auto client = MakeClient(aHost, aPort, stages);
  // FailureOf turns what Connect throws into its message. An empty string means the proxy exchange
  // and every later stage succeeded.
  const std::string failure = FailureOf([&] { client->Connect(); });
  if (!failure.empty()) return failure;
  // Runs only once connected: one echo proves the tunnel carries data both ways after the proxy's
  // answer.
  EXPECT_EQ(RoundTrip(*client, "through the tunnel"), "through the tunnel");
  return {};
}

// Points the TLS stage at the shared test CA, which the target's test certificate chains to.
TvyrWSTLS_Options TrustingTestCA() {
  TvyrWSTLS_Options options;
  options.RootCertFile = CaFile();
  return options;
}

}  // namespace

// ---- HTTP CONNECT, byte for byte ----

TEST(HTTPProxy, SendsCredentialsOnlyAfter407AndOnANewConnectionWhenAskedToClose) {
  // One handler serves two connections. The first gets a 407 with Connection: close, and the
  // second gets the tunnel.
  TEchoServer target;
  TTranscript first, second;
  std::atomic<int> connection{0};
  TLoopbackServer proxy([&](TPeerSocket& aSocket) {
    // The atomic counter picks the role for each accepted connection; the post-increment makes the
    // first connection see 0.
    if (connection++ == 0) {
      first.Add(aSocket.ReadHead());
      aSocket.Send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                   "Connection: close\r\nContent-Length: 5\r\n\r\nnope!");
      return;
    }
    second.Add(aSocket.ReadHead());
    aSocket.Send("HTTP/1.0 200 Connection established\r\n\r\n");
    aSocket.Echo();
  });
  // The password holds a colon, which must pass through unchanged, so the credentials encode as
  // user:pa:ss.
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxyHTTP, proxy.Port(), "user", "pa:ss"), "127.0.0.1", target.Port()), "");
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(target.Port()) + " HTTP/1.0\r\n";
  // The first request carries no Proxy-Authorization, so credentials go out only after the 407.
  EXPECT_EQ(first.Text(), connect + "\r\n");
  EXPECT_EQ(second.Text(), connect + "Proxy-Authorization: Basic " + Base64Encode("user:pa:ss"s) + "\r\n\r\n");
  // Two accepts show the client dialled again instead of reusing the connection the proxy closed.
  EXPECT_EQ(proxy.Accepted(), 2);
}

TEST(HTTPProxy, RetriesOnTheSameConnectionWhenItStaysOpen) {
  TEchoServer target;
  TTranscript heads;
  // One connection answers 407 without Connection: close and then 200, so the retry has to arrive
  // on the same socket.
  TLoopbackServer proxy([&](TPeerSocket& aSocket) {
    heads.Add(aSocket.ReadHead());
    aSocket.Send("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 11\r\n\r\nlogin first");
    heads.Add(aSocket.ReadHead());  // the body above must have been read, or this request is garbled
    aSocket.Send("HTTP/1.1 200 OK\r\n\r\n");
    aSocket.Echo();
  });
  // Only a password is set: an empty user still sends credentials, encoded with a leading colon.
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxyHTTP, proxy.Port(), "", "only-a-password"), "localhost", target.Port()), "");
  // The leading CRLF pair pins the second CONNECT directly behind the first head's blank line,
  // that is, on the same connection.
  EXPECT_THAT(heads.Text(), HasSubstr("\r\n\r\nCONNECT localhost:" + std::to_string(target.Port()) +
                                      " HTTP/1.0\r\nProxy-Authorization: Basic " + Base64Encode(":only-a-password"s)));
  // A single accept confirms that no second connection was opened.
  EXPECT_EQ(proxy.Accepted(), 1);
}

// Each case runs against its own proxy, which answers one head per scripted reply and then closes.
// The failure text is the proxy's status line without its CRLF.
TEST(HTTPProxy, FailsWithTheStatusLine) {
  struct TCase {
    const char* Name;
    std::string User;
    std::vector<std::string> Answers;  // one per request on the connection
    std::string Failure;
  } cases[] = {
      {"407 without credentials", "", {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"},
       "HTTP/1.0 407 Proxy Authentication Required"},
      {"407 again with credentials", "user",
       {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 407 Wrong Password\r\nContent-Length: 0\r\n\r\n"},
       "HTTP/1.1 407 Wrong Password"},
      {"forbidden", "user", {"HTTP/1.1 403 Forbidden\r\n\r\n"}, "HTTP/1.1 403 Forbidden"},
      {"not HTTP", "", {"SSH-2.0-OpenSSH\r\n"}, "Invalid answer from the proxy: SSH-2.0-OpenSSH"},
      {"closes without answering", "", {""}, cErrProxyClosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLoopbackServer proxy([&](TPeerSocket& aSocket) {
      // After the last reply the handler returns. The last case uses this to close without
      // answering: it reads the head and sends an empty reply.
      for (const auto& answer : c.Answers) {
        aSocket.ReadHead();
        aSocket.Send(answer);
      }
    });
    // Credentials are set only when User is non-empty. So the first case has nothing to retry with
    // and fails on its first 407, while the second retries once and fails on the second 407.
    const std::string password = c.User.empty() ? "" : "secret";
    // Port 443 on the target is never dialled, because every case fails at the proxy.
    EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxyHTTP, proxy.Port(), c.User, password), "127.0.0.1", 443), c.Failure);
    // There is exactly one accept in every case, including the retry, which reuses the open
    // connection.
    EXPECT_EQ(proxy.Accepted(), 1);
  }
}

// The same host check applies to the HTTP, SOCKS 4A and SOCKS 5 stages alike.
TEST(ProxyStages, RefuseATargetThatWouldChangeTheRequest) {
  for (const auto type : {TwsProxy::pxyHTTP, TwsProxy::pxySocks4A, TwsProxy::pxySocks5}) {
    SCOPED_TRACE(static_cast<int>(type));
    TTranscript seen;
    // The proxy records any first byte that arrives. An empty transcript shows the host is
    // rejected before anything is written.
    TLoopbackServer proxy([&](TPeerSocket& aSocket) { seen.Add(aSocket.Read(1)); });
    // The CR LF inside the host would start a new header line in a CONNECT request. The failure
    // quotes the host exactly as given.
    EXPECT_EQ(Tunnel(Proxy(type, proxy.Port()), "example.com\r\nX-Injected: 1", 443),
              "Invalid target host \"example.com\r\nX-Injected: 1\" for the proxy.");
    EXPECT_EQ(seen.Text(), "");
  }
}

// ---- SOCKS, byte for byte ----

TEST(SocksProxy, SpeaksTheProtocolByteForByte) {
  // All cases share one echo target, and only its port bytes enter the expected transcripts.
  TEchoServer target;
  const std::string port = PortBytes(target.Port());
  // The name is 300 characters, more than the 255 a one-byte length can state, so the case
  // exercises the cut.
  const std::string longName(300, 'n');
  struct TCase {
    const char* Name;
    TvyrWSProxy_Options Options;
    std::string Host;
    std::string Expected;  // every byte the client sends before the tunnel opens
    std::string Answers;   // everything the proxy answers, sent once the client's bytes are in
  } cases[] = {
      {"SOCKS 5, no user: method 0", Proxy(TwsProxy::pxySocks5, 0), "localhost",
       "\x05\x01\x00"s + "\x05\x01\x00\x03\x09localhost"s + port, "\x05\x00"s + "\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50"s},
      {"SOCKS 5, user: method 2 and RFC 1929", Proxy(TwsProxy::pxySocks5, 0, "user", "pass"), "127.0.0.1",
       "\x05\x01\x02"s + "\x01\x04user\x04pass"s + "\x05\x01\x00\x01\x7f\x00\x00\x01"s + port,
       "\x05\x02"s + "\x01\x00"s + "\x05\x00\x00\x03\x04host\x00\x50"s},
      {"SOCKS 5, names cut to 255 bytes", Proxy(TwsProxy::pxySocks5, 0, std::string(300, 'u'), std::string(256, 'p')),
       longName,
       "\x05\x01\x02"s + "\x01\xff"s + std::string(255, 'u') + "\xff"s + std::string(255, 'p') + "\x05\x01\x00\x03\xff"s +
           std::string(255, 'n') + port,
       "\x05\x02"s + "\x01\x00"s + "\x05\x00\x00\x04"s + std::string(16, '\0') + "\x00\x50"s},
      {"SOCKS 5, IPv6 target", Proxy(TwsProxy::pxySocks5, 0), "::1",
       "\x05\x01\x00"s + "\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01"s + port,
       "\x05\x00"s + "\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50"s},
      {"SOCKS 4 resolves the name itself", Proxy(TwsProxy::pxySocks4, 0, "me"), "localhost",
       "\x04\x01"s + port + "\x7f\x00\x00\x01me\x00"s, "\x00\x5a\x00\x00\x00\x00\x00\x00"s},
      {"SOCKS 4A passes the name", Proxy(TwsProxy::pxySocks4A, 0, "me"), "localhost",
       "\x04\x01"s + port + "\x00\x00\x00\x01me\x00localhost\x00"s, "\x00\x5a\x00\x00\x00\x00\x00\x00"s},
      {"SOCKS 4A with an address", Proxy(TwsProxy::pxySocks4A, 0), "127.0.0.1",
       "\x04\x01"s + port + "\x7f\x00\x00\x01\x00"s, "\x00\x5a\x00\x00\x00\x00\x00\x00"s},
  };
  // Taken by non-const reference because Options.Port is overwritten in each case.
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTranscript seen;
    TLoopbackServer proxy([&](TPeerSocket& aSocket) {
      // Answers go out step by step, as a server would, so the client cannot read ahead of them.
      const bool v5 = c.Expected[0] == '\x05';
      std::size_t read = 0, answered = 0;
      // Reads aRead bytes into the transcript, then sends the next aAnswer bytes of Answers. Both
      // offsets are kept, so the final step takes whatever is left.
      const auto step = [&](std::size_t aRead, std::size_t aAnswer) {
        seen.Add(aSocket.Read(aRead));
        read += aRead;
        aSocket.Send(c.Answers.substr(answered, aAnswer));
        answered += aAnswer;
      };
      if (v5) {
        // Greeting in, method choice out: three bytes read, two bytes sent.
        step(3, 2);
        // When the greeting offers method 2, the next round is the user and password message. Its
        // size is 3 framing bytes plus the two lengths read from the expected bytes themselves.
        // With user and pass that is 3 + 4 + 4 = 11; in the cut case it is 3 + 255 + 255 = 513.
        if (c.Expected[2] == '\x02') step(3 + static_cast<unsigned char>(c.Expected[4]) +
                                              static_cast<unsigned char>(c.Expected[5 + static_cast<unsigned char>(c.Expected[4])]), 2);
      }
      // Covers the rest: the connect request and its reply for SOCKS 5, or the whole exchange in
      // one step for SOCKS 4.
      step(c.Expected.size() - read, c.Answers.size() - answered);
      // The fake proxy itself answers Tunnel's round trip; the target is never contacted.
      aSocket.Echo();
    });
    c.Options.Port = proxy.Port();
    EXPECT_EQ(Tunnel(c.Options, c.Host, target.Port()), "");
    // The transcript must match byte for byte. On a mismatch EXPECT_TRUE prints only the short
    // message, not the binary strings.
    EXPECT_TRUE(seen.Text() == c.Expected) << "bytes differ";
  }
}

// Each fake proxy reads three bytes and sends a scripted answer. With credentials set, a server
// that picks no authentication is refused with the same text as one that accepts no offered
// method.
TEST(SocksProxy, FailureTexts) {
  struct TCase {
    const char* Name;
    TvyrWSProxy_Options Options;
    std::string Answers;
    std::string Failure;
  } cases[] = {
      {"server wants a password we do not offer", Proxy(TwsProxy::pxySocks5, 0), "\x05\x02"s, cErrSocksAuthMethod},
      {"server accepts no method", Proxy(TwsProxy::pxySocks5, 0, "user", "pass"), "\x05\xff"s, cErrSocksAuthMethod},
      {"server picks no authentication instead", Proxy(TwsProxy::pxySocks5, 0, "user", "pass"), "\x05\x00"s,
       cErrSocksAuthMethod},
      {"password refused", Proxy(TwsProxy::pxySocks5, 0, "user", "pass"), "\x05\x02\x01\x01"s, cErrSocksAuthFailed},
      {"connection refused", Proxy(TwsProxy::pxySocks5, 0), "\x05\x00\x05\x05\x00\x01"s,
       "Socks server: connection refused."},
      {"SOCKS 4 rejected", Proxy(TwsProxy::pxySocks4, 0), "\x00\x5b\x00\x00\x00\x00\x00\x00"s,
       "Socks server rejected or failed the request."},
      {"closes early", Proxy(TwsProxy::pxySocks5, 0), "\x05"s, cErrProxyClosed},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLoopbackServer proxy([&](TPeerSocket& aSocket) {
      aSocket.Read(3);  // the greeting, or the start of a SOCKS 4 request
      aSocket.Send(c.Answers);
      // Stays until the client gives up, so its last bytes do not meet a reset; unless closing is the case.
      if (c.Failure != cErrProxyClosed) aSocket.Read(1);
    });
    c.Options.Port = proxy.Port();
    // The target is never reached; each case ends at the proxy's answer.
    EXPECT_EQ(Tunnel(c.Options, "127.0.0.1", 443), c.Failure);
  }
}

// ---- Real daemons ----


TEST(RealProxies, TinyproxyTunnelsTCPAndTLS) {
  TTinyproxy proxy;
  TEchoServer echo;
  // Plain TCP first; then the same proxy carries TLS.
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxyHTTP, proxy.Port), "127.0.0.1", echo.Port()), "");
  // TLS end to end inside the tunnel, verified against the target's name, not the proxy's.
  TTLSServerOptions tls;
  tls.CertFile = CertFile(TTestCert::tcServer);
  tls.KeyFile = KeyFile(TTestCert::tcServer);
  TTLSEchoServer server(tls);
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxyHTTP, proxy.Port), "127.0.0.1", server.Port(),
                   std::make_shared<TvyrOpenSSLStage>(TrustingTestCA())),
            "");
  // One handshake at the target shows that TLS ran through the tunnel and not with the proxy.
  EXPECT_EQ(server.Handshakes(), 1);
}

TEST(RealProxies, TinyproxyWithBasicAuth) {
  // The daemon is given this user and password pair.
  TTinyproxy proxy("vyruser vyrpass");
  TEchoServer echo;
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxyHTTP, proxy.Port, "vyruser", "vyrpass"), "127.0.0.1", echo.Port()), "");
  // tinyproxy refuses wrong credentials with 401 (its own choice); the status line is the message.
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxyHTTP, proxy.Port, "vyruser", "wrong"), "127.0.0.1", echo.Port()),
            "HTTP/1.0 401 Unauthorized");
  // With no credentials at all, the daemon's 407 status line becomes the failure text.
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxyHTTP, proxy.Port), "127.0.0.1", echo.Port()),
            "HTTP/1.0 407 Proxy Authentication Required");
}

TEST(RealProxies, DanteTunnelsSocks4AndSocks5) {
  TDante proxy;
  TEchoServer echo;
  // SOCKS 4 with a name: the client resolves localhost itself before asking the daemon.
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxySocks4, proxy.Port), "localhost", echo.Port()), "");
  // SOCKS 5 is tried by name here and by address on the next line.
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxySocks5, proxy.Port), "localhost", echo.Port()), "");
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxySocks5, proxy.Port), "127.0.0.1", echo.Port()), "");
  // Nothing listens on the port the echo server had a moment ago once it is gone.
  const int closedPort = FreeLoopbackPort();
  // Only the prefix is checked, since the reason after it depends on the daemon's reply.
  EXPECT_THAT(Tunnel(Proxy(TwsProxy::pxySocks5, proxy.Port), "127.0.0.1", closedPort), HasSubstr("Socks server: "));
}

TEST(RealProxies, MicrosocksWithUserAndPassword) {
  TMicrosocks proxy("vyruser", "vyrpass");
  TEchoServer echo;
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxySocks5, proxy.Port, "vyruser", "vyrpass"), "127.0.0.1", echo.Port()), "");
  // A wrong password is refused in the user and password round.
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxySocks5, proxy.Port, "vyruser", "wrong"), "127.0.0.1", echo.Port()),
            cErrSocksAuthFailed);
  // Without credentials the client offers no password method, and this daemon accepts no other.
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxySocks5, proxy.Port), "127.0.0.1", echo.Port()), cErrSocksAuthMethod);
  TTLSServerOptions tls;
  tls.CertFile = CertFile(TTestCert::tcServer);
  tls.KeyFile = KeyFile(TTestCert::tcServer);
  TTLSEchoServer server(tls);
  EXPECT_EQ(Tunnel(Proxy(TwsProxy::pxySocks5, proxy.Port, "vyruser", "vyrpass"), "localhost", server.Port(),
                   std::make_shared<TvyrOpenSSLStage>(TrustingTestCA())),
            "");
  // The server name sent through the tunnel is the target's name, not the proxy's address.
  EXPECT_EQ(server.LastServerName(), "localhost");
}
