// The OpenSSL stage against a TLS echo server that uses OpenSSL directly, with the shared test CA.
#include "vyrTLS_OpenSSL.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <random>
#include <thread>

#include "vyrPlatformPeers.h"
#include "vyrReadThread.h"
#include "vyrTestCerts.h"
#include "vyrTransportTestHelpers.h"
#include "vyrWait.h"

using namespace vyr;
using namespace vyrtest;
using ::testing::HasSubstr;

namespace {

// Server options built from explicit certificate and key paths, for the cases where the test
// assembles paths itself.
TTLSServerOptions ServerWith(const std::string& aCert, const std::string& aKey) {
  TTLSServerOptions options;
  options.CertFile = aCert;
  options.KeyFile = aKey;
  return options;
}

// Same as above, for a certificate from the shared test set.
TTLSServerOptions ServerWith(TTestCert aCert) { return ServerWith(CertFile(aCert), KeyFile(aCert)); }

// Client options that point the TLS stage at the shared test CA file.
TvyrWSTLS_Options TrustingTestCA() {
  TvyrWSTLS_Options options;
  options.RootCertFile = CaFile();
  return options;
}

// Connects through aStage and checks one echo; returns the connect failure, "" on success.
std::string ConnectAndEcho(const std::shared_ptr<IvyrTransportStage>& aStage, const std::string& aHost, int aPort) {
  // The TLS stage is the only stage, so TLS runs directly over the TCP connection.
  auto client = MakeClient(aHost, aPort, {aStage});
  std::string echoed;
  // With TLS 1.3 a server's refusal of the client can come after the client's handshake, on the first read.
  const std::string failure = FailureOf([&] {
    client->Connect();
    // The round trip sits inside FailureOf so that a refusal arriving on the first read is
    // returned as a failure and does not escape the test.
    echoed = RoundTrip(*client, "ping over TLS");
  });
  if (!failure.empty()) return failure;
  EXPECT_EQ(echoed, "ping over TLS");
  return {};
}

}  // namespace

TEST(OpenSSLStage, VerifiesTheServerByDefault) {
  // Verification is on by default; every case below still sets it explicitly.
  EXPECT_TRUE(TvyrWSTLS_Options().VerifyCertificate);
  // These are path prefixes: .crt and .key are appended to get the certificate and its key.
  const std::string expired = PlatformCertDir() + "/expired";
  const std::string chain = PlatformCertDir() + "/chain";
  struct TCase {
    const char* Name;
    TTLSServerOptions Server;
    std::string Host;
    std::string RootCertFile;
    bool Verify;
    std::string Failure;  // "" = connects
  } cases[] = {
      {"trusted, by name", ServerWith(TTestCert::tcServer), "localhost", CaFile(), true, ""},
      {"trusted, by address", ServerWith(TTestCert::tcServer), "127.0.0.1", CaFile(), true, ""},
      {"chain with an intermediate CA", ServerWith(chain + ".crt", chain + ".key"), "localhost", CaFile(), true, ""},
      {"self-signed", ServerWith(TTestCert::tcSelfSigned), "localhost", CaFile(), true,
       "certificate verify failed (self-signed certificate)"},
      {"another host's certificate", ServerWith(TTestCert::tcWrongHost), "localhost", CaFile(), true,
       "certificate verify failed (hostname mismatch)"},
      {"expired", ServerWith(expired + ".crt", expired + ".key"), "localhost", CaFile(), true,
       "certificate verify failed (certificate has expired)"},
      {"test CA not in the system store", ServerWith(TTestCert::tcServer), "localhost", "", true,
       "certificate verify failed (unable to get local issuer certificate)"},
      {"verification off, self-signed", ServerWith(TTestCert::tcSelfSigned), "localhost", "", false, ""},
      {"verification off, another host", ServerWith(TTestCert::tcWrongHost), "localhost", "", false, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTLSEchoServer server(c.Server);
    TvyrWSTLS_Options options;
    // An empty RootCertFile leaves verification to the system store, which lacks the test CA;
    // hence "unable to get local issuer certificate" in that case.
    options.RootCertFile = c.RootCertFile;
    options.VerifyCertificate = c.Verify;
    // Each case gets a fresh stage and a fresh server.
    const std::string failure = ConnectAndEcho(std::make_shared<TvyrOpenSSLStage>(options), c.Host, server.Port());
    if (c.Failure.empty()) {
      EXPECT_EQ(failure, "");
      // RFC 6066 3: the name goes out as SNI, an address does not.
      EXPECT_EQ(server.LastServerName(), c.Host == "localhost" ? "localhost" : "");
    } else {
      // Checks the whole text, built from the host and OpenSSL's reason, for example: TLS
      // handshake with localhost failed: certificate verify failed (hostname mismatch).
      EXPECT_EQ(failure, "TLS handshake with " + c.Host + " failed: " + c.Failure + ".");
    }
  }
}

// The server's MinVersion and MaxVersion bound what it accepts, while Version and VersionMin set
// the client's range. A handshake succeeds only where the two ranges overlap.
TEST(OpenSSLStage, VersionAndVersionMinChooseTheAllowedSet) {
  using V = TwsTLSVersions;
  struct TCase {
    const char* Name;
    int ServerMin, ServerMax;
    V Version, VersionMin;
    std::string Negotiated;  // "" = the handshake fails
  } cases[] = {
      {"undefined allows 1.3", TLS1_2_VERSION, TLS1_3_VERSION, V::tlsUndefined, V::tlsUndefined, "TLSv1.3"},
      {"undefined allows 1.2", TLS1_2_VERSION, TLS1_2_VERSION, V::tlsUndefined, V::tlsUndefined, "TLSv1.2"},
      {"1.3 only vs a 1.2-only server", TLS1_2_VERSION, TLS1_2_VERSION, V::tls1_3, V::tlsUndefined, ""},
      {"1.2 only vs a 1.3-only server", TLS1_3_VERSION, TLS1_3_VERSION, V::tls1_2, V::tlsUndefined, ""},
      {"1.2 only vs a 1.2-1.3 server", TLS1_2_VERSION, TLS1_3_VERSION, V::tls1_2, V::tlsUndefined, "TLSv1.2"},
      {"1.3 widened down to 1.2", TLS1_2_VERSION, TLS1_2_VERSION, V::tls1_3, V::tls1_2, "TLSv1.2"},
      {"VersionMin above Version changes nothing", TLS1_2_VERSION, TLS1_3_VERSION, V::tls1_2, V::tls1_3, "TLSv1.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTLSServerOptions serverOptions = ServerWith(TTestCert::tcServer);
    serverOptions.MinVersion = c.ServerMin;
    serverOptions.MaxVersion = c.ServerMax;
    TTLSEchoServer server(serverOptions);
    TvyrWSTLS_Options options = TrustingTestCA();
    options.Version = c.Version;
    // VersionMin sits under the OpenSSL-specific options and can only lower the floor that Version
    // sets.
    options.OpenSSL_Options.VersionMin = c.VersionMin;
    auto stage = std::make_shared<TvyrOpenSSLStage>(options);
    const std::string failure = ConnectAndEcho(stage, "localhost", server.Port());
    if (c.Negotiated.empty()) {
      // Only the prefix is checked, since the reason after it comes from OpenSSL.
      EXPECT_THAT(failure, HasSubstr("TLS handshake with localhost failed: "));
    } else {
      EXPECT_EQ(failure, "");
      // NegotiatedVersion reports OpenSSL's protocol name, such as TLSv1.2 or TLSv1.3.
      EXPECT_EQ(stage->NegotiatedVersion(), c.Negotiated);
    }
  }
}

// No connection is made; the test reads the range the constructor derived. Version 1.2 with
// VersionMin 1.0 gives 1.0 to 1.2. A VersionMin at or above the floor changes nothing, so
// undefined stays 1.0 to 1.3 and 1.1 stays 1.1 to 1.1.
TEST(OpenSSLStage, VersionMinWidensTheRangeItself) {
  using V = TwsTLSVersions;
  struct TCase {
    V Version, VersionMin;
    int Min, Max;
  } cases[] = {
      {V::tls1_2, V::tls1_0, TLS1_VERSION, TLS1_2_VERSION},  // {1.0, 1.1, 1.2}
      {V::tls1_1, V::tlsUndefined, TLS1_1_VERSION, TLS1_1_VERSION},
      {V::tlsUndefined, V::tls1_2, TLS1_VERSION, TLS1_3_VERSION},  // above "undefined": unchanged
      {V::tls1_1, V::tls1_3, TLS1_1_VERSION, TLS1_1_VERSION},
  };
  for (const auto& c : cases) {
    // Labels each case with one number built from both enum values.
    SCOPED_TRACE(static_cast<int>(c.Version) * 10 + static_cast<int>(c.VersionMin));
    TvyrWSTLS_Options options;
    options.VerifyCertificate = false;  // spares loading the system store four times
    options.Version = c.Version;
    options.OpenSSL_Options.VersionMin = c.VersionMin;
    TvyrOpenSSLStage stage(options);
    EXPECT_EQ(stage.MinProtocolVersion(), c.Min);
    EXPECT_EQ(stage.MaxProtocolVersion(), c.Max);
  }
}

// The server offers h2 and http/1.1. A name it lacks, such as x-unknown, is passed over in favour
// of the next one, and an empty offer selects nothing.
TEST(OpenSSLStage, SelectedALPNIsReadableAfterConnect) {
  struct TCase {
    std::vector<std::string> Offered;
    std::string Selected;
  } cases[] = {{{"http/1.1"}, "http/1.1"}, {{"x-unknown", "h2"}, "h2"}, {{}, ""}};
  TTLSServerOptions serverOptions = ServerWith(TTestCert::tcServer);
  serverOptions.ALPN = {"h2", "http/1.1"};
  // One server serves all three cases.
  TTLSEchoServer server(serverOptions);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Selected);
    TvyrWSTLS_Options options = TrustingTestCA();
    options.ALPNProtocols = c.Offered;
    auto stage = std::make_shared<TvyrOpenSSLStage>(options);
    // The handshake succeeds in every case, including the one with no ALPN offered.
    EXPECT_EQ(ConnectAndEcho(stage, "localhost", server.Port()), "");
    // SelectedALPN is read after Connect and is empty when nothing was agreed.
    EXPECT_EQ(stage->SelectedALPN(), c.Selected);
  }
}

TEST(OpenSSLStage, ClientCertificateWithEncryptedKey) {
  TTLSServerOptions serverOptions = ServerWith(TTestCert::tcServer);
  // The server demands a client certificate and checks it against the test CA.
  serverOptions.ClientCAFile = CaFile();
  TTLSEchoServer server(serverOptions);

  TvyrWSTLS_Options options = TrustingTestCA();
  options.CertFile = CertFile(TTestCert::tcClient);
  options.KeyFile = ClientEncryptedKeyFile();
  // The password decrypts the key file while the stage is being built.
  options.Password = cTestKeyPassword;
  EXPECT_EQ(ConnectAndEcho(std::make_shared<TvyrOpenSSLStage>(options), "localhost", server.Port()), "");
  // The server received the client certificate, as its subject shows.
  EXPECT_THAT(server.LastClientSubject(), HasSubstr("CN=vyr test client"));

  options.Password = "not the password";
  // With the wrong password, the constructor fails before any connection, and the message names
  // the key file.
  EXPECT_THAT(FailureOf([&] { TvyrOpenSSLStage stage(options); }),
              HasSubstr("Could not load the private key " + ClientEncryptedKeyFile()));

  // The server requires a certificate; without one it refuses the session.
  EXPECT_EQ(ConnectAndEcho(std::make_shared<TvyrOpenSSLStage>(TrustingTestCA()), "localhost", server.Port()),
            "TLS read failed: tlsv13 alert certificate required.");
}

// The callback gets the subject, OpenSSL's own verdict, the depth and an error code, and its
// return value decides whether the certificate is accepted.
TEST(OpenSSLStage, VerifyPeerCallbackSeesEachCertificateAndDecides) {
  TTLSEchoServer server(ServerWith(TTestCert::tcSelfSigned));
  TTLSEchoServer trusted(ServerWith(TTestCert::tcServer));
  struct TSeen {
    std::string Subject;
    bool Ok;
    int Depth;
  };
  std::vector<TSeen> seen;
  // Builds a callback that logs every call and returns a fixed answer. seen is captured by
  // reference, so every stage built from it appends to the same vector.
  const auto record = [&](bool aAccept) {
    return [&seen, aAccept](const std::string& aSubject, bool aOk, int aDepth, int /*aError*/) {
      seen.push_back({aSubject, aOk, aDepth});
      return aAccept;
    };
  };

  // Accepting overrides OpenSSL's "no": the self-signed server is let in.
  EXPECT_EQ(ConnectAndEcho(std::make_shared<TvyrOpenSSLStage>(TrustingTestCA(), record(true)), "localhost", server.Port()), "");
  // At least one call happened. The first reports the self-signed leaf with OpenSSL's verdict
  // false, which the true answer overrides.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().Subject, "CN=localhost");
  EXPECT_FALSE(seen.front().Ok);

  // A valid chain: the CA at depth 1 then the server at depth 0, both fine; refusing still fails.
  seen.clear();
  // The trusted server's chain is valid, yet answering false fails the handshake as a verification
  // failure.
  EXPECT_THAT(ConnectAndEcho(std::make_shared<TvyrOpenSSLStage>(TrustingTestCA(), record(false)), "localhost", trusted.Port()),
              HasSubstr("TLS handshake with localhost failed: certificate verify failed"));
  ASSERT_EQ(seen.size(), 1u);  // refusing the first certificate ends the verification
  // The first certificate shown is the CA at depth 1, and OpenSSL's verdict on it is true.
  EXPECT_EQ(seen[0].Subject, "CN=vyr test CA");
  EXPECT_EQ(seen[0].Depth, 1);
  EXPECT_TRUE(seen[0].Ok);

  // A callback that throws rejects, with its message.
  const TvyrSSLVerifyPeer throwing = [](const std::string&, bool, int, int) -> bool {
    // The exception's text is kept and appears in parentheses after "certificate rejected".
    throw std::runtime_error("policy lookup failed");
  };
  EXPECT_EQ(ConnectAndEcho(std::make_shared<TvyrOpenSSLStage>(TrustingTestCA(), throwing), "localhost", trusted.Port()),
            "TLS handshake with localhost failed: certificate rejected (policy lookup failed).");
}

// OnSSLGetHandler may supply the application's own stage, which CreateTLSStage then returns as is.
// OnSSLAfterCreateHandler runs only for a stage CreateTLSStage builds itself.
TEST(OpenSSLStage, CreateTLSStageHonoursTheHandlerEvents) {
  TTLSEchoServer server(ServerWith(TTestCert::tcSelfSigned));
  TvyrWSTLS_Options strict;  // verification on, system roots: would refuse the self-signed server
  strict.ALPNProtocols = {"h2"};

  // The application's own stage gets none of our settings and no after-create call.
  TvyrWSTLS_Options lenient;
  lenient.VerifyCertificate = false;
  // Its lenient verification lets this stage reach the self-signed server.
  auto own = std::make_shared<TvyrOpenSSLStage>(lenient);
  int afterCreate = 0;
  TvyrTLSHandlerEvents events;
  // Called for a client handler; assigning aHandler replaces the stage CreateTLSStage would build.
  events.OnSSLGetHandler = [&](TwsSSLHandlerType aType, std::shared_ptr<IvyrTransportStage>& aHandler) {
    EXPECT_EQ(aType, TwsSSLHandlerType::sslClient);
    aHandler = own;
  };
  events.OnSSLAfterCreateHandler = [&](TwsSSLHandlerType, TvyrOpenSSLStage&) { ++afterCreate; };
  auto stage = CreateTLSStage(strict, events);
  // The very same object comes back, compared by pointer.
  EXPECT_EQ(stage, own);
  EXPECT_EQ(ConnectAndEcho(stage, "localhost", server.Port()), "");
  // No ALPN was agreed, because strict's h2 offer never reached the application's stage.
  EXPECT_EQ(own->SelectedALPN(), "");
  EXPECT_EQ(afterCreate, 0);

  // Without one, ours is built from the options and shown to the after-create handler.
  events.OnSSLGetHandler = [](TwsSSLHandlerType, std::shared_ptr<IvyrTransportStage>&) {};
  stage = CreateTLSStage(strict, events);
  // The after-create handler ran once, for the stage built here.
  EXPECT_EQ(afterCreate, 1);
  // Built from strict, this stage verifies against the system roots and refuses the self-signed
  // server.
  EXPECT_THAT(ConnectAndEcho(stage, "localhost", server.Port()), HasSubstr("certificate verify failed"));

  // Secure Channel exists only on Windows.
  TvyrWSTLS_Options schannel;
  schannel.IOHandler = TwsTLSIOHandler::iohSChannel;
  // CreateTLSStage is called outside FailureOf, so it still returns a stage for Secure Channel.
  // The failure only surfaces when connecting.
  EXPECT_EQ(ConnectAndEcho(CreateTLSStage(schannel, {}), "localhost", server.Port()), cErrSChannelUnavailable);
}

TEST(OpenSSLStage, LegacyProviderLoadsFromTheGivenFolder) {
  TTLSEchoServer server(ServerWith(TTestCert::tcServer));
  TvyrWSTLS_Options options = TrustingTestCA();
  options.OpenSSL_Options.LegacyProvider.Enabled = true;
  options.OpenSSL_Options.LegacyProvider.LibPath = TwsOpenSSLLibPath::oslpCustomPath;
  // The custom folder is OpenSSL's own modules folder, so loading succeeds.
  options.OpenSSL_Options.LegacyProvider.LibPathCustom = OPENSSL_info(OPENSSL_INFO_MODULES_DIR);
  EXPECT_EQ(ConnectAndEcho(std::make_shared<TvyrOpenSSLStage>(options), "localhost", server.Port()), "");

  const TTempDir empty;
  // An empty folder has nothing to load, so the constructor fails and names the folder.
  options.OpenSSL_Options.LegacyProvider.LibPathCustom = empty.Path();
  EXPECT_THAT(FailureOf([&] { TvyrOpenSSLStage stage(options); }),
              HasSubstr("Could not load the OpenSSL legacy provider from " + empty.Path()));
}

// The read thread reads while another thread writes: every byte comes back, in order, across TLS 1.3
// session tickets and records that arrive split or several at a time.
TEST(OpenSSLStage, ConcurrentReaderAndWriterKeepTheStreamIntact) {
  TTLSEchoServer server(ServerWith(TTestCert::tcServer));
  // A shared pointer, because the read thread below is handed the same client.
  auto client = std::shared_ptr<TvyrTCPClient>(
      MakeClient("localhost", server.Port(), {std::make_shared<TvyrOpenSSLStage>(TrustingTestCA())}));
  client->Connect();

  std::mutex lock;
  std::string received;
  // Only the middle one of the three handlers is set. It drains all buffered input into received
  // under the lock, consuming every byte it is shown.
  TvyrReadThread reader(client,
                        {{},
                         [&] {
                           client->ConsumeInput([&](std::span<const std::uint8_t> aData) {
                             std::scoped_lock guard(lock);
                             received.append(reinterpret_cast<const char*>(aData.data()), aData.size());
                             return aData.size();
                           });
                         },
                         {}},
                        false);
  // Reading starts before the first write, so reads and writes overlap from the first message on.
  reader.StartReading();

  std::string sent;
  // A fixed seed gives the same message sizes on every run.
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    // Each message is up to 40000 bytes, above the 16384-byte plaintext limit of one TLS record,
    // so messages span several records.
    std::string message(std::uniform_int_distribution<std::size_t>(1, 40000)(random), '\0');
    for (auto& c : message) c = static_cast<char>('a' + random() % 26);
    client->Write(message);
    sent += message;
  }
  // The writer never waits for echoes; the reader has 30 seconds to catch up.
  EXPECT_TRUE(WaitUntil([&] {
    std::scoped_lock guard(lock);
    return received.size() >= sent.size();
  }, std::chrono::seconds(30)));
  // The reader is stopped and joined before received is compared.
  reader.Terminate();
  reader.WaitFor();
  std::scoped_lock guard(lock);
  // On a mismatch, EXPECT_TRUE prints the byte counts instead of two long strings.
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

TEST(OpenSSLStage, SilentServerCannotHoldTheHandshake) {
  // The peer accepts up to 1 << 20 bytes, so the client's first handshake message goes out, but
  // the peer never replies.
  TLoopbackServer silent([](TPeerSocket& aSocket) { aSocket.Read(1 << 20); });  // takes bytes, says nothing
  auto client = MakeClient("localhost", silent.Port(), {std::make_shared<TvyrOpenSSLStage>(TrustingTestCA())}, 200);
  // The handshake ends with the client's read timeout instead of waiting forever, and the client
  // is left unconnected.
  EXPECT_EQ(FailureOf([&] { client->Connect(); }), "Read timed out.");
  EXPECT_FALSE(client->Connected());
}

TEST(OpenSSLStage, ShutdownStagesEndsTheSessionWithCloseNotify) {
  TTLSEchoServer server(ServerWith(TTestCert::tcServer));
  auto client = MakeClient("localhost", server.Port(), {std::make_shared<TvyrOpenSSLStage>(TrustingTestCA())});
  client->Connect();
  EXPECT_EQ(RoundTrip(*client, "last words"), "last words");
  // ShutdownStages runs while the socket is still open, so the TLS stage can send close_notify;
  // Disconnect comes after.
  client->ShutdownStages();
  // The server sees the close asynchronously, so the test waits for its count of clean closes to
  // reach one.
  EXPECT_TRUE(WaitUntil([&] { return server.CleanCloses() == 1; }));
  client->Disconnect();
}
