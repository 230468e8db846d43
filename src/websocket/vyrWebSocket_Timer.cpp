#include "vyrWebSocket_Timer.h"

#include <chrono>
#include <future>
#include <vector>

namespace vyr {

// Shared with the thread, so that a timer released from its own callback can finish that callback.
struct TvyrTimer::TState {
  std::string Name;
  std::shared_ptr<IvyrMainThread> MainThread;
  std::weak_ptr<void> Alive;
  std::atomic<int> Interval{60000};
  std::atomic<TwsNotifyEvent> Mode{TwsNotifyEvent::neNoSync};
  std::mutex Lock;  // guards Thread, Retired, Callbacks
  std::condition_variable_any Wake;
  std::function<void()> OnTimer;
  std::function<void(std::exception_ptr)> OnException;
  std::jthread Thread;
  // Stopped threads a restart replaced. A restart never joins: the old thread may be inside a
  // callback that is itself waiting to stop another timer whose callback is the one restarting
  // this timer (heartbeat and its timeout check). They are joined when the timer is stopped or
  // released from outside them.
  std::vector<std::jthread> Retired;

  static void Run(const std::shared_ptr<TState>& aSelf, std::stop_token aStop);
  void Deliver(const std::stop_token& aStop);
};

void TvyrTimer::TState::Run(const std::shared_ptr<TState>& aSelf, std::stop_token aStop) {
  while (!aStop.stop_requested()) {
    // Wait the interval in steps of at most 100 ms, ending at once when stopped.
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(aSelf->Interval.load());
    {
      std::unique_lock lock(aSelf->Lock);
      while (!aStop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= due) break;
        aSelf->Wake.wait_for(lock, aStop, std::min<std::chrono::steady_clock::duration>(due - now, std::chrono::milliseconds(100)),
                             [] { return false; });
      }
    }
    if (aStop.stop_requested()) return;
    aSelf->Deliver(aStop);
  }
}

void TvyrTimer::TState::Deliver(const std::stop_token& aStop) {
  std::function<void()> onTimer;
  std::function<void(std::exception_ptr)> onException;
  {
    std::scoped_lock lock(Lock);
    onTimer = OnTimer;
    onException = OnException;
  }
  if (!onTimer) return;
  const auto guarded = [onTimer, onException, alive = Alive] {
    if (alive.expired()) return;
    try {
      onTimer();
    } catch (...) {  // reported, and the timer keeps running
      if (onException) onException(std::current_exception());
    }
  };
  switch (Mode.load()) {
    case TwsNotifyEvent::neNoSync: guarded(); return;
    case TwsNotifyEvent::neAsynchronous: MainThread->Post(guarded); return;
    case TwsNotifyEvent::neSynchronous: {
      // Wait for the main thread, but give up when stopped: the main thread may be the one
      // stopping us, and it would wait for us in turn.
      auto done = std::make_shared<std::promise<void>>();
      auto finished = done->get_future();
      MainThread->Post([guarded, done] {
        guarded();
        done->set_value();
      });
      while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        if (aStop.stop_requested()) return;
      return;
    }
  }
}

TvyrTimer::TvyrTimer(std::string aName, std::shared_ptr<IvyrMainThread> aMainThread, std::weak_ptr<void> aAlive)
    : FState(std::make_shared<TState>()) {
  FState->Name = std::move(aName);
  FState->MainThread = std::move(aMainThread);
  FState->Alive = std::move(aAlive);
}


const std::string& TvyrTimer::Name() const { return FState->Name; }
int TvyrTimer::Interval() const { return FState->Interval; }
void TvyrTimer::SetInterval(int aMilliseconds) { FState->Interval = aMilliseconds; }
TwsNotifyEvent TvyrTimer::NotifyEvents() const { return FState->Mode; }
void TvyrTimer::SetNotifyEvents(TwsNotifyEvent aMode) { FState->Mode = aMode; }

bool TvyrTimer::Enabled() const {
  std::scoped_lock lock(FState->Lock);
  return FState->Thread.joinable() && !FState->Thread.get_stop_token().stop_requested();
}

bool TvyrTimer::IsTimerThread() const {
  std::scoped_lock lock(FState->Lock);
  return FState->Thread.get_id() == std::this_thread::get_id();
}

namespace {

// Joins stopped threads, except the calling one (it ends when its callback returns).
void JoinRetired(std::vector<std::jthread>& aThreads) {
  for (auto& thread : aThreads) {
    thread.request_stop();
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
  }
  aThreads.clear();  // jthread joins on destruction
}

}  // namespace

void TvyrTimer::SetEnabled(bool aValue) {
  std::jthread old;
  std::vector<std::jthread> retired;
  {
    std::scoped_lock lock(FState->Lock);
    const bool own = FState->Thread.get_id() == std::this_thread::get_id();
    if (!aValue) {
      FState->Thread.request_stop();
      // Stopped from inside its own callback: the thread stays owned here and ends when the
      // callback returns; whoever releases the timer later joins it.
      if (own) return;
      old = std::move(FState->Thread);
    } else {
      FState->OnTimer = OnTimer;
      FState->OnException = OnException;
      if (FState->Thread.joinable() && !FState->Thread.get_stop_token().stop_requested()) return;
      if (FState->Thread.joinable()) FState->Retired.push_back(std::move(FState->Thread));
      FState->Thread = std::jthread([state = FState](std::stop_token aStop) { TState::Run(state, aStop); });
      return;
    }
    retired = std::move(FState->Retired);
  }
  JoinRetired(retired);
  if (!old.joinable()) return;
  old.request_stop();
  if (old.get_id() == std::this_thread::get_id()) {
    // Restarted, or released, from inside its own callback: nothing else can join this thread, and
    // it holds the state it uses. Owners avoid this by releasing timers from another thread.
    old.detach();
  }
}

TvyrTimer::~TvyrTimer() {
  std::jthread old;
  std::vector<std::jthread> retired;
  {
    std::scoped_lock lock(FState->Lock);
    old = std::move(FState->Thread);
    retired = std::move(FState->Retired);
  }
  JoinRetired(retired);
  if (!old.joinable()) return;
  old.request_stop();
  if (old.get_id() == std::this_thread::get_id()) old.detach();  // see SetEnabled
}

}  // namespace vyr
