#include "vyrWebSocket_Client.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "vyrPlatform_Exceptions.h"
#include "vyrProxy_Classes.h"
#include "vyrText.h"
#include "vyrWebSocket_Messages.h"

namespace vyr {

namespace {

template <class TKind>
bool IsKind(const std::exception_ptr& E) {
  try {
    std::rethrow_exception(E);
  } catch (const TKind&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string MessageOf(const std::exception_ptr& E) {
  try {
    std::rethrow_exception(E);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error.";
  }
}

// Polls every millisecond until aDone holds or aTimeout ms have passed.
template <class TDone>
bool PollFor(int aTimeout, TDone aDone) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeout);
  for (;;) {
    if (aDone()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

std::string PingTimeText() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
  return text;
}

TvyrWebSocketClient::TvyrWebSocketClient() { Extensions.Mode = TwsExtensionMode::appClient; }

TvyrWebSocketClient::~TvyrWebSocketClient() {
  SetActive(false);
  MarkDestroying();
  std::vector<std::shared_ptr<TvyrTimer>> timers;
  {
    std::scoped_lock lock(FTimerLock);
    timers = {std::move(FHeartBeatTimer), std::move(FHeartBeatTimeoutTimer), std::move(FWatchDogTimer)};
    for (auto& retired : FRetiredTimers) timers.push_back(std::move(retired));
    FRetiredTimers.clear();
  }
  timers.clear();  // each joins its thread (one still inside a callback finishes it first)
  ReapThreads(true);
  std::unique_ptr<TvyrReadThread> reader;
  std::list<std::unique_ptr<TvyrReadThread>> retired;
  {
    std::scoped_lock lock(FStateLock);
    reader = std::move(FReadThread);
    retired.swap(FRetired);
  }
  if (reader) reader->Terminate();
  // Each reader is joined by its destructor (a reader being destroyed on its own thread detaches).
}

bool TvyrWebSocketClient::Active() const { return Connection() != nullptr; }

std::shared_ptr<TvyrWSConnection> TvyrWebSocketClient::Connection() const {
  std::scoped_lock lock(FStateLock);
  return FConnection;
}

bool TvyrWebSocketClient::Connected() const {
  std::scoped_lock lock(FStateLock);
  return FTransport && FTransport->Connected();
}

IvyrWSAPI* TvyrWebSocketClient::API() const { return FAPI.load(); }

std::shared_ptr<TvyrWSConnection> TvyrWebSocketClient::Shared(TvyrWSConnection& aConnection) const {
  return aConnection.shared_from_this();
}

// ---------------------------------------------------------------------------------------------
// URL

void TvyrWebSocketClient::SetURL(const std::string& aURL) {
  std::string scheme, rest = aURL;
  if (const auto p = aURL.find("://"); p != std::string::npos) {
    scheme = aURL.substr(0, p);
    rest = aURL.substr(p + 3);
  }
  const std::size_t authorityEnd = rest.find_first_of("/?");
  std::string authority = rest.substr(0, authorityEnd);
  std::string tail = authorityEnd == std::string::npos ? std::string() : rest.substr(authorityEnd);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);  // user info
  std::string host = authority, port;
  if (!authority.empty() && authority.front() == '[') {  // [IPv6]:port
    const auto close = authority.find(']');
    host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
      port = authority.substr(close + 2);
  } else if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  std::string path = tail, query;
  if (const auto q = tail.find('?'); q != std::string::npos) {
    path = tail.substr(0, q);
    query = tail.substr(q + 1);
  }
  // Nothing from the URL may change the request it ends up in: no blanks or control characters.
  const auto invalid = [&](const std::string& aPart) {
    return std::any_of(aPart.begin(), aPart.end(), [](char aChar) {
      const auto byte = static_cast<unsigned char>(aChar);
      return byte <= 0x20 || byte == 0x7F;
    });
  };
  if (host.empty() || invalid(host) || invalid(path) || invalid(query))
    throw TvyrWSException(FormatText(msg::cErrInvalidURL, {aURL}));
  int explicitPort = 0;
  if (!port.empty()) {
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), explicitPort);
    if (error != std::errc() || end != port.data() + port.size() || explicitPort < 1 || explicitPort > 65535)
      throw TvyrWSException(FormatText(msg::cErrInvalidURL, {aURL}));
  }
  Host = host;
  if (scheme == "wss" || scheme == "tcps") {
    TLS = true;
    Port = explicitPort ? explicitPort : 443;
    Specifications.RFC6455 = scheme != "tcps";
  } else {
    TLS = false;
    Port = explicitPort ? explicitPort : 80;
    Specifications.RFC6455 = scheme != "tcp";
  }
  Options.SetParameters(query.empty() && tail.find('?') == std::string::npos ? path : path + "?" + query);
}

// ---------------------------------------------------------------------------------------------
// Activation and deactivation

void TvyrWebSocketClient::SetActive(bool aValue) noexcept {
  if (Destroying()) return;
  if (aValue)
    Activate();
  else
    Deactivate();
}

void TvyrWebSocketClient::ReleaseTransport() {
  std::unique_ptr<TvyrReadThread> reader;
  {
    std::scoped_lock lock(FStateLock);
    reader = std::move(FReadThread);
    FTransport.reset();
  }
  if (reader) {
    reader->Terminate();
    if (reader->IsCurrentThread()) {  // released from a handler on its own thread: join it later
      std::scoped_lock lock(FStateLock);
      FRetired.push_back(std::move(reader));
    }
  }
  std::list<std::unique_ptr<TvyrReadThread>> done;
  {
    std::scoped_lock lock(FStateLock);
    for (auto it = FRetired.begin(); it != FRetired.end();) {
      if ((*it)->IsCurrentThread()) {
        ++it;
      } else {
        done.push_back(std::move(*it));
        it = FRetired.erase(it);
      }
    }
  }
}

void TvyrWebSocketClient::PrepareStages(TvyrTCPClient& aTransport) {
  // The proxy tunnel first, TLS inside it: TLS always runs end to end with the target.
  if (Proxy.Enabled) aTransport.Stages.push_back(CreateProxyStage(Proxy));
  if (TLS) {
    TvyrWSTLS_Options options = TLSOptions;
    if (Specifications.RFC8441 &&
        std::find(options.ALPNProtocols.begin(), options.ALPNProtocols.end(), "h2") == options.ALPNProtocols.end())
      options.ALPNProtocols.push_back("h2");
    aTransport.Stages.push_back(
        CreateTLSStage(options, TvyrTLSHandlerEvents{OnSSLGetHandler, OnSSLAfterCreateHandler, OnSSLVerifyPeer}));
  }
  std::shared_ptr<TvyrThrottle> throttle;
  std::shared_ptr<TvyrTrafficLog> trafficLog;
  if (Throttle.Enabled) {
    throttle = std::make_shared<TvyrThrottle>(Throttle.BitsPerSec);
    aTransport.Intercepts.push_back(throttle);
  }
  if (LogFile.Enabled && !LogFile.FileName.empty()) {
    if (!FLogFile || FLogFile->FileName() != LogFile.FileName) FLogFile = std::make_shared<TvyrLogFile>(LogFile.FileName);
    trafficLog = std::make_shared<TvyrTrafficLog>(FLogFile, LogFile.UnMaskFrames, LogFile.Raw);
    aTransport.Intercepts.push_back(trafficLog);
  }
  std::scoped_lock lock(FStateLock);
  FThrottle = std::move(throttle);
  FTrafficLog = std::move(trafficLog);
}

void TvyrWebSocketClient::Activate() {
  try {
    if (auto* api = FAPI.load(); api && api->AttachedClient() && !Active()) api->PrepareConnect();
    {
      std::scoped_lock lock(FStateLock);
      if (FTransport && FTransport->Connected()) return;
    }
    ReleaseHeartBeatTimers();
    ReleaseTransport();
    // A connection whose transport went down before its reader, stopped just now, reported it:
    // it is reported here, before the next one starts.
    if (const auto previous = Connection()) DisconnectNotification(previous);
    if (OnBeforeConnect) OnBeforeConnect(*this);

    auto tcp = std::make_shared<TvyrTCPClient>();
    tcp->Host = Host;
    tcp->Port = Port;
    tcp->BoundIP = BoundIP;
    tcp->BoundPort = BoundPort;
    tcp->BoundPortMax = BoundPortMax;
    tcp->BoundPortMin = BoundPortMin;
    tcp->UseNagle = UseNagle;
    tcp->IPVersion = IPVersion;
    tcp->ConnectTimeout = ConnectTimeout;
    // A TLS 1.3 session may send tickets after the handshake; in raw mode don't block on them forever.
    tcp->ReadTimeout = !Specifications.RFC6455 && ReadTimeout == -1 && TLS &&
                               TLSOptions.Version == TwsTLSVersions::tls1_3
                           ? 100
                           : ReadTimeout;
    tcp->LingerState = LingerState;
    PrepareStages(*tcp);

    FWatchDogEnabled = WatchDog.Enabled;
    if (Authentication.Enabled && !Authentication.Token.Enabled && !Authentication.Session.Enabled &&
        Authentication.URL.Enabled)
      Options.SetParameters("/vyr/auth/url/" + Authentication.User + "/" + Authentication.Password);

    tcp->OnConnected = [this, weak = std::weak_ptr<TvyrTCPClient>(tcp)] { TransportConnected(weak.lock()); };
    {
      std::scoped_lock lock(FStateLock);
      FTransport = tcp;
    }
    FConnecting = true;
    tcp->Connect();
    FConnecting = false;
    const auto connection = Connection();
    if (connection && &*connection->Transport() == &*tcp && tcp->Connected()) StartReadThread(connection);
  } catch (...) {
    FConnecting = false;
    ExceptionPath(std::current_exception());
    if (FWatchDogEnabled) StartWatchDog();
  }
}

void TvyrWebSocketClient::TransportConnected(const std::shared_ptr<TvyrTCPClient>& aTransport) {
  FConnecting = false;
  if (WriteTimeout > 0) aTransport->SetSendTimeout(WriteTimeout);
  if (TCPKeepAlive.Enabled) aTransport->SetKeepAlive(TCPKeepAlive.Time, TCPKeepAlive.Interval);
  try {
    TvyrWSConnectionSettings settings;
    settings.Host = Host;
    settings.Port = Port;
    settings.RFC6455 = Specifications.RFC6455;
    settings.Options = Options;
    settings.Authentication = Authentication;
    settings.Extensions = Extensions;
    settings.QueueOptions = QueueOptions;
    settings.Protocol = Protocol();
    settings.HandshakeTimeout = ConnectTimeout > 0 ? ConnectTimeout : cDefaultHandshakeTimeout;
    IvyrWSConnectionOwner& owner = *this;
    auto connection = std::make_shared<TvyrWSConnectionClient>(aTransport, settings, owner);
    aTransport->OnDisconnected = [this, weak = std::weak_ptr<TvyrWSConnection>(connection)] {
      const auto dropped = weak.lock();
      if (dropped && dropped->FailurePending()) return;  // ReadThreadFailed reports it after its cause
      DisconnectNotification(dropped);
    };
    {
      std::scoped_lock lock(FStateLock);
      FConnection = connection;
    }
    if (Specifications.RFC6455)
      connection->SendHandshake();
    else
      connection->EnableRaw();
  } catch (const std::exception& e) {
    ErrorPath(e.what());
  }
  StartHeartBeat();
}

void TvyrWebSocketClient::StartReadThread(const std::shared_ptr<TvyrWSConnection>& aConnection) {
  TvyrReadThread::TCallbacks callbacks;
  callbacks.OnPass = [this, aConnection] {
    // Passes come every few ms while a handshake deadline or queued sends are due without data
    // arriving; an idle connection otherwise sleeps until data, a stop or the idle wait.
    constexpr int cDueWaitMs = 10;
    aConnection->CheckHandshakeDeadline();  // throws to the read thread's failure path
    if (!aConnection->QueueOptions().Any())
      return aConnection->AwaitingHandshake() ? cDueWaitMs : TvyrReadThread::cIdleWaitMs;
    try {
      aConnection->SendQueued();
    } catch (const std::exception& e) {
      ErrorPath(e.what());
    }
    return cDueWaitMs;
  };
  callbacks.OnReceive = [this, aConnection] {
    FReadingThread = true;
    try {
      aConnection->Receive();
    } catch (...) {
      FReadingThread = false;
      throw;
    }
    FReadingThread = false;
  };
  callbacks.OnException = [this, aConnection](std::exception_ptr E) {
    FReadingThread = true;  // a deactivation must not wait for us while we report
    ReadThreadFailed(aConnection, E);
    FReadingThread = false;
  };
  auto reader = std::make_unique<TvyrReadThread>(aConnection->Transport(), std::move(callbacks), DisableCS);
  // Stored before it reads: what it reads (a redirect, a close) may stop or replace the current
  // reader at once, and must find this one there, not the one before it.
  std::scoped_lock lock(FStateLock);
  FReadThread = std::move(reader);
  FReadThread->StartReading();
}

void TvyrWebSocketClient::Deactivate() {
  FWatchDogEnabled = false;
  FWatchDogReconnect = false;
  const auto connection = Connection();
  // A connection whose disconnect is being reported is ending already; a newer one is not.
  if (!connection || connection->DisconnectNotified()) {
    ReleaseWatchDog();
    return;
  }
  const auto& tcp = connection->Transport();
  // Whatever the peer does, no write holds the stop (nor the write locks it needs) for long.
  tcp->CutOffWrites(cStopWriteTimeout);
  {
    std::scoped_lock lock(FStateLock);
    if (FThrottle) FThrottle->Cancel();  // a paced write under way ends its wait, and none waits again
  }
  if (Options.CleanDisconnect) {
    try {
      connection->Close(1000);
    } catch (const std::exception&) {  // the transport is closed next anyway
    }
  }
  tcp->CutOffWrites(0);  // nothing more is meant to leave
  StopHeartBeatTimers();
  TvyrReadThread* reader = nullptr;
  {
    std::scoped_lock lock(FStateLock);
    reader = FReadThread.get();
  }
  connection->MarkMustDisconnect();
  if (reader) {
    reader->Terminate();
    if (!reader->IsCurrentThread()) {
      // A reader busy inside a handler may be waiting for this very thread: give it 10 ms.
      for (int i = 0; i < 10 && FReadingThread; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!FReadingThread) reader->WaitFor();
    }
  }
  tcp->WriteBufferCancel();
  tcp->InputBufferClear();
  tcp->Disconnect();
  DisconnectNotification(connection);  // when the transport was already down, nothing reported it yet
}

void TvyrWebSocketClient::ReadThreadFailed(const std::shared_ptr<TvyrWSConnection>& aConnection, std::exception_ptr E) {
  const bool silent = IsKind<TvyrSilentException>(E);
  const bool raise = aConnection ? aConnection->Options().RaiseDisconnectExceptions : Options.RaiseDisconnectExceptions;
  // Reported with the connection while it is the current one, never with a newer one (which the
  // report would close).
  const bool current = aConnection && Connection() == aConnection;
  if (!silent || raise) ExceptionPath(E, current ? aConnection : nullptr);
  if (!aConnection) return;
  aConnection->ClearFailurePending();
  if (current) aConnection->Transport()->InputBufferClear();
  // Whatever ended it (this thread, a heartbeat timeout, a stop, a drop), the connection is
  // reported disconnected once: whichever thread gets here first reports it, after its cause.
  DisconnectNotification(aConnection);
}

void TvyrWebSocketClient::DisconnectNotification(const std::shared_ptr<TvyrWSConnection>& aConnection) {
  if (!aConnection || Destroying() || aConnection->MarkDisconnectNotified()) return;
  if (aConnection->Transport()->Connected()) aConnection->Transport()->Disconnect();
  {
    std::scoped_lock lock(FStateLock);
    if (FConnection == aConnection) FConnection.reset();
  }
  if (aConnection->Redirected()) {  // replaced by the connection to the new location, not ended
    aConnection->MarkDisconnected();
    return;
  }
  RouteDisconnect(aConnection, aConnection->CloseCode());
}

void TvyrWebSocketClient::CloseConnection(const std::shared_ptr<TvyrWSConnection>& aConnection) {
  try {
    aConnection->CloseTransport();
  } catch (const std::exception&) {  // closing is best effort; the notification below still runs
  }
  DisconnectNotification(aConnection);
}

// ---------------------------------------------------------------------------------------------
// Failure paths

void TvyrWebSocketClient::ErrorPath(const std::string& aMessage) {
  try {
    const auto connection = Connection();
    if (OnError || FAPI.load()) {
      if (connection) {
        connection->SetError(aMessage);
        RouteError(connection, aMessage);
        CloseConnection(connection);
      } else {
        RouteError(nullptr, aMessage);
      }
    } else if (connection) {
      CloseConnection(connection);
    }
  } catch (const std::exception&) {  // a failing report must not take the reporting thread down
  }
}

void TvyrWebSocketClient::ExceptionPath(std::exception_ptr E) { ExceptionPath(E, Connection()); }

void TvyrWebSocketClient::ExceptionPath(std::exception_ptr E, const std::shared_ptr<TvyrWSConnection>& aConnection) {
  try {
    if (OnException || FAPI.load()) {
      if (MessageOf(E).empty()) E = std::make_exception_ptr(TvyrException("Unknown error."));
      if (aConnection) {
        aConnection->SetError(MessageOf(E));
        RouteException(aConnection, E);
        CloseConnection(aConnection);
      } else {
        RouteException(nullptr, E);
      }
    } else if (aConnection) {
      CloseConnection(aConnection);
    }
  } catch (const std::exception&) {  // a failing report must not take the reporting thread down
  }
}

// ---------------------------------------------------------------------------------------------
// Routing

void TvyrWebSocketClient::RouteConnect(const std::shared_ptr<TvyrWSConnection>& aConnection) {
  IvyrWSAPI* api = FAPI.load();
  if (!api) return NotifyConnect(aConnection);
  if (!api->RawMessages()) return api->HandleConnect(aConnection);
  try {
    api->HandleConnect(aConnection);
  } catch (...) {
    NotifyConnect(aConnection);
    throw;
  }
  NotifyConnect(aConnection);
}

void TvyrWebSocketClient::RouteDisconnect(const std::shared_ptr<TvyrWSConnection>& aConnection, int aCode) {
  IvyrWSAPI* api = FAPI.load();
  if (!api) return NotifyDisconnect(aConnection, aCode);
  if (!api->RawMessages()) return api->HandleDisconnect(aConnection, aCode);
  try {
    api->HandleDisconnect(aConnection, aCode);
  } catch (...) {
    NotifyDisconnect(aConnection, aCode);
    throw;
  }
  NotifyDisconnect(aConnection, aCode);
}

void TvyrWebSocketClient::RouteError(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aError) {
  IvyrWSAPI* api = FAPI.load();
  if (api && !api->RawMessages()) return api->HandleError(aConnection, aError);
  NotifyError(aConnection, aError);
}

void TvyrWebSocketClient::RouteException(const std::shared_ptr<TvyrWSConnection>& aConnection, std::exception_ptr E) {
  IvyrWSAPI* api = FAPI.load();
  if (api && !api->RawMessages()) return api->HandleException(aConnection, E);
  NotifyException(aConnection, E);
}

// ---------------------------------------------------------------------------------------------
// Connection callbacks

void TvyrWebSocketClient::ConnectionHandshake(TvyrWSConnection& aConnection, std::vector<std::string>& aHeaders) {
  if (!OnHandshake) return;
  if (NotifyEvents() == TwsNotifyEvent::neNoSync) {
    OnHandshake(aConnection, aHeaders);
    return;
  }
  // Always before the request is written, so the activating thread waits even in asynchronous mode.
  MainThread()->Send([&] { OnHandshake(aConnection, aHeaders); });
}

void TvyrWebSocketClient::ConnectionEnabled(TvyrWSConnection& aConnection) { RouteConnect(Shared(aConnection)); }

void TvyrWebSocketClient::ConnectionMessage(TvyrWSConnection& aConnection, const std::string& aText) {
  try {
    const auto connection = Shared(aConnection);
    IvyrWSAPI* api = FAPI.load();
    if (!api) {
      NotifyMessage(connection, aText);
    } else if (!api->RawMessages()) {
      api->HandleMessage(connection, aText);
    } else {
      api->PeekRawMessage(connection, aText);
      NotifyMessage(connection, aText);
    }
  } catch (const std::exception& e) {
    ErrorPath(e.what());
  }
}

void TvyrWebSocketClient::ConnectionBinary(TvyrWSConnection& aConnection, const TvyrBytes& aData) {
  try {
    const auto connection = Shared(aConnection);
    IvyrWSAPI* api = FAPI.load();
    if (api && !api->RawMessages())
      api->HandleBinary(connection, aData);
    else
      NotifyBinary(connection, aData);
  } catch (const std::exception& e) {
    ErrorPath(e.what());
  }
}

void TvyrWebSocketClient::ConnectionFragment(TvyrWSConnection& aConnection, const TvyrBytes& aData, TOpcode aOpCode,
                                             bool aContinuation) {
  try {
    const auto connection = Shared(aConnection);
    IvyrWSAPI* api = FAPI.load();
    if (api && !api->RawMessages())
      api->HandleFragmented(connection, aData, aOpCode, aContinuation);
    else
      NotifyFragmented(connection, aData, aOpCode, aContinuation);
  } catch (const std::exception& e) {
    ErrorPath(e.what());
  }
}

void TvyrWebSocketClient::ConnectionBeforeDisconnect(TvyrWSConnection& aConnection) {
  StopHeartBeatTimers();
  std::scoped_lock lock(FStateLock);
  if (FReadThread && FConnection.get() == &aConnection) FReadThread->Terminate();  // without waiting
}

void TvyrWebSocketClient::ConnectionRedirect(TvyrWSConnection&, const std::string& aLocation) {
  Disconnect(10000);
  try {
    SetURL(aLocation);
  } catch (const std::exception&) {  // the connect below runs even if the location did not parse
  }
  Connect(10000);
}

void TvyrWebSocketClient::ConnectionSentFrame(TvyrWSConnection&, TOpcode aOpCode,
                                              std::span<const std::uint8_t> aPayload) {
  std::shared_ptr<TvyrTrafficLog> log;
  {
    std::scoped_lock lock(FStateLock);
    log = FTrafficLog;
  }
  if (log)
    log->LogSentFrame(OpcodeName(aOpCode),
                      std::string_view(reinterpret_cast<const char*>(aPayload.data()), aPayload.size()));
}

// ---------------------------------------------------------------------------------------------
// Application-level handling

void TvyrWebSocketClient::FireConnect(TvyrWSConnection& aConnection) {
  ReleaseWatchDog();
  TvyrWSComponent_Base::FireConnect(aConnection);
  FWatchDogAttempts = 0;
  FWatchDogReconnect = false;
}

bool TvyrWebSocketClient::APIConnected() {
  ReleaseWatchDog();
  FWatchDogAttempts = 0;
  return FWatchDogReconnect.exchange(false);
}

void TvyrWebSocketClient::APIDisconnected() {
  StopHeartBeatTimers();
  // The tick itself counts the attempts; this keeps a spent watchdog from idling.
  const int attempts = WatchDog.Attempts;
  if (FWatchDogEnabled && (attempts == 0 || FWatchDogAttempts < attempts)) StartWatchDog();
}

void TvyrWebSocketClient::FireDisconnect(TvyrWSConnection& aConnection, int aCode) {
  // Delivered after a newer connection started (a main thread that drains late): the heartbeat
  // and the watchdog are that connection's now, and stay as they are.
  const auto current = Connection();
  const bool superseded = current && current.get() != &aConnection;
  if (!superseded) StopHeartBeatTimers();
  TvyrWSComponent_Base::FireDisconnect(aConnection, aCode);
  if (FWatchDogEnabled && !superseded) StartWatchDog();
}

void TvyrWebSocketClient::SetNotifyEvents(TwsNotifyEvent aValue) {
  TvyrWSComponent_Base::SetNotifyEvents(aValue);
  std::scoped_lock lock(FTimerLock);
  for (const auto& timer : {FHeartBeatTimer, FHeartBeatTimeoutTimer, FWatchDogTimer})
    if (timer) timer->SetNotifyEvents(aValue);
}

// ---------------------------------------------------------------------------------------------
// Heartbeat and watchdog

void TvyrWebSocketClient::RunTimer(std::shared_ptr<TvyrTimer>& aSlot, const char* aName,
                                   void (TvyrWebSocketClient::*aOnTimer)(), int aSeconds) {
  std::shared_ptr<TvyrTimer> timer;
  {
    std::scoped_lock lock(FTimerLock);
    if (!aSlot) {
      aSlot = std::make_shared<TvyrTimer>(aName, MainThread(), AliveToken());
      aSlot->SetNotifyEvents(NotifyEvents());
      aSlot->OnTimer = [this, aOnTimer] { (this->*aOnTimer)(); };
      aSlot->OnException = [this](std::exception_ptr E) { ExceptionPath(E); };
    }
    timer = aSlot;
  }
  timer->SetInterval(aSeconds * 1000);
  if (aSeconds > 0 && !timer->Enabled()) timer->SetEnabled(true);
}

void TvyrWebSocketClient::StartHeartBeat() {
  if (HeartBeat.Enabled) RunTimer(FHeartBeatTimer, "HeartBeat", &TvyrWebSocketClient::Beat, HeartBeat.Interval);
}

void TvyrWebSocketClient::StartHeartBeatTimeout() {
  if (HeartBeat.Timeout >= 1)
    RunTimer(FHeartBeatTimeoutTimer, "HeartBeatTimeout", &TvyrWebSocketClient::HeartBeatTimeoutCheck,
             HeartBeat.Timeout);
}

void TvyrWebSocketClient::StopHeartBeatTimers() {
  std::shared_ptr<TvyrTimer> heartBeat, timeout;
  {
    std::scoped_lock lock(FTimerLock);
    heartBeat = FHeartBeatTimer;
    timeout = FHeartBeatTimeoutTimer;
  }
  if (heartBeat) heartBeat->SetEnabled(false);
  if (timeout) timeout->SetEnabled(false);
}

void TvyrWebSocketClient::RetireTimer(std::shared_ptr<TvyrTimer> aTimer) {
  if (!aTimer) return;
  aTimer->SetEnabled(false);
  // Released from inside its own callback it cannot be joined here; the destructor joins it.
  if (aTimer->IsTimerThread()) {
    std::scoped_lock lock(FTimerLock);
    FRetiredTimers.push_back(std::move(aTimer));
  }
}

void TvyrWebSocketClient::ReleaseHeartBeatTimers() {
  std::shared_ptr<TvyrTimer> heartBeat, timeout;
  {
    std::scoped_lock lock(FTimerLock);
    heartBeat = std::move(FHeartBeatTimer);
    timeout = std::move(FHeartBeatTimeoutTimer);
  }
  RetireTimer(std::move(heartBeat));  // outside the lock: a timer stopping waits for its thread
  RetireTimer(std::move(timeout));
}

void TvyrWebSocketClient::StartWatchDog() {
  if (WatchDog.Enabled) RunTimer(FWatchDogTimer, "WatchDog", &TvyrWebSocketClient::WatchDogTick, WatchDog.Interval);
}

void TvyrWebSocketClient::ReleaseWatchDog() {
  std::shared_ptr<TvyrTimer> watchDog;
  {
    std::scoped_lock lock(FTimerLock);
    watchDog = std::move(FWatchDogTimer);
  }
  RetireTimer(std::move(watchDog));
}

namespace {
// Whole seconds between two instants, whatever their order.
long long SecondsBetween(std::chrono::system_clock::time_point aA, std::chrono::system_clock::time_point aB) {
  return std::chrono::duration_cast<std::chrono::seconds>(aA > aB ? aA - aB : aB - aA).count();
}
}  // namespace

void TvyrWebSocketClient::Beat() {
  const auto connection = Connection();
  if (Destroying() || !connection || connection->Disconnected()) return;
  if (HeartBeat.HearBeatType == TwsHeartBeatType::hbtOnlyIfNoMsgRcvInterval &&
      std::chrono::steady_clock::now() - connection->LastMessageReceived() < std::chrono::seconds(HeartBeat.Interval))
    return;
  bool handled = false;
  if (OnBeforeHeartBeat) OnBeforeHeartBeat(*this, *connection, handled);
  if (handled) return;
  IvyrWSAPI* api = FAPI.load();
  if (!(connection->Protocol().empty() && api && api->SendKeepAlive(connection))) connection->Ping(PingTimeText());
  StartHeartBeatTimeout();
}

void TvyrWebSocketClient::HeartBeatTimeoutCheck() {
  const auto connection = Connection();
  if (Destroying() || !connection || connection->DisconnectNotified()) return;  // none, or ending already
  const int timeout = HeartBeat.Timeout, interval = HeartBeat.Interval;
  const auto firstPing = connection->FirstPing(), lastPing = connection->LastPing(), lastPong = connection->LastPong();
  const auto now = std::chrono::system_clock::now();
  if (SecondsBetween(lastPong, lastPing) < timeout) {  // answered in time: the next ping starts a new count
    connection->ResetFirstPing();
    return;
  }
  // Counted from the oldest unanswered ping: a beat sent in the same instant as this check must
  // not restart the count, or a silent server would never time out.
  const bool counting = firstPing != std::chrono::system_clock::time_point{};
  bool expired = interval >= timeout && SecondsBetween(counting ? firstPing : lastPing, now) >= timeout;
  // A count that was just reset has no first ping yet: nothing to measure.
  if (!expired && timeout >= interval && counting)
    expired = SecondsBetween(firstPing, now) >= timeout;
  if (!expired) return;
  {
    std::shared_ptr<TvyrTimer> timer;
    {
      std::scoped_lock lock(FTimerLock);
      timer = FHeartBeatTimeoutTimer;
    }
    if (timer) timer->SetEnabled(false);
  }
  ExceptionPath(std::make_exception_ptr(TvyrWSException(msg::cErrHeartBeatTimeout)), connection);
}

void TvyrWebSocketClient::WatchDogTick() {
  if (Destroying() || FConnecting) return;  // not counted
  if (!FWatchDogEnabled) {  // a stop came after this watchdog was started: it must not undo it
    ReleaseWatchDog();
    return;
  }
  const int attempts = WatchDog.Attempts;
  if (attempts >= 1 && FWatchDogAttempts >= attempts) return;
  bool handled = false;
  if (OnBeforeWatchDog) OnBeforeWatchDog(*this, handled);
  if (!handled) {
    FWatchDogReconnect = true;
    if (NotifyEvents() != TwsNotifyEvent::neNoSync && !FThreadStart) {
      if (!Active())
        MainThread()->Post([this, alive = AliveToken()] {
          if (!alive.expired() && FWatchDogEnabled) SetActive(true);  // SetActive reports its own failures
        });
    } else if (!Connection()) {
      FThreadStart = true;
      RunOneShot(true, true);
    }
  }
  if (attempts >= 1 && ++FWatchDogAttempts >= attempts) ReleaseWatchDog();
}

void TvyrWebSocketClient::ReleaseConnection(const std::shared_ptr<TvyrWSConnection>& aConnection) {
  // Without a main thread the connection passed to OnDisconnect stays valid until the next one.
  if (NotifyEvents() != TwsNotifyEvent::neNoSync) return;
  std::scoped_lock lock(FStateLock);
  FHeldConnection = aConnection;
}

// ---------------------------------------------------------------------------------------------
// Operations

void TvyrWebSocketClient::ReapThreads(bool aAll) {
  std::list<TOneShot> finished;
  {
    std::scoped_lock lock(FOneShotLock);
    for (auto it = FOneShots.begin(); it != FOneShots.end();) {
      const bool self = it->Thread.get_id() == std::this_thread::get_id();
      if (!self && (aAll || *it->Done)) {
        finished.push_back(std::move(*it));
        it = FOneShots.erase(it);
      } else {
        ++it;
      }
    }
  }
  // joined here, outside the lock, by the jthread destructors
}

void TvyrWebSocketClient::RunOneShot(bool aActivate, bool aWatchDog) {
  if (Destroying()) return;
  ReapThreads(false);
  TOneShot shot;
  shot.Thread = std::jthread([this, aActivate, aWatchDog, done = shot.Done] {
    {
      std::scoped_lock lock(FComponentLock);
      // A reconnection of the watchdog's gives way to a stop that came after it was decided.
      if (!aWatchDog || FWatchDogEnabled) SetActive(aActivate);
    }
    *done = true;
  });
  std::scoped_lock lock(FOneShotLock);
  FOneShots.push_back(std::move(shot));
}

void TvyrWebSocketClient::Start() {
  FThreadStart = true;
  RunOneShot(true);
}

void TvyrWebSocketClient::Stop() { RunOneShot(false); }

bool TvyrWebSocketClient::Connect(int aTimeout) noexcept {
  if (Destroying()) return false;
  const int saved = ConnectTimeout;
  ConnectTimeout = 0;
  SetActive(true);
  ConnectTimeout = saved;
  if (aTimeout <= 0) return false;
  bool enabled = false;
  PollFor(aTimeout, [&] {
    const auto connection = Connection();
    enabled = connection && connection->Enabled();
    return enabled || (!connection && !FConnecting);  // open, or the attempt is over
  });
  return enabled;
}

bool TvyrWebSocketClient::Disconnect(int aTimeout) noexcept {
  if (Destroying()) return false;
  SetActive(false);
  if (aTimeout <= 0) return false;
  return PollFor(aTimeout, [this] { return !Connection(); });
}

void TvyrWebSocketClient::WriteData(const std::string& aText, int aSize, TwsStreaming aStreaming) noexcept {
  if (Destroying()) return;
  try {
    if (const auto connection = Connection()) connection->WriteData(aText, aSize, aStreaming);
  } catch (const std::exception& e) {
    ErrorPath(e.what());
  }
}

void TvyrWebSocketClient::WriteData(std::span<const std::uint8_t> aData, int aSize, TwsStreaming aStreaming) noexcept {
  if (Destroying()) return;
  try {
    if (const auto connection = Connection()) connection->WriteData(aData, aSize, aStreaming);
  } catch (const std::exception& e) {
    ErrorPath(e.what());
  }
}

std::string TvyrWebSocketClient::WriteAndWaitData(const std::string& aText, int aTimeout) noexcept {
  const auto connection = Connection();
  if (!connection || Destroying()) return {};
  connection->BeginKeepLast();
  WriteData(aText);
  std::string answer;
  PollFor(aTimeout, [&] { return connection->TakeLastText(answer) || connection->Disconnected(); });
  connection->EndKeepLast();
  return answer;
}

TvyrBytes TvyrWebSocketClient::WriteAndWaitData(std::span<const std::uint8_t> aData, int aSize,
                                                TwsStreaming aStreaming, int aTimeout) noexcept {
  const auto connection = Connection();
  if (!connection || Destroying()) return {};
  connection->BeginKeepLast();
  WriteData(aData, aSize, aStreaming);
  TvyrBytes answer;
  PollFor(aTimeout, [&] { return connection->TakeLastBinary(answer) || connection->Disconnected(); });
  connection->EndKeepLast();
  return answer;
}

void TvyrWebSocketClient::Ping(const std::string& aText) noexcept {
  if (Destroying()) return;
  try {
    if (const auto connection = Connection()) connection->Ping(aText.empty() ? PingTimeText() : aText);
  } catch (const std::exception& e) {
    ErrorPath(e.what());
  }
}

bool TvyrWebSocketClient::Ping(int aTimeout, const std::string& aText) noexcept {
  const std::string text = aText.empty() ? PingTimeText() : aText;
  const auto connection = Connection();
  if (!connection || Destroying()) return false;
  Ping(text);
  return PollFor(aTimeout, [&] { return connection->PongReceived(text); });
}

void TvyrWebSocketClient::RegisterAPI(TvyrWSComponent_Base& aAPI) {
  auto* api = dynamic_cast<IvyrWSAPI*>(&aAPI);
  if (!api) throw TvyrWSException(FormatText(msg::cErrApiNotSupported, {aAPI.ClassName()}));
  api->AttachClient(this, NotifyEvents());
  FAPI = api;
  if (const std::string url = api->GetURL(); !url.empty()) SetURL(url);
}

void TvyrWebSocketClient::UnRegisterAPI(TvyrWSComponent_Base& aAPI) {
  auto* api = dynamic_cast<IvyrWSAPI*>(&aAPI);
  if (!api) throw TvyrWSException(FormatText(msg::cErrApiNotSupported, {aAPI.ClassName()}));
  FAPI.compare_exchange_strong(api, nullptr);
}

}  // namespace vyr
