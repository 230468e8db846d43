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
// and hands out its REST client through a TvyrWSAPI_REST member (see there). The published class
// is one line: using TvyrWSAPI_Kraken = TvyrWSAPI_Published<TvyrWS_API_Kraken, "TvyrWSAPI_Kraken">;
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vyrHTTP_API.h"
#include "vyrLogFile.h"
#include "vyrWebSocket_Client.h"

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

protected:
  // --- overridable operations, in the order venues override them ---
  std::string GetURL() override { return {}; }  // empty: the client's URL stays as it is
  void PrepareConnect() override {}
  // Runs on the heartbeat's thread; true when a keep-alive of the venue's own was written.
  bool SendKeepAlive(const std::shared_ptr<TvyrWSConnection>& aConnection) override;
  // Connect: stops the client's watchdog and resets its attempts, then raises this component's
  // OnConnect. Does nothing in raw mode (the client raises its own then).
  void HandleConnect(const std::shared_ptr<TvyrWSConnection>& aConnection) override;
  // Disconnect: stops the client's heartbeat timers, starts its watchdog while attempts remain
  // after an end the application did not ask for, then raises this component's OnDisconnect.
  // Does nothing in raw mode.
  void HandleDisconnect(const std::shared_ptr<TvyrWSConnection>& aConnection, int aCode) override;
  // The rest deliver the matching Fire operation by NotifyEvents.
  void HandleMessage(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aText) override;
  void HandleBinary(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData) override;
  void HandleFragmented(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData, TOpcode aOpCode,
                        bool aContinuation) override;
  void HandleError(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aError) override;
  void HandleException(const std::shared_ptr<TvyrWSConnection>& aConnection, std::exception_ptr E) override;

  // Gives the client GetURL again when it is not empty (a PrepareConnect that rebuilt the URL).
  void AssignURL();
  // Copies the attached client's OpenSSL API version, TLS handler kind and TLS version into
  // aOptions (the REST client's TLS options, for venues that share them); nothing without a client.
  void CopyClientTLS(TvyrWSTLS_Options& aOptions) const;
  // Detaches without throwing; the destructor of the most derived class calls it, so that no
  // notification reaches a part already destroyed.
  void Detach() noexcept;

private:
  void AttachClient(TvyrWebSocketClient* aClient, TwsNotifyEvent aNotifyEvents) override;
  TvyrWebSocketClient* AttachedClient() const override { return Client(); }
  // Swaps in aClient and returns the client attached before, if it still exists.
  TvyrWebSocketClient* Exchange(TvyrWebSocketClient* aClient);

  mutable std::mutex FClientLock;  // guards FClient and FClientAlive (read on the connection's threads)
  TvyrWebSocketClient* FClient = nullptr;
  std::weak_ptr<void> FClientAlive;  // expires with the client: destroying it detaches us
};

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

// --- credentials ---

// A credential held by options (API key, secret, passphrase): a text that stays registered with
// the log redaction while this holds it, so that no log shows it whichever way it travelled. Copies
// register too; assigning a new value registers it before the old one is released.
class TvyrCredential {
public:
  TvyrCredential() = default;
  TvyrCredential(std::string aValue) : FValue(std::move(aValue)) { RegisterSecret(FValue); }  // options read like text
  TvyrCredential(const char* aValue) : TvyrCredential(std::string(aValue)) {}
  TvyrCredential(const TvyrCredential& aOther) : TvyrCredential(aOther.FValue) {}
  TvyrCredential(TvyrCredential&& aOther) noexcept : FValue(std::exchange(aOther.FValue, {})) {}
  TvyrCredential& operator=(const TvyrCredential& aOther) { return Assign(aOther.FValue); }
  TvyrCredential& operator=(TvyrCredential&& aOther) noexcept;
  TvyrCredential& operator=(std::string aValue) { return Assign(std::move(aValue)); }
  TvyrCredential& operator=(const char* aValue) { return Assign(aValue); }
  ~TvyrCredential() { UnregisterSecret(FValue); }

  const std::string& Value() const { return FValue; }
  operator const std::string&() const { return FValue; }
  bool empty() const { return FValue.empty(); }
  friend bool operator==(const TvyrCredential& aA, std::string_view aB) { return aA.FValue == aB; }

private:
  TvyrCredential& Assign(std::string aValue);
  std::string FValue;
};

// --- the REST client of a venue component ---

// The event a venue raises when a REST call through REST_API fails (OnKrakenHTTPException, ...).
using TvyrWSAPIHTTPExceptionEvent = std::function<void(TvyrWSAPI_client& aSender, const std::exception& E)>;

// Copies Enabled and FileName of an HTTP log switch only when Enabled differs, so a file name
// edited while the log runs takes effect at the next switch-on.
template <class TFrom, class TTo>
void CopyHTTPLog(const TFrom& aFrom, TTo& aTo) {
  if (aFrom.Enabled == aTo.Enabled) return;
  aTo.Enabled = aFrom.Enabled;
  aTo.FileName = aFrom.FileName;
}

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
