// The HTTP test peer judged by Boost.Beast's own HTTP client, so that a fault in the peer is not
// mistaken for a fault in our HTTP client later.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <sys/socket.h>

#include <sstream>

#include "vyrHTTPServer.h"
#include "vyrTestCerts.h"

namespace {

using namespace vyrtest;
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

tcp::endpoint Loopback(int aPort) { return {net::ip::address_v4::loopback(), static_cast<unsigned short>(aPort)}; }

template <class TStream> http::response<http::string_body> Exchange(TStream& aStream, http::request<http::string_body> aRequest) {
  aRequest.prepare_payload();
  http::write(aStream, aRequest);
  beast::flat_buffer buffer;
  http::response<http::string_body> answer;
  http::read(aStream, buffer, answer);
  return answer;
}

TEST(HTTPServer, RecordsRequestsExactlyAndAnswersAsScripted) {
  THTTPServer server;
  server.Route("/echo", [](const THTTPRequest& aRequest) {
    THTTPResponse a;
    a.Status = 201;
    a.Headers = {{"X-Seen", aRequest.Header("x-custom")}};
    a.Body = aRequest.Method + ":" + aRequest.Body;
    return a;
  });
  THTTPResponse chunked;
  chunked.Chunks = {"abc", "defg"};
  server.Route("/chunks", chunked);

  net::io_context io;
  tcp::socket socket(io);
  socket.connect(Loopback(server.Port()));
  http::request<http::string_body> post(http::verb::post, "/echo?a=1", 11);
  post.set(http::field::host, "127.0.0.1");
  post.set("X-Custom", "v 1");
  post.body() = "payload";
  post.prepare_payload();
  std::ostringstream wire;
  wire << post;

  const auto first = Exchange(socket, post);
  EXPECT_EQ(first.result_int(), 201);
  EXPECT_EQ(first.reason(), "Created");
  EXPECT_EQ(first["X-Seen"], "v 1");
  EXPECT_EQ(first.body(), "POST:payload");
  const THTTPRequest seen = server.LastRequest();
  EXPECT_EQ(seen.Raw, wire.str());
  EXPECT_EQ(seen.Method, "POST");
  EXPECT_EQ(seen.Target, "/echo?a=1");
  EXPECT_EQ(seen.Path(), "/echo");
  EXPECT_EQ(seen.Body, "payload");

  // Same connection: keep-alive, a chunked answer, then an unrouted path.
  http::request<http::string_body> get(http::verb::get, "/chunks", 11);
  get.set(http::field::host, "127.0.0.1");
  const auto second = Exchange(socket, get);
  EXPECT_EQ(second.body(), "abcdefg");
  EXPECT_TRUE(second.chunked());
  get.target("/nothing");
  const auto third = Exchange(socket, get);
  EXPECT_EQ(third.result_int(), 404);
  EXPECT_EQ(third.body(), "no route");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].Connection, requests[0].Connection);
  EXPECT_EQ(server.Connections(), 1);

  socket.close();
  EXPECT_TRUE(server.WaitFor([&] { return server.ClosedConnections() == 1; }));
}

TEST(HTTPServer, TLSWithTheTestCertificatesAndALPN) {
  THTTPServerOptions options{true};
  options.ALPN = {"h-test", "http/1.1"};
  THTTPServer server(options);
  THTTPResponse events;
  events.Chunks = {"data: 1\n\n"};
  events.StayOpen = true;
  server.Route("/events", events);

  net::io_context io;
  ssl::context context(ssl::context::tls_client);
  context.load_verify_file(CaFile());
  context.set_verify_mode(ssl::verify_peer);
  beast::ssl_stream<tcp::socket> tls(io, context);
  const unsigned char offer[] = "\x08http/1.1\x06h-test";
  SSL_set_alpn_protos(tls.native_handle(), offer, sizeof offer - 1);
  tls.next_layer().connect(Loopback(server.Port()));
  tls.handshake(ssl::stream_base::client);
  EXPECT_TRUE(server.WaitFor([&] { return server.SelectedALPN() == "h-test"; }));

  http::request<http::string_body> get(http::verb::get, "/events", 11);
  get.set(http::field::host, "localhost");
  http::write(tls, get);
  // The stream stays open: read the head and the one chunk (bounded by a receive timeout), then leave.
  const timeval limit{5, 0};
  ::setsockopt(beast::get_lowest_layer(tls).native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  http::read_header(tls, buffer, parser);
  EXPECT_TRUE(parser.chunked());
  std::string body(static_cast<const char*>(buffer.data().data()), buffer.size());
  for (int reads = 0; body.find("data: 1\n\n") == std::string::npos && reads < 100; ++reads) {
    char chunk[256];
    body.append(chunk, tls.read_some(net::buffer(chunk)));
  }
  EXPECT_NE(body.find("data: 1\n\n"), std::string::npos);
  EXPECT_EQ(server.ClosedConnections(), 0);
  beast::get_lowest_layer(tls).close();
  EXPECT_TRUE(server.WaitFor([&] { return server.ClosedConnections() == 1; }));
}

}  // namespace
