#pragma once
// The client component: configured through properties, activated and deactivated, writes
// messages and raises events. Each activation opens one transport and one connection object.
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vyrExport.h"
#include "vyrLogFile.h"
#include "vyrReadThread.h"
#include "vyrTCP_Client.h"
#include "vyrTLS_OpenSSL.h"
#include "vyrThrottle.h"
#include "vyrTransport_Options.h"
#include "vyrWebSocket_Classes.h"
#include "vyrWebSocket_Component.h"
#include "vyrWebSocket_Extensions.h"
#include "vyrWebSocket_Timer.h"
#include "vyrWebSocket_Types.h"

VYR_PUBLIC_BEGIN
namespace vyr {

class TvyrWebSocketClient;
class TvyrWSAPI_client;

// What the client asks of an attached exchange-API component. The API component base implements
// it; the client sees only this.
class IvyrWSAPI {
public:
  virtual ~IvyrWSAPI() = default;
  virtual bool RawMessages() const = 0;
  virtual void AttachClient(TvyrWebSocketClient* aClient, TwsNotifyEvent aNotifyEvents) = 0;
  virtual TvyrWebSocketClient* AttachedClient() const = 0;
  virtual std::string GetURL() = 0;
  virtual void PrepareConnect() = 0;
  // The heartbeat asks first: true when the API sent a keep-alive of its own instead of a ping.
  virtual bool SendKeepAlive(const std::shared_ptr<TvyrWSConnection>& aConnection) = 0;
  virtual void HandleConnect(const std::shared_ptr<TvyrWSConnection>& aConnection) = 0;
  virtual void HandleDisconnect(const std::shared_ptr<TvyrWSConnection>& aConnection, int aCode) = 0;
  virtual void HandleMessage(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aText) = 0;
  // Sees each text first in raw mode; the client delivers the text whatever it returns.
  virtual bool PeekRawMessage(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aText) = 0;
  virtual void HandleBinary(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData) = 0;
  virtual void HandleFragmented(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData,
                                TOpcode aOpCode, bool aContinuation) = 0;
  virtual void HandleError(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aError) = 0;
  virtual void HandleException(const std::shared_ptr<TvyrWSConnection>& aConnection, std::exception_ptr E) = 0;
};

class TvyrWebSocketClient : public TvyrWSComponent_Base, private IvyrWSConnectionOwner {
public:
  TvyrWebSocketClient();
  ~TvyrWebSocketClient() override;
  std::string ClassName() const override { return "TvyrWebSocketClient"; }

  // --- properties ---
  std::string Host;
  int Port = 80;
  // Bounds the opening handshake when 0, from the request to the answer's end.
  static constexpr int cDefaultHandshakeTimeout = 30000;  // ms

  // ms; bounds the TCP connect, each proxy/TLS step and the opening handshake;
  // 0 = the transport's own default, and cDefaultHandshakeTimeout for the handshake
  int ConnectTimeout = 0;
  int ReadTimeout = -1;    // ms; -1 = no timeout
  int WriteTimeout = 0;    // ms; bounds each write; 0 = the transport's default (TvyrTCPClient::cDefaultWriteTimeoutMs)
  // ms a stop gives the close frame, and a write already under way, to leave: a peer that reads
  // nothing holds a stop no longer than this.
  static constexpr int cStopWriteTimeout = 1000;
  bool TLS = false;
  TvyrIPVersion IPVersion = TvyrIPVersion::Id_IPv4;  // the address family tried first; the other follows
  TvyrWSHeartBeat_Options HeartBeat;
  TvyrWSAuthenticationClient_Options Authentication;
  TvyrWSExtensions Extensions;
  TvyrWSOptionsClient Options;
  TvyrWSSpecifications Specifications;
  TvyrWSQueueClient_Options QueueOptions;
  TvyrWSWatchDogClient_Options WatchDog;
  TvyrWSLoadBalancerClient_Options LoadBalancer;
  TvyrWSTCPKeepAlive TCPKeepAlive;
  TvyrWSTLS_Options TLSOptions;  // certificates are verified unless switched off here
  TvyrWSProxy_Options Proxy;
  TvyrWSLogFile LogFile;  // traffic log
  TvyrWSThrottle Throttle;
  std::string BoundIP;
  int BoundPort = 0, BoundPortMin = 0, BoundPortMax = 0;
  bool UseNagle = true;
  int LingerState = -1;
  bool DisableCS = false;

  // True while a connection object exists.
  bool Active() const;
  // Starts or ends a connection on the calling thread; never raises.
  void SetActive(bool aValue) noexcept;
  // Splits a ws/wss/tcp/tcps URL into Host, Port, TLS, Specifications.RFC6455 and Options.Parameters.
  void SetURL(const std::string& aURL);
  // Also sets the mode of the existing timers; without a main thread the connection passed to
  // OnDisconnect is kept until the next disconnect (FreeConnectionOnDestroy).
  void SetNotifyEvents(TwsNotifyEvent aValue) override;
  bool FreeConnectionOnDestroy() const { return NotifyEvents() == TwsNotifyEvent::neNoSync; }
  // Reconnection attempts since the last successful connect.
  int WatchDogAttempts() const { return FWatchDogAttempts; }
  // Comma-separated names of the registered sub-protocols (none in this system).
  std::string Protocol() const { return {}; }

  // --- events beyond the base's seven ---
  std::function<void(TvyrWSConnection& aConnection, std::vector<std::string>& aHeaders)> OnHandshake;
  std::function<void(TvyrWebSocketClient& aSender)> OnBeforeConnect;
  // Raised on every beat before anything is sent; Handled cancels this beat.
  std::function<void(TvyrWebSocketClient& aSender, TvyrWSConnection& aConnection, bool& aHandled)> OnBeforeHeartBeat;
  // Raised on every watchdog tick that may reconnect; Handled cancels this reconnection.
  std::function<void(TvyrWebSocketClient& aSender, bool& aHandled)> OnBeforeWatchDog;
  TvyrSSLGetHandler OnSSLGetHandler;
  TvyrSSLAfterCreateHandler OnSSLAfterCreateHandler;
  TvyrSSLVerifyPeer OnSSLVerifyPeer;

  // --- operations ---
  void Start();
  void Stop();
  bool Connect(int aTimeout) noexcept;
  bool Disconnect(int aTimeout) noexcept;
  bool Connected() const;
  void WriteData(const std::string& aText, int aSize = 0, TwsStreaming aStreaming = TwsStreaming::stmNone) noexcept;
  void WriteData(std::span<const std::uint8_t> aData, int aSize = 0,
                 TwsStreaming aStreaming = TwsStreaming::stmNone) noexcept;
  std::string WriteAndWaitData(const std::string& aText, int aTimeout) noexcept;
  // Empty result: no binary answer within aTimeout.
  TvyrBytes WriteAndWaitData(std::span<const std::uint8_t> aData, int aSize, TwsStreaming aStreaming,
                             int aTimeout) noexcept;
  void Ping(const std::string& aText = {}) noexcept;
  bool Ping(int aTimeout, const std::string& aText) noexcept;

  // Exchange-API attachment: aAPI must implement IvyrWSAPI, or "Error API: %s not supported." is raised.
  void RegisterAPI(TvyrWSComponent_Base& aAPI);
  // Clears the slot when aAPI is the component in it; a component replaced earlier leaves it alone.
  void UnRegisterAPI(TvyrWSComponent_Base& aAPI);
  IvyrWSAPI* API() const;
  // For the attached API component, which handles connects and disconnects in place of this
  // client's own events. On a connect: stops the watchdog and resets its attempts; true when the
  // watchdog made this connection (a reconnect after a loss, not a start by the application).
  bool APIConnected();
  // On a disconnect: stops the heartbeat timers, and starts the watchdog while attempts remain
  // after an end the application did not ask for (Active := False is a stop that must stay one).
  void APIDisconnected();
  // Expires when this client is destroyed: an attached component watches it.
  using TvyrWSComponent_Base::AliveToken;

  // The current connection, nullptr when none.
  std::shared_ptr<TvyrWSConnection> Connection() const;

protected:
  void FireConnect(TvyrWSConnection& aConnection) override;
  void FireDisconnect(TvyrWSConnection& aConnection, int aCode) override;
  void ReleaseConnection(const std::shared_ptr<TvyrWSConnection>& aConnection) override;

private:
  // IvyrWSConnectionOwner
  void ConnectionHandshake(TvyrWSConnection& aConnection, std::vector<std::string>& aHeaders) override;
  void ConnectionEnabled(TvyrWSConnection& aConnection) override;
  void ConnectionMessage(TvyrWSConnection& aConnection, const std::string& aText) override;
  void ConnectionBinary(TvyrWSConnection& aConnection, const TvyrBytes& aData) override;
  void ConnectionFragment(TvyrWSConnection& aConnection, const TvyrBytes& aData, TOpcode aOpCode,
                          bool aContinuation) override;
  void ConnectionBeforeDisconnect(TvyrWSConnection& aConnection) override;
  void ConnectionRedirect(TvyrWSConnection& aConnection, const std::string& aLocation) override;
  void ConnectionSentFrame(TvyrWSConnection& aConnection, TOpcode aOpCode,
                           std::span<const std::uint8_t> aPayload) override;

  void Activate();
  void Deactivate();
  void ReleaseTransport();
  // Heartbeat and watchdog.
  void StartHeartBeat();
  void StartHeartBeatTimeout();
  void StopHeartBeatTimers();
  void ReleaseHeartBeatTimers();
  void StartWatchDog();
  void ReleaseWatchDog();
  void RetireTimer(std::shared_ptr<TvyrTimer> aTimer);
  void Beat();
  void HeartBeatTimeoutCheck();
  void WatchDogTick();
  // Enables the timer in aSlot, creating it first; aSeconds <= 0 leaves it off.
  void RunTimer(std::shared_ptr<TvyrTimer>& aSlot, const char* aName, void (TvyrWebSocketClient::*aOnTimer)(),
                int aSeconds);
  void PrepareStages(TvyrTCPClient& aTransport);
  void TransportConnected(const std::shared_ptr<TvyrTCPClient>& aTransport);
  void StartReadThread(const std::shared_ptr<TvyrWSConnection>& aConnection);
  void ReadThreadFailed(const std::shared_ptr<TvyrWSConnection>& aConnection, std::exception_ptr E);
  void DisconnectNotification(const std::shared_ptr<TvyrWSConnection>& aConnection);
  void ErrorPath(const std::string& aMessage);
  void ExceptionPath(std::exception_ptr E);  // with the current connection
  // Reports E with aConnection (none: nullptr) and closes aConnection.
  void ExceptionPath(std::exception_ptr E, const std::shared_ptr<TvyrWSConnection>& aConnection);
  void CloseConnection(const std::shared_ptr<TvyrWSConnection>& aConnection);
  std::shared_ptr<TvyrWSConnection> Shared(TvyrWSConnection& aConnection) const;
  // Start and Stop; aWatchDog: a reconnection, skipped once a stop disabled the watchdog.
  void RunOneShot(bool aActivate, bool aWatchDog = false);
  void ReapThreads(bool aAll);

  // Routing of connection notifications: the attached API first, then the application.
  void RouteConnect(const std::shared_ptr<TvyrWSConnection>& aConnection);
  void RouteDisconnect(const std::shared_ptr<TvyrWSConnection>& aConnection, int aCode);
  void RouteError(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aError);
  void RouteException(const std::shared_ptr<TvyrWSConnection>& aConnection, std::exception_ptr E);

  std::recursive_mutex FComponentLock;  // held by Start and Stop so they never overlap

  mutable std::mutex FStateLock;  // guards FConnection, FTransport, FReadThread, FRetired, FHeldConnection
  std::shared_ptr<TvyrWSConnection> FConnection;
  std::shared_ptr<TvyrTCPClient> FTransport;
  std::unique_ptr<TvyrReadThread> FReadThread;
  std::list<std::unique_ptr<TvyrReadThread>> FRetired;  // readers released on their own thread
  std::shared_ptr<TvyrWSConnection> FHeldConnection;   // the last disconnected one (no-sync mode)
  std::shared_ptr<TvyrLogFile> FLogFile;                // created once, its file name fixed while active
  std::shared_ptr<TvyrTrafficLog> FTrafficLog;          // of the current activation
  std::shared_ptr<TvyrThrottle> FThrottle;              // of the current activation

  std::mutex FTimerLock;  // guards the three timer slots (never held while a timer is stopped or joined)
  std::shared_ptr<TvyrTimer> FHeartBeatTimer, FHeartBeatTimeoutTimer, FWatchDogTimer;
  std::vector<std::shared_ptr<TvyrTimer>> FRetiredTimers;  // released from their own thread; joined at the end

  std::atomic<IvyrWSAPI*> FAPI{nullptr};
  std::atomic<bool> FConnecting{false};
  std::atomic<bool> FReadingThread{false};
  std::atomic<bool> FThreadStart{false};
  std::atomic<bool> FWatchDogEnabled{false};
  std::atomic<int> FWatchDogAttempts{0};
  std::atomic<bool> FWatchDogReconnect{false};  // the watchdog started the activation under way

  struct TOneShot {
    std::shared_ptr<std::atomic<bool>> Done = std::make_shared<std::atomic<bool>>(false);
    std::jthread Thread;
  };
  std::mutex FOneShotLock;        // guards FOneShots
  std::list<TOneShot> FOneShots;  // Start/Stop threads; joined once done, or at destruction
};

using TvyrWSClient = TvyrWebSocketClient;

// "yyyymmddhhnnsszzz" of the local time: the text of a ping sent without one.
std::string PingTimeText();

}  // namespace vyr
VYR_PUBLIC_END
