#include "vyrReadThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

#include "vyrPlatform_Exceptions.h"

namespace vyr {

namespace {
constexpr int cWaitForDataMs = 10;  // the longest wait when a stop cannot wake it
}

TvyrReadThread::TReading::TReading(TCallbacks aCallbacks)
    : Callbacks(std::move(aCallbacks)), WakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TvyrReadThread::TReading::~TReading() {
  if (WakeFd >= 0) ::close(WakeFd);
}

void TvyrReadThread::TReading::Wake() const {
  if (WakeFd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(WakeFd, &one, sizeof one);  // a full counter wakes as well
}

TvyrReadThread::TvyrReadThread(std::shared_ptr<TvyrTCPClient> aClient, TCallbacks aCallbacks, bool aDisableCS)
    : FClient(std::move(aClient)),
      FDisableCS(aDisableCS),
      FReading(std::make_shared<TReading>(std::move(aCallbacks))),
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
  const bool disableCS = FDisableCS;
  const auto reading = FReading;
  const TCallbacks& callbacks = reading->Callbacks;
  const std::stop_callback wakeOnStop(aStop, [&reading] { reading->Wake(); });
  {
    // Woken by StartReading or a stop request: the first read begins the moment it is allowed.
    std::unique_lock lock(reading->Lock);
    reading->Started.wait(lock, aStop, [&] { return reading->On; });
  }
  while (!aStop.stop_requested()) {
    try {
      int wait = callbacks.OnPass ? callbacks.OnPass() : cIdleWaitMs;
      if (reading->WakeFd < 0 && (wait < 0 || wait > cWaitForDataMs)) wait = cWaitForDataMs;
      if (client->InputBufferIsEmpty()) {
        std::unique_lock<std::recursive_mutex> lock(client->ClientLock(), std::defer_lock);
        if (!disableCS) lock.lock();
        if (!client->Connected()) throw TvyrConnClosedGracefully();
        // A whole idle wait without data: the connection is quiet, so its receive buffer goes.
        if (!client->CheckForDataOnSource(wait, reading->WakeFd) && wait >= cIdleWaitMs) client->ReleaseIdleInput();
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
