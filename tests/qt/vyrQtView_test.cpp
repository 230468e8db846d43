// The Qt window over the console model, on the offscreen platform. Nothing here connects anywhere:
// no test presses Start, and the one venue command pressed stops at its argument before sending.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "uCryptoAPI.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrQtFrontEnd.h"
#include "vyrQtMainThread.h"
#include "vyrWait.h"

namespace vyr {
namespace {

// One QApplication for the whole run, made only when tests run (listing them needs no display).
class TQtEnvironment final : public ::testing::Environment {
public:
  void SetUp() override { FApplication = std::make_unique<QApplication>(FArgc, FArgv); }
  void TearDown() override { FApplication.reset(); }

private:
  int FArgc = 1;
  char FName[16] = "vyr_qt_tests";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApplication;
};

// Runs Qt's queued events until aDone holds (bounded).
bool PumpUntil(const std::function<bool()>& aDone) {
  return vyrtest::WaitUntil([&] {
    QCoreApplication::processEvents();
    return aDone();
  });
}

std::vector<const TvyrFormPage*> AllPages(const TfrmWebSocketClient& aForm, TvyrFormPage& aPanel) {
  std::vector<const TvyrFormPage*> pages{&aPanel};
  for (const auto& page : aForm.Pages()) {
    pages.push_back(page.get());
    for (const auto& sub : page->SubPages) pages.push_back(sub.get());
  }
  return pages;
}

class QtWindow : public ::testing::Test {
protected:
  void Open(const std::function<void(TfrmWebSocketClient&)>& aSetup = {}) {
    if (aSetup) aSetup(Form);
    Form.Run([this] { Form.FormCreate(); });
    Window = std::make_unique<TvyrQtWindow>(Form);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }
  template <class TWidget>
  TWidget* Field(const std::string& aName) {
    auto* widget = dynamic_cast<TWidget*>(Window->FieldWidget(aName));
    EXPECT_NE(widget, nullptr) << aName;
    return widget;
  }
  QPushButton* Button(const std::string& aName) {
    auto* button = dynamic_cast<QPushButton*>(Window->CommandButton(aName));
    EXPECT_NE(button, nullptr) << aName;
    return button;
  }
  // Replaces a line edit's text the way a person does: select all, type.
  static void Type(QLineEdit* aEdit, const QString& aText) {
    aEdit->setFocus();
    QTest::keyClick(aEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(aEdit, aText);
  }
  void ClickSubPage(const std::string& aCaption) {
    auto* tabs = Window->SubPageTabs(*Form.FindPage("tabCOINBASE"));
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->tabText(i).toStdString() == aCaption)
        return QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
    FAIL() << "no sub-page " << aCaption;
  }

  std::shared_ptr<TvyrQtMainThread> MainThread = std::make_shared<TvyrQtMainThread>();
  TfrmWebSocketClient Form{MainThread};
  std::unique_ptr<TvyrQtWindow> Window;  // after Form: it goes first
};

TEST_F(QtWindow, BuildsEveryFieldCommandAndPageOfTheModel) {
  Open();
  EXPECT_EQ(Window->windowTitle().toStdString(), "vyrCryptoAPI - vyrWebSockets");

  for (const auto* page : AllPages(Form, Form.Panel())) {
    SCOPED_TRACE(page->Name);
    for (const auto& name : page->Fields) {
      SCOPED_TRACE(name);
      const auto& field = Form.Field(name);
      QWidget* widget = Window->FieldWidget(name);
      ASSERT_NE(widget, nullptr);
      EXPECT_EQ(widget->objectName().toStdString(), name);
      EXPECT_EQ(widget->toolTip().toStdString(), name);
      switch (field.Kind) {
        case TvyrFieldKind::fkText:
        case TvyrFieldKind::fkMaskedText: {
          auto* edit = dynamic_cast<QLineEdit*>(widget);
          ASSERT_NE(edit, nullptr);
          EXPECT_EQ(edit->text().toStdString(), field.Text);
          EXPECT_EQ(edit->echoMode() == QLineEdit::Password, field.Kind == TvyrFieldKind::fkMaskedText);
          const auto labels = Window->findChildren<QLabel*>();
          EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* aLabel) {
            return aLabel->buddy() == edit && aLabel->text().toStdString() == field.Caption;
          }));
          break;
        }
        case TvyrFieldKind::fkCheck: {
          auto* box = dynamic_cast<QCheckBox*>(widget);
          ASSERT_NE(box, nullptr);
          EXPECT_EQ(box->text().toStdString(), field.Caption);
          EXPECT_EQ(box->isChecked(), field.Checked);
          break;
        }
        case TvyrFieldKind::fkRadio: {
          auto* radio = dynamic_cast<QRadioButton*>(widget);
          ASSERT_NE(radio, nullptr);
          EXPECT_EQ(radio->isChecked(), field.Checked);
          break;
        }
        case TvyrFieldKind::fkChoice: {
          auto* combo = dynamic_cast<QComboBox*>(widget);
          ASSERT_NE(combo, nullptr);
          ASSERT_EQ(static_cast<std::size_t>(combo->count()), field.Items.size());
          for (int i = 0; i < combo->count(); ++i)
            EXPECT_EQ(combo->itemText(i).toStdString(), field.Items[static_cast<std::size_t>(i)]);
          EXPECT_EQ(combo->currentIndex(), field.ItemIndex);
          break;
        }
      }
    }
    for (const auto& name : page->Commands) {
      SCOPED_TRACE(name);
      auto* button = Button(name);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text().toStdString(), Form.FindCommand(name)->Caption);
    }
  }
  EXPECT_EQ(Button("btnStart")->text().toStdString(), "Start");
  EXPECT_EQ(Button("btnStop")->text().toStdString(), "Stop");

  // One tab per page with the tab bar hidden; the Coinbase page is the one shown, with its sub-pages.
  auto* tabs = Window->PageTabs();
  ASSERT_EQ(static_cast<std::size_t>(tabs->count()), Form.Pages().size());
  EXPECT_FALSE(tabs->tabBar()->isVisible());
  EXPECT_EQ(tabs->tabText(tabs->currentIndex()).toStdString(), "COINBASE");
  auto* subTabs = Window->SubPageTabs(*Form.FindPage("tabCOINBASE"));
  ASSERT_NE(subTabs, nullptr);
  std::vector<std::string> captions;
  for (int i = 0; i < subTabs->count(); ++i) captions.push_back(subTabs->tabText(i).toStdString());
  EXPECT_EQ(captions, (std::vector<std::string>{"WebSocket API", "REST Public API", "REST Private API"}));
  EXPECT_TRUE(subTabs->tabBar()->isVisible());

  // The View menu offers every page, the shown one checked.
  const auto actions = Window->ViewMenu()->actions();
  ASSERT_EQ(static_cast<std::size_t>(actions.size()), Form.Pages().size());
  for (qsizetype i = 0; i < actions.size(); ++i) {
    const auto& page = *Form.Pages()[static_cast<std::size_t>(i)];
    EXPECT_EQ(actions[i]->text().toStdString(), page.Caption);
    EXPECT_EQ(actions[i]->isChecked(), &page == Form.ActivePage());
  }

  // The first show ran the Coinbase attach step, which rewrote the panel; the widgets followed.
  EXPECT_EQ(Field<QLineEdit>("txtHost")->text().toStdString(), "advanced-trade-ws.coinbase.com");
  EXPECT_EQ(Field<QLineEdit>("txtPort")->text().toStdString(), "443");
  EXPECT_EQ(Field<QLineEdit>("txtParameters")->text().toStdString(), "/");
  EXPECT_TRUE(Field<QCheckBox>("chkTLS")->isChecked());
}

TEST_F(QtWindow, WidgetEditsReachTheModelAndModelWritesReachTheWidgets) {
  Open();
  Type(Field<QLineEdit>("txtCoinbaseProductId"), "ETH-EUR");
  EXPECT_EQ(Form.Text("txtCoinbaseProductId"), "ETH-EUR");

  // A check box whose change event re-attaches: the model rewrites the panel, the widgets show it.
  QTest::mouseClick(Field<QCheckBox>("chkCoinbaseWebSocketUser"), Qt::LeftButton);
  EXPECT_TRUE(Form.Checked("chkCoinbaseWebSocketUser"));
  EXPECT_EQ(Form.Text("txtHost"), "advanced-trade-ws-user.coinbase.com");
  EXPECT_EQ(Field<QLineEdit>("txtHost")->text().toStdString(), "advanced-trade-ws-user.coinbase.com");

  // Sub-page tabs are page changes of the model.
  ClickSubPage("REST Private API");
  ASSERT_NE(Form.ActivePage()->ActiveSub(), nullptr);
  EXPECT_EQ(Form.ActivePage()->ActiveSub()->Name, "tabCoinbaseRESTPrivate");
  auto* side = Field<QComboBox>("cboCoinbaseLimitOrderSide");
  side->setFocus();
  QTest::keyClick(side, Qt::Key_Down);
  EXPECT_EQ(Form.ItemIndex("cboCoinbaseLimitOrderSide"), 1);
  EXPECT_EQ(Form.ItemIndex("cboCoinbaseMarketOrderSide"), 0);

  // Model writes (as attach steps make them) land in the widgets without echoing back as edits.
  Form.SetText("txtPort", "8443");
  Form.SetChecked("chkCompressed", true);
  EXPECT_EQ(Field<QLineEdit>("txtPort")->text().toStdString(), "8443");
  EXPECT_TRUE(Field<QCheckBox>("chkCompressed")->isChecked());
  Form.ShowPage(*Form.FindPage("COINBASE/WebSocket API"));
  EXPECT_EQ(Window->SubPageTabs(*Form.FindPage("tabCOINBASE"))->currentIndex(), 0);
}

TEST_F(QtWindow, MaskedFieldsShowStars) {
  Open();
  for (const std::string name : {"txtCoinbaseApiSecret", "txtProxyPassword"}) {
    SCOPED_TRACE(name);
    auto* edit = Field<QLineEdit>(name);
    Type(edit, "s3cr");
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_Eacute, QString::fromUtf8("\xC3\xA9"), Qt::NoModifier);
    QTest::keyClicks(edit, "t");  // one "*" per character, also for one of two UTF-8 bytes
    EXPECT_EQ(Form.Text(name), "s3cr\xC3\xA9t");
    EXPECT_EQ(edit->displayText().toStdString(), "******");
  }
}

TEST_F(QtWindow, CommandsReachTheModelAndItsErrorsAreReported) {
  Open();
  ClickSubPage("REST Private API");
  Type(Field<QLineEdit>("txtCoinbaseMarketOrderAmount"), "abc");
  const auto logged = Form.memoLog().size();
  QTest::mouseClick(Button("btnCoinbaseMarketOrder"), Qt::LeftButton);

  const std::string message = "'abc' is not a valid floating point value";
  EXPECT_EQ(Window->statusBar()->currentMessage().toStdString(), message);
  auto* box = Window->findChild<QMessageBox*>("ErrorReport");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->text().toStdString(), message);
  EXPECT_EQ(Form.memoLog().size(), logged);  // stopped before anything was sent or logged
}

TEST_F(QtWindow, LogPaneAppendsAndFollowsUnlessScrolledUp) {
  Open();
  auto* pane = Window->LogPane();
  EXPECT_TRUE(pane->isReadOnly());
  for (int i = 0; i < 200; ++i) Form.Log("line " + std::to_string(i));
  QStringList lines;
  for (const auto& line : Form.memoLog()) lines << QString::fromStdString(line);
  EXPECT_EQ(pane->toPlainText(), lines.join('\n'));
  auto* bar = pane->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  bar->setValue(0);  // the user reads back
  Form.Log("one more");
  EXPECT_EQ(bar->value(), 0);
  EXPECT_TRUE(pane->toPlainText().endsWith("\none more"));

  // The pane holds what the model keeps, no more.
  for (std::size_t i = 0; i < TfrmWebSocketClient::cMaxLogLines; ++i) Form.Log("flood");
  EXPECT_EQ(static_cast<std::size_t>(pane->blockCount()), TfrmWebSocketClient::cMaxLogLines);
}

TEST_F(QtWindow, ViewMenuReachesHiddenPages) {
  TvyrFormPage* extra = nullptr;
  Open([&extra](TfrmWebSocketClient& aForm) {
    extra = &aForm.AddPage("tabEXTRA", "EXTRA");
    extra->OnShow = [&aForm] { aForm.Log("extra shown"); };
    aForm.AddText(*extra, "txtExtra", "Extra:", "x");
  });
  const auto actions = Window->ViewMenu()->actions();
  ASSERT_EQ(static_cast<std::size_t>(actions.size()), Form.Pages().size());  // one per page, the extra one last
  const qsizetype last = actions.size() - 1;
  qsizetype coinbase = 0;
  while (coinbase < last && actions[coinbase]->text().toStdString() != "COINBASE") ++coinbase;
  EXPECT_EQ(actions[last]->text().toStdString(), "EXTRA");

  actions[last]->trigger();
  EXPECT_EQ(Form.ActivePage(), extra);
  EXPECT_EQ(Window->PageTabs()->currentIndex(), static_cast<int>(last));
  EXPECT_FALSE(Window->PageTabs()->tabBar()->isVisible());
  EXPECT_TRUE(actions[last]->isChecked());
  EXPECT_FALSE(actions[coinbase]->isChecked());
  EXPECT_EQ(Form.memoLog().back(), "extra shown");

  Form.SetText("txtHost", "elsewhere");
  actions[coinbase]->trigger();  // back to Coinbase: its attach step runs again
  EXPECT_EQ(Form.ActivePage()->Name, "tabCOINBASE");
  EXPECT_EQ(Field<QLineEdit>("txtHost")->text().toStdString(), "advanced-trade-ws.coinbase.com");
}

TEST(QtMainThread, QueuesOntoTheEventLoopInOrderAndWaitsForSend) {
  TvyrQtMainThread mainThread;
  std::vector<std::string> reported;
  mainThread.OnException = [&reported](const std::string& aMessage) { reported.push_back(aMessage); };
  std::vector<int> order;
  std::atomic<bool> done = false;
  std::string sendFailure;
  bool ranOnMain = false;
  {
    std::jthread worker([&] {
      EXPECT_FALSE(mainThread.IsMainThread());
      for (int i = 0; i < 5; ++i) mainThread.Post([&order, i] { order.push_back(i); });
      mainThread.Post([] { throw TvyrException("posted failure"); });
      mainThread.Send([&] { ranOnMain = mainThread.IsMainThread(); });
      try {
        mainThread.Send([] { throw TvyrException("sent failure"); });
      } catch (const TvyrException& e) {
        sendFailure = e.what();
      }
      done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(reported, std::vector<std::string>{"posted failure"});
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(sendFailure, "sent failure");

  bool direct = false;  // on the main thread Send runs at once
  mainThread.Send([&direct] { direct = true; });
  EXPECT_TRUE(direct);
}

TEST(QtFrontEnd, WritesAScreenshotOfTheWholeWindow) {
  const QString path = VYR_QT_SCREENSHOT;
  QFile::remove(path);
  int argc = 1;
  char name[] = "vyrCryptoAPI";
  char* argv[] = {name, nullptr};
  bool setupRan = false;
  EXPECT_EQ(RunQtFrontEnd(argc, argv, [&setupRan](TfrmWebSocketClient& aForm) {
    setupRan = aForm.ActivePage() != nullptr;
    aForm.Log("#connected");  // a few lines, so the log pane is not empty in the picture
    aForm.Log(R"({"type":"subscriptions","channels":[{"name":"ticker","product_ids":["BTC-USD"]}]})");
  }, path.toStdString()), 0);
  EXPECT_TRUE(setupRan);
  const QImage image(path);
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 1000);
  EXPECT_GE(image.height(), 700);
}

}  // namespace
}  // namespace vyr

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new vyr::TQtEnvironment);  // gtest owns it
  return RUN_ALL_TESTS();
}
