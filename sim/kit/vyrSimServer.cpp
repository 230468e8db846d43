// The kit's network side on Boost.Beast: TLS listeners on loopback with one io thread per module,
// WebSocket stream sessions (read loop, write queue, ticking, drop) and HTTPS REST sessions that
// hand each request to the listener's router and record it.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <deque>
#include <future>
#include <stdexcept>
#include <thread>

#include "vyrSimKit.h"

namespace vyrsim {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr auto cHandshakeTimeout = std::chrono::seconds(30);
constexpr auto cIdleTimeout = std::chrono::seconds(60);  // a REST client that stays silent this long is closed
constexpr std::size_t cMaxQueuedWrites = 10000;          // a stream client that stops reading is dropped past this
constexpr std::size_t cMaxBody = 8 * 1024 * 1024;

// The stream sessions of one kit, for push and drop; io thread only.
class TStreamSession;
using TSessions = std::vector<std::weak_ptr<TStreamSession>>;

class TStreamSession : public std::enable_shared_from_this<TStreamSession>, public TSimStream {
public:
  TStreamSession(TSimKit& aKit, std::string aListener, std::unique_ptr<TSimStreamHandler> aHandler, tcp::socket aSocket,
                 ssl::context& aSsl)
      : FKit(aKit), FListener(std::move(aListener)), FHandler(std::move(aHandler)), FWs(std::move(aSocket), aSsl),
        FTimer(FWs.get_executor()) {}

  ~TStreamSession() override {
    if (FOpen) FKit.Update([](TSimKit::TRecords& r) { --r.OpenStreams; });
  }

  void Begin() {
    beast::get_lowest_layer(FWs).expires_after(cHandshakeTimeout);
    FWs.next_layer().async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code aError) {
      if (aError) return;
      // The upgrade request first: handlers see the path and query the client asked for.
      http::async_read(self->FWs.next_layer(), self->FBuffer, self->FUpgrade,
                       [self](beast::error_code aReadError, std::size_t) {
                         if (aReadError || !websocket::is_upgrade(self->FUpgrade)) return;
                         self->FTarget = std::string(self->FUpgrade.target());
                         beast::get_lowest_layer(self->FWs).expires_never();  // the WebSocket timeouts take over
                         self->FWs.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
                         self->FWs.async_accept(self->FUpgrade, [self](beast::error_code aAcceptError) {
                           if (aAcceptError) return;
                           self->FOpen = true;
                           self->FKit.Update([&](TSimKit::TRecords& r) {
                             self->FId = ++r.StreamConnections;
                             ++r.OpenStreams;
                           });
                           self->FHandler->OnOpen(*self);
                           self->Tick();
                           self->Read();
                         });
                       });
    });
  }

  void Send(std::string aText) override {
    if (FClosed) return;
    if (FQueue.size() >= cMaxQueuedWrites) return Drop();
    FQueue.push_back(std::move(aText));
    if (FQueue.size() == 1) WriteFront();
  }

  void SendError(std::string aText) override {
    FKit.Update([](TSimKit::TRecords& r) { ++r.ErrorsSent; });
    Send(std::move(aText));
  }

  const std::string& Listener() const override { return FListener; }
  const std::string& Target() const override { return FTarget; }
  int Connection() const override { return FId; }
  void Close() override { Drop(); }

  void Drop() {
    FClosed = true;
    FTimer.cancel();
    beast::error_code ignored;  // the point is to vanish; a failing shutdown changes nothing
    beast::get_lowest_layer(FWs).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(FWs).socket().close(ignored);
  }

private:
  void Read() {
    FBuffer.clear();
    FWs.async_read(FBuffer, [self = shared_from_this()](beast::error_code aError, std::size_t) {
      if (aError) {
        self->FClosed = true;
        self->FTimer.cancel();
        return;
      }
      if (self->FWs.got_text()) {
        std::string text = beast::buffers_to_string(self->FBuffer.data());
        self->FKit.Update([&](TSimKit::TRecords& r) { r.StreamTexts.push_back({self->FListener, self->FId, text}); });
        self->FHandler->OnText(*self, text);
        self->Tick();
      }
      self->Read();
    });
  }

  void WriteFront() {
    FWs.text(true);
    FWs.async_write(net::buffer(FQueue.front()), [self = shared_from_this()](beast::error_code aError, std::size_t) {
      if (aError) return self->Drop();
      self->FQueue.pop_front();
      if (!self->FQueue.empty() && !self->FClosed) self->WriteFront();
    });
  }

  // Arms the timer when the handler wants ticks and none is pending.
  void Tick() {
    if (FTicking || FClosed || !FHandler->Ticking()) return;
    FTicking = true;
    FTimer.expires_after(FKit.Context().StreamInterval);
    FTimer.async_wait([self = shared_from_this()](beast::error_code aError) {
      self->FTicking = false;
      if (aError || self->FClosed) return;
      self->FHandler->OnTick(*self);
      self->Tick();
    });
  }

  TSimKit& FKit;
  std::string FListener;
  std::unique_ptr<TSimStreamHandler> FHandler;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> FWs;
  net::steady_timer FTimer;
  beast::flat_buffer FBuffer;
  http::request<http::empty_body> FUpgrade;
  std::string FTarget;
  std::deque<std::string> FQueue;  // texts to send; the front one is being written
  int FId = 0;
  bool FOpen = false, FClosed = false, FTicking = false;
};

class TRestSession : public std::enable_shared_from_this<TRestSession> {
public:
  TRestSession(TSimKit& aKit, std::string aListener, const TSimRouter& aRouter, tcp::socket aSocket, ssl::context& aSsl)
      : FKit(aKit), FListener(std::move(aListener)), FRouter(aRouter), FStream(std::move(aSocket), aSsl) {}

  void Begin() {
    beast::get_lowest_layer(FStream).expires_after(cHandshakeTimeout);
    FStream.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code aError) {
      if (!aError) self->Read();
    });
  }

private:
  void Read() {
    FParser.emplace();
    FParser->body_limit(cMaxBody);
    beast::get_lowest_layer(FStream).expires_after(cIdleTimeout);
    http::async_read(FStream, FBuffer, *FParser, [self = shared_from_this()](beast::error_code aError, std::size_t) {
      if (aError) return self->Close();
      self->Answer(self->FParser->release());
    });
  }

  void Answer(http::request<http::string_body> aRequest) {
    TSimRequest record;
    record.Listener = FListener;
    record.Method = std::string(aRequest.method_string());
    record.Target = std::string(aRequest.target());
    for (const auto& field : aRequest) record.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    record.Body = aRequest.body();
    TSimAnswer answer;
    try {
      answer = FRouter.Answer(record);
    } catch (const std::exception& e) {  // a module fault becomes a visible 500, not a dead listener
      answer = {500, "{\"error\":\"INTERNAL\",\"message\":" + Quote(e.what()) + "}"};
    }
    record.Status = answer.Status;
    record.Answer = answer.Body;
    FKit.Update([&](TSimKit::TRecords& r) { r.Requests.push_back(std::move(record)); });

    FResponse = {};
    FResponse.version(aRequest.version());
    FResponse.result(static_cast<unsigned>(answer.Status));
    FResponse.set(http::field::content_type, "application/json; charset=utf-8");
    FResponse.keep_alive(aRequest.keep_alive());
    FResponse.body() = std::move(answer.Body);
    FResponse.prepare_payload();
    http::async_write(FStream, FResponse, [self = shared_from_this()](beast::error_code aError, std::size_t) {
      if (aError || !self->FResponse.keep_alive()) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ignored;  // the client may be gone already
    beast::get_lowest_layer(FStream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(FStream).socket().close(ignored);
  }

  TSimKit& FKit;
  std::string FListener;
  const TSimRouter& FRouter;
  beast::ssl_stream<beast::tcp_stream> FStream;
  beast::flat_buffer FBuffer;
  std::optional<http::request_parser<http::string_body>> FParser;
  http::response<http::string_body> FResponse;
};

}  // namespace

class TSimKit::TServer {
public:
  TServer(TSimKit& aKit, const TSimContext& aContext) : FKit(aKit), FContext(aContext) {
    FSsl.use_certificate_chain_file(FContext.CertFile);
    FSsl.use_private_key_file(FContext.KeyFile, ssl::context::pem);
  }

  ~TServer() { Stop(); }

  struct TListener {
    std::string Name;
    bool Stream = false;
    std::string BasePath;
    TSimStreamHandlerFactory Handlers;
    std::unique_ptr<TSimRouter> Router;  // stable address: sessions hold a reference
    std::unique_ptr<tcp::acceptor> Acceptor;
  };

  void Add(TListener aListener) {
    if (FThread.joinable()) throw std::logic_error("venue simulator: listeners are added before Start");
    aListener.Acceptor = std::make_unique<tcp::acceptor>(FIo);
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
    aListener.Acceptor->open(endpoint.protocol());
    aListener.Acceptor->bind(endpoint);
    aListener.Acceptor->listen();
    FEndpoints.emplace_back(aListener.Name, aListener.Name);
    FListeners.push_back(std::move(aListener));
  }

  // Endpoints name listeners: their own (added with them) and aliases.
  void AddAlias(const std::string& aName, const std::string& aListener) {
    if (FindListener(aListener) == nullptr) throw std::out_of_range("venue simulator: no listener named " + aListener);
    FEndpoints.emplace_back(aName, aListener);
  }

  std::string Url(std::string_view aName) const {
    for (const auto& [name, listenerName] : FEndpoints)
      if (name == aName) {
        const auto& listener = *FindListener(listenerName);
        return (listener.Stream ? "wss://127.0.0.1:" : "https://127.0.0.1:") +
               std::to_string(listener.Acceptor->local_endpoint().port()) + listener.BasePath;
      }
    throw std::out_of_range("venue simulator: no endpoint named " + std::string(aName));
  }

  std::vector<std::pair<std::string, std::string>> Endpoints() const {
    std::vector<std::pair<std::string, std::string>> endpoints;
    for (const auto& [name, listener] : FEndpoints) endpoints.emplace_back(name, Url(name));
    return endpoints;
  }

  void Start() {
    if (FThread.joinable() || FStopped) return;
    for (auto& listener : FListeners) Accept(listener);
    FThread = std::jthread([this] { FIo.run(); });
  }

  void Stop() {
    if (FStopped) return;
    FStopped = true;
    FIo.stop();  // pending handlers (and the sessions they hold) die with FIo, after the join
    if (FThread.joinable()) FThread.join();
  }

  // Runs aCall on every open stream session, on the io thread.
  template <class TCall> void ForEachSession(TCall aCall) {
    net::post(FIo, [this, aCall = std::move(aCall)] {
      std::erase_if(FSessions, [](const auto& aSession) { return aSession.expired(); });
      for (const auto& weak : FSessions)
        if (const auto session = weak.lock()) aCall(*session);
    });
  }

  const TSimContext& Context() const { return FContext; }

private:
  const TListener* FindListener(std::string_view aName) const {
    for (const auto& listener : FListeners)
      if (listener.Name == aName) return &listener;
    return nullptr;
  }

  void Accept(TListener& aListener) {
    aListener.Acceptor->async_accept(FIo, [this, &aListener](beast::error_code aError, tcp::socket aSocket) {
      if (aError) return;  // the acceptor was closed
      beast::error_code ignored;  // latency only; not fatal
      aSocket.set_option(tcp::no_delay(true), ignored);
      if (aListener.Stream) {
        auto session = std::make_shared<TStreamSession>(FKit, aListener.Name, aListener.Handlers(aListener.Name), std::move(aSocket), FSsl);
        FSessions.push_back(session);
        session->Begin();
      } else {
        std::make_shared<TRestSession>(FKit, aListener.Name, *aListener.Router, std::move(aSocket), FSsl)->Begin();
      }
      Accept(aListener);
    });
  }

  TSimKit& FKit;
  TSimContext FContext;
  ssl::context FSsl{ssl::context::tls_server};  // before FIo: TLS sessions use it until they die
  net::io_context FIo{1};
  std::vector<TListener> FListeners;  // stable after Start; handlers hold references into it
  std::vector<std::pair<std::string, std::string>> FEndpoints;  // endpoint name -> listener name, in the order added
  TSessions FSessions;                // io thread only
  bool FStopped = false;
  std::jthread FThread;  // last: starts after the fields it uses, joined before they die
};

TSimKit::TSimKit(const TSimContext& aContext) : FSignal(aContext.Signal), FServer(std::make_unique<TServer>(*this, aContext)) {}
TSimKit::~TSimKit() { Stop(); }

const TSimContext& TSimKit::Context() const { return FServer->Context(); }

void TSimKit::AddStream(const std::string& aName, TSimStreamHandlerFactory aHandlers, std::string aPath) {
  FServer->Add({aName, true, std::move(aPath), std::move(aHandlers), nullptr, nullptr});
}

void TSimKit::AddRest(const std::string& aName, TSimRouter aRouter) {
  const std::string base = aRouter.BasePath;
  FServer->Add({aName, false, base, {}, std::make_unique<TSimRouter>(std::move(aRouter)), nullptr});
}

void TSimKit::AddAlias(const std::string& aName, const std::string& aListener) { FServer->AddAlias(aName, aListener); }
std::string TSimKit::Url(std::string_view aName) const { return FServer->Url(aName); }
std::vector<std::pair<std::string, std::string>> TSimKit::Endpoints() const { return FServer->Endpoints(); }
void TSimKit::Start() { FServer->Start(); }
void TSimKit::Stop() { FServer->Stop(); }

void TSimKit::Push(const std::string& aText) {
  FServer->ForEachSession([aText](TStreamSession& aSession) { aSession.Send(aText); });
}

void TSimKit::Drop() {
  FServer->ForEachSession([](TStreamSession& aSession) { aSession.Drop(); });
}

void TSimKit::Update(const std::function<void(TRecords&)>& aChange) {
  {
    std::scoped_lock lock(FRecordsLock);
    aChange(FRecords);
  }
  if (FSignal) FSignal->Notify();
}

}  // namespace vyrsim
