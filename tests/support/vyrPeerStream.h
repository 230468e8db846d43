#pragma once
// The connection of a Beast peer, plain or TLS, as one stream type. Beast's HTTP and WebSocket
// operations are templates over their stream and their completion handler; instantiated for a plain
// and a TLS stream and for every handler of a session, they made the peers the slowest sources of
// the build by far. Here every read and write reaches the real stream through one handler type, so
// the TLS and TCP operations are instantiated once, in vyrPeerStream.cpp, and the WebSocket and HTTP
// operations once per handler rather than once per handler and stream.
// For the peers' own sources: unlike the headers the tests include, this one exposes Boost.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace boost::asio::ssl {
class context;
}

namespace vyrtest {

// A move-only completion handler of one signature, whatever the handler behind it.
template <class... TArgs>
class TPeerHandler {
public:
  template <class THandler>
    requires(!std::is_same_v<std::decay_t<THandler>, TPeerHandler>)
  explicit TPeerHandler(THandler&& aHandler)
      : FCall(std::make_unique<TCall<std::decay_t<THandler>>>(std::forward<THandler>(aHandler))) {}

  void operator()(TArgs... aArgs) {
    auto call = std::move(FCall);  // the handler may start the next operation, which takes a new one
    call->Run(aArgs...);
  }

private:
  struct ICall {
    virtual ~ICall() = default;
    virtual void Run(TArgs... aArgs) = 0;
  };
  template <class THandler>
  struct TCall final : ICall {
    template <class T>
    explicit TCall(T&& aHandler) : Handler(std::forward<T>(aHandler)) {}
    void Run(TArgs... aArgs) override { std::move(Handler)(aArgs...); }
    THandler Handler;
  };
  std::unique_ptr<ICall> FCall;
};

using TPeerDone = TPeerHandler<boost::beast::error_code>;
using TPeerIoDone = TPeerHandler<boost::beast::error_code, std::size_t>;

class TPeerStream {
public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  // aTls null: a plain connection; else TLS as the server, with that context.
  TPeerStream(boost::asio::ip::tcp::socket aSocket, boost::asio::ssl::context* aTls);
  ~TPeerStream();
  TPeerStream(const TPeerStream&) = delete;
  TPeerStream& operator=(const TPeerStream&) = delete;

  executor_type get_executor() noexcept;
  bool Tls() const;
  SSL* NativeTls();                     // nullptr on a plain connection
  boost::beast::tcp_stream& Lowest();   // deadlines, shutting down, closing

  void AsyncHandshake(TPeerDone aDone);  // TLS only: the server's handshake
  void AsyncShutdown(TPeerDone aDone);   // TLS only: close_notify

  // What Beast's operations call.
  template <class TBuffers, class THandler>
  void async_read_some(const TBuffers& aBuffers, THandler&& aHandler) {
    ReadSome({boost::asio::buffer_sequence_begin(aBuffers), boost::asio::buffer_sequence_end(aBuffers)},
             TPeerIoDone(std::forward<THandler>(aHandler)));
  }
  template <class TBuffers, class THandler>
  void async_write_some(const TBuffers& aBuffers, THandler&& aHandler) {
    WriteSome({boost::asio::buffer_sequence_begin(aBuffers), boost::asio::buffer_sequence_end(aBuffers)},
              TPeerIoDone(std::forward<THandler>(aHandler)));
  }

  // The customisation points Beast's WebSocket stream finds by argument-dependent lookup.
  friend void beast_close_socket(TPeerStream& aStream) { aStream.Close(); }
  template <class THandler>
  friend void async_teardown(boost::beast::role_type aRole, TPeerStream& aStream, THandler&& aHandler) {
    aStream.Teardown(aRole, TPeerDone(std::forward<THandler>(aHandler)));
  }
  friend void teardown(boost::beast::role_type aRole, TPeerStream& aStream, boost::beast::error_code& aError) {
    aStream.Teardown(aRole, aError);
  }

private:
  void ReadSome(std::vector<boost::asio::mutable_buffer> aBuffers, TPeerIoDone aDone);
  void WriteSome(std::vector<boost::asio::const_buffer> aBuffers, TPeerIoDone aDone);
  void Close();
  void Teardown(boost::beast::role_type aRole, TPeerDone aDone);
  void Teardown(boost::beast::role_type aRole, boost::beast::error_code& aError);

  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vyrtest
