#include "vyrHTTPServer.h"
#include "vyrGuardedState.h"
#include "vyrPeerStream.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace vyrtest {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr auto cIdleTimeout = std::chrono::seconds(30);  // a silent client cannot hold a session longer
constexpr std::size_t cReadChunk = 64 * 1024;

bool SameText(std::string_view aLeft, std::string_view aRight) {
  return beast::iequals(beast::string_view(aLeft.data(), aLeft.size()), beast::string_view(aRight.data(), aRight.size()));
}

bool HasField(const THTTPFields& aFields, std::string_view aName) {
  for (const auto& [name, value] : aFields)
    if (SameText(name, aName)) return true;
  return false;
}

std::string Hex(std::size_t aValue) {
  static constexpr char cDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), cDigits[aValue & 0xF]);
    aValue >>= 4;
  } while (aValue);
  return text;
}

// RFC 7301 3.2: the server's first preference that the client offers; no protocol when none is.
int SelectALPN(SSL* /*aSsl*/, const unsigned char** aOut, unsigned char* aOutLength, const unsigned char* aIn,
               unsigned aInLength, void* aWire) {
  const auto& wire = *static_cast<const std::string*>(aWire);
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, aOutLength, reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size()), aIn, aInLength) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *aOut = selected;
  return SSL_TLSEXT_ERR_OK;
}

// What the sessions report, read by the queries.
struct TState : TGuardedState<TState> {
  std::vector<THTTPRequest> Requests;
  int Connections = 0, Closed = 0, FailedHandshakes = 0, Resumed = 0;
  std::string SelectedALPN;

  mutable std::mutex RoutesLock;  // guards Routes
  std::map<std::string, THTTPHandler, std::less<>> Routes;
  THTTPHandler Fallback;  // set before the first session starts, read-only after

};

// One connection, plain or TLS: reads requests with Beast's parser (keeping their raw bytes), answers
// each as its route says, and counts itself closed when it dies.
class TSession : public std::enable_shared_from_this<TSession> {
public:
  TSession(TState& aState, int aId, tcp::socket aSocket, ssl::context* aTls)
      : FState(aState), FId(aId), FStream(std::move(aSocket), aTls), FTimer(FStream.get_executor()) {}

  ~TSession() {
    FState.Update([](TState& s) { ++s.Closed; });
  }

  void Start() {
    FStream.Lowest().expires_after(cIdleTimeout);
    if (!FStream.Tls()) return ReadRequest();
    FStream.AsyncHandshake(TPeerDone([self = shared_from_this()](beast::error_code aError) {
      if (aError) return self->FState.Update([](TState& s) { ++s.FailedHandshakes; });
      const unsigned char* alpn = nullptr;
      unsigned length = 0;
      SSL_get0_alpn_selected(self->FStream.NativeTls(), &alpn, &length);
      const bool resumed = SSL_session_reused(self->FStream.NativeTls()) == 1;
      self->FState.Update([&](TState& s) {
        s.SelectedALPN.assign(reinterpret_cast<const char*>(alpn), alpn ? length : 0);
        if (resumed) ++s.Resumed;
      });
      self->ReadRequest();
    }));
  }

private:
  void ReadRequest() {
    FParser.emplace();
    FParser->body_limit(64 * 1024 * 1024);
    FParser->eager(true);
    FRaw.clear();
    Feed();
  }

  // Parses what the buffer holds (a pipelined request may already be there), then reads more.
  void Feed() {
    while (FBuffer.size() > 0 && !FParser->is_done()) {
      beast::error_code error;
      const std::size_t used = FParser->put(FBuffer.data(), error);
      FRaw.append(static_cast<const char*>(FBuffer.data().data()), used);
      FBuffer.consume(used);
      if (error == http::error::need_more) break;
      if (error) return;  // not HTTP: the session ends, which closes the connection
    }
    if (FParser->is_done()) return Answer();
    FStream.Lowest().expires_after(cIdleTimeout);
    FStream.async_read_some(FBuffer.prepare(cReadChunk), [self = shared_from_this()](beast::error_code aError, std::size_t aRead) {
      if (aError) return;  // closed by the client, or idle too long
      self->FBuffer.commit(aRead);
      self->Feed();
    });
  }

  void Answer() {
    const auto& message = FParser->get();
    THTTPRequest request;
    request.Method = std::string(message.method_string());
    request.Target = std::string(message.target());
    request.Version = static_cast<int>(message.version());
    for (const auto& field : message) request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.Body = message.body();
    request.Raw = FRaw;
    request.Connection = FId;
    FKeepAlive = message.keep_alive();
    FState.Update([&](TState& s) { s.Requests.push_back(request); });

    THTTPHandler handler;
    {
      std::scoped_lock lock(FState.RoutesLock);
      if (const auto found = FState.Routes.find(request.Path()); found != FState.Routes.end()) handler = found->second;
    }
    if (!handler) handler = FState.Fallback;
    if (handler) {
      FAnswer = handler(request);
    } else {
      FAnswer = {};
      FAnswer.Status = 404;
      FAnswer.Body = "no route";
    }
    if (FAnswer.Delay.count() <= 0) return Send();
    FTimer.expires_after(FAnswer.Delay);
    FTimer.async_wait([self = shared_from_this()](beast::error_code aError) {
      if (!aError) self->Send();
    });
  }

  void Send() {
    const auto& a = FAnswer;
    std::string reason = a.Reason;
    if (reason.empty()) reason = std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(a.Status))));
    std::string head = "HTTP/" + std::to_string(a.Version / 10) + "." + std::to_string(a.Version % 10) + " " +
                       std::to_string(a.Status) + " " + reason + "\r\n";
    for (const auto& [name, value] : a.Headers) head += name + ": " + value + "\r\n";
    const bool chunked = !a.Chunks.empty();
    if (chunked && !HasField(a.Headers, "Transfer-Encoding")) head += "Transfer-Encoding: chunked\r\n";
    if (!chunked && !HasField(a.Headers, "Content-Length")) head += "Content-Length: " + std::to_string(a.Body.size()) + "\r\n";
    head += "\r\n";
    FWrites.clear();
    if (!chunked) {
      FWrites.push_back(head + a.Body);
    } else {
      FWrites.push_back(head);
      for (const auto& chunk : a.Chunks) FWrites.push_back(Hex(chunk.size()) + "\r\n" + chunk + "\r\n");
      if (!a.StayOpen) FWrites.push_back("0\r\n\r\n");
    }
    Write(0);
  }

  void Write(std::size_t aIndex) {
    if (aIndex == FWrites.size()) return AfterAnswer();
    if (aIndex > 0 && !FAnswer.Chunks.empty() && FAnswer.ChunkDelay.count() > 0 && !FPaused) {
      FPaused = true;
      FTimer.expires_after(FAnswer.ChunkDelay);
      FTimer.async_wait([self = shared_from_this(), aIndex](beast::error_code aError) {
        if (!aError) self->Write(aIndex);
      });
      return;
    }
    FPaused = false;
    FStream.Lowest().expires_after(cIdleTimeout);
    net::async_write(FStream, net::buffer(FWrites[aIndex]),
                     [self = shared_from_this(), aIndex](beast::error_code aError, std::size_t) {
                       if (!aError) self->Write(aIndex + 1);
                     });
  }

  void AfterAnswer() {
    if (FAnswer.StayOpen && !FAnswer.Chunks.empty()) return WaitForClose();
    if (FKeepAlive && !FAnswer.Close) return ReadRequest();
    if (FStream.Tls()) {
      FStream.AsyncShutdown(TPeerDone([self = shared_from_this()](beast::error_code) {}));  // close_notify, then done
    } else {
      beast::error_code ignored;  // the session ends and closes the socket either way
      FStream.Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  // An event stream ends when the client goes; whatever it sends meanwhile is dropped.
  void WaitForClose() {
    FStream.Lowest().expires_after(cIdleTimeout);
    FStream.async_read_some(FBuffer.prepare(cReadChunk), [self = shared_from_this()](beast::error_code aError, std::size_t) {
      if (!aError) self->WaitForClose();
    });
  }

  TState& FState;
  int FId;
  TPeerStream FStream;
  net::steady_timer FTimer;
  beast::flat_buffer FBuffer;
  std::optional<http::request_parser<http::string_body>> FParser;
  std::string FRaw;
  bool FKeepAlive = false;
  THTTPResponse FAnswer;
  std::vector<std::string> FWrites;  // alive until their writes complete
  bool FPaused = false;  // the ChunkDelay before the next write is over
};

}  // namespace

std::string THTTPRequest::Header(std::string_view aName) const {
  for (const auto& [name, value] : Headers)
    if (SameText(name, aName)) return value;
  return {};
}

bool THTTPRequest::HasHeader(std::string_view aName) const { return HasField(Headers, aName); }

std::string THTTPRequest::Path() const { return Target.substr(0, Target.find('?')); }

class THTTPServer::TImpl {
public:
  explicit TImpl(THTTPServerOptions aOptions) : FOptions(std::move(aOptions)) {
    FState.Fallback = FOptions.Fallback;
    if (FOptions.Tls) {
      const bool own = !FOptions.CertChainFile.empty() && !FOptions.PrivateKeyFile.empty();
      FSsl.use_certificate_chain_file(own ? FOptions.CertChainFile : CertFile(FOptions.Cert));
      FSsl.use_private_key_file(own ? FOptions.PrivateKeyFile : KeyFile(FOptions.Cert), ssl::context::pem);
      if (FOptions.MaxTlsVersion) SSL_CTX_set_max_proto_version(FSsl.native_handle(), FOptions.MaxTlsVersion);
      if (!FOptions.ALPN.empty()) {
        for (const auto& name : FOptions.ALPN) FALPNWire += static_cast<char>(name.size()) + name;
        SSL_CTX_set_alpn_select_cb(FSsl.native_handle(), &SelectALPN, &FALPNWire);
      }
      if (FOptions.RequireClientCert) {
        FSsl.load_verify_file(CaFile());
        FSsl.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
      }
    }
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
    FAcceptor.open(endpoint.protocol());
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

  TState FState;  // first: sessions report to it until FIo destroys the last of them
  THTTPServerOptions FOptions;
  int FPort = 0;

private:
  void AcceptNext() {
    FAcceptor.async_accept(FIo, [this](beast::error_code aError, tcp::socket aSocket) {
      if (aError) return;  // the acceptor was closed
      beast::error_code ignored;  // without it the answer may wait for the ACK of a TLS ticket; not fatal
      aSocket.set_option(tcp::no_delay(true), ignored);
      int id = 0;
      FState.Update([&](TState& s) { id = ++s.Connections; });
      std::make_shared<TSession>(FState, id, std::move(aSocket), FOptions.Tls ? &FSsl : nullptr)->Start();
      AcceptNext();
    });
  }

  std::string FALPNWire;  // RFC 7301 3.1 form of the ALPN option, read by SelectALPN
  ssl::context FSsl{ssl::context::tls_server};  // before FIo: TLS sessions use it until they die
  net::io_context FIo{1};
  tcp::acceptor FAcceptor{FIo};
  std::jthread FThread;  // last: starts after the fields it uses, joined before they die
};

THTTPServer::THTTPServer(THTTPServerOptions aOptions) : FImpl(std::make_unique<TImpl>(std::move(aOptions))) {}
THTTPServer::~THTTPServer() = default;

std::string THTTPServer::Url(std::string_view aTarget) const {
  return std::string(FImpl->FOptions.Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(FImpl->FPort) +
         std::string(aTarget);
}

int THTTPServer::Port() const { return FImpl->FPort; }

void THTTPServer::Route(const std::string& aPath, THTTPResponse aResponse) {
  Route(aPath, THTTPHandler([aResponse](const THTTPRequest&) { return aResponse; }));
}

void THTTPServer::Route(const std::string& aPath, THTTPHandler aHandler) {
  std::scoped_lock lock(FImpl->FState.RoutesLock);
  FImpl->FState.Routes[aPath] = std::move(aHandler);
}

std::vector<THTTPRequest> THTTPServer::Requests() const {
  return FImpl->FState.Read([](const TState& s) { return s.Requests; });
}

THTTPRequest THTTPServer::LastRequest() const {
  return FImpl->FState.Read([](const TState& s) { return s.Requests.empty() ? THTTPRequest{} : s.Requests.back(); });
}

int THTTPServer::Connections() const { return FImpl->FState.Read([](const TState& s) { return s.Connections; }); }
int THTTPServer::ClosedConnections() const { return FImpl->FState.Read([](const TState& s) { return s.Closed; }); }
int THTTPServer::FailedHandshakes() const {
  return FImpl->FState.Read([](const TState& s) { return s.FailedHandshakes; });
}

int THTTPServer::ResumedHandshakes() const { return FImpl->FState.Read([](const TState& s) { return s.Resumed; }); }

std::string THTTPServer::SelectedALPN() const {
  return FImpl->FState.Read([](const TState& s) { return s.SelectedALPN; });
}

bool THTTPServer::WaitFor(const std::function<bool()>& aCondition, std::chrono::milliseconds aTimeout) const {
  auto& state = FImpl->FState;
  return state.WaitFor(aCondition, aTimeout);
}

}  // namespace vyrtest
