#include "vyrWebSocket_APIs.h"

namespace vyr {

bool TvyrWSAPI::PeekRawMessage(const std::shared_ptr<TvyrWSConnection>&, const std::string&) { return false; }

// ---------------------------------------------------------------------------------------------
// Attaching

TvyrWSAPI_client::~TvyrWSAPI_client() {
  MarkDestroying();
  Detach();
}

TvyrWebSocketClient* TvyrWSAPI_client::Client() const {
  std::scoped_lock lock(FClientLock);
  return FClientAlive.expired() ? nullptr : FClient;
}

TvyrWebSocketClient* TvyrWSAPI_client::Exchange(TvyrWebSocketClient* aClient) {
  std::scoped_lock lock(FClientLock);
  TvyrWebSocketClient* old = FClientAlive.expired() ? nullptr : FClient;
  FClient = aClient;
  FClientAlive = aClient ? aClient->AliveToken() : std::weak_ptr<void>();
  return old;
}

void TvyrWSAPI_client::SetClient(TvyrWebSocketClient* aClient) {
  TvyrWebSocketClient* old = Client();
  if (old == aClient) {
    // Attached already, unless another component took the client's slot since: take it back.
    if (aClient && aClient->API() != static_cast<IvyrWSAPI*>(this)) aClient->RegisterAPI(*this);
    return;
  }
  if (old) {
    Exchange(nullptr);
    old->UnRegisterAPI(*this);
  }
  if (aClient) aClient->RegisterAPI(*this);  // calls AttachClient back before adopting GetURL
}

void TvyrWSAPI_client::AttachClient(TvyrWebSocketClient* aClient, TwsNotifyEvent aNotifyEvents) {
  TvyrWebSocketClient* old = Exchange(aClient);
  // The slot of the client left behind would otherwise keep pointing at us.
  if (old && old != aClient) old->UnRegisterAPI(*this);
  if (!aClient) return;
  SetMainThread(aClient->MainThread());  // events reach the thread the client's events reach
  SetNotifyEvents(aNotifyEvents);
}

void TvyrWSAPI_client::Detach() noexcept {
  StopKeepAlive();
  if (TvyrWebSocketClient* old = Exchange(nullptr)) {
    try {
      old->UnRegisterAPI(*this);
    } catch (const std::exception&) {  // only a component of the wrong class is refused, and this is none
    }
  }
}

void TvyrWSAPI_client::PrepareConnect() {
  FRequestId = 0;
  ForgetSession();
  if (TvyrWebSocketClient* client = Client(); client && !client->HeartBeat.Enabled && DefaultHeartBeat() > 0) {
    client->HeartBeat.Interval = DefaultHeartBeat();
    client->HeartBeat.Enabled = true;
  }
}

void TvyrWSAPI_client::AssignURL() {
  if (TvyrWebSocketClient* client = Client())
    if (const std::string url = GetURL(); !url.empty()) client->SetURL(url);
}

void TvyrWSAPI_client::CopyClientTLS(TvyrWSTLS_Options& aOptions) const {
  const TvyrWebSocketClient* client = Client();
  if (!client) return;
  aOptions.OpenSSL_Options.APIVersion = client->TLSOptions.OpenSSL_Options.APIVersion;
  aOptions.IOHandler = client->TLSOptions.IOHandler;
  aOptions.Version = client->TLSOptions.Version;
}

// ---------------------------------------------------------------------------------------------
// Notifications from the client

bool TvyrWSAPI_client::SendKeepAlive(const std::shared_ptr<TvyrWSConnection>&) { return false; }

void TvyrWSAPI_client::HandleConnect(const std::shared_ptr<TvyrWSConnection>& aConnection) {
  TvyrWebSocketClient* client = Client();
  if (!client || RawMessages()) return;
  FReconnected = client->APIConnected();  // what the client's own connect handling does
  NotifyConnect(aConnection);
}

void TvyrWSAPI_client::HandleDisconnect(const std::shared_ptr<TvyrWSConnection>& aConnection, int aCode) {
  if (!Destroying()) CloseSession();
  StopKeepAlive();
  TvyrWebSocketClient* client = Client();
  if (!client || RawMessages()) return;
  client->APIDisconnected();
  NotifyDisconnect(aConnection, aCode);
}

void TvyrWSAPI_client::HandleMessage(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aText) {
  NotifyMessage(aConnection, aText);
}

void TvyrWSAPI_client::HandleBinary(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData) {
  NotifyBinary(aConnection, aData);
}

void TvyrWSAPI_client::HandleFragmented(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData,
                                        TOpcode aOpCode, bool aContinuation) {
  NotifyFragmented(aConnection, aData, aOpCode, aContinuation);
}

void TvyrWSAPI_client::HandleError(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aError) {
  NotifyError(aConnection, aError);
}

void TvyrWSAPI_client::HandleException(const std::shared_ptr<TvyrWSConnection>& aConnection, std::exception_ptr E) {
  NotifyException(aConnection, E);
}

// ---------------------------------------------------------------------------------------------
// Resubscribing after a reconnect

void TvyrWSAPI_client::FireConnect(TvyrWSConnection& aConnection) {
  TvyrWSAPI::FireConnect(aConnection);
  if (!FReconnected.exchange(false) || !FResubscribe) return;
  std::vector<TSubscription> subscriptions;
  {
    std::scoped_lock lock(FSubscriptionLock);
    subscriptions = FSubscriptions;
  }
  FResubscribing = true;
  try {
    for (const auto& subscription : subscriptions) {
      if (subscription.Private)
        WhenSessionReady(subscription.Subscribe);
      else
        subscription.Subscribe();
      if (OnSubscriptionRestored) OnSubscriptionRestored(*this, subscription.Description);
    }
  } catch (...) {
    FResubscribing = false;
    throw;  // a subscribe call that throws ends the replay; the client reports it as any connect failure
  }
  FResubscribing = false;
}

void TvyrWSAPI_client::RememberSubscription(const std::string& aKey, std::string aDescription,
                                            std::function<void()> aSubscribe, bool aPrivate) {
  if (!FResubscribe || FResubscribing) return;
  std::scoped_lock lock(FSubscriptionLock);
  for (auto& subscription : FSubscriptions)
    if (subscription.Key == aKey) return;  // subscribed twice: made again once
  FSubscriptions.push_back({aKey, std::move(aDescription), std::move(aSubscribe), aPrivate});
}

void TvyrWSAPI_client::ForgetSubscription(const std::string& aKey) {
  std::scoped_lock lock(FSubscriptionLock);
  std::erase_if(FSubscriptions, [&](const TSubscription& aSubscription) { return aSubscription.Key == aKey; });
}

std::vector<std::string> TvyrWSAPI_client::Subscriptions() const {
  std::scoped_lock lock(FSubscriptionLock);
  std::vector<std::string> descriptions;
  for (const auto& subscription : FSubscriptions) descriptions.push_back(subscription.Description);
  return descriptions;
}

// ---------------------------------------------------------------------------------------------
// The private stream session

bool TvyrWSAPI_client::SessionIsReady() const {
  std::scoped_lock lock(FSessionLock);
  return FSessionState == TSessionState::ssReady;
}

std::string TvyrWSAPI_client::SessionCredential() const {
  std::scoped_lock lock(FSessionLock);
  return FSessionCredential;
}

void TvyrWSAPI_client::BeginSession() {
  {
    std::scoped_lock lock(FSessionLock);
    if (FSessionState != TSessionState::ssNone) return;
    FSessionState = TSessionState::ssOpening;
  }
  try {
    OpenSession();
  } catch (const std::exception& E) {
    SessionFailed(E);
  }
}

void TvyrWSAPI_client::SessionReady(std::string aCredential) {
  std::vector<std::function<void()>> queue;
  {
    std::scoped_lock lock(FSessionLock);
    FSessionSecret.reset();
    FSessionCredential = std::move(aCredential);
    if (!FSessionCredential.empty()) FSessionSecret.emplace(FSessionCredential);
    FSessionState = TSessionState::ssReady;
    queue.swap(FSessionQueue);
  }
  StartKeepAlive();
  // Outside the lock: an action may queue another or end the session.
  for (auto& action : queue) action();
}

void TvyrWSAPI_client::SessionFailed(const std::exception& E) {
  std::vector<std::function<void()>> dropped;
  {
    std::scoped_lock lock(FSessionLock);
    FSessionState = TSessionState::ssNone;  // the next private operation tries again
    dropped.swap(FSessionQueue);
  }
  ReportSessionFailure(E);
}

void TvyrWSAPI_client::ReportSessionFailure(const std::exception& E) { NotifyError(nullptr, E.what()); }

void TvyrWSAPI_client::ForgetSession() {
  StopKeepAlive();
  std::vector<std::function<void()>> dropped;  // destroyed outside the lock: they may own anything
  std::scoped_lock lock(FSessionLock);
  FSessionState = TSessionState::ssNone;
  FSessionCredential.clear();
  FSessionSecret.reset();
  dropped.swap(FSessionQueue);
}

void TvyrWSAPI_client::WhenSessionReady(std::function<void()> aAction) {
  {
    std::scoped_lock lock(FSessionLock);
    if (FSessionState != TSessionState::ssReady) {
      FSessionQueue.push_back(std::move(aAction));
      aAction = nullptr;
    }
  }
  if (aAction) return aAction();
  BeginSession();
}

void TvyrWSAPI_client::StartKeepAlive() {
  const int interval = KeepAliveInterval();
  if (interval <= 0) return;
  std::scoped_lock lock(FKeepAliveLock);
  if (FKeepAlive) {
    FKeepAlive->SetEnabled(false);  // restarted, not doubled
  } else {
    FKeepAlive = std::make_unique<TvyrTimer>("KeepAlive", nullptr, AliveToken());
    FKeepAlive->SetNotifyEvents(TwsNotifyEvent::neNoSync);
    FKeepAlive->OnTimer = [this] { KeepAlive(); };
    FKeepAlive->OnException = [this](std::exception_ptr E) {
      try {
        std::rethrow_exception(E);
      } catch (const std::exception& error) {
        ReportSessionFailure(error);
      } catch (...) {
      }
    };
  }
  FKeepAlive->SetInterval(interval);
  FKeepAlive->SetEnabled(true);
}

void TvyrWSAPI_client::StopKeepAlive() {
  std::unique_ptr<TvyrTimer> timer;
  {
    std::scoped_lock lock(FKeepAliveLock);
    timer = std::move(FKeepAlive);
  }
  // Released outside the lock: from its own tick the timer only stops its thread and frees later.
  if (timer) timer->SetEnabled(false);
}

// ---------------------------------------------------------------------------------------------
// The parsed message

TvyrJSON& TvyrWSAPI_client::ParseMessage(std::string_view aText) {
  if (!FMessage) FMessage = std::make_unique<TvyrJSON>();
  FMessage->Read(aText);  // Read clears first
  return *FMessage;
}

std::string TvyrWSAPI_client::Member(std::string_view aName) const {
  const auto node = MemberNode(aName);
  return node ? node->ValueText() : std::string();
}

IvyrObjectJSONPtr TvyrWSAPI_client::MemberNode(std::string_view aName) const {
  return FMessage ? FMessage->Node(aName) : nullptr;
}

}  // namespace vyr
