#include "vyrReadThread.h"

#include <mutex>

#include "vyrPlatform_Exceptions.h"

namespace vyr {

namespace {
constexpr int cWaitForDataMs = 10;
}

TvyrReadThread::TvyrReadThread(std::shared_ptr<TvyrTCPClient> aClient, TCallbacks aCallbacks, bool aDisableCS)
    : FClient(std::move(aClient)),
      FCallbacks(std::move(aCallbacks)),
      FDisableCS(aDisableCS),
      FThread([this](std::stop_token aStop) { Run(aStop); }) {}

TvyrReadThread::~TvyrReadThread() {
  FThread.request_stop();
  if (IsCurrentThread()) {
    // Destroying our own thread object cannot join; the run loop touches no member after the
    // stop is seen except through the copies it took at its start.
    FThread.detach();
  }
}

void TvyrReadThread::StartReading() {
  {
    std::scoped_lock lock(FReading->Lock);
    FReading->On = true;
  }
  FReading->Started.notify_all();
}

void TvyrReadThread::WaitFor() {
  if (!IsCurrentThread() && FThread.joinable()) FThread.join();
}

void TvyrReadThread::Run(std::stop_token aStop) {
  // Copies, so a pass that releases this object (detached above) still has what it uses.
  const auto client = FClient;
  const auto callbacks = FCallbacks;
  const bool disableCS = FDisableCS;
  const auto reading = FReading;
  {
    // Woken by StartReading or a stop request: the first read begins the moment it is allowed.
    std::unique_lock lock(reading->Lock);
    reading->Started.wait(lock, aStop, [&] { return reading->On; });
  }
  while (!aStop.stop_requested()) {
    try {
      if (callbacks.OnPass) callbacks.OnPass();
      if (client->InputBufferIsEmpty()) {
        std::unique_lock<std::recursive_mutex> lock(client->ClientLock(), std::defer_lock);
        if (!disableCS) lock.lock();
        if (!client->Connected()) throw TvyrConnClosedGracefully();
        client->CheckForDataOnSource(cWaitForDataMs);
      }
      if (aStop.stop_requested()) break;
      if (!client->InputBufferIsEmpty() && callbacks.OnReceive) callbacks.OnReceive();
      if (aStop.stop_requested()) break;
      client->CheckForDisconnect();
    } catch (...) {
      if (callbacks.OnException) callbacks.OnException(std::current_exception());
      return;
    }
  }
}

}  // namespace vyr
