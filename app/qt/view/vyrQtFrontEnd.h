#pragma once
// The Qt 6 Widgets front end of the console window model: a main window built from the model's
// panel, pages, fields, commands and log, routing every widget event through the model.
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "uCryptoAPI.h"

class QAction;
class QActionGroup;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QProxyStyle;
class QTabWidget;
class QWidget;

namespace vyr {

// Creates the QApplication (or uses the one that exists), the Qt main-thread dispatcher and the form;
// calls aSetup(form) before FormCreate, shows the window (FormShow on its first show) and runs the
// event loop; FormClose when the window closes. With aScreenshot set, the window is grabbed to that
// PNG file once it is shown and the loop ends. Returns the event loop's exit status (1 when the
// screenshot could not be written).
int RunQtFrontEnd(int& argc, char** argv, const std::function<void(TfrmWebSocketClient&)>& aSetup = {},
                  const std::string& aScreenshot = {});

class TvyrQtWindow final : public QMainWindow {
public:
  // Builds the widgets from aForm's current state and takes its On… hooks until destroyed.
  explicit TvyrQtWindow(TfrmWebSocketClient& aForm, QWidget* aParent = nullptr);
  ~TvyrQtWindow() override;
  TvyrQtWindow(const TvyrQtWindow&) = delete;
  TvyrQtWindow& operator=(const TvyrQtWindow&) = delete;

  TfrmWebSocketClient& Form() { return FForm; }
  // The widget that shows a field or a command (its object name is the control name), or nullptr.
  QWidget* FieldWidget(const std::string& aName) const;
  QWidget* CommandButton(const std::string& aName) const;
  QTabWidget* PageTabs() const { return FPageTabs; }
  QTabWidget* SubPageTabs(const TvyrFormPage& aPage) const;  // nullptr for a page without sub-pages
  QPlainTextEdit* LogPane() const { return FLogPane; }
  QMenu* ViewMenu() const { return FViewMenu; }
  bool Closed() const { return FClosed; }

protected:
  void showEvent(QShowEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;

private:
  QWidget* BuildPanel();
  QWidget* BuildPage(TvyrFormPage& aPage);
  QWidget* BuildFieldsAndCommands(const TvyrFormPage& aPage);
  QWidget* BuildField(const TvyrFormField& aField);
  QWidget* BuildCommand(const std::string& aName);
  void BuildMenus();

  // Runs a user action through the model's Run, then shows aField (when given) and the state again.
  void Act(const std::function<void()>& aAction, const std::string& aField = {});
  void ShowField(const TvyrFormField& aField);      // model value → widget, without firing its signals
  void ShowState();                                 // enabled panel, active page and sub-page, View menu
  void AppendLog(const std::string& aLine);
  void ReportError(const std::string& aMessage);

  TfrmWebSocketClient& FForm;
  // The hooks the form had before this window took them: still called, and given back at the end.
  decltype(TfrmWebSocketClient::OnLog) FPreviousOnLog;
  decltype(TfrmWebSocketClient::OnFieldChanged) FPreviousOnFieldChanged;
  decltype(TfrmWebSocketClient::OnStateChanged) FPreviousOnStateChanged;
  decltype(TfrmWebSocketClient::OnErrorReport) FPreviousOnErrorReport;
  std::map<std::string, QWidget*, std::less<>> FFieldWidgets;    // children of this window
  std::map<std::string, QWidget*, std::less<>> FFieldLabels;     // children of this window
  std::map<std::string, QWidget*, std::less<>> FCommandButtons;  // children of this window
  std::map<const TvyrFormPage*, QTabWidget*> FSubPageTabs;
  std::vector<std::pair<const TvyrFormPage*, QAction*>> FPageActions;
  QTabWidget* FPageTabs = nullptr;
  QPlainTextEdit* FLogPane = nullptr;
  QMenu* FViewMenu = nullptr;
  QActionGroup* FPageActionGroup = nullptr;
  QProxyStyle* FMaskStyle = nullptr;  // masked fields show "*" whatever the platform's mask character
  QPointer<QMessageBox> FErrorBox;    // one box at a time; later errors replace its text
  bool FSyncing = false;              // widget changes made by ShowState are not user actions
  bool FShown = false;
  bool FClosed = false;
};

}  // namespace vyr
