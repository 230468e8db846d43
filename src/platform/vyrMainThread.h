#pragma once
// The main-thread hand-off: events produced on reading and timer threads are queued to, or run on,
// whatever thread runs the host's event loop.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vyrExport.h"

VYR_PUBLIC_BEGIN
namespace vyr {

class IvyrMainThread {
public:
  virtual ~IvyrMainThread() = default;
  virtual void Post(std::function<void()> aCall) = 0;  // queue it, return at once (FIFO)
  virtual void Send(std::function<void()> aCall) = 0;  // run it there, wait until done
  virtual bool IsMainThread() const = 0;
};

// A plain message loop: the thread that pumps it is the main thread. Used by the text console and
// by tests, which pump it explicitly.
class TvyrMessageLoop final : public IvyrMainThread {
public:
  TvyrMessageLoop();
  void Post(std::function<void()> aCall) override;
  void Send(std::function<void()> aCall) override;  // exceptions thrown by aCall reach the sender
  bool IsMainThread() const override;

  // Makes the calling thread the main thread (the constructing thread is, until then).
  void BindToCurrentThread();
  // Runs every call queued so far; returns how many ran.
  std::size_t ProcessMessages();
  // Waits up to aTimeout for a call to arrive, then runs what is queued; returns how many ran.
  std::size_t WaitAndProcess(std::chrono::milliseconds aTimeout);
  // Pumps until aDone() holds or aTimeout passes; returns aDone()'s last value.
  bool PumpUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout);

private:
  mutable std::mutex FLock;  // guards FQueue and FOwner
  std::condition_variable FArrived;
  std::vector<std::function<void()>> FQueue;
  std::thread::id FOwner;
};

// The process-wide main thread used by components that were given none: a message loop whose
// owner is the thread that first asked for it.
std::shared_ptr<IvyrMainThread> DefaultMainThread();
// Replaces it (a host with its own event loop, or a test); nullptr restores a message loop.
void SetDefaultMainThread(std::shared_ptr<IvyrMainThread> aMainThread);

}  // namespace vyr
VYR_PUBLIC_END
