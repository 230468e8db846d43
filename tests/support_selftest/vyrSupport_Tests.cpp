// The test peers judged by Boost.Beast's own client (and by plain sockets), so that a fault in a
// peer is not mistaken for a fault in our client later.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <thread>

#include "vyrBeastServer.h"
#include "vyrScriptedPeer.h"
#include "vyrTestCerts.h"
#include "vyrWait.h"

namespace {

using namespace vyrtest;
using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

tcp::endpoint Loopback(int aPort, bool aIpv6 = false) {
  return {aIpv6 ? net::ip::address(net::ip::address_v6::loopback()) : net::ip::address(net::ip::address_v4::loopback()),
          static_cast<unsigned short>(aPort)};
}

// Beast's client over plain TCP, handshake done in the constructor.
struct TClient {
  explicit TClient(int aPort, std::string aTarget = "/", const std::function<void(websocket::stream<tcp::socket>&)>& aSetup = {},
                   bool aIpv6 = false) {
    Ws.next_layer().connect(Loopback(aPort, aIpv6));
    if (aSetup) aSetup(Ws);
    Ws.handshake(Answer, "127.0.0.1:" + std::to_string(aPort), aTarget);
  }
  std::string Read() {
    beast::flat_buffer buffer;
    Ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  net::io_context Io;
  websocket::stream<tcp::socket> Ws{Io};
  websocket::response_type Answer;
};

// One server frame read straight from the socket, bypassing Beast's reader: first byte + payload.
std::pair<std::uint8_t, std::string> ReadWireFrame(tcp::socket& aSocket) {
  std::uint8_t head[2];
  net::read(aSocket, net::buffer(head));
  std::uint64_t length = head[1] & 0x7F;
  const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (extra) {
    std::uint8_t bytes[8];
    net::read(aSocket, net::buffer(bytes, extra));
    length = 0;
    for (std::size_t i = 0; i < extra; ++i) length = length << 8 | bytes[i];
  }
  std::string payload(length, '\0');
  net::read(aSocket, net::buffer(payload));
  return {head[0], payload};
}

std::string Bytes(std::size_t aSize) {
  std::string bytes(aSize, '\0');
  for (std::size_t i = 0; i < aSize; ++i) bytes[i] = static_cast<char>(i * 7 & 0xFF);
  return bytes;
}

// --- TBeastServer ---

TEST(BeastServer, EchoesTextAndBinaryWithTheirTypeAtLengthBoundaries) {
  TBeastServer server;
  TClient client(server.Port(), "/echo?x=1", [](auto& aWs) {
    aWs.set_option(websocket::stream_base::decorator([](websocket::request_type& aRequest) { aRequest.set("X-Probe", "42"); }));
  });
  for (const std::size_t size : {0, 1, 125, 126, 65535, 65536, 1 << 20}) {
    for (const bool text : {true, false}) {
      SCOPED_TRACE(std::to_string(size) + (text ? " text" : " binary"));
      const auto payload = text ? std::string(size, 'x') : Bytes(size);
      client.Ws.text(text);
      client.Ws.write(net::buffer(payload));
      EXPECT_EQ(client.Read(), payload);
      EXPECT_EQ(client.Ws.got_text(), text);
    }
  }
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.MessagesReceived(), 14);
  const auto head = server.LastRequestHeaders();
  EXPECT_EQ(head.rfind("GET /echo?x=1 HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("X-Probe: 42\r\n"), std::string::npos) << head;
  client.Ws.close(websocket::close_reason(static_cast<websocket::close_code>(4002), "done"));
  EXPECT_TRUE(server.WaitFor([&] { return server.OpenConnections() == 0; }));
  EXPECT_EQ(server.LastCloseCode(), 4002);
  EXPECT_EQ(server.LastCloseReason(), "done");
}

TEST(BeastServer, CloseCommandReachesTheClientWithCodeAndReason) {
  const struct {
    const char* Command;
    int Code;
    const char* Reason;
  } cases[] = {{"cmd:close 1000", 1000, ""}, {"cmd:close 4001 going away now", 4001, "going away now"}, {"cmd:close 0", 0, ""}};
  TBeastServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    TClient client(server.Port());
    client.Ws.write(net::buffer(std::string(c.Command)));
    beast::flat_buffer buffer;
    beast::error_code error;
    client.Ws.read(buffer, error);
    EXPECT_EQ(error, websocket::error::closed);
    EXPECT_EQ(client.Ws.reason().code, c.Code);
    EXPECT_EQ(std::string(client.Ws.reason().reason.c_str()), c.Reason);
  }
  EXPECT_TRUE(server.WaitFor([&] { return server.OpenConnections() == 0; }));
}

TEST(BeastServer, CommandsProduceTheAnnouncedFramesOnTheWire) {
  TBeastServer server;
  TClient client(server.Port());
  auto& socket = client.Ws.next_layer();  // the answers are read raw, frame by frame
  auto command = [&](const std::string& aText) { client.Ws.write(net::buffer(aText)); };

  command("cmd:fragments 3 5");
  const char* expected[] = {"abcde", "fghij", "klmno"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto [head, payload] = ReadWireFrame(socket);
    EXPECT_EQ(head, (i == 2 ? 0x80 : 0x00) | (i == 0 ? 1 : 0));
    EXPECT_EQ(payload, expected[i]);
  }
  command("cmd:binary 300");
  EXPECT_EQ(ReadWireFrame(socket), std::make_pair(std::uint8_t{0x82}, [] {
              std::string b(300, '\0');
              for (int i = 0; i < 300; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(i & 0xFF);
              return b;
            }()));
  command("cmd:text 28");
  EXPECT_EQ(ReadWireFrame(socket), std::make_pair(std::uint8_t{0x81}, std::string("abcdefghijklmnopqrstuvwxyzab")));
  command("cmd:ping are you there");
  EXPECT_EQ(ReadWireFrame(socket), std::make_pair(std::uint8_t{0x89}, std::string("are you there")));
  command("cmd:pong unasked");
  EXPECT_EQ(ReadWireFrame(socket), std::make_pair(std::uint8_t{0x8A}, std::string("unasked")));
  command("cmd:nonsense");
  EXPECT_EQ(ReadWireFrame(socket), std::make_pair(std::uint8_t{0x81}, std::string("error: unknown command cmd:nonsense")));
  command("cmd:drop");
  char byte;
  beast::error_code error;
  net::read(socket, net::buffer(&byte, 1), error);
  EXPECT_EQ(error, net::error::eof);  // TCP ends, no close frame before it
}

TEST(BeastServer, CountsPingsAndPongsFromTheClient) {
  TBeastServer server;
  TClient client(server.Port());
  client.Ws.ping("p1");
  client.Ws.write(net::buffer(std::string("cmd:ping p2")));
  beast::flat_buffer buffer;
  client.Ws.write(net::buffer(std::string("sync")));  // Beast answers the server's ping while reading this echo
  EXPECT_EQ(client.Read(), "sync");
  EXPECT_TRUE(server.WaitFor([&] { return server.PingsReceived() == 1 && server.PongsReceived() == 1; }));
  EXPECT_EQ(server.LastPongPayload(), "p2");
}

TEST(BeastServer, NegotiatesPermessageDeflateAndCompressesItsFrames) {
  TBeastServerOptions options;
  options.PerMessageDeflate.Enabled = true;
  options.PerMessageDeflate.ClientMaxWindowBits = 10;
  TBeastServer server(options);
  TClient client(server.Port(), "/", [](auto& aWs) {
    websocket::permessage_deflate pmd;
    pmd.client_enable = true;
    aWs.set_option(pmd);
  });
  const std::string answer(client.Answer[beast::http::field::sec_websocket_extensions]);
  EXPECT_NE(answer.find("permessage-deflate"), std::string::npos) << answer;
  EXPECT_NE(answer.find("client_max_window_bits=10"), std::string::npos) << answer;
  const std::string text(10000, 'z');
  client.Ws.write(net::buffer(text));
  const auto [head, payload] = ReadWireFrame(client.Ws.next_layer());
  EXPECT_EQ(head, 0xC1);  // FIN, RSV1 (compressed), text
  EXPECT_LT(payload.size(), text.size() / 10);
}

TEST(BeastServer, SelectsTheSubProtocolOnlyWhenOffered) {
  TBeastServerOptions options;
  options.SubProtocol = "chat";
  TBeastServer server(options);
  const struct {
    const char* Offer;
    const char* Selected;
  } cases[] = {{"", ""}, {"superchat, chat", "chat"}, {"other", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Offer);
    TClient client(server.Port(), "/", [&](auto& aWs) {
      aWs.set_option(websocket::stream_base::decorator([offer = std::string(c.Offer)](websocket::request_type& aRequest) {
        if (!offer.empty()) aRequest.set(beast::http::field::sec_websocket_protocol, offer);
      }));
    });
    EXPECT_EQ(std::string(client.Answer[beast::http::field::sec_websocket_protocol]), c.Selected);
  }
}

TEST(BeastServer, ServesConcurrentConnectionsAndIpv6) {
  TBeastServer server;
  {
    std::vector<std::unique_ptr<TClient>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<TClient>(server.Port()));
    EXPECT_TRUE(server.WaitFor([&] { return server.OpenConnections() == 3; }));
    for (int i = 2; i >= 0; --i) {
      clients[static_cast<std::size_t>(i)]->Ws.write(net::buffer(std::to_string(i)));
      EXPECT_EQ(clients[static_cast<std::size_t>(i)]->Read(), std::to_string(i));
    }
  }  // dropped without close frames
  EXPECT_TRUE(server.WaitFor([&] { return server.OpenConnections() == 0; }));
  EXPECT_EQ(server.Connections(), 3);

  TBeastServerOptions options;
  options.Ipv6 = true;
  TBeastServer server6(options);
  EXPECT_EQ(server6.Url("/a"), "ws://[::1]:" + std::to_string(server6.Port()) + "/a");
  TClient client(server6.Port(), "/", {}, true);
  client.Ws.write(net::buffer(std::string("six")));
  EXPECT_EQ(client.Read(), "six");
}

// Beast's client over TLS, verifying the server against the test CA and the name "localhost".
bool TlsEcho(int aPort, bool aWithClientCert, std::string& aError) {
  ssl::context context(ssl::context::tls_client);
  context.load_verify_file(CaFile());
  context.set_verify_mode(ssl::verify_peer);
  if (aWithClientCert) {
    context.use_certificate_chain_file(CertFile(TTestCert::tcClient));
    context.set_password_callback([](std::size_t, ssl::context::password_purpose) { return std::string(cTestKeyPassword); });
    context.use_private_key_file(ClientEncryptedKeyFile(), ssl::context::pem);
  }
  net::io_context io;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, context);
  try {
    beast::get_lowest_layer(ws).connect(Loopback(aPort));
    ws.next_layer().set_verify_callback(ssl::host_name_verification("localhost"));
    // SSL_set_tlsext_host_name is a macro with a C cast inside
    std::string host = "localhost";
    SSL_ctrl(ws.next_layer().native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, host.data());
    ws.next_layer().handshake(ssl::stream_base::client);
    ws.handshake("localhost", "/");
    ws.write(net::buffer(std::string("secure")));
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data()) == "secure";
  } catch (const std::exception& e) {
    aError = e.what();
    return false;
  }
}

TEST(BeastServer, ServesTlsWithTheTestCertificates) {
  const struct {
    const char* Name;
    TTestCert Cert;
    bool RequireClientCert, SendClientCert, Accepted;
  } cases[] = {
      {"valid", TTestCert::tcServer, false, false, true},
      {"wrong host", TTestCert::tcWrongHost, false, false, false},
      {"self-signed", TTestCert::tcSelfSigned, false, false, false},
      {"client cert required, none sent", TTestCert::tcServer, true, false, false},
      {"client cert required and sent", TTestCert::tcServer, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBeastServerOptions options;
    options.Tls = true;
    options.Cert = c.Cert;
    options.RequireClientCert = c.RequireClientCert;
    TBeastServer server(options);
    EXPECT_EQ(server.Url().rfind("wss://127.0.0.1:", 0), 0u);
    std::string error;
    EXPECT_EQ(TlsEcho(server.Port(), c.SendClientCert, error), c.Accepted) << error;
    if (!c.Accepted) {
      EXPECT_TRUE(server.WaitFor([&] { return server.FailedHandshakes() == 1; }));
    }
  }
}

// --- TScriptedPeer ---

TEST(ScriptedPeer, AcceptValueIsTheRfcExample) {
  EXPECT_EQ(TScriptedPeer::AcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");  // RFC 6455 1.3
}

TEST(ScriptedPeer, CapturesTheRequestAndFramesOfABeastClient) {
  TScriptedPeer peer;
  peer.AcceptHandshake()
      .ExpectFrame(1, "hello")
      .SendSplit(TScriptedPeer::ServerFrame(true, 1, "hi there"), 1)
      .ReadFrame()
      .ExpectClose(1000)
      .Send(TScriptedPeer::ServerFrame(true, 8, TScriptedPeer::ClosePayload(1000)))
      .Close()
      .ExpectTcpClose();
  EXPECT_EQ(peer.Url("/chat"), "ws://127.0.0.1:" + std::to_string(peer.Port()) + "/chat");
  TClient client(peer.Port(), "/chat");
  client.Ws.write(net::buffer(std::string("hello")));
  EXPECT_EQ(client.Read(), "hi there");
  client.Ws.binary(true);
  client.Ws.write(net::buffer(Bytes(300)));
  client.Ws.close(websocket::close_code::normal);
  EXPECT_TRUE(peer.Finished()) << peer.Failures();
  EXPECT_EQ(peer.Failures(), "");

  const auto lines = peer.RequestLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "GET /chat HTTP/1.1");
  EXPECT_EQ(peer.RequestHeader("sec-websocket-version"), "13");
  EXPECT_EQ(peer.RequestHeader("X-Missing"), std::nullopt);
  EXPECT_EQ(peer.Request().substr(peer.Request().size() - 4), "\r\n\r\n");
  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_TRUE(frames[1].Masked);
  EXPECT_EQ(frames[1].Opcode, 2);
  EXPECT_EQ(frames[1].Payload, Bytes(300));
  EXPECT_EQ(frames[1].Header.substr(0, 4), std::string("\x82\xFE\x01\x2C", 4));
  EXPECT_EQ(frames[1].Header.size(), 8u);
  EXPECT_EQ(frames[2].CloseCode(), 1000);
}

TEST(ScriptedPeer, CustomAnswersReachTheClientVerbatim) {
  const auto firstFrame = TScriptedPeer::ServerFrame(true, 1, "in the same segment");
  const struct {
    const char* Name;
    std::string Answer;
    bool Accepted;
  } cases[] = {
      {"standard answer with a frame behind it", TScriptedPeer::StandardAnswer("X-Extra: 1\r\n") + firstFrame, true},
      {"wrong accept", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: AAAA{accept}\r\n\r\n", false},
      {"403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    peer.AcceptHandshake(c.Answer);
    try {
      TClient client(peer.Port());
      EXPECT_TRUE(c.Accepted);
      EXPECT_EQ(client.Read(), "in the same segment");
    } catch (const beast::system_error& e) {
      EXPECT_FALSE(c.Accepted) << e.what();
    }
    EXPECT_TRUE(peer.Finished()) << peer.Failures();
  }
}

TEST(ScriptedPeer, ReportsTheFailedStepAndTheStepsNotReached) {
  {
    TScriptedPeer peer;
    peer.AcceptHandshake().ExpectClose(1002).Close();
    TClient client(peer.Port());
    client.Ws.write(net::buffer(std::string("x")));
    EXPECT_FALSE(peer.WaitFinished(5s));
    EXPECT_EQ(peer.Failures(), "step 2 ExpectClose(1002): got opcode 1 (1 bytes) instead of a close frame; not reached: step 3 Close");
  }
  {
    TScriptedPeerOptions options;
    options.AcceptTimeout = 20ms;
    TScriptedPeer peer(options);
    peer.AcceptHandshake().ReadFrame();
    EXPECT_FALSE(peer.WaitFinished(5s));
    EXPECT_EQ(peer.Failures(), "accept: no connection within 20 ms; not reached: step 1 AcceptHandshake, step 2 ReadFrame");
  }
  {
    TScriptedPeerOptions options;
    options.Timeout = 20ms;
    TScriptedPeer peer(options);
    peer.ExpectTcpClose();
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(Loopback(peer.Port()));  // and stays open
    EXPECT_FALSE(peer.WaitFinished(5s));
    EXPECT_EQ(peer.Failures(), "step 1 ExpectTcpClose: timed out after 20 ms waiting for the client to close TCP (0 bytes read meanwhile)");
  }
  {
    TScriptedPeer peer;
    peer.ReadFrame();
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(Loopback(peer.Port()));
    net::write(socket, net::buffer(TScriptedPeer::ServerFrame(true, 1, "bare")));
    EXPECT_FALSE(peer.WaitFinished(5s));
    EXPECT_EQ(peer.Failures(), "step 1 ReadFrame: the client sent an unmasked frame: opcode 1 (4 bytes)");
  }
}

TEST(ScriptedPeer, RawModeCloseWithoutFrameResetAndSignal) {
  TScriptedPeer peer;
  peer.ExpectRaw("abc\r\n").WaitSignal().Send("pong").ExpectClose(TScriptedPeer::cNoCloseFrame);
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(Loopback(peer.Port()));
  net::write(socket, net::buffer(std::string("abc\r\n")));
  EXPECT_TRUE(WaitUntil([&] { return peer.Raw() == "abc\r\n"; }));
  peer.Signal();
  std::string answer(4, '\0');
  net::read(socket, net::buffer(answer));
  EXPECT_EQ(answer, "pong");
  socket.close();
  EXPECT_TRUE(peer.Finished()) << peer.Failures();

  TScriptedPeer resetter;
  resetter.AcceptHandshake().Reset();
  TClient client(resetter.Port());
  beast::flat_buffer buffer;
  beast::error_code error;
  client.Ws.read(buffer, error);
  EXPECT_EQ(error, net::error::connection_reset);
  EXPECT_TRUE(resetter.Finished()) << resetter.Failures();
}

TEST(ScriptedPeer, SpeaksTlsAndIpv6) {
  TScriptedPeerOptions options;
  options.Tls = true;
  TScriptedPeer peer(options);
  peer.AcceptHandshake().ExpectFrame(1, "secure").Send(TScriptedPeer::ServerFrame(true, 1, "secure"));
  EXPECT_EQ(peer.Url().rfind("wss://127.0.0.1:", 0), 0u);
  std::string error;
  EXPECT_TRUE(TlsEcho(peer.Port(), false, error)) << error;
  EXPECT_TRUE(peer.Finished()) << peer.Failures();

  TScriptedPeerOptions options6;
  options6.Ipv6 = true;
  TScriptedPeer peer6(options6);
  peer6.AcceptHandshake().ExpectFrame(2, "six");
  EXPECT_EQ(peer6.Url(), "ws://[::1]:" + std::to_string(peer6.Port()) + "/");
  TClient client(peer6.Port(), "/", {}, true);
  client.Ws.binary(true);
  client.Ws.write(net::buffer(std::string("six")));
  EXPECT_TRUE(peer6.Finished()) << peer6.Failures();
}

TEST(ScriptedPeer, DestructorEndsAScriptBlockedOnTheClient) {
  auto peer = std::make_unique<TScriptedPeer>();
  peer->ReadRequest();
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(Loopback(peer->Port()));  // connects, sends nothing
  EXPECT_TRUE(WaitUntil([&] { return peer->Failures() == "still running step 1 ReadRequest"; }));
  peer.reset();  // must return at once, not after the step's 5 s deadline: the test's own timeout catches a hang
}

}  // namespace
