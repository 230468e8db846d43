#pragma once
// An interval timer on a thread of its own, delivering its callback on the thread its notify mode
// names. The heartbeat, the heartbeat timeout and the watchdog each run on one.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vyrExport.h"
#include "vyrMainThread.h"
#include "vyrWebSocket_Types.h"

VYR_PUBLIC_BEGIN
namespace vyr {

class TvyrTimer {
public:
  // aAlive: the owner's token; a callback queued to the main thread is dropped once it expires.
  TvyrTimer(std::string aName, std::shared_ptr<IvyrMainThread> aMainThread, std::weak_ptr<void> aAlive);
  // Stops the thread and waits for it; released from inside its own callback, the thread is told
  // to stop and frees what it uses when that callback returns.
  ~TvyrTimer();
  TvyrTimer(const TvyrTimer&) = delete;
  TvyrTimer& operator=(const TvyrTimer&) = delete;

  const std::string& Name() const;
  int Interval() const;  // ms
  void SetInterval(int aMilliseconds);
  TwsNotifyEvent NotifyEvents() const;
  void SetNotifyEvents(TwsNotifyEvent aMode);
  bool Enabled() const;
  // Enabling starts the thread; disabling stops it (waiting for it unless called from its callback).
  void SetEnabled(bool aValue);
  // True on the timer's own thread (inside its callback in no-sync mode).
  bool IsTimerThread() const;

  // Set before enabling.
  std::function<void()> OnTimer;
  std::function<void(std::exception_ptr)> OnException;

private:
  struct TState;
  std::shared_ptr<TState> FState;
};

}  // namespace vyr
VYR_PUBLIC_END
