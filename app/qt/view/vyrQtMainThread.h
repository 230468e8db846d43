#pragma once
// The main-thread hand-off for a Qt program: calls are queued onto the Qt event loop of the thread
// that created the dispatcher (the GUI thread).
#include <functional>
#include <memory>
#include <string>

#include "vyrMainThread.h"

class QObject;

namespace vyr {

class TvyrQtMainThread final : public IvyrMainThread {
public:
  TvyrQtMainThread();  // on the GUI thread, after the QApplication exists
  ~TvyrQtMainThread() override;
  TvyrQtMainThread(const TvyrQtMainThread&) = delete;
  TvyrQtMainThread& operator=(const TvyrQtMainThread&) = delete;

  void Post(std::function<void()> aCall) override;
  void Send(std::function<void()> aCall) override;  // exceptions thrown by aCall reach the sender
  bool IsMainThread() const override;

  // An exception escaping a posted call ends here instead of unwinding through the Qt event loop,
  // which Qt does not allow. Set it on the main thread before anything is posted.
  std::function<void(const std::string& aMessage)> OnException;

private:
  void Report(const std::string& aMessage) const;

  std::unique_ptr<QObject> FContext;  // queued calls die with it when the dispatcher goes
};

}  // namespace vyr
