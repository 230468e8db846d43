#pragma once
// The console window as a model, free of any toolkit: named fields, commands, pages with sub-pages
// and show actions, the connection panel and the log. A front end (the Qt window, the text console)
// presents the model and routes every user action through it; the model tells the front end what
// changed through its On… hooks. Everything here runs on the main thread.
//
// Venue pages are added by the page modules the window is given (uCryptoAPI_<Venue>.cpp): each
// creates its venue component with AddComponent, its page with AddPage/AddSubPage, its fields and
// commands (uCryptoAPI_PageKit.h), and its attach steps with AddAttachStep. The window itself knows
// no venue.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyrMainThread.h"
#include "vyrWebSocket_APIs.h"
#include "vyrWebSocket_Client.h"

namespace vyr {

inline constexpr std::string_view cFormCaption = "vyrCryptoAPI - vyrWebSockets";
inline constexpr std::string_view cErrNotInteger = "'%s' is not a valid integer value";
inline constexpr std::string_view cErrNotFloat = "'%s' is not a valid floating point value";
inline constexpr std::string_view cErrAmountNotPositive = "'%s' is not a valid amount: it must be above zero";
inline constexpr std::string_view cErrAmountRoundsToZero = "'%s' is too small an amount: it rounds to zero";
inline constexpr std::string_view cErrAmountTooLarge = "'%s' is too large an amount";

// Window defaults a user sees first (hosts are ours to choose).
inline constexpr std::string_view cDemoHost = "localhost";               // the panel's default: a local server
inline constexpr std::string_view cEchoHost = "echo.websocket.org";      // the client's default: a public echo

// A decimal integer ("-12"); anything else raises "'%s' is not a valid integer value".
int TextToInteger(const std::string& aText);
// A decimal number with "." whatever the locale ("0.002", "1e3"); anything else raises
// "'%s' is not a valid floating point value".
double TextToFloat(const std::string& aText);
// A TCP port: 1 to 65535, else the integer conversion error (70000 must not wrap to another port).
int TextToPort(const std::string& aText);
// An order amount a venue writes with aDigits decimals: above zero, not rounding to zero, below
// 10^15 (beyond that no venue's wire format holds it); else a clear error and nothing is sent.
double TextToAmount(const std::string& aText, int aDigits);
// The panel's Parameters as a request target: what would break the request line (blanks, control
// characters, bytes outside ASCII, characters URIs exclude) is percent-encoded; the rest stays.
std::string RequestTargetText(const std::string& aText);

enum class TvyrFieldKind { fkText, fkMaskedText, fkCheck, fkRadio, fkChoice };

// One named input. Text kinds use Text, check and radio use Checked, a choice uses Items and
// ItemIndex. Radios with the same Group exclude each other.
struct TvyrFormField {
  std::string Name;
  std::string Caption;
  TvyrFieldKind Kind = TvyrFieldKind::fkText;
  std::string Text;
  bool Checked = false;
  std::vector<std::string> Items;
  int ItemIndex = -1;
  std::string Group;
  std::function<void()> OnChange;  // the field's change event; runs after the value is stored
  bool Narrow = false;             // a short value (a port): front ends may draw it small
  bool ReadOnly = false;           // a note the user reads but cannot change

  // What a person sees: masked text shows one "*" per character.
  std::string DisplayText() const;
  // The value as the text console shows and takes it: text, "1"/"0", or the selected item.
  std::string ValueText() const;
};

struct TvyrFormCommand {
  std::string Name;
  std::string Caption;
  std::function<void()> OnClick;
  std::vector<std::string> Inputs;  // fields that belong to this command: laid out on its row
};

// A page of the page control, or a sub-page inside one. Fields and commands are names, in layout order.
struct TvyrFormPage {
  std::string Name;
  std::string Caption;
  std::vector<std::string> Fields;
  std::vector<std::string> Commands;
  // Optional line breaks of the fields: each inner list is one line, in order (the panel uses them).
  std::vector<std::vector<std::string>> FieldLines;
  std::vector<std::unique_ptr<TvyrFormPage>> SubPages;
  std::size_t ActiveSubPage = 0;
  bool TabVisible = true;
  std::function<void()> OnShow;
  TvyrFormPage* Parent = nullptr;

  TvyrFormPage* ActiveSub() const { return SubPages.empty() ? nullptr : SubPages[ActiveSubPage].get(); }
};

// One attach step: detach every venue component, apply the settings that decide the endpoint,
// attach Component, apply the rest, copy the client's endpoint back into the panel, set defaults.
struct TvyrAttachStep {
  TvyrWSAPI_client* Component = nullptr;
  std::function<void()> BeforeRegistration;
  std::function<void()> AfterRegistration;
  bool ParametersSlash = false;     // txtParameters := "/" instead of the client's path
  bool ForceOverWebSocket = false;  // chkOverWebSocket checked instead of read back
  std::vector<std::pair<std::string, std::string>> FieldDefaults;
};

// A venue component of a page, as the program and --endpoints see it.
struct TvyrPageComponent {
  std::string Name;                           // "COINBASE": the component and endpoint-table name
  TvyrWSAPI_client* Component = nullptr;
  TvyrHTTPLog_Options* HTTPLog = nullptr;     // the HTTP log of its REST client
};

// What a page module returns: its page, its components, the fields holding credentials (what the
// simulator fills) and whether the window opens on it.
struct TvyrPageDescriptor {
  std::string Page;  // control name: "tabCOINBASE"
  std::vector<TvyrPageComponent> Components;
  std::vector<std::string> CredentialFields;
  bool StartPage = false;
};

// One subscribe/unsubscribe command pair of a stream page.
struct TvyrStreamCommand {
  std::string SubscribeName, SubscribeCaption;
  std::function<void()> Subscribe;
  std::string UnSubscribeName, UnSubscribeCaption;
  std::function<void()> UnSubscribe;
};

class TfrmWebSocketClient;

// A page module: adds a venue's components, page and attach steps to the window, returns its descriptor.
using TvyrPageModule = TvyrPageDescriptor (*)(TfrmWebSocketClient& aForm);
// Every venue's page module, in the order of the page control (uCryptoAPI_Pages.cpp).
std::vector<TvyrPageModule> VenuePageModules();

class TfrmWebSocketClient {
public:
  // Events of the client and the venue components are delivered on aMainThread. The pages are
  // those aPages add, in order: the program has every venue's, a test only what it drives.
  explicit TfrmWebSocketClient(std::shared_ptr<IvyrMainThread> aMainThread = DefaultMainThread(),
                               const std::vector<TvyrPageModule>& aPages = VenuePageModules());
  ~TfrmWebSocketClient();
  TfrmWebSocketClient(const TfrmWebSocketClient&) = delete;
  TfrmWebSocketClient& operator=(const TfrmWebSocketClient&) = delete;

  std::string Caption() const { return std::string(cFormCaption); }
  TvyrWebSocketClient& WSClient() { return *FWSClient; }

  // --- lifecycle and the panel's commands ---
  void FormCreate();  // hides every page tab and makes the Coinbase page the active one
  void FormShow();    // first show: the active page's show actions run
  void FormClose();
  void btnStartClick();
  void btnStopClick();
  bool PanelEnabled() const { return FPanelEnabled; }

  // --- structure ---
  TvyrFormPage& Panel() { return FPanel; }  // pnlClientOptions with Start and Stop
  const std::vector<std::unique_ptr<TvyrFormPage>>& Pages() const { return FPages; }
  TvyrFormPage* ActivePage() const { return FActivePage; }
  // A page or sub-page by control name or caption, case-insensitive; "PAGE/SUB" names a sub-page,
  // "PAGE/SUB/INNER" one inside it; a control name alone finds a sub-page at any depth.
  TvyrFormPage* FindPage(std::string_view aText) const;
  // A field by control name anywhere, or by caption in the order FindCommand looks.
  TvyrFormField* FindField(std::string_view aName) const;
  TvyrFormField& Field(std::string_view aName) const;  // raises for an unknown name
  // A command by control name anywhere, or by caption: on the shown sub-page first, then on the
  // pages nearest to it (its own inner pages, then its parent's, up to the page), then on the panel
  // (pages reuse captions such as "Market Order" or "Get OrderBook").
  TvyrFormCommand* FindCommand(std::string_view aText) const;
  TvyrFormPage* PageOfField(const TvyrFormField& aField) const;
  bool FieldEnabled(const TvyrFormField& aField) const;  // panel fields only while the panel is

  // --- user actions (front ends call these; they raise, Run reports) ---
  void ShowPage(TvyrFormPage& aPage);  // a top-level page or a sub-page
  void EditText(std::string_view aName, const std::string& aText);
  void EditChecked(std::string_view aName, bool aChecked);
  void EditItemIndex(std::string_view aName, int aIndex);
  // Sets a field from text as the text console takes it (ValueText's forms, or an item's index).
  void EditValue(std::string_view aName, const std::string& aValue);
  void Press(TvyrFormCommand& aCommand);
  // Runs a front-end action; an exception goes to the default error report.
  void Run(const std::function<void()>& aAction) noexcept;

  // --- the log ---
  // The last cMaxLogLines lines are kept (the log files hold everything); LogLinesDropped counts the
  // older ones let go, so that a line's number since the start is its index plus that count.
  static constexpr std::size_t cMaxLogLines = 10000;
  void Log(const std::string& aText);
  const std::deque<std::string>& memoLog() const { return FLog; }
  std::size_t LogLinesDropped() const { return FLogDropped; }

  // --- hooks for the front end ---
  std::function<void(const std::string& aLine)> OnLog;
  std::function<void(const TvyrFormField& aField)> OnFieldChanged;  // by the user or by the model
  std::function<void()> OnStateChanged;  // the panel's enabled state or the active (sub-)page changed
  std::function<void(const std::string& aMessage)> OnErrorReport;  // the default error report

  // --- venue pages ---
  const std::vector<TvyrPageDescriptor>& Descriptors() const { return FDescriptors; }
  void AddDescriptor(TvyrPageDescriptor aDescriptor) { FDescriptors.push_back(std::move(aDescriptor)); }
  // The endpoint table of a component, nullptr for an unknown name.
  TvyrEndpointTable* EndpointTable(std::string_view aComponent) const;
  // Sends every venue component's REST HTTP log and the client's traffic log into aDirectory.
  void LogInto(const std::string& aDirectory);

  // --- for page modules ---
  // Creates a venue component: its errors and exceptions reach the log whatever RawMessages is,
  // and it makes its subscriptions again after the watchdog reconnects.
  template <class TComponent>
  TComponent& AddComponent(const std::string& aName) {
    auto component = std::make_unique<TComponent>();
    auto& result = *component;
    Adopt(aName, std::move(component));
    return result;
  }
  TvyrWSAPI_client* Component(std::string_view aName) const;
  const std::vector<std::pair<std::string, std::unique_ptr<TvyrWSAPI_client>>>& Components() const {
    return FComponents;
  }
  TvyrFormPage& AddPage(const std::string& aName, const std::string& aCaption);
  TvyrFormPage& AddSubPage(TvyrFormPage& aPage, const std::string& aName, const std::string& aCaption);
  TvyrFormField& AddField(TvyrFormPage& aPage, TvyrFormField aField);
  TvyrFormField& AddText(TvyrFormPage& aPage, const std::string& aName, const std::string& aCaption,
                         const std::string& aDefault = {});
  TvyrFormField& AddMasked(TvyrFormPage& aPage, const std::string& aName, const std::string& aCaption);
  TvyrFormField& AddNote(TvyrFormPage& aPage, const std::string& aName, const std::string& aCaption,
                         const std::string& aText);
  TvyrFormField& AddCheck(TvyrFormPage& aPage, const std::string& aName, const std::string& aCaption,
                          bool aChecked = false);
  TvyrFormField& AddRadio(TvyrFormPage& aPage, const std::string& aName, const std::string& aCaption,
                          const std::string& aGroup, bool aChecked = false);
  TvyrFormField& AddChoice(TvyrFormPage& aPage, const std::string& aName, const std::string& aCaption,
                           std::vector<std::string> aItems, int aIndex = 0);
  TvyrFormField& AddSide(TvyrFormPage& aPage, const std::string& aName);  // "Buy"/"Sell", at "Buy"
  TvyrFormCommand& AddCommand(TvyrFormPage& aPage, const std::string& aName, const std::string& aCaption,
                              std::function<void()> aOnClick, std::vector<std::string> aInputs = {});
  // A REST button: logs the answer, even when it is empty.
  TvyrFormCommand& AddRestCommand(TvyrFormPage& aPage, const std::string& aName, const std::string& aCaption,
                                  std::function<std::string()> aCall, std::vector<std::string> aInputs = {});
  // Subscribe/unsubscribe pairs in order; the answers arrive as events, so nothing is logged here.
  void AddStreamCommands(TvyrFormPage& aPage, std::vector<TvyrStreamCommand> aPairs);
  void AddAttachStep(const std::string& aName, TvyrAttachStep aStep);
  void Attach(const std::string& aStep);
  // Runs before the client is activated by Start (a venue that picks its host at Start).
  void AddBeforeActivate(std::function<void()> aStep) { FBeforeActivate.push_back(std::move(aStep)); }
  // Writes a field as the model does (no change event); front ends are told.
  void SetText(std::string_view aName, const std::string& aText);
  void SetChecked(std::string_view aName, bool aChecked);
  // Field values for commands.
  const std::string& Text(std::string_view aName) const { return Field(aName).Text; }
  bool Checked(std::string_view aName) const { return Field(aName).Checked; }
  int ItemIndex(std::string_view aName) const { return Field(aName).ItemIndex; }
  double FloatOf(std::string_view aName) const { return TextToFloat(Text(aName)); }
  int IntegerOf(std::string_view aName) const { return TextToInteger(Text(aName)); }
  double AmountOf(std::string_view aName, int aDigits) const { return TextToAmount(Text(aName), aDigits); }

private:
  void Adopt(const std::string& aName, std::unique_ptr<TvyrWSAPI_client> aComponent);
  // Scopes a caption is looked up in, nearest first: the shown sub-page and its inner pages, then
  // each parent with the rest of its pages, the panel.
  std::vector<const TvyrFormPage*> LookupScopes() const;
  void CreatePanel();
  void WireClientEvents();
  void DetachAllAPIs();
  void SetPanelEnabled(bool aEnabled);
  void ActivatePage(TvyrFormPage& aPage);
  // aPage's show action, then those of its active sub-page, its active inner page, ...
  void RunShowActions(TvyrFormPage& aPage);
  void Changed(const TvyrFormField& aField);
  void StateChanged();
  TvyrFormField& EditableField(std::string_view aName);

  std::shared_ptr<IvyrMainThread> FMainThread;
  std::unique_ptr<TvyrWebSocketClient> FWSClient;
  // Venue components in the order DetachAllAPIs visits them; destroyed before the client.
  std::vector<std::pair<std::string, std::unique_ptr<TvyrWSAPI_client>>> FComponents;
  std::vector<TvyrPageDescriptor> FDescriptors;
  TvyrFormPage FPanel;
  std::vector<std::unique_ptr<TvyrFormPage>> FPages;
  std::vector<std::unique_ptr<TvyrFormField>> FFields;
  std::map<std::string, TvyrFormField*, std::less<>> FFieldsByName;
  std::vector<std::unique_ptr<TvyrFormCommand>> FCommands;
  std::map<std::string, TvyrAttachStep, std::less<>> FAttachSteps;
  std::vector<std::function<void()>> FBeforeActivate;
  TvyrFormPage* FActivePage = nullptr;
  bool FPanelEnabled = true;
  std::deque<std::string> FLog;
  std::size_t FLogDropped = 0;
};

}  // namespace vyr
