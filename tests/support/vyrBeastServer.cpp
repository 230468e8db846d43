#include "vyrBeastServer.h"
#include "vyrGuardedState.h"
#include "vyrPeerStream.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vyrtest {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr auto cHandshakeTimeout = std::chrono::seconds(10);

// What the sessions report, read by the queries.
struct TState : TGuardedState<TState> {
  int Connections = 0, Open = 0, Messages = 0, Pings = 0, Pongs = 0, Closes = 0, FailedHandshakes = 0;
  std::string LastRequest, LastMessage, LastPong, LastCloseReason;
  int LastCloseCode = -1;

};

std::string Pattern(std::size_t aSize) {
  std::string text(aSize, 'a');
  for (std::size_t i = 0; i < aSize; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

std::optional<std::size_t> ToSize(std::string_view aText) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), value);
  if (error != std::errc() || end != aText.data() + aText.size()) return std::nullopt;
  return value;
}

// Splits "a b rest of text" into the first aCount words and the rest (leading blanks dropped).
std::vector<std::string_view> Words(std::string_view aText, std::size_t aCount, std::string_view* aRest = nullptr) {
  std::vector<std::string_view> words;
  while (words.size() < aCount) {
    const auto start = aText.find_first_not_of(' ');
    if (start == std::string_view::npos) {
      aText = {};
      break;
    }
    aText.remove_prefix(start);
    const auto end = std::min(aText.find(' '), aText.size());
    words.push_back(aText.substr(0, end));
    aText.remove_prefix(end);
  }
  if (aRest) *aRest = aText.empty() ? aText : aText.substr(1);
  return words;
}

bool OffersProtocol(std::string_view aOffer, std::string_view aWanted) {
  while (!aOffer.empty()) {
    const auto comma = std::min(aOffer.find(','), aOffer.size());
    auto item = aOffer.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (beast::iequals(beast::string_view(item.data(), item.size()), beast::string_view(aWanted.data(), aWanted.size())))
      return true;
    aOffer.remove_prefix(comma == aOffer.size() ? comma : comma + 1);
  }
  return false;
}

// One connection, plain or TLS. Every write, ping and pong completes through TThenRead, so that
// Beast's operations are instantiated for as few handler types as the session needs.
class TSession : public std::enable_shared_from_this<TSession> {
public:
  TSession(TState& aState, const TBeastServerOptions& aOptions, tcp::socket aSocket, ssl::context* aTls)
      : FState(aState), FOptions(aOptions), FWs(std::move(aSocket), aTls) {}

  ~TSession() {
    if (FOpen) FState.Update([](TState& s) { --s.Open; });
  }

  void Start() {
    FWs.next_layer().Lowest().expires_after(cHandshakeTimeout);
    if (!FWs.next_layer().Tls()) return ReadRequest();
    FWs.next_layer().AsyncHandshake(TPeerDone([self = shared_from_this()](beast::error_code aError) {
      if (aError) return self->HandshakeFailed();
      self->ReadRequest();
    }));
  }

private:
  struct TThenRead {
    std::shared_ptr<TSession> Self;
    void operator()(beast::error_code aError, std::size_t = 0) const {
      if (!aError) Self->Read();
    }
  };

  void HandshakeFailed() {
    FState.Update([](TState& s) { ++s.FailedHandshakes; });
  }

  void ReadRequest() {
    http::async_read(FWs.next_layer(), FHttpBuffer, FRequest,
                     [self = shared_from_this()](beast::error_code aError, std::size_t) {
                       if (aError) return self->HandshakeFailed();
                       self->Accept();
                     });
  }

  void Accept() {
    std::string head = std::string(FRequest.method_string()) + " " + std::string(FRequest.target()) + " HTTP/" +
                       std::to_string(FRequest.version() / 10) + "." + std::to_string(FRequest.version() % 10) + "\r\n";
    for (const auto& field : FRequest) head += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
    FState.Update([&](TState& s) { s.LastRequest = head; });
    if (!websocket::is_upgrade(FRequest)) return HandshakeFailed();

    FWs.next_layer().Lowest().expires_never();  // the stream's own timeouts take over
    FWs.set_option(websocket::stream_base::timeout{cHandshakeTimeout, websocket::stream_base::none(), false});
    if (FOptions.PerMessageDeflate.Enabled) {
      const auto& d = FOptions.PerMessageDeflate;
      websocket::permessage_deflate pmd;
      pmd.server_enable = true;
      pmd.server_max_window_bits = d.ServerMaxWindowBits;
      pmd.client_max_window_bits = d.ClientMaxWindowBits;
      pmd.server_no_context_takeover = d.ServerNoContextTakeover;
      pmd.client_no_context_takeover = d.ClientNoContextTakeover;
      pmd.compLevel = d.CompLevel;
      pmd.memLevel = d.MemLevel;
      FWs.set_option(pmd);
    }
    const auto offer = FRequest[http::field::sec_websocket_protocol];
    if (!FOptions.SubProtocol.empty() && OffersProtocol({offer.data(), offer.size()}, FOptions.SubProtocol)) {
      FWs.set_option(websocket::stream_base::decorator([protocol = FOptions.SubProtocol](websocket::response_type& aAnswer) {
        aAnswer.set(http::field::sec_websocket_protocol, protocol);
      }));
    }
    FWs.auto_fragment(FOptions.AutoFragment);
    FWs.read_message_max(FOptions.ReadMessageMax);
    FWs.control_callback([this](websocket::frame_type aKind, beast::string_view aPayload) {
      if (aKind == websocket::frame_type::ping) FState.Update([](TState& s) { ++s.Pings; });
      if (aKind == websocket::frame_type::pong)
        FState.Update([&](TState& s) {
          ++s.Pongs;
          s.LastPong = std::string(aPayload);
        });
    });
    FWs.async_accept(FRequest, [self = shared_from_this()](beast::error_code aError) {
      if (aError) return self->HandshakeFailed();
      self->FOpen = true;
      self->FState.Update([](TState& s) {
        ++s.Connections;
        ++s.Open;
      });
      if (self->FOptions.Greeting.empty()) return self->Read();
      self->FOut = self->FOptions.Greeting;
      self->FWs.text(true);
      self->FWs.async_write(net::buffer(self->FOut), TThenRead{self});
    });
  }

  void Read() {
    FMessage.clear();
    FWs.async_read(FMessage, [self = shared_from_this()](beast::error_code aError, std::size_t) { self->OnRead(aError); });
  }

  void RecordClose() {
    const auto reason = FWs.reason();
    FState.Update([&](TState& s) {
      ++s.Closes;
      s.LastCloseCode = reason.code;
      s.LastCloseReason = std::string(reason.reason.data(), reason.reason.size());
    });
  }

  void OnRead(beast::error_code aError) {
    if (aError == websocket::error::closed) return RecordClose();
    if (aError) return;  // the connection ended without a close frame: nothing more to do
    std::string message = beast::buffers_to_string(FMessage.data());
    const bool text = FWs.got_text();
    FState.Update([&](TState& s) {
      ++s.Messages;
      s.LastMessage = message;
    });
    if (text && message.rfind("cmd:", 0) == 0) return Command(std::string_view(message).substr(4));
    FWs.text(text);
    FOut = std::move(message);
    FWs.async_write(net::buffer(FOut), TThenRead{shared_from_this()});
  }

  void Command(std::string_view aCommand) {
    std::string_view rest;
    const auto words = Words(aCommand, 1, &rest);
    const auto name = words.empty() ? std::string_view() : words[0];
    auto self = shared_from_this();
    const TThenRead thenRead{self};
    if (name == "close") {
      std::string_view reason;
      const auto args = Words(rest, 1, &reason);
      const auto code = args.empty() ? std::nullopt : ToSize(args[0]);
      if (code && *code <= 0xFFFF) {
        websocket::close_reason close;  // code 0 leaves it empty: an empty close frame
        if (*code != 0)
          close = websocket::close_reason(static_cast<websocket::close_code>(*code), beast::string_view(reason.data(), reason.size()));
        return FWs.async_close(close, [self](beast::error_code aError) {
          if (!aError) self->RecordClose();  // Beast read the client's answering close frame
        });
      }
    } else if (name == "ping" || name == "pong") {
      if (rest.size() <= 125) {  // RFC 6455 5.5: control payloads are at most 125 bytes
        const websocket::ping_data payload(rest.data(), rest.size());
        if (name == "ping") return FWs.async_ping(payload, thenRead);
        return FWs.async_pong(payload, thenRead);
      }
    } else if (name == "fragments") {
      const auto args = Words(rest, 2);
      const auto count = args.size() == 2 ? ToSize(args[0]) : std::nullopt;
      const auto size = args.size() == 2 ? ToSize(args[1]) : std::nullopt;
      if (count && size && *count > 0) {
        FOut = Pattern(*count * *size);
        FWs.text(true);
        return WriteFragment(0, *count, *size);
      }
    } else if (name == "binary" || name == "text") {
      const auto args = Words(rest, 1);
      const auto size = args.empty() ? std::nullopt : ToSize(args[0]);
      if (size) {
        if (name == "text") {
          FOut = Pattern(*size);
        } else {
          FOut.resize(*size);
          for (std::size_t i = 0; i < *size; ++i) FOut[i] = static_cast<char>(i & 0xFF);
        }
        FWs.text(name == "text");
        return FWs.async_write(net::buffer(FOut), thenRead);
      }
    } else if (name == "drop") {
      beast::error_code ignored;  // the point is to vanish; a failing shutdown changes nothing
      FWs.next_layer().Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
      FWs.next_layer().Lowest().socket().close(ignored);
      return;
    }
    FOut = "error: unknown command cmd:" + std::string(aCommand);
    FWs.text(true);
    FWs.async_write(net::buffer(FOut), thenRead);
  }

  void WriteFragment(std::size_t aIndex, std::size_t aCount, std::size_t aSize) {
    const bool last = aIndex + 1 == aCount;
    FWs.async_write_some(last, net::buffer(FOut.data() + aIndex * aSize, aSize),
                         [self = shared_from_this(), aIndex, aCount, aSize, last](beast::error_code aError, std::size_t) {
                           if (aError) return;
                           if (last) return self->Read();
                           self->WriteFragment(aIndex + 1, aCount, aSize);
                         });
  }

  TState& FState;
  const TBeastServerOptions& FOptions;
  websocket::stream<TPeerStream> FWs;
  beast::flat_buffer FHttpBuffer;
  http::request<http::string_body> FRequest;
  beast::flat_buffer FMessage;
  std::string FOut;  // the payload of a command's answer, alive until its write completes
  bool FOpen = false;
};

}  // namespace

class TBeastServer::TImpl {
public:
  explicit TImpl(TBeastServerOptions aOptions) : FOptions(std::move(aOptions)) {
    if (FOptions.Tls) {
      FSsl.use_certificate_chain_file(CertFile(FOptions.Cert));
      FSsl.use_private_key_file(KeyFile(FOptions.Cert), ssl::context::pem);
      if (FOptions.RequireClientCert) {
        FSsl.load_verify_file(CaFile());
        FSsl.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
      }
    }
    const tcp::endpoint endpoint(FOptions.Ipv6 ? net::ip::address(net::ip::address_v6::loopback())
                                               : net::ip::address(net::ip::address_v4::loopback()),
                                 0);
    FAcceptor.open(endpoint.protocol());
    if (FOptions.Ipv6) FAcceptor.set_option(net::ip::v6_only(true));
    FAcceptor.bind(endpoint);
    FAcceptor.listen();
    FPort = FAcceptor.local_endpoint().port();
    AcceptNext();
    FThread = std::jthread([this] { FIo.run(); });
  }

  ~TImpl() {
    FIo.stop();  // pending handlers (and the sessions they hold) die with FIo, after the join
    if (FThread.joinable()) FThread.join();
  }

  std::string Url(std::string_view aPath) const {
    return std::string(FOptions.Tls ? "wss://" : "ws://") + (FOptions.Ipv6 ? "[::1]" : "127.0.0.1") + ":" +
           std::to_string(FPort) + std::string(aPath);
  }

  TState FState;  // first: sessions report to it until FIo destroys the last of them
  TBeastServerOptions FOptions;
  int FPort = 0;

private:
  void AcceptNext() {
    FAcceptor.async_accept(FIo, [this](beast::error_code aError, tcp::socket aSocket) {
      if (aError) return;  // the acceptor was closed
      std::make_shared<TSession>(FState, FOptions, std::move(aSocket), FOptions.Tls ? &FSsl : nullptr)->Start();
      AcceptNext();
    });
  }

  ssl::context FSsl{ssl::context::tls_server};  // before FIo: TLS sessions use it until they die
  net::io_context FIo{1};
  tcp::acceptor FAcceptor{FIo};
  std::jthread FThread;  // last: starts after the fields it uses, joined before they die
};

TBeastServer::TBeastServer(TBeastServerOptions aOptions) : FImpl(std::make_unique<TImpl>(std::move(aOptions))) {}
TBeastServer::~TBeastServer() = default;

std::string TBeastServer::Url(std::string_view aPath) const { return FImpl->Url(aPath); }
int TBeastServer::Port() const { return FImpl->FPort; }
int TBeastServer::Connections() const { return FImpl->FState.Read([](const TState& s) { return s.Connections; }); }
int TBeastServer::OpenConnections() const { return FImpl->FState.Read([](const TState& s) { return s.Open; }); }
int TBeastServer::MessagesReceived() const { return FImpl->FState.Read([](const TState& s) { return s.Messages; }); }
int TBeastServer::PingsReceived() const { return FImpl->FState.Read([](const TState& s) { return s.Pings; }); }
int TBeastServer::PongsReceived() const { return FImpl->FState.Read([](const TState& s) { return s.Pongs; }); }
int TBeastServer::CloseFramesReceived() const { return FImpl->FState.Read([](const TState& s) { return s.Closes; }); }
int TBeastServer::FailedHandshakes() const {
  return FImpl->FState.Read([](const TState& s) { return s.FailedHandshakes; });
}
std::string TBeastServer::LastRequestHeaders() const {
  return FImpl->FState.Read([](const TState& s) { return s.LastRequest; });
}
std::string TBeastServer::LastMessage() const { return FImpl->FState.Read([](const TState& s) { return s.LastMessage; }); }
std::string TBeastServer::LastPongPayload() const { return FImpl->FState.Read([](const TState& s) { return s.LastPong; }); }
int TBeastServer::LastCloseCode() const { return FImpl->FState.Read([](const TState& s) { return s.LastCloseCode; }); }
std::string TBeastServer::LastCloseReason() const {
  return FImpl->FState.Read([](const TState& s) { return s.LastCloseReason; });
}

bool TBeastServer::WaitFor(const std::function<bool()>& aCondition, std::chrono::milliseconds aTimeout) const {
  auto& state = FImpl->FState;
  return state.WaitFor(aCondition, aTimeout);
}

}  // namespace vyrtest
