#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "vyrQtFrontEnd.h"

namespace vyr {

namespace {

constexpr int cCommandColumns = 4;
constexpr int cInitialWidth = 1100;
constexpr int cInitialHeight = 760;
constexpr int cPortWidth = 72;

QString Q(const std::string& aText) { return QString::fromStdString(aText); }

// Masked fields must show "*"; the platform styles draw a bullet of their own choosing.
class TvyrMaskStyle final : public QProxyStyle {
public:
  int styleHint(StyleHint aHint, const QStyleOption* aOption, const QWidget* aWidget,
                QStyleHintReturn* aReturn) const override {
    if (aHint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(aHint, aOption, aWidget, aReturn);
  }
};

bool IsToggle(const TvyrFormField& aField) {
  return aField.Kind == TvyrFieldKind::fkCheck || aField.Kind == TvyrFieldKind::fkRadio;
}

// The command a field is an input of, if any.
const std::string* OwningCommand(const TfrmWebSocketClient& aForm, const TvyrFormPage& aPage, const std::string& aField) {
  for (const auto& name : aPage.Commands)
    if (const auto* command = aForm.FindCommand(name);
        command && std::find(command->Inputs.begin(), command->Inputs.end(), aField) != command->Inputs.end())
      return &name;
  return nullptr;
}

// Hooks are chained: whatever the caller set before the window existed keeps being called.
template <class THook, class TOwn>
THook Chain(THook aPrevious, TOwn aOwn) {
  return [previous = std::move(aPrevious), own = std::move(aOwn)](const auto&... aArgs) {
    if (previous) previous(aArgs...);
    own(aArgs...);
  };
}

}  // namespace

// --- construction ---

TvyrQtWindow::TvyrQtWindow(TfrmWebSocketClient& aForm, QWidget* aParent)
    : QMainWindow(aParent),
      FForm(aForm),
      FPreviousOnLog(aForm.OnLog),
      FPreviousOnFieldChanged(aForm.OnFieldChanged),
      FPreviousOnStateChanged(aForm.OnStateChanged),
      FPreviousOnErrorReport(aForm.OnErrorReport) {
  setWindowTitle(Q(FForm.Caption()));
  FMaskStyle = new TvyrMaskStyle();
  FMaskStyle->setParent(this);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(8, 6, 8, 4);
  layout->setSpacing(6);
  layout->addWidget(BuildPanel());

  FPageTabs = new QTabWidget;
  FPageTabs->setObjectName("PageControl1");
  for (const auto& page : FForm.Pages()) {
    const int index = FPageTabs->addTab(BuildPage(*page), Q(page->Caption));
    FPageTabs->setTabToolTip(index, Q(page->Name));
  }

  FLogPane = new QPlainTextEdit;
  FLogPane->setObjectName("memoLog");
  FLogPane->setReadOnly(true);
  FLogPane->setMaximumBlockCount(static_cast<int>(vyr::TfrmWebSocketClient::cMaxLogLines));  // as the model keeps
  FLogPane->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FLogPane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->addWidget(FPageTabs);
  splitter->addWidget(FLogPane);
  splitter->setChildrenCollapsible(false);
  splitter->setStretchFactor(0, 0);  // the log takes what the pages do not need
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({330, cInitialHeight});
  layout->addWidget(splitter, 1);
  setCentralWidget(central);
  BuildMenus();
  statusBar()->setSizeGripEnabled(true);

  for (const auto& line : FForm.memoLog()) AppendLog(line);
  FForm.OnLog = Chain(FPreviousOnLog, [this](const std::string& aLine) { AppendLog(aLine); });
  FForm.OnFieldChanged =
      Chain(FPreviousOnFieldChanged, [this](const TvyrFormField& aField) { ShowField(aField); });
  FForm.OnStateChanged = Chain(FPreviousOnStateChanged, [this] { ShowState(); });
  FForm.OnErrorReport = Chain(FPreviousOnErrorReport, [this](const std::string& aMessage) { ReportError(aMessage); });
  ShowState();

  // Connected last: building the tabs selects them, which is no user action.
  QObject::connect(FPageTabs, &QTabWidget::currentChanged, this, [this](int aIndex) {
    if (aIndex < 0 || static_cast<std::size_t>(aIndex) >= FForm.Pages().size()) return;
    Act([this, aIndex] { FForm.ShowPage(*FForm.Pages()[static_cast<std::size_t>(aIndex)]); });
  });
  for (const auto& [page, tabs] : FSubPageTabs)
    QObject::connect(tabs, &QTabWidget::currentChanged, this, [this, page = page](int aIndex) {
      if (aIndex < 0 || static_cast<std::size_t>(aIndex) >= page->SubPages.size()) return;
      Act([this, page, aIndex] { FForm.ShowPage(*page->SubPages[static_cast<std::size_t>(aIndex)]); });
    });
  resize(cInitialWidth, cInitialHeight);
}

TvyrQtWindow::~TvyrQtWindow() {
  FForm.OnLog = std::move(FPreviousOnLog);
  FForm.OnFieldChanged = std::move(FPreviousOnFieldChanged);
  FForm.OnStateChanged = std::move(FPreviousOnStateChanged);
  FForm.OnErrorReport = std::move(FPreviousOnErrorReport);
}

QWidget* TvyrQtWindow::BuildPanel() {
  auto& panel = FForm.Panel();
  auto* box = new QGroupBox;
  box->setObjectName(Q(panel.Name));
  auto* columns = new QHBoxLayout(box);
  columns->setContentsMargins(8, 6, 8, 6);
  columns->setSpacing(12);
  auto* rows = new QVBoxLayout;
  rows->setSpacing(6);
  // The model gives the lines: endpoint, options, proxy (a rule goes above the last).
  std::vector<std::vector<std::string>> lines = panel.FieldLines;
  if (lines.empty()) lines.push_back(panel.Fields);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && i + 1 == lines.size()) {
      auto* line = new QFrame;
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Sunken);
      rows->addWidget(line);
    }
    auto* row = new QHBoxLayout;
    rows->addLayout(row);
    row->setSpacing(6);
    bool onlyToggles = true;
    for (std::size_t f = 0; f < lines[i].size(); ++f) {
      const auto& field = FForm.Field(lines[i][f]);
      auto* widget = BuildField(field);
      if (IsToggle(field)) {
        row->addWidget(widget);
        row->addSpacing(6);
        continue;
      }
      onlyToggles = false;
      auto* label = new QLabel(Q(field.Caption));
      label->setBuddy(widget);
      label->setToolTip(Q(field.Name));
      FFieldLabels[field.Name] = label;
      row->addWidget(label);
      if (field.Narrow) widget->setMaximumWidth(cPortWidth);
      row->addWidget(widget, field.Narrow ? 0 : f == 0 ? 3 : 2);  // the first field of a line is the widest
      row->addSpacing(6);
    }
    if (onlyToggles) row->addStretch();
  }
  columns->addLayout(rows, 1);

  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(6);
  for (const auto& name : panel.Commands) {
    auto* button = BuildCommand(name);
    button->setMinimumWidth(96);
    buttons->addWidget(button);
  }
  buttons->addStretch();
  columns->addLayout(buttons);
  return box;
}

QWidget* TvyrQtWindow::BuildPage(TvyrFormPage& aPage) {
  auto* page = new QWidget;
  page->setObjectName(Q(aPage.Name));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  if (!aPage.Fields.empty() || !aPage.Commands.empty()) layout->addWidget(BuildFieldsAndCommands(aPage));
  if (aPage.SubPages.empty()) {
    layout->addStretch();
    return page;
  }
  auto* tabs = new QTabWidget;
  tabs->setObjectName(Q(aPage.Name + "SubPages"));
  for (const auto& sub : aPage.SubPages) {
    if (!sub->SubPages.empty()) {  // inner sub-pages: tabs of their own inside this tab
      const int index = tabs->addTab(BuildPage(*sub), Q(sub->Caption));
      tabs->setTabToolTip(index, Q(sub->Name));
      continue;
    }
    auto* scroll = new QScrollArea;  // a long page scrolls instead of squeezing the log
    scroll->setObjectName(Q(sub->Name));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(8, 8, 8, 8);
    contentLayout->addWidget(BuildFieldsAndCommands(*sub));
    contentLayout->addStretch();
    scroll->setWidget(content);
    const int index = tabs->addTab(scroll, Q(sub->Caption));
    tabs->setTabToolTip(index, Q(sub->Name));
  }
  FSubPageTabs[&aPage] = tabs;
  layout->addWidget(tabs, 1);
  return page;
}

// Loose fields as a form (text and choices labelled on the left, check boxes and radios in a column
// beside them), then the command buttons in a grid, then one row per command with fields of its own.
QWidget* TvyrQtWindow::BuildFieldsAndCommands(const TvyrFormPage& aPage) {
  std::vector<const TvyrFormField*> loose;
  std::map<std::string, std::vector<const TvyrFormField*>> owned;
  for (const auto& name : aPage.Fields) {
    const auto& field = FForm.Field(name);
    if (const auto* command = OwningCommand(FForm, aPage, name))
      owned[*command].push_back(&field);
    else
      loose.push_back(&field);
  }

  auto* box = new QWidget;
  box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);  // spare height goes to the sub-pages
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);

  if (!loose.empty()) {
    // Each layout goes into its parent at once, which owns it from then on; an empty one takes no room.
    auto* fields = new QHBoxLayout;
    layout->addLayout(fields);
    fields->setSpacing(24);
    auto* form = new QFormLayout;
    fields->addLayout(form, 2);
    form->setSpacing(8);  // else it inherits the wide gap between the two columns
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* toggles = new QVBoxLayout;
    fields->addLayout(toggles, 1);
    toggles->setSpacing(4);
    toggles->setAlignment(Qt::AlignTop);
    for (const auto* field : loose) {
      auto* widget = BuildField(*field);
      if (IsToggle(*field)) {
        toggles->addWidget(widget);
        continue;
      }
      auto* label = new QLabel(Q(field->Caption));
      label->setToolTip(Q(field->Name));
      label->setBuddy(widget);
      FFieldLabels[field->Name] = label;
      widget->setMinimumWidth(260);
      form->addRow(label, widget);
    }
    fields->addStretch(1);
  }

  std::vector<QWidget*> buttons;
  for (const auto& name : aPage.Commands)
    if (owned.count(name) == 0) buttons.push_back(BuildCommand(name));
  if (!buttons.empty()) {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      buttons[i]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      grid->addWidget(buttons[i], static_cast<int>(i) / cCommandColumns, static_cast<int>(i) % cCommandColumns);
    }
    for (int column = 0; column < cCommandColumns; ++column) grid->setColumnStretch(column, 1);
    layout->addLayout(grid);
  }

  if (!owned.empty()) {
    auto* orders = new QGridLayout;
    orders->setHorizontalSpacing(8);
    orders->setVerticalSpacing(6);
    std::size_t widest = 0;
    for (const auto& [name, fields] : owned) widest = std::max(widest, fields.size());
    const int buttonColumn = static_cast<int>(widest) * 2;
    int row = 0;
    for (const auto& name : aPage.Commands) {  // in the page's command order
      const auto it = owned.find(name);
      if (it == owned.end()) continue;
      int column = 0;
      for (const auto* field : it->second) {
        auto* label = new QLabel(Q(field->Caption));
        label->setToolTip(Q(field->Name));
        auto* widget = BuildField(*field);
        label->setBuddy(widget);
        FFieldLabels[field->Name] = label;
        orders->addWidget(label, row, column++);
        orders->addWidget(widget, row, column++);
      }
      auto* button = BuildCommand(name);
      button->setMinimumWidth(140);
      orders->addWidget(button, row, buttonColumn);
      ++row;
    }
    for (int column = 1; column < buttonColumn; column += 2) orders->setColumnStretch(column, 1);
    auto* frame = new QGroupBox;
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(8, 8, 8, 8);
    frameLayout->addLayout(orders);
    layout->addWidget(frame);
  }
  return box;
}

QWidget* TvyrQtWindow::BuildField(const TvyrFormField& aField) {
  QWidget* widget = nullptr;
  const std::string name = aField.Name;
  switch (aField.Kind) {
    case TvyrFieldKind::fkText:
    case TvyrFieldKind::fkMaskedText: {
      auto* edit = new QLineEdit;
      if (aField.Kind == TvyrFieldKind::fkMaskedText) {
        edit->setStyle(FMaskStyle);
        edit->setEchoMode(QLineEdit::Password);
      }
      edit->setReadOnly(aField.ReadOnly);
      // textEdited, not textChanged: the model's own writes are not user edits.
      QObject::connect(edit, &QLineEdit::textEdited, this, [this, name](const QString& aText) {
        Act([this, &name, text = aText.toStdString()] { FForm.EditText(name, text); }, name);
      });
      widget = edit;
      break;
    }
    case TvyrFieldKind::fkCheck:
    case TvyrFieldKind::fkRadio: {
      QAbstractButton* button = nullptr;
      if (aField.Kind == TvyrFieldKind::fkCheck) {
        button = new QCheckBox(Q(aField.Caption));
      } else {
        auto* radio = new QRadioButton(Q(aField.Caption));
        radio->setAutoExclusive(false);  // the model clears the others of the group
        button = radio;
      }
      QObject::connect(button, &QAbstractButton::clicked, this, [this, name](bool aChecked) {
        Act([this, &name, aChecked] { FForm.EditChecked(name, aChecked); }, name);
      });
      widget = button;
      break;
    }
    case TvyrFieldKind::fkChoice: {
      auto* combo = new QComboBox;
      for (const auto& item : aField.Items) combo->addItem(Q(item));
      QObject::connect(combo, &QComboBox::activated, this, [this, name](int aIndex) {
        Act([this, &name, aIndex] { FForm.EditItemIndex(name, aIndex); }, name);
      });
      widget = combo;
      break;
    }
  }
  widget->setObjectName(Q(name));
  widget->setToolTip(Q(name));
  FFieldWidgets[name] = widget;
  ShowField(aField);
  return widget;
}

QWidget* TvyrQtWindow::BuildCommand(const std::string& aName) {
  auto* command = FForm.FindCommand(aName);
  auto* button = new QPushButton(command ? Q(command->Caption) : Q(aName));
  button->setObjectName(Q(aName));
  button->setToolTip(Q(aName));
  button->setAutoDefault(false);
  QObject::connect(button, &QPushButton::clicked, this, [this, aName] {
    Act([this, &aName] {
      if (auto* found = FForm.FindCommand(aName)) FForm.Press(*found);
    });
  });
  FCommandButtons[aName] = button;
  return button;
}

void TvyrQtWindow::BuildMenus() {
  auto* file = menuBar()->addMenu("&File");
  auto* quit = file->addAction("&Quit");
  quit->setShortcut(QKeySequence::Quit);
  QObject::connect(quit, &QAction::triggered, this, [this] { close(); });

  FViewMenu = menuBar()->addMenu("&View");
  FViewMenu->setObjectName("mnuView");
  FPageActionGroup = new QActionGroup(this);
  FPageActionGroup->setExclusive(true);
  int number = 0;
  for (const auto& page : FForm.Pages()) {
    auto* action = FViewMenu->addAction(Q(page->Caption));
    action->setObjectName(Q(page->Name));
    action->setCheckable(true);
    action->setActionGroup(FPageActionGroup);
    action->setToolTip(Q(page->Name));
    if (++number <= 9) action->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + number)));
    TvyrFormPage* target = page.get();
    QObject::connect(action, &QAction::triggered, this, [this, target] {
      Act([this, target] { FForm.ShowPage(*target); });
    });
    FPageActions.emplace_back(target, action);
  }
}

// --- model ↔ widgets ---

void TvyrQtWindow::Act(const std::function<void()>& aAction, const std::string& aField) {
  FForm.Run(aAction);
  // A refused edit leaves the widget showing what the model holds, not what was typed or clicked.
  if (const auto* field = aField.empty() ? nullptr : FForm.FindField(aField)) ShowField(*field);
  ShowState();
}

void TvyrQtWindow::ShowField(const TvyrFormField& aField) {
  const auto it = FFieldWidgets.find(aField.Name);
  if (it == FFieldWidgets.end()) return;
  QWidget* widget = it->second;
  const QSignalBlocker blocker(widget);
  if (auto* edit = dynamic_cast<QLineEdit*>(widget)) {
    const auto text = Q(aField.Text);
    if (edit->text() != text) {  // unchanged text keeps the cursor where it is
      edit->setText(text);
      if (!edit->hasFocus()) edit->setCursorPosition(0);  // a long value shows its beginning
    }
  } else if (auto* button = dynamic_cast<QAbstractButton*>(widget)) {
    button->setChecked(aField.Checked);
  } else if (auto* combo = dynamic_cast<QComboBox*>(widget)) {
    combo->setCurrentIndex(aField.ItemIndex);
  }
}

void TvyrQtWindow::ShowState() {
  for (const auto& name : FForm.Panel().Fields) {
    const bool enabled = FForm.FieldEnabled(FForm.Field(name));
    if (const auto it = FFieldWidgets.find(name); it != FFieldWidgets.end()) it->second->setEnabled(enabled);
    if (const auto it = FFieldLabels.find(name); it != FFieldLabels.end()) it->second->setEnabled(enabled);
  }

  const auto& pages = FForm.Pages();
  bool anyTab = false;
  for (std::size_t i = 0; i < pages.size(); ++i) anyTab = anyTab || pages[i]->TabVisible;
  {
    const QSignalBlocker blocker(FPageTabs);
    for (std::size_t i = 0; i < pages.size() && anyTab; ++i)
      FPageTabs->setTabVisible(static_cast<int>(i), pages[i]->TabVisible);
    FPageTabs->tabBar()->setVisible(anyTab);
    for (std::size_t i = 0; i < pages.size(); ++i)
      if (pages[i].get() == FForm.ActivePage()) FPageTabs->setCurrentIndex(static_cast<int>(i));
  }
  for (const auto& [page, tabs] : FSubPageTabs) {
    const QSignalBlocker blocker(tabs);
    tabs->setCurrentIndex(static_cast<int>(page->ActiveSubPage));
  }
  for (const auto& [page, action] : FPageActions) {
    const QSignalBlocker blocker(action);
    action->setChecked(page == FForm.ActivePage());
  }
}

void TvyrQtWindow::AppendLog(const std::string& aLine) {
  auto* bar = FLogPane->verticalScrollBar();
  const bool follow = bar->value() >= bar->maximum();  // a user who scrolled up keeps the place
  FLogPane->appendPlainText(Q(aLine));
  if (follow) bar->setValue(bar->maximum());
}

void TvyrQtWindow::ReportError(const std::string& aMessage) {
  statusBar()->showMessage(Q(aMessage));
  if (FErrorBox) {
    FErrorBox->setText(Q(aMessage));
    return;
  }
  // Not exec(): a modal loop here would stop the events the model is waiting for.
  FErrorBox = new QMessageBox(QMessageBox::Warning, windowTitle(), Q(aMessage), QMessageBox::Ok, this);
  FErrorBox->setObjectName("ErrorReport");
  FErrorBox->setAttribute(Qt::WA_DeleteOnClose);
  FErrorBox->open();
}

// --- accessors and window events ---

QWidget* TvyrQtWindow::FieldWidget(const std::string& aName) const {
  const auto it = FFieldWidgets.find(aName);
  return it == FFieldWidgets.end() ? nullptr : it->second;
}

QWidget* TvyrQtWindow::CommandButton(const std::string& aName) const {
  const auto it = FCommandButtons.find(aName);
  return it == FCommandButtons.end() ? nullptr : it->second;
}

QTabWidget* TvyrQtWindow::SubPageTabs(const TvyrFormPage& aPage) const {
  const auto it = FSubPageTabs.find(&aPage);
  return it == FSubPageTabs.end() ? nullptr : it->second;
}

void TvyrQtWindow::showEvent(QShowEvent* aEvent) {
  QMainWindow::showEvent(aEvent);
  if (FShown || aEvent->spontaneous()) return;
  FShown = true;
  Act([this] { FForm.FormShow(); });
}

void TvyrQtWindow::closeEvent(QCloseEvent* aEvent) {
  if (!FClosed) {
    FClosed = true;
    FForm.Run([this] { FForm.FormClose(); });
  }
  QMainWindow::closeEvent(aEvent);
}

}  // namespace vyr
