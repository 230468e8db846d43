#include "vyrMainThread.h"

#include <exception>
#include <future>

namespace vyr {

TvyrMessageLoop::TvyrMessageLoop() : FOwner(std::this_thread::get_id()) {}

void TvyrMessageLoop::Post(std::function<void()> aCall) {
  {
    std::scoped_lock lock(FLock);
    FQueue.push_back(std::move(aCall));
  }
  FArrived.notify_all();
}

void TvyrMessageLoop::Send(std::function<void()> aCall) {
  if (IsMainThread()) {  // waiting for ourselves would never end
    aCall();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  Post([call = std::move(aCall), done] {
    try {
      call();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}

bool TvyrMessageLoop::IsMainThread() const {
  std::scoped_lock lock(FLock);
  return FOwner == std::this_thread::get_id();
}

void TvyrMessageLoop::BindToCurrentThread() {
  std::scoped_lock lock(FLock);
  FOwner = std::this_thread::get_id();
}

std::size_t TvyrMessageLoop::ProcessMessages() {
  std::vector<std::function<void()>> batch;  // empty vectors allocate nothing: a pump with nothing queued is free
  {
    std::scoped_lock lock(FLock);
    if (FQueue.empty()) return 0;
    batch.swap(FQueue);
  }
  std::size_t count = 0;
  for (; count < batch.size(); ++count) {
    auto call = std::move(batch[count]);
    try {
      call();
    } catch (...) {
      // The calls not yet run go back in front, in order, for the next pump.
      std::scoped_lock lock(FLock);
      FQueue.insert(FQueue.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(count) + 1),
                    std::make_move_iterator(batch.end()));
      throw;
    }
  }
  return count;
}

std::size_t TvyrMessageLoop::WaitAndProcess(std::chrono::milliseconds aTimeout) {
  {
    std::unique_lock lock(FLock);
    FArrived.wait_for(lock, aTimeout, [this] { return !FQueue.empty(); });
  }
  return ProcessMessages();
}

bool TvyrMessageLoop::PumpUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  ProcessMessages();
  while (!aDone()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    WaitAndProcess(std::min<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(5)));
  }
  return true;
}

namespace {
std::mutex gDefaultLock;  // guards gDefault
std::shared_ptr<IvyrMainThread> gDefault;
}  // namespace

std::shared_ptr<IvyrMainThread> DefaultMainThread() {
  std::scoped_lock lock(gDefaultLock);
  if (!gDefault) gDefault = std::make_shared<TvyrMessageLoop>();
  return gDefault;
}

void SetDefaultMainThread(std::shared_ptr<IvyrMainThread> aMainThread) {
  std::scoped_lock lock(gDefaultLock);
  gDefault = std::move(aMainThread);
}

}  // namespace vyr
