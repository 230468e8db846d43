#pragma once
// The API component base: a venue's streaming protocol lives in a component attached to one
// WebSocket client. The component supplies the endpoint, may prepare each connect, hears the
// client's notifications first and may replace the heartbeat ping by a keep-alive of its own.
//
// A venue component derives from TvyrWSAPI_client and overrides only its own operations:
//   GetURL          the endpoint, adopted by the client on attach (and by AssignURL)
//   PrepareConnect  before each activation, on the activating thread (may block: REST calls)
//   SendKeepAlive   on each heartbeat tick; true when it wrote its own keep-alive (no ping then)
//   FireMessage     parses a text and raises the venue's events; unknown text goes to the
//                   inherited FireMessage, which raises OnMessage
//   PeekRawMessage  sees each text first when RawMessages is set
//   OpenSession     the venue's way into its private channels (see "private stream session")
// and hands out its REST client through a TvyrWSAPI_REST member (see there). The published class
// is one line: using TvyrWSAPI_Kraken = TvyrWSAPI_Published<TvyrWS_API_Kraken, "TvyrWSAPI_Kraken">;
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vyrCredential.h"
#include "vyrExport.h"
#include "vyrHTTP_API.h"
#include "vyrJSON.h"
#include "vyrLogFile.h"
#include "vyrRequest_Helpers.h"
#include "vyrWebSocket_Client.h"
#include "vyrWebSocket_Timer.h"

VYR_PUBLIC_BEGIN
namespace vyr {

// Adds RawMessages to the component base: false, the component hears the client's notifications
// instead of the application; true, the application hears the client's own events with the
// unparsed text, and the component only peeks.
class TvyrWSAPI : public TvyrWSComponent_Base, public IvyrWSAPI {
public:
  std::string ClassName() const override { return "TvyrWSAPI"; }

  bool RawMessages() const override { return FRawMessages; }
  void SetRawMessages(bool aValue) { FRawMessages = aValue; }

protected:
  // Runs on the read thread: must not touch user-interface state. The client ignores the result.
  bool PeekRawMessage(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aText) override;

private:
  std::atomic<bool> FRawMessages{false};  // read on the read thread
};

class TvyrWSAPI_client : public TvyrWSAPI {
public:
  TvyrWSAPI_client() = default;
  // Leaves the client's slot empty: a client never calls into a destroyed component.
  ~TvyrWSAPI_client() override;
  std::string ClassName() const override { return "TvyrWSAPI_client"; }

  // The attached client, nullptr when none or when it has been destroyed since. Not owned.
  TvyrWebSocketClient* Client() const;
  // Attaches to aClient (registering with it, which adopts GetURL when not empty) or, with
  // nullptr, detaches. A component attached elsewhere leaves that client first.
  void SetClient(TvyrWebSocketClient* aClient);
  // The venue endpoint.
  std::string URL() { return GetURL(); }
  // The venue's endpoint table (shared with its REST client); nullptr for a component without one.
  virtual TvyrEndpointTablePtr EndpointTable() const { return nullptr; }

  // The time and nonces the venue's tokens and signatures cover; tests fix them. A REST client
  // handed out through TvyrWSAPI_REST takes these on every read.
  TvyrClock Clock = SystemClock();
  TvyrNonceSource NonceSource = SystemNonceSource();

  // --- resubscribing after a reconnect ---
  // Off by default: after the watchdog reconnects, the venue's subscriptions are gone until the
  // application subscribes again. On: every subscription made through RememberSubscription is
  // made again, in order, after each watchdog reconnect, each raising OnSubscriptionRestored.
  bool ResubscribeAfterReconnect() const { return FResubscribe; }
  void SetResubscribeAfterReconnect(bool aValue) { FResubscribe = aValue; }
  std::function<void(TvyrWSAPI_client& aSender, const std::string& aSubscription)> OnSubscriptionRestored;
  // The remembered subscriptions' descriptions, in order.
  std::vector<std::string> Subscriptions() const;

  // --- the private stream session ---
  // True while the venue has let this connection into its private channels.
  bool SessionIsReady() const;
  // What the venue handed out for it (a token, a listen key, a challenge); "" when none.
  std::string SessionCredential() const;

  // The next request id of this connection: 1, 2, … (restarted when a connection starts).
  int NextRequestId() { return ++FRequestId; }

protected:
  // --- overridable operations, in the order venues override them ---
  std::string GetURL() override { return {}; }  // empty: the client's URL stays as it is
  // When a connection starts: request ids restart, the session of the previous connection is
  // forgotten and DefaultHeartBeat is applied. A venue that overrides it calls this first; one
  // whose host follows its switches (a key, a test network) then calls AssignURL.
  void PrepareConnect() override;
  // Seconds of the heartbeat switched on at connect when the client's is off (a venue that drops
  // idle connections); 0 leaves the client's heartbeat as it is.
  virtual int DefaultHeartBeat() const { return 0; }
  // Runs on the heartbeat's thread; true when a keep-alive of the venue's own was written.
  bool SendKeepAlive(const std::shared_ptr<TvyrWSConnection>& aConnection) override;
  // Connect: stops the client's watchdog and resets its attempts, then raises this component's
  // OnConnect. Does nothing in raw mode (the client raises its own then).
  void HandleConnect(const std::shared_ptr<TvyrWSConnection>& aConnection) override;
  // Disconnect: the session ends (CloseSession, then the keep-alive stops; in raw mode too), then
  // the client's heartbeat timers stop, its watchdog starts while attempts remain after an end the
  // application did not ask for, and this component's OnDisconnect is raised (not in raw mode).
  void HandleDisconnect(const std::shared_ptr<TvyrWSConnection>& aConnection, int aCode) override;
  // The rest deliver the matching Fire operation by NotifyEvents.
  void HandleMessage(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aText) override;
  void HandleBinary(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData) override;
  void HandleFragmented(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData, TOpcode aOpCode,
                        bool aContinuation) override;
  void HandleError(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aError) override;
  void HandleException(const std::shared_ptr<TvyrWSConnection>& aConnection, std::exception_ptr E) override;

  // After HandleConnect: raises OnConnect, then on a watchdog reconnect makes the remembered
  // subscriptions again.
  void FireConnect(TvyrWSConnection& aConnection) override;

  // A subscribe operation calls this with the call that makes it again: aKey names the channel
  // and its arguments (the matching unsubscribe forgets the same key), aDescription is what
  // OnSubscriptionRestored reports. The call, never the sent text, is kept: private channels need
  // a fresh token or signature each time, so a private one (aPrivate) is made again through
  // WhenSessionReady. Remembers nothing while ResubscribeAfterReconnect is off.
  void RememberSubscription(const std::string& aKey, std::string aDescription, std::function<void()> aSubscribe,
                            bool aPrivate = false);
  void ForgetSubscription(const std::string& aKey);

  // --- the private stream session ---
  // One per connection. Private subscriptions and orders go through WhenSessionReady: they run at
  // once while the session is ready, otherwise they queue in order and the session is opened
  // (OpenSession). The venue calls SessionReady with what let it in, which runs the queue, or
  // SessionFailed, which drops the queue and reports; public channels work either way.

  // The venue's way in: send a login text, fetch a token through a REST row, ask for a challenge.
  // Calls SessionReady now or later (from the answer's route); a throw is a failed session.
  virtual void OpenSession() {}
  // Opens the session unless it is ready or opening already.
  void BeginSession();
  // The session is ready: aCredential is registered as a secret while held (no log shows it), the
  // keep-alive starts, then the queued actions run in order on this thread.
  void SessionReady(std::string aCredential);
  // Opening failed: the queued actions are dropped and the failure reported (ReportSessionFailure).
  void SessionFailed(const std::exception& E);
  // Forgets credential, queue and keep-alive; the base calls it when a connection starts and (by
  // CloseSession) when it ends.
  void ForgetSession();
  // Runs aAction once the session is ready (at once when it is), opening it when needed.
  void WhenSessionReady(std::function<void()> aAction);
  // When the connection ends, before anything else of the disconnect; the default forgets the
  // session. A venue that ends its session on the venue's side (deleting a key) does it here.
  virtual void CloseSession() { ForgetSession(); }
  // The failure's report: the component's error event by default.
  virtual void ReportSessionFailure(const std::exception& E);
  // ms between two KeepAlive calls while the session is ready; 0, none. The base owns the timer;
  // KeepAlive runs on its thread.
  virtual int KeepAliveInterval() const { return 0; }
  virtual void KeepAlive() {}
  // Stops the keep-alive timer (waits for a tick in progress unless called from it).
  void StopKeepAlive();

  // --- the parsed message ---
  // Parses aText into the component's message holder (created on first use; Read clears first).
  TvyrJSON& ParseMessage(std::string_view aText);
  // The last parsed message's member as text, "" when absent; its node, nullptr when absent.
  std::string Member(std::string_view aName) const;
  IvyrObjectJSONPtr MemberNode(std::string_view aName) const;

  // Gives the client GetURL again when it is not empty (a PrepareConnect that rebuilt the URL).
  void AssignURL();
  // Copies the attached client's OpenSSL API version, TLS handler kind and TLS version into
  // aOptions (the REST client's TLS options, for venues that share them); nothing without a client.
  void CopyClientTLS(TvyrWSTLS_Options& aOptions) const;
  // Detaches without throwing and stops the keep-alive; the destructor of the most derived class
  // calls it, so that no notification or tick reaches a part already destroyed.
  void Detach() noexcept;

private:
  void AttachClient(TvyrWebSocketClient* aClient, TwsNotifyEvent aNotifyEvents) override;
  TvyrWebSocketClient* AttachedClient() const override { return Client(); }
  // Swaps in aClient and returns the client attached before, if it still exists.
  TvyrWebSocketClient* Exchange(TvyrWebSocketClient* aClient);

  void StartKeepAlive();

  struct TSubscription {
    std::string Key, Description;
    std::function<void()> Subscribe;
    bool Private = false;
  };
  enum class TSessionState { ssNone, ssOpening, ssReady };
  mutable std::mutex FSessionLock;  // guards the session's state, credential and queue
  TSessionState FSessionState = TSessionState::ssNone;
  std::string FSessionCredential;
  std::optional<TvyrSecretRegistration> FSessionSecret;
  std::vector<std::function<void()>> FSessionQueue;
  std::mutex FKeepAliveLock;  // guards FKeepAlive
  std::unique_ptr<TvyrTimer> FKeepAlive;
  std::atomic<int> FRequestId{0};
  std::unique_ptr<TvyrJSON> FMessage;  // the parsed-message holder; on the thread events reach

  std::atomic<bool> FResubscribe{false};
  std::atomic<bool> FReconnected{false};  // set on the read thread by HandleConnect, taken by FireConnect
  mutable std::mutex FSubscriptionLock;   // guards FSubscriptions
  std::vector<TSubscription> FSubscriptions;
  bool FResubscribing = false;  // main thread: the calls being replayed remember nothing anew

  mutable std::mutex FClientLock;  // guards FClient and FClientAlive (read on the connection's threads)
  TvyrWebSocketClient* FClient = nullptr;
  std::weak_ptr<void> FClientAlive;  // expires with the client: destroying it detaches us
};

// --- stream channels and incoming routes ---

// One channel of a venue's stream: the name on the wire, the message form that (un)subscribes it,
// whether it takes a symbol and whether it needs credentials (a token or signature per message).
struct TvyrStreamChannel {
  std::string_view Name;
  std::string_view Form;
  bool NeedsSymbol = true;
  bool Private = false;
};

// Incoming dispatch: a message's kind (channel, type, event) → the venue member that raises its
// event. A new channel is one row.
template <class TVenue>
struct TvyrStreamRoute {
  std::string_view Kind;
  void (TVenue::*Fire)(const std::string& aKind, const std::string& aText);
};

// Runs the route of aKind; false when no row names it.
template <class TVenue, std::size_t N>
bool Dispatch(TVenue& aVenue, const TvyrStreamRoute<TVenue> (&aRoutes)[N], const std::string& aKind,
              const std::string& aText) {
  for (const auto& route : aRoutes)
    if (route.Kind == aKind) {
      (aVenue.*route.Fire)(aKind, aText);
      return true;
    }
  return false;
}

// --- the published class ---

// A class name as a template argument.
template <std::size_t N>
struct TvyrClassName {
  constexpr TvyrClassName(const char (&aText)[N]) { std::copy_n(aText, N, Text); }  // implicit: written as "..."
  char Text[N]{};
};

// The published form of a venue component: the venue class under its published name, detaching
// before any venue part is destroyed. It adds nothing else: every member is public already.
template <class TVenue, TvyrClassName aName>
class TvyrWSAPI_Published final : public TVenue {
  static_assert(std::is_base_of_v<TvyrWSAPI_client, TVenue>, "a published component is an API component");

public:
  using TVenue::TVenue;
  ~TvyrWSAPI_Published() override { this->Detach(); }
  std::string ClassName() const override { return aName.Text; }
};

// --- the REST client of a venue component ---

// The event a venue raises when a REST call through REST_API fails (OnKrakenHTTPException, ...).
using TvyrWSAPIHTTPExceptionEvent = std::function<void(TvyrWSAPI_client& aSender, const std::exception& E)>;

// The REST client a venue component hands out as REST_API, created on the first read and owned by
// the component. A venue writes:
//   TvyrHTTP_API_Kraken_Rest& REST_API() {
//     return FREST.Read(*this, OnKrakenHTTPException, [&](TvyrHTTP_API_Kraken_Rest& aRest) {
//       aRest.KrakenOptions.ApiKey = Kraken.ApiKey;
//       aRest.KrakenOptions.ApiSecret = Kraken.ApiSecret;
//       CopyHTTPLog(Kraken.HTTPLogOptions, aRest.KrakenOptions.LogOptions);
//     });
//   }
template <class TRest>
class TvyrWSAPI_REST {
  static_assert(std::is_base_of_v<TvyrHTTPAPI_client, TRest>, "a venue's REST client is a TvyrHTTPAPI_client");

public:
  using TSetup = std::function<void(TRest& aRest)>;

  // Every read: aCopy copies the venue's credentials, switches and log settings; then failures of
  // the REST client are routed to aEvent with aOwner as sender when aEvent has a handler, and
  // propagate to the caller otherwise. aOnCreate runs once, before the first aCopy (TLS settings
  // taken from the client). aEvent is the component's own event member: it is read when a call
  // fails, so a handler cleared in between lets that failure propagate too.
  TRest& Read(TvyrWSAPI_client& aOwner, const TvyrWSAPIHTTPExceptionEvent& aEvent, const TSetup& aCopy,
              const TSetup& aOnCreate = {}) {
    if (!FRest) {
      FRest = std::make_unique<TRest>();
      if (aOnCreate) aOnCreate(*FRest);
    }
    FRest->Clock = aOwner.Clock;
    FRest->NonceSource = aOwner.NonceSource;
    if (aCopy) aCopy(*FRest);
    if (aEvent)
      FRest->OnHTTPAPIException = [&aOwner, event = &aEvent](TvyrHTTPAPI_client&, const std::exception& E) {
        if (*event) {
          (*event)(aOwner, E);
          return;
        }
        // Called while the REST call handles its failure: rethrowing hands that failure to the caller.
        if (const auto failure = std::current_exception()) std::rethrow_exception(failure);
      };
    else
      FRest->OnHTTPAPIException = nullptr;
    return *FRest;
  }
  // The REST client, nullptr before the first read.
  TRest* Created() const { return FRest.get(); }

private:
  std::unique_ptr<TRest> FRest;
};

}  // namespace vyr
VYR_PUBLIC_END
