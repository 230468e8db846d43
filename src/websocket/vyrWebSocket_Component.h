#pragma once
// Base of every component that raises connection events (the client and the exchange-API
// components): the seven application events, the Fire operations where a notification finally
// reaches its handler, and delivery on the thread NotifyEvents names.
#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vyrExport.h"
#include "vyrMainThread.h"
#include "vyrWebSocket_Classes.h"
#include "vyrWebSocket_Types.h"

VYR_PUBLIC_BEGIN
namespace vyr {

class TvyrWSComponent_Base {
public:
  TvyrWSComponent_Base();
  virtual ~TvyrWSComponent_Base();
  TvyrWSComponent_Base(const TvyrWSComponent_Base&) = delete;
  TvyrWSComponent_Base& operator=(const TvyrWSComponent_Base&) = delete;

  virtual std::string ClassName() const { return "TvyrWSComponent_Base"; }
  const char* Version() const { return cVyrVersion; }

  std::function<void(TvyrWSConnection& aConnection)> OnConnect;
  std::function<void(TvyrWSConnection& aConnection, int aCode)> OnDisconnect;
  std::function<void(TvyrWSConnection& aConnection, const std::string& aText)> OnMessage;
  std::function<void(TvyrWSConnection& aConnection, const TvyrBytes& aData)> OnBinary;
  std::function<void(TvyrWSConnection& aConnection, const TvyrBytes& aData, TOpcode aOpCode, bool aContinuation)>
      OnFragmented;
  std::function<void(TvyrWSConnection* aConnection, const std::string& aError)> OnError;
  std::function<void(TvyrWSConnection* aConnection, const std::exception& E)> OnException;

  TwsNotifyEvent NotifyEvents() const { return FNotifyEvents; }
  virtual void SetNotifyEvents(TwsNotifyEvent aValue) { FNotifyEvents = aValue; }
  // The main thread events are delivered to (asynchronous and synchronous modes).
  void SetMainThread(std::shared_ptr<IvyrMainThread> aMainThread) { FMainThread = std::move(aMainThread); }
  const std::shared_ptr<IvyrMainThread>& MainThread() const { return FMainThread; }

  // QueueMessages holds received texts, binaries and fragments until it is switched off again,
  // which delivers the held texts, then the binaries, then the fragments, each in order.
  bool QueueMessages() const { return FQueueMessages; }
  void SetQueueMessages(bool aValue);
  // Discards held texts, binaries and fragments.
  void QueueClear();

  // Notify operations: deliver through the Fire operations on the thread NotifyEvents names.
  void NotifyConnect(const std::shared_ptr<TvyrWSConnection>& aConnection);
  void NotifyDisconnect(const std::shared_ptr<TvyrWSConnection>& aConnection, int aCode);
  void NotifyMessage(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aText);
  void NotifyBinary(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData);
  void NotifyFragmented(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData, TOpcode aOpCode,
                        bool aContinuation);
  void NotifyError(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aError);
  void NotifyException(const std::shared_ptr<TvyrWSConnection>& aConnection, std::exception_ptr E);

protected:
  virtual void FireConnect(TvyrWSConnection& aConnection);
  virtual void FireDisconnect(TvyrWSConnection& aConnection, int aCode);
  virtual void FireMessage(TvyrWSConnection& aConnection, const std::string& aText);
  virtual void FireBinary(TvyrWSConnection& aConnection, const TvyrBytes& aData);
  virtual void FireFragmented(TvyrWSConnection& aConnection, const TvyrBytes& aData, TOpcode aOpCode,
                              bool aContinuation);
  virtual void FireError(TvyrWSConnection* aConnection, const std::string& aError);
  virtual void FireException(TvyrWSConnection* aConnection, const std::exception& E);
  // Runs after a disconnect has been delivered; the client keeps the connection until the next.
  virtual void ReleaseConnection(const std::shared_ptr<TvyrWSConnection>&) {}

  bool Destroying() const { return FDestroying; }
  void MarkDestroying() { FDestroying = true; }
  // The owner's token: queued calls check it before touching the component.
  std::weak_ptr<void> AliveToken() const { return FAlive; }

private:
  enum TNotifyKind { nkConnect, nkDisconnect, nkMessage, nkBinary, nkFragmented, nkError, nkException, nkCount };
  // One list of pending notifications per kind; a drain delivers them on the main thread in order.
  struct TPendingList {
    std::recursive_mutex Lock;  // held while handlers run: a producer of the same kind waits for the drain
    std::list<std::function<void()>> Entries;  // lists, not deques: an empty one allocates nothing
    bool Delivering = false;  // a drain of this kind runs further up the main thread's stack
    bool DrainPosted = false;  // a posted drain has not started yet
  };
  void Notify(TNotifyKind aKind, std::function<void()> aFire);
  void Drain(TNotifyKind aKind);

  struct THeld {
    std::shared_ptr<TvyrWSConnection> Connection;
    std::string Text;
    TvyrBytes Data;
    TOpcode OpCode = TOpcode::opNone;
    bool Continuation = false;
  };
  // Copies of messages delivered on the main thread come back here after their handler ran, so
  // the read thread's next copy reuses warm memory instead of faulting in fresh pages each time.
  // Made on the first copy: a component delivering on the read thread never needs it.
  struct TSpares {
    static constexpr std::size_t cKept = 2;                // of each kind
    static constexpr std::size_t cLargestKept = 4 << 20;  // bytes
    std::mutex Lock;
    std::vector<std::string> Texts;
    std::vector<TvyrBytes> Binaries;
    template <class TBuffer>
    TBuffer Take(std::vector<TBuffer>& aKind);
    template <class TBuffer>
    void Give(std::vector<TBuffer>& aKind, TBuffer&& aBuffer);
  };
  TSpares& Spares();
  std::once_flag FSparesMade;
  std::unique_ptr<TSpares> FSpares;

  std::array<TPendingList, nkCount> FPending;
  std::mutex FHoldLock;  // guards the three hold lists
  std::list<THeld> FHeldTexts, FHeldBinaries, FHeldFragments;
  std::atomic<bool> FQueueMessages{false};
  std::atomic<bool> FQueueProcessing{false};

  std::atomic<TwsNotifyEvent> FNotifyEvents{TwsNotifyEvent::neAsynchronous};
  std::shared_ptr<IvyrMainThread> FMainThread;
  std::shared_ptr<char> FAlive = std::make_shared<char>();
  std::atomic<bool> FDestroying{false};
};

}  // namespace vyr
VYR_PUBLIC_END
