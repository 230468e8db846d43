// The client over TLS, through real proxy daemons, with the traffic log; and ws-echo as a program.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <fstream>
#include <sstream>
#include <string>

#include "vyrBeastServer.h"
#include "vyrClientProbe.h"
#include "vyrLogFile.h"
#include "vyrPlatformPeers.h"
#include "vyrScriptedPeer.h"
#include "vyrTestCerts.h"

using namespace std::literals;
using namespace vyr;
using namespace vyrtest;

namespace {

TBeastServerOptions TlsServer(TTestCert aCert) {
  TBeastServerOptions options;
  options.Tls = true;
  options.Cert = aCert;
  return options;
}

// The server's URL with "localhost" for the host, so the certificate's name can match.
std::string LocalhostUrl(int aPort, const char* aScheme = "wss") {
  return std::string(aScheme) + "://localhost:" + std::to_string(aPort) + "/";
}

// False on a machine whose loopback has no IPv6 address.
bool HasIpv6Loopback() {
  const int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return bound;
}

}  // namespace

// An IPv6 literal in the URL connects, over TLS too (the test certificate names ::1), and the
// request names the host in brackets.
TEST(ClientIpv6, LiteralEndpointsConnect) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    TScriptedPeerOptions options;
    options.Ipv6 = true;
    options.Tls = tls;
    TScriptedPeer peer(options);
    peer.AcceptHandshake().ExpectFrame(1, "over ipv6").Send(TScriptedPeer::ServerFrame(true, 1, "back"));
    TClientProbe probe(peer.Url());
    ASSERT_EQ(probe.Client.Host, "::1");
    probe.Client.TLSOptions.RootCertFile = CaFile();
    ASSERT_TRUE(probe.Client.Connect(5000)) << probe.Joined();
    probe.Client.WriteData("over ipv6");
    EXPECT_TRUE(probe.WaitFor("message back")) << probe.Joined();
    EXPECT_TRUE(peer.Finished()) << peer.Failures();
    EXPECT_EQ(peer.RequestHeader("Host"), "[::1]:" + std::to_string(peer.Port()));
    EXPECT_EQ(probe.Client.Connection()->PeerIP(), "::1");
  }
}

TEST(ClientTls, VerificationIsOnByDefault) {
  struct TCase {
    const char* Name;
    TTestCert Cert;
    bool TrustTestCA;
    bool Verify;
    bool Connects;
  } cases[] = {
      {"trusted test CA", TTestCert::tcServer, true, true, true},
      {"not in the system store", TTestCert::tcServer, false, true, false},
      {"wrong host name", TTestCert::tcWrongHost, true, true, false},
      {"self-signed", TTestCert::tcSelfSigned, true, true, false},
      {"self-signed, verification switched off", TTestCert::tcSelfSigned, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBeastServer server(TlsServer(c.Cert));
    TClientProbe probe(LocalhostUrl(server.Port()));
    EXPECT_TRUE(probe.Client.TLS);
    if (c.TrustTestCA) probe.Client.TLSOptions.RootCertFile = CaFile();
    probe.Client.TLSOptions.VerifyCertificate = c.Verify;
    probe.Client.ConnectTimeout = 5000;
    if (c.Connects) {
      ASSERT_TRUE(probe.Client.Connect(5000)) << probe.Joined();
      EXPECT_EQ(probe.Client.WriteAndWaitData("over tls", 5000), "over tls");
      EXPECT_TRUE(probe.Client.Disconnect(5000));
    } else {
      probe.Client.SetActive(true);
      EXPECT_NE(probe.WaitForPrefix("exception (nil) TLS handshake with localhost failed"), "") << probe.Joined();
      EXPECT_FALSE(probe.Client.Active());
    }
  }
}

TEST(ClientTls, VerifyPeerSeesTheChain) {
  TBeastServer server(TlsServer(TTestCert::tcServer));
  TClientProbe probe(LocalhostUrl(server.Port()));
  probe.Client.TLSOptions.RootCertFile = CaFile();
  std::vector<int> depths;
  probe.Client.OnSSLVerifyPeer = [&](const std::string&, bool aOk, int aDepth, int) {
    depths.push_back(aDepth);
    return aOk;
  };
  ASSERT_TRUE(probe.Client.Connect(5000)) << probe.Joined();
  EXPECT_EQ(depths, (std::vector<int>{1, 0}));  // the test CA, then the server's own certificate
}

namespace {

// One proxy kind, set up with its daemon.
struct TProxyCase {
  const char* Name;
  TwsProxy Type;
  std::string User, Password;
};

}  // namespace

TEST(ClientProxies, WsAndWssThroughEachRealProxy) {
  TBeastServer plain;
  TBeastServer secure(TlsServer(TTestCert::tcServer));
  TTinyproxy tinyproxy;
  TDante dante;
  TMicrosocks microsocks("vyruser", "vyr-secret");
  struct TCase {
    const char* Name;
    TwsProxy Type;
    int Port;
    std::string User, Password;
  } cases[] = {
      {"HTTP CONNECT (tinyproxy)", TwsProxy::pxyHTTP, tinyproxy.Port, "", ""},
      {"SOCKS 4 (dante)", TwsProxy::pxySocks4, dante.Port, "", ""},
      {"SOCKS 5 (dante)", TwsProxy::pxySocks5, dante.Port, "", ""},
      {"SOCKS 5 with user and password (microsocks)", TwsProxy::pxySocks5, microsocks.Port, "vyruser", "vyr-secret"},
  };
  for (const auto& c : cases) {
    for (const bool tls : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (tls ? " wss" : " ws"));
      // SOCKS 4 carries addresses only, so the target is named by address there.
      const std::string host = c.Type == TwsProxy::pxySocks4 ? "127.0.0.1" : "localhost";
      TClientProbe probe((tls ? "wss://"s : "ws://"s) + host + ":" + std::to_string(tls ? secure.Port() : plain.Port()) +
                         "/");
      probe.Client.TLSOptions.RootCertFile = CaFile();
      probe.Client.Proxy.Enabled = true;
      probe.Client.Proxy.Host = "127.0.0.1";
      probe.Client.Proxy.Port = c.Port;
      probe.Client.Proxy.ProxyType = c.Type;
      probe.Client.Proxy.Username = c.User;
      probe.Client.Proxy.Password = c.Password;
      ASSERT_TRUE(probe.Client.Connect(10000)) << probe.Joined();
      EXPECT_EQ(probe.Client.WriteAndWaitData("tunnelled", 5000), "tunnelled");
      EXPECT_TRUE(probe.Client.Disconnect(5000));
    }
  }
}

TEST(ClientProxies, RefusalReachesOnException) {
  TMicrosocks microsocks("vyruser", "vyr-secret");
  TBeastServer server;
  TClientProbe probe(server.Url());
  probe.Client.Proxy = {true, "127.0.0.1", microsocks.Port, "vyruser", "wrong", TwsProxy::pxySocks5};
  probe.Client.SetActive(true);
  EXPECT_TRUE(probe.WaitFor("exception (nil) Authentication error to socks server.")) << probe.Joined();
  EXPECT_FALSE(probe.Client.Active());
}

TEST(ClientTrafficLog, FramesAreLoggedUnmaskedAndSecretsNever) {
  TTempDir dir;
  TBeastServer server;
  const std::string secret = "very-secret-token-42";
  TvyrSecretRegistration registration(secret);
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    const std::string file = dir.File(raw ? "raw.log" : "plain.log");
    TClientProbe probe(server.Url());
    probe.Client.LogFile = {true, file, true, raw};
    ASSERT_TRUE(probe.Client.Connect(5000));
    EXPECT_EQ(probe.Client.WriteAndWaitData("hello log", 5000), "hello log");
    EXPECT_EQ(probe.Client.WriteAndWaitData("token=" + secret, 5000), "token=" + secret);
    EXPECT_TRUE(probe.Client.Disconnect(5000));
    const std::string text = ReadFileText(file);
    EXPECT_NE(text.find(": [text] hello log\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Sent "), std::string::npos);
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find("[vyrHexSND]") != std::string::npos, raw);
    EXPECT_EQ(text.find("[vyrHexRCV]") != std::string::npos, raw);
  }
}

namespace {

// Runs ws-echo with aArgs and returns its exit status (-1 when it had to be killed); its standard
// error goes to aStderr when given.
int RunWsEcho(const std::vector<std::string>& aArgs, std::chrono::milliseconds aTimeout = 20s,
              std::string* aStderr = nullptr) {
  std::vector<std::string> args{VYR_WS_ECHO};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char errPath[] = "/tmp/ws-echo-stderr-XXXXXX";
  const int errFd = aStderr ? mkstemp(errPath) : -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, VYR_WS_ECHO, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  bool ended = spawned == 0 && WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, aTimeout);
  if (spawned == 0 && !ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (errFd >= 0) {
    close(errFd);
    std::ifstream in(errPath);
    std::ostringstream text;
    text << in.rdbuf();
    *aStderr = text.str();
    unlink(errPath);
  }
  if (spawned != 0) return -2;
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

}  // namespace

TEST(WsEcho, EchoesUntilTheServerCloses) {
  TScriptedPeer peer;
  peer.AcceptHandshake()
      .Send(TScriptedPeer::ServerFrame(true, 1, "echo me"))
      .ExpectFrame(1, "echo me")
      .Send(TScriptedPeer::ServerFrame(true, 2, "\x01\x02\x03"))
      .ExpectFrame(2, "\x01\x02\x03")
      .Send(TScriptedPeer::ServerFrame(true, 8, TScriptedPeer::ClosePayload(1000)))
      .ExpectClose(1000);
  EXPECT_EQ(RunWsEcho({peer.Url()}), 0);
  EXPECT_TRUE(peer.Finished()) << peer.Failures();
}

TEST(WsEcho, EchoesAgainstTheBeastServer) {
  // The server's greeting is a command: it acts on it only when ws-echo sends it back.
  TBeastServerOptions options;
  options.Greeting = "cmd:close 1000 echoed";
  TBeastServer server(options);
  EXPECT_EQ(RunWsEcho({server.Url()}), 0);
  EXPECT_EQ(server.LastMessage(), "cmd:close 1000 echoed");
  EXPECT_TRUE(server.WaitFor([&] { return server.LastCloseCode() == 1000; }));

  TBeastServerOptions compressed = options;
  compressed.PerMessageDeflate.Enabled = true;
  TBeastServer deflating(compressed);
  EXPECT_EQ(RunWsEcho({"--deflate", deflating.Url()}), 0);
  EXPECT_EQ(deflating.LastMessage(), "cmd:close 1000 echoed");
  EXPECT_NE(deflating.LastRequestHeaders().find("permessage-deflate"), std::string::npos);
}

TEST(WsEcho, ExitStatusForFailuresAndUsage) {
  TScriptedPeer rejecting;
  rejecting.AcceptHandshake("HTTP/1.1 403 Forbidden\r\n\r\n");
  EXPECT_EQ(RunWsEcho({rejecting.Url()}), 1);
  EXPECT_EQ(RunWsEcho({}), 2);
  EXPECT_EQ(RunWsEcho({"--bogus", "ws://127.0.0.1:1/"}), 2);
  EXPECT_EQ(RunWsEcho({"--proxy", "ftp://x:1", "ws://127.0.0.1:1/"}), 2);
}

TEST(WsEcho, ProtocolFailureIsReportedAndExitsOne) {
  // The failure text must arrive every time, before the disconnect that ends the program.
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TScriptedPeer peer;
    peer.AcceptHandshake().Send(TScriptedPeer::ServerFrame(true, 8, TScriptedPeer::ClosePayload(1005))).ExpectClose(1002);
    std::string errors;
    EXPECT_EQ(RunWsEcho({peer.Url()}, 20s, &errors), 1);
    EXPECT_EQ(errors, "Invalid close code\n");
    EXPECT_TRUE(peer.Finished()) << peer.Failures();
  }
}

TEST(WsEcho, FollowsARedirectToItselfAndEchoes) {
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TScriptedPeer peer;
    peer.AcceptHandshake("HTTP/1.1 302 Found\r\nLocation: " + peer.Url("/again") + "\r\n\r\n")
        .AcceptNext()
        .AcceptHandshake()
        .Send(TScriptedPeer::ServerFrame(true, 1, "after the redirect"))
        .ExpectFrame(1, "after the redirect")
        .Send(TScriptedPeer::ServerFrame(true, 8, TScriptedPeer::ClosePayload(1000)))
        .ExpectClose(1000);
    std::string errors;
    EXPECT_EQ(RunWsEcho({peer.Url()}, 20s, &errors), 0) << errors;
    EXPECT_TRUE(peer.Finished()) << peer.Failures();
  }
}

TEST(WsEcho, TlsWithTheTestCA) {
  TScriptedPeerOptions options;
  options.Tls = true;
  TScriptedPeer peer(options);
  peer.AcceptHandshake()
      .Send(TScriptedPeer::ServerFrame(true, 1, "secure"))
      .ExpectFrame(1, "secure")
      .Send(TScriptedPeer::ServerFrame(true, 8, TScriptedPeer::ClosePayload(1000)))
      .ExpectClose(1000);
  EXPECT_EQ(RunWsEcho({"--ca-file", CaFile(), "--tls-version", "1.3", LocalhostUrl(peer.Port())}), 0);
  EXPECT_TRUE(peer.Finished()) << peer.Failures();
}
