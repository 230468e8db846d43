#include "vyrQtMainThread.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QtGlobal>
#include <exception>

namespace vyr {

TvyrQtMainThread::TvyrQtMainThread() : FContext(std::make_unique<QObject>()) {}

TvyrQtMainThread::~TvyrQtMainThread() = default;

void TvyrQtMainThread::Report(const std::string& aMessage) const {
  if (OnException)
    OnException(aMessage);
  else
    qWarning("%s", aMessage.c_str());
}

void TvyrQtMainThread::Post(std::function<void()> aCall) {
  QMetaObject::invokeMethod(
      FContext.get(),
      [this, call = std::move(aCall)] {
        try {
          call();
        } catch (const std::exception& e) {
          Report(e.what());
        } catch (...) {
          Report("unknown exception");
        }
      },
      Qt::QueuedConnection);
}

void TvyrQtMainThread::Send(std::function<void()> aCall) {
  if (IsMainThread()) {  // a blocking queued call to our own thread would never return
    aCall();
    return;
  }
  std::exception_ptr failure;
  QMetaObject::invokeMethod(
      FContext.get(),
      [&] {
        try {
          aCall();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

bool TvyrQtMainThread::IsMainThread() const { return QThread::currentThread() == FContext->thread(); }

}  // namespace vyr
