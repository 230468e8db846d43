#include "vyrPeerStream.h"

#include <optional>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace vyrtest {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

class TPeerStream::TImpl {
public:
  TImpl(tcp::socket aSocket, net::ssl::context* aTls) {
    if (aTls)
      FTls.emplace(std::move(aSocket), *aTls);
    else
      FPlain.emplace(std::move(aSocket));
  }

  // Each operation calls one of these with one handler type: both streams are instantiated once.
  template <class TCall>
  void WithStream(TCall&& aCall) {
    if (FTls)
      aCall(*FTls);
    else
      aCall(*FPlain);
  }

  std::optional<beast::tcp_stream> FPlain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> FTls;
};

TPeerStream::TPeerStream(tcp::socket aSocket, net::ssl::context* aTls)
    : FImpl(std::make_unique<TImpl>(std::move(aSocket), aTls)) {}
TPeerStream::~TPeerStream() = default;

TPeerStream::executor_type TPeerStream::get_executor() noexcept { return Lowest().get_executor(); }
bool TPeerStream::Tls() const { return FImpl->FTls.has_value(); }
SSL* TPeerStream::NativeTls() { return FImpl->FTls ? FImpl->FTls->native_handle() : nullptr; }
beast::tcp_stream& TPeerStream::Lowest() { return FImpl->FTls ? beast::get_lowest_layer(*FImpl->FTls) : *FImpl->FPlain; }

void TPeerStream::AsyncHandshake(TPeerDone aDone) { FImpl->FTls->async_handshake(net::ssl::stream_base::server, std::move(aDone)); }
void TPeerStream::AsyncShutdown(TPeerDone aDone) { FImpl->FTls->async_shutdown(std::move(aDone)); }

void TPeerStream::ReadSome(std::vector<net::mutable_buffer> aBuffers, TPeerIoDone aDone) {
  FImpl->WithStream([&](auto& aStream) { aStream.async_read_some(std::move(aBuffers), std::move(aDone)); });
}

void TPeerStream::WriteSome(std::vector<net::const_buffer> aBuffers, TPeerIoDone aDone) {
  FImpl->WithStream([&](auto& aStream) { aStream.async_write_some(std::move(aBuffers), std::move(aDone)); });
}

void TPeerStream::Close() { beast::close_socket(Lowest()); }

void TPeerStream::Teardown(beast::role_type aRole, TPeerDone aDone) {
  FImpl->WithStream([&](auto& aStream) {
    using beast::websocket::async_teardown;
    async_teardown(aRole, aStream, std::move(aDone));
  });
}

void TPeerStream::Teardown(beast::role_type aRole, beast::error_code& aError) {
  FImpl->WithStream([&](auto& aStream) {
    using beast::websocket::teardown;
    teardown(aRole, aStream, aError);
  });
}

}  // namespace vyrtest
