#pragma once
// The one reader of a connection: waits for incoming data and hands it to the receive callback.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "vyrExport.h"
#include "vyrTCP_Client.h"

VYR_PUBLIC_BEGIN
namespace vyr {

class TvyrReadThread {
public:
  struct TCallbacks {
    // First step of every pass (queued sends). Returns how long the pass may then wait for data, in
    // ms: briefly while something falls due without data (a handshake deadline, queued sends),
    // otherwise long, as a stop wakes the wait at once.
    std::function<int()> OnPass;
    std::function<void()> OnReceive;  // the input buffer holds data
    std::function<void(std::exception_ptr)> OnException;  // the thread ends with this exception
  };

  // Starts the thread at once, with reading off.
  TvyrReadThread(std::shared_ptr<TvyrTCPClient> aClient, TCallbacks aCallbacks, bool aDisableCS);
  // Joins, unless called on the thread itself (an event handler releasing its own reader): then
  // the thread is told to stop and left to finish its pass; it holds what it uses.
  ~TvyrReadThread();
  TvyrReadThread(const TvyrReadThread&) = delete;
  TvyrReadThread& operator=(const TvyrReadThread&) = delete;

  void StartReading();
  void Terminate() { FThread.request_stop(); }  // wakes a waiting pass
  static constexpr int cIdleWaitMs = 1000;      // the wait of a pass with nothing due (or without OnPass)
  bool Terminated() const { return FThread.get_stop_token().stop_requested(); }
  bool IsCurrentThread() const { return FThread.get_id() == std::this_thread::get_id(); }
  // Waits for the thread to end, unless called on it.
  void WaitFor();

private:
  void Run(std::stop_token aStop);

  std::shared_ptr<TvyrTCPClient> FClient;
  bool FDisableCS;
  // Shared with the run loop, which may outlive this object (see the destructor); the callbacks
  // live here rather than being copied by the loop, which would cost each reader three allocations.
  struct TReading {
    explicit TReading(TCallbacks aCallbacks);
    ~TReading();
    TReading(const TReading&) = delete;
    TReading& operator=(const TReading&) = delete;
    void Wake() const;
    const TCallbacks Callbacks;
    // An eventfd a stop request writes to, ending the wait for data at once; -1 when none could be
    // made (out of descriptors): then a pass waits briefly, so a stop is still seen soon.
    const int WakeFd;
    std::mutex Lock;
    std::condition_variable_any Started;
    bool On = false;
  };
  std::shared_ptr<TReading> FReading;
  std::jthread FThread;  // last: starts after the fields it uses, joined before they die
};

}  // namespace vyr
VYR_PUBLIC_END
