#pragma once
// The state a test peer shares between its own threads and a test's queries. Lock guards the
// derived fields; each change is announced on Changed under WaitLock, a second mutex, so that a
// waiting condition may call the queries (which take Lock).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vyrtest {

template <class TState>
struct TGuardedState {
  mutable std::mutex Lock;
  mutable std::mutex WaitLock;
  mutable std::condition_variable Changed;

  template <class TChange>
  void Update(TChange aChange) {
    {
      std::scoped_lock lock(Lock);
      aChange(static_cast<TState&>(*this));
    }
    { std::scoped_lock lock(WaitLock); }  // a waiter is either before its check or inside wait
    Changed.notify_all();
  }
  template <class TRead>
  auto Read(TRead aRead) const {
    std::scoped_lock lock(Lock);
    return aRead(static_cast<const TState&>(*this));
  }
  // True as soon as aCondition() holds, checked at each change; false when aTimeout passed first.
  bool WaitFor(const std::function<bool()>& aCondition, std::chrono::milliseconds aTimeout) const {
    std::unique_lock lock(WaitLock);
    return Changed.wait_for(lock, aTimeout, aCondition);
  }
};

}  // namespace vyrtest
