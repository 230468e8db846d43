#include "vyrSimClients.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>

namespace vyrsimtest {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr auto cBound = std::chrono::seconds(10);  // for one network step; the simulator answers in far less

// Runs one asynchronous step to its end within cBound; a step that does not end in time has its
// connection closed, which ends it with an error.
template <class TStart> beast::error_code Step(net::io_context& aIo, beast::tcp_stream& aLowest, TStart aStart) {
  std::optional<beast::error_code> result;
  aStart([&result](beast::error_code aError, auto&&...) { result = aError; });
  aIo.restart();
  aIo.run_for(cBound);
  if (!result) {
    aLowest.close();
    aIo.restart();
    aIo.run_for(cBound);
  }
  return result.value_or(net::error::timed_out);
}

struct TUrl {
  std::string Host;
  std::string Port;
  std::string Path;
};

TUrl SplitUrl(const std::string& aUrl) {  // scheme://host:port[/path], as the simulator writes them
  const auto hostStart = aUrl.find("://") + 3;
  const auto colon = aUrl.find(':', hostStart);
  const auto slash = std::min(aUrl.find('/', colon), aUrl.size());
  return {aUrl.substr(hostStart, colon - hostStart), aUrl.substr(colon + 1, slash - colon - 1), aUrl.substr(slash)};
}

tcp::endpoint EndpointOf(const TUrl& aUrl) {
  return {net::ip::make_address(aUrl.Host), static_cast<unsigned short>(std::stoi(aUrl.Port))};
}

}  // namespace

std::string Url(const vyrsim::TSimModule& aModule, const std::string& aName) {
  for (const auto& [name, url] : aModule.Endpoints())
    if (name == aName) return url;
  ADD_FAILURE() << "no endpoint " << aName;
  return {};
}

class THttpsClient::TImpl {
public:
  TImpl(const std::string& aCAFile, const std::string& aUrl) : FUrl(SplitUrl(aUrl)) { FContext.load_verify_file(aCAFile); }

  bool Connect(const std::string& aExpectedName) {
    FStream.set_verify_mode(ssl::verify_peer);  // the stream exists already: its own setting
    X509_VERIFY_PARAM* param = SSL_get0_param(FStream.native_handle());
    if (X509_VERIFY_PARAM_set1_ip_asc(param, aExpectedName.c_str()) != 1) X509_VERIFY_PARAM_set1_host(param, aExpectedName.c_str(), 0);
    return !Step(FIo, Lowest(), [&](auto aDone) { Lowest().async_connect(EndpointOf(FUrl), aDone); }) &&
           !Step(FIo, Lowest(), [&](auto aDone) { FStream.async_handshake(ssl::stream_base::client, aDone); });
  }

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(FStream); }

  TUrl FUrl;
  net::io_context FIo;
  ssl::context FContext{ssl::context::tls_client};
  beast::ssl_stream<beast::tcp_stream> FStream{FIo, FContext};
  beast::flat_buffer FBuffer;
};

THttpsClient::THttpsClient(const std::string& aCAFile, const std::string& aUrl, const std::string& aExpectedName)
    : FImpl(std::make_unique<TImpl>(aCAFile, aUrl)) {
  Connected = FImpl->Connect(aExpectedName);
}

THttpsClient::~THttpsClient() = default;

THttpsClient::TAnswer THttpsClient::Request(const std::string& aMethod, const std::string& aPath, const std::string& aToken,
                                            const std::string& aBody,
                                            const std::vector<std::pair<std::string, std::string>>& aHeaders) {
  auto& impl = *FImpl;
  http::request<http::string_body> request(http::string_to_verb(aMethod), impl.FUrl.Path + aPath, 11);
  request.set(http::field::host, Host());
  for (const auto& [name, value] : aHeaders) request.set(name, value);
  if (!aToken.empty()) request.set(http::field::authorization, "Bearer " + aToken);
  if (!aBody.empty() && request.find(http::field::content_type) == request.end()) request.set(http::field::content_type, "application/json");
  request.body() = aBody;
  request.prepare_payload();
  http::response<http::string_body> response;
  EXPECT_FALSE(Step(impl.FIo, impl.Lowest(), [&](auto aDone) { http::async_write(impl.FStream, request, aDone); }));
  EXPECT_FALSE(Step(impl.FIo, impl.Lowest(), [&](auto aDone) { http::async_read(impl.FStream, impl.FBuffer, response, aDone); }));
  return {response.result_int(), response.body()};
}

std::string THttpsClient::Host() const { return FImpl->FUrl.Host + ":" + FImpl->FUrl.Port; }
std::string THttpsClient::BasePath() const { return FImpl->FUrl.Path; }

class TWsClient::TImpl {
public:
  TImpl(const std::string& aCAFile, const std::string& aUrl) : FUrl(SplitUrl(aUrl)) { FContext.load_verify_file(aCAFile); }

  bool Connect() {
    FWs.next_layer().set_verify_mode(ssl::verify_peer);  // the stream exists already: its own setting
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FWs.next_layer().native_handle()), "127.0.0.1");
    return !Step(FIo, Lowest(), [&](auto aDone) { Lowest().async_connect(EndpointOf(FUrl), aDone); }) &&
           !Step(FIo, Lowest(), [&](auto aDone) { FWs.next_layer().async_handshake(ssl::stream_base::client, aDone); }) &&
           !Step(FIo, Lowest(), [&](auto aDone) { FWs.async_handshake(FUrl.Host + ":" + FUrl.Port, FUrl.Path.empty() ? "/" : FUrl.Path, aDone); });
  }

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(FWs); }

  TUrl FUrl;
  net::io_context FIo;
  ssl::context FContext{ssl::context::tls_client};
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> FWs{FIo, FContext};
};

TWsClient::TWsClient(const std::string& aCAFile, const std::string& aUrl) : FImpl(std::make_unique<TImpl>(aCAFile, aUrl)) {
  Open = FImpl->Connect();
}

TWsClient::~TWsClient() = default;

void TWsClient::Send(const std::string& aText) {
  auto& impl = *FImpl;
  impl.FWs.text(true);
  EXPECT_FALSE(Step(impl.FIo, impl.Lowest(), [&](auto aDone) { impl.FWs.async_write(net::buffer(aText), aDone); }));
}

std::optional<std::string> TWsClient::Read() {
  auto& impl = *FImpl;
  beast::flat_buffer buffer;
  if (Step(impl.FIo, impl.Lowest(), [&](auto aDone) { impl.FWs.async_read(buffer, aDone); })) return std::nullopt;
  return beast::buffers_to_string(buffer.data());
}

std::vector<std::string> TWsClient::ReadUntil(const std::string& aPrefix, int aLimit) {
  std::vector<std::string> texts;
  for (int i = 0; i < aLimit; ++i) {
    auto text = Read();
    if (!text) break;
    texts.push_back(*text);
    if (text->starts_with(aPrefix)) break;
  }
  return texts;
}

}  // namespace vyrsimtest
