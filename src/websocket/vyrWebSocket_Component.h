#pragma once
// Base of every component that raises connection events (the client and the exchange-API
// components): the seven application events, the Fire operations where a notification finally
// reaches its handler, and delivery on the thread NotifyEvents names.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "vyrMainThread.h"
#include "vyrWebSocket_Classes.h"
#include "vyrWebSocket_Types.h"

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

  // Runs aCall on the thread NotifyEvents names; a queued call never reaches a destroyed component.
  void Deliver(std::function<void()> aCall);
  bool Destroying() const { return FDestroying; }
  void MarkDestroying() { FDestroying = true; }

private:
  std::atomic<TwsNotifyEvent> FNotifyEvents{TwsNotifyEvent::neAsynchronous};
  std::shared_ptr<IvyrMainThread> FMainThread;
  std::shared_ptr<char> FAlive = std::make_shared<char>();
  std::atomic<bool> FDestroying{false};
};

}  // namespace vyr
