#include "vyrQtFrontEnd.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <memory>

#include "vyrQtMainThread.h"

namespace vyr {

namespace {

// Components that were given no dispatcher post to the process-wide one: while the window runs,
// that is the Qt event loop, since nothing pumps a plain message loop here.
class TvyrDefaultMainThreadScope {
public:
  explicit TvyrDefaultMainThreadScope(std::shared_ptr<IvyrMainThread> aMainThread)
      : FPrevious(DefaultMainThread()) {
    SetDefaultMainThread(std::move(aMainThread));
  }
  ~TvyrDefaultMainThreadScope() { SetDefaultMainThread(FPrevious); }
  TvyrDefaultMainThreadScope(const TvyrDefaultMainThreadScope&) = delete;
  TvyrDefaultMainThreadScope& operator=(const TvyrDefaultMainThreadScope&) = delete;

private:
  std::shared_ptr<IvyrMainThread> FPrevious;
};

}  // namespace

int RunQtFrontEnd(int& argc, char** argv, const std::function<void(TfrmWebSocketClient&)>& aSetup,
                  const std::string& aScreenshot) {
  std::unique_ptr<QApplication> application;  // a host (or a test) may have made one already
  if (!QApplication::instance()) application = std::make_unique<QApplication>(argc, argv);
  QApplication::setApplicationName("vyrCryptoAPI");

  auto mainThread = std::make_shared<TvyrQtMainThread>();
  const TvyrDefaultMainThreadScope defaultScope(mainThread);
  int status = 0;
  {
    TfrmWebSocketClient form(mainThread);
    if (aSetup) aSetup(form);
    form.Run([&form] { form.FormCreate(); });
    TvyrQtWindow window(form);
    mainThread->OnException = [&form](const std::string& aMessage) {
      if (form.OnErrorReport) form.OnErrorReport(aMessage);
    };
    bool saved = true;
    if (!aScreenshot.empty())
      // Queued behind the show, so the grab sees the panel as the first show's attach step left it.
      QTimer::singleShot(0, &window, [&window, &saved, &aScreenshot] {
        QCoreApplication::sendPostedEvents();  // pending layout requests first: the picture is the settled window
        saved = window.grab().save(QString::fromStdString(aScreenshot), "PNG");
        window.close();
        QCoreApplication::exit(0);  // other windows of a host may still be open
      });
    window.show();
    status = QApplication::exec();
    if (!window.Closed()) form.Run([&form] { form.FormClose(); });
    if (!saved) status = 1;
    mainThread->OnException = nullptr;
  }
  return status;
}

}  // namespace vyr
