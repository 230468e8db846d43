#include "uCryptoAPI.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "vyrPlatform_Exceptions.h"
#include "vyrRequest_Helpers.h"
#include "vyrText.h"

namespace vyr {

namespace {

constexpr std::string_view cErrUnknownField = "Unknown field: %s";
constexpr std::string_view cErrFieldDisabled = "%s cannot be changed while the client is active";
constexpr std::string_view cErrFieldReadOnly = "%s cannot be changed";
constexpr std::string_view cErrNoItem = "%s has no item %s";
constexpr std::string_view cErrNotCheck = "%s takes 1 or 0";
constexpr std::string_view cErrUnknownStep = "Unknown attach step: %s";

bool Names(const TvyrFormPage& aPage, std::string_view aText) {
  return SameTextAscii(aPage.Name, aText) || SameTextAscii(aPage.Caption, aText);
}

void Collect(const TvyrFormPage& aPage, std::vector<const TvyrFormPage*>& aScopes) {
  if (std::find(aScopes.begin(), aScopes.end(), &aPage) == aScopes.end()) aScopes.push_back(&aPage);
  for (const auto& sub : aPage.SubPages) Collect(*sub, aScopes);
}

bool Holds(const TvyrFormPage& aPage, const std::string& aField) {
  if (std::find(aPage.Fields.begin(), aPage.Fields.end(), aField) != aPage.Fields.end()) return true;
  return std::any_of(aPage.SubPages.begin(), aPage.SubPages.end(),
                     [&](const auto& aSub) { return Holds(*aSub, aField); });
}

}  // namespace

int TextToInteger(const std::string& aText) {
  int value = 0;
  const char* first = aText.data();
  const char* last = first + aText.size();
  if (first != last && *first == '+') ++first;  // from_chars takes no plus sign
  const auto [end, error] = std::from_chars(first, last, value);
  if (aText.empty() || error != std::errc() || end != last)
    throw TvyrException(FormatText(cErrNotInteger, {aText}));
  return value;
}

double TextToFloat(const std::string& aText) {
  double value = 0;
  const char* first = aText.data();
  const char* last = first + aText.size();
  if (first != last && *first == '+') ++first;
  // from_chars never looks at the locale, so "." is the separator everywhere.
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (aText.empty() || error != std::errc() || end != last || !std::isfinite(value))
    throw TvyrException(FormatText(cErrNotFloat, {aText}));
  return value;
}

int TextToPort(const std::string& aText) {
  const int port = TextToInteger(aText);
  if (port < 1 || port > 65535) throw TvyrException(FormatText(cErrNotInteger, {aText}));
  return port;
}

double TextToAmount(const std::string& aText, int aDigits) {
  const double value = TextToFloat(aText);
  if (value <= 0) throw TvyrException(FormatText(cErrAmountNotPositive, {aText}));
  if (value >= 1e15) throw TvyrException(FormatText(cErrAmountTooLarge, {aText}));
  try {
    FormatDecimal(value, aDigits);  // what the venue's format can carry, exactly
  } catch (const TvyrException&) {
    if (value < 0.5 * std::pow(10.0, -aDigits)) throw TvyrException(FormatText(cErrAmountRoundsToZero, {aText}));
    throw TvyrException(FormatText(cErrTooManyDecimals, {aText, std::to_string(aDigits)}));
  }
  return value;
}

std::string RequestTargetText(const std::string& aText) {
  static constexpr std::string_view cExcluded = "\"<>\\^`{|}";  // RFC 3986 leaves these out of URIs
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : aText) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || cExcluded.find(c) != std::string_view::npos) {
      out += '%';
      out += cHex[b >> 4];
      out += cHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string TvyrFormField::DisplayText() const {
  if (Kind != TvyrFieldKind::fkMaskedText) return ValueText();
  std::string masked;
  for (const char c : Text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) masked += '*';  // one per UTF-8 character
  return masked;
}

std::string TvyrFormField::ValueText() const {
  switch (Kind) {
    case TvyrFieldKind::fkCheck:
    case TvyrFieldKind::fkRadio:
      return Checked ? "1" : "0";
    case TvyrFieldKind::fkChoice:
      return ItemIndex >= 0 && static_cast<std::size_t>(ItemIndex) < Items.size() ? Items[ItemIndex] : std::string();
    default:
      return Text;
  }
}

// --- construction ---

TfrmWebSocketClient::TfrmWebSocketClient(std::shared_ptr<IvyrMainThread> aMainThread,
                                         const std::vector<TvyrPageModule>& aPages)
    : FMainThread(std::move(aMainThread)), FWSClient(std::make_unique<TvyrWebSocketClient>()) {
  auto& client = *FWSClient;
  client.SetMainThread(FMainThread);
  client.Host = std::string(cEchoHost);
  client.Port = 80;
  client.TLS = false;
  client.Options.SetParameters("/");
  client.Specifications.RFC6455 = true;
  client.SetNotifyEvents(TwsNotifyEvent::neAsynchronous);
  client.HeartBeat.Enabled = false;
  client.HeartBeat.Interval = 300;
  client.WatchDog.Enabled = false;
  client.WatchDog.Interval = 10;
  client.WatchDog.Attempts = 0;
  client.Proxy.Enabled = false;
  client.Proxy.Port = 8080;
  client.Proxy.ProxyType = TwsProxy::pxyHTTP;
  client.Extensions.DeflateFrame.Enabled = false;
  client.Extensions.PerMessage_Deflate.Enabled = false;
  client.Extensions.PerMessage_Deflate.SetClientMaxWindowBits(15);
  client.Extensions.PerMessage_Deflate.SetServerMaxWindowBits(15);
  client.Extensions.PerMessage_Deflate.MemLevel = 1;
  client.Options.FragmentedMessages = TwsFragmentedMessages::frgOnlyBuffer;
  client.Options.RaiseDisconnectExceptions = true;
  client.Options.ValidateUTF8 = false;
  client.Options.CleanDisconnect = false;
  client.ConnectTimeout = 0;
  client.ReadTimeout = -1;
  client.WriteTimeout = 0;
  client.IPVersion = TvyrIPVersion::Id_IPv4;
  client.TLSOptions.IOHandler = TwsTLSIOHandler::iohOpenSSL;
  client.TLSOptions.OpenSSL_Options.APIVersion = TwsOpenSSLAPI::oslAPI_1_0;
  // Certificates are checked: an unverified peer could read every key and order sent.
  client.TLSOptions.VerifyCertificate = true;
  client.TLSOptions.Version = TwsTLSVersions::tlsUndefined;
  client.Authentication.Enabled = false;
  client.LoadBalancer.Enabled = false;
  client.Throttle.Enabled = false;
  client.LogFile.Enabled = false;
  WireClientEvents();
  CreatePanel();
  for (const auto module : aPages) AddDescriptor(module(*this));
}

TfrmWebSocketClient::~TfrmWebSocketClient() {
  FWSClient->SetActive(false);
  FComponents.clear();  // detach before the client goes
}

void TfrmWebSocketClient::WireClientEvents() {
  auto& client = *FWSClient;
  client.OnConnect = [this](TvyrWSConnection&) { Log("#connected"); };
  client.OnMessage = [this](TvyrWSConnection&, const std::string& aText) { Log(aText); };
  client.OnDisconnect = [this](TvyrWSConnection&, int) { Log("#disconnected"); };
  client.OnError = [this](TvyrWSConnection*, const std::string& aError) { Log("#error: " + aError); };
  client.OnException = [this](TvyrWSConnection*, const std::exception& E) {
    Log(std::string("#exception: ") + E.what());
  };
}

void TfrmWebSocketClient::CreatePanel() {
  FPanel.Name = "pnlClientOptions";
  AddText(FPanel, "txtHost", "Host:", std::string(cDemoHost));
  AddText(FPanel, "txtPort", "Port:", "2052").Narrow = true;
  AddText(FPanel, "txtParameters", "Parameters:", "/");
  AddCheck(FPanel, "chkTLS", "TLS");
  AddCheck(FPanel, "chkOverWebSocket", "Over WebSocket", true);
  AddCheck(FPanel, "chkCompressed", "Compressed");
  AddCheck(FPanel, "chkProxy", "Proxy");
  AddText(FPanel, "txtProxyUsername", "Username:");
  // The proxy password is a secret like the venue ones.
  AddMasked(FPanel, "txtProxyPassword", "Password:");
  AddText(FPanel, "txtProxyHost", "Host:");
  AddText(FPanel, "txtProxyPort", "Port:").Narrow = true;
  FPanel.FieldLines = {{"txtHost", "txtPort", "txtParameters"},
                       {"chkTLS", "chkOverWebSocket", "chkCompressed"},
                       {"chkProxy", "txtProxyUsername", "txtProxyPassword", "txtProxyHost", "txtProxyPort"}};
  AddCommand(FPanel, "btnStart", "Start", [this] { btnStartClick(); });
  AddCommand(FPanel, "btnStop", "Stop", [this] { btnStopClick(); });
}

// --- building ---

TvyrFormPage& TfrmWebSocketClient::AddPage(const std::string& aName, const std::string& aCaption) {
  auto page = std::make_unique<TvyrFormPage>();
  page->Name = aName;
  page->Caption = aCaption;
  FPages.push_back(std::move(page));
  if (!FActivePage) FActivePage = FPages.back().get();
  return *FPages.back();
}

TvyrFormPage& TfrmWebSocketClient::AddSubPage(TvyrFormPage& aPage, const std::string& aName,
                                              const std::string& aCaption) {
  auto page = std::make_unique<TvyrFormPage>();
  page->Name = aName;
  page->Caption = aCaption;
  page->Parent = &aPage;
  aPage.SubPages.push_back(std::move(page));
  return *aPage.SubPages.back();
}

TvyrFormField& TfrmWebSocketClient::AddField(TvyrFormPage& aPage, TvyrFormField aField) {
  auto field = std::make_unique<TvyrFormField>(std::move(aField));
  auto& result = *field;
  FFieldsByName[result.Name] = &result;
  aPage.Fields.push_back(result.Name);
  FFields.push_back(std::move(field));
  return result;
}

namespace {

TvyrFormField NewField(const std::string& aName, const std::string& aCaption, TvyrFieldKind aKind) {
  TvyrFormField field;
  field.Name = aName;
  field.Caption = aCaption;
  field.Kind = aKind;
  return field;
}

}  // namespace

TvyrFormField& TfrmWebSocketClient::AddText(TvyrFormPage& aPage, const std::string& aName,
                                            const std::string& aCaption, const std::string& aDefault) {
  auto field = NewField(aName, aCaption, TvyrFieldKind::fkText);
  field.Text = aDefault;
  return AddField(aPage, std::move(field));
}

TvyrFormField& TfrmWebSocketClient::AddMasked(TvyrFormPage& aPage, const std::string& aName,
                                              const std::string& aCaption) {
  return AddField(aPage, NewField(aName, aCaption, TvyrFieldKind::fkMaskedText));
}

TvyrFormField& TfrmWebSocketClient::AddNote(TvyrFormPage& aPage, const std::string& aName, const std::string& aCaption,
                                            const std::string& aText) {
  auto field = NewField(aName, aCaption, TvyrFieldKind::fkText);
  field.Text = aText;
  field.ReadOnly = true;
  return AddField(aPage, std::move(field));
}

TvyrFormField& TfrmWebSocketClient::AddCheck(TvyrFormPage& aPage, const std::string& aName,
                                             const std::string& aCaption, bool aChecked) {
  auto field = NewField(aName, aCaption, TvyrFieldKind::fkCheck);
  field.Checked = aChecked;
  return AddField(aPage, std::move(field));
}

TvyrFormField& TfrmWebSocketClient::AddRadio(TvyrFormPage& aPage, const std::string& aName,
                                             const std::string& aCaption, const std::string& aGroup,
                                             bool aChecked) {
  auto field = NewField(aName, aCaption, TvyrFieldKind::fkRadio);
  field.Group = aGroup;
  field.Checked = aChecked;
  return AddField(aPage, std::move(field));
}

TvyrFormField& TfrmWebSocketClient::AddChoice(TvyrFormPage& aPage, const std::string& aName,
                                              const std::string& aCaption, std::vector<std::string> aItems,
                                              int aIndex) {
  auto field = NewField(aName, aCaption, TvyrFieldKind::fkChoice);
  field.Items = std::move(aItems);
  field.ItemIndex = aIndex;
  return AddField(aPage, std::move(field));
}

TvyrFormField& TfrmWebSocketClient::AddSide(TvyrFormPage& aPage, const std::string& aName) {
  return AddChoice(aPage, aName, "Side", {"Buy", "Sell"}, 0);
}

TvyrFormCommand& TfrmWebSocketClient::AddCommand(TvyrFormPage& aPage, const std::string& aName,
                                                 const std::string& aCaption, std::function<void()> aOnClick,
                                                 std::vector<std::string> aInputs) {
  FCommands.push_back(
      std::make_unique<TvyrFormCommand>(TvyrFormCommand{aName, aCaption, std::move(aOnClick), std::move(aInputs)}));
  aPage.Commands.push_back(aName);
  return *FCommands.back();
}

TvyrFormCommand& TfrmWebSocketClient::AddRestCommand(TvyrFormPage& aPage, const std::string& aName,
                                                     const std::string& aCaption, std::function<std::string()> aCall,
                                                     std::vector<std::string> aInputs) {
  return AddCommand(aPage, aName, aCaption, [this, call = std::move(aCall)] { Log(call()); }, std::move(aInputs));
}

void TfrmWebSocketClient::AddStreamCommands(TvyrFormPage& aPage, std::vector<TvyrStreamCommand> aPairs) {
  for (auto& pair : aPairs) {
    AddCommand(aPage, pair.SubscribeName, pair.SubscribeCaption, std::move(pair.Subscribe));
    AddCommand(aPage, pair.UnSubscribeName, pair.UnSubscribeCaption, std::move(pair.UnSubscribe));
  }
}

void TfrmWebSocketClient::Adopt(const std::string& aName, std::unique_ptr<TvyrWSAPI_client> aComponent) {
  auto& component = *aComponent;
  component.SetMainThread(FMainThread);
  // A refused subscription or a failed token request must never be silent.
  component.OnError = [this](TvyrWSConnection*, const std::string& aError) { Log("#error: " + aError); };
  component.OnException = [this](TvyrWSConnection*, const std::exception& E) {
    Log(std::string("#exception: ") + E.what());
  };
  component.SetResubscribeAfterReconnect(true);
  component.OnSubscriptionRestored = [this](TvyrWSAPI_client&, const std::string& aSubscription) {
    Log("#resubscribed: " + aSubscription);
  };
  FComponents.emplace_back(aName, std::move(aComponent));
}

TvyrEndpointTable* TfrmWebSocketClient::EndpointTable(std::string_view aComponent) const {
  if (const auto* component = Component(aComponent)) return component->EndpointTable().get();
  return nullptr;
}

void TfrmWebSocketClient::LogInto(const std::string& aDirectory) {
  FWSClient->LogFile.Enabled = true;
  FWSClient->LogFile.FileName = aDirectory + "/traffic.log";
  for (const auto& descriptor : FDescriptors)
    for (const auto& component : descriptor.Components)
      if (component.HTTPLog) {
        component.HTTPLog->Enabled = true;
        component.HTTPLog->FileName = aDirectory + "/http-" + AsciiLowerText(component.Name) + ".log";
      }
}

void TfrmWebSocketClient::AddAttachStep(const std::string& aName, TvyrAttachStep aStep) {
  FAttachSteps[aName] = std::move(aStep);
}

TvyrWSAPI_client* TfrmWebSocketClient::Component(std::string_view aName) const {
  for (const auto& [name, component] : FComponents)
    if (name == aName) return component.get();
  return nullptr;
}

// --- lookups ---

namespace {

// The page under aPage named by the rest of a "A/B/C" path.
TvyrFormPage* FindBelow(const TvyrFormPage& aPage, std::string_view aPath) {
  const auto slash = aPath.find('/');
  for (const auto& sub : aPage.SubPages)
    if (Names(*sub, aPath.substr(0, slash)))
      return slash == std::string_view::npos ? sub.get() : FindBelow(*sub, aPath.substr(slash + 1));
  return nullptr;
}

// A sub-page at any depth by its control name.
TvyrFormPage* FindByName(const TvyrFormPage& aPage, std::string_view aName) {
  for (const auto& sub : aPage.SubPages) {
    if (SameTextAscii(sub->Name, aName)) return sub.get();
    if (auto* inner = FindByName(*sub, aName)) return inner;
  }
  return nullptr;
}

}  // namespace

TvyrFormPage* TfrmWebSocketClient::FindPage(std::string_view aText) const {
  const auto slash = aText.find('/');
  const auto top = aText.substr(0, slash);
  for (const auto& page : FPages) {
    if (!Names(*page, top)) continue;
    return slash == std::string_view::npos ? page.get() : FindBelow(*page, aText.substr(slash + 1));
  }
  if (slash != std::string_view::npos) return nullptr;
  for (const auto& page : FPages)  // a sub-page by its control name alone
    if (auto* sub = FindByName(*page, aText)) return sub;
  return nullptr;
}

std::vector<const TvyrFormPage*> TfrmWebSocketClient::LookupScopes() const {
  std::vector<const TvyrFormPage*> scopes;
  const TvyrFormPage* shown = FActivePage;
  while (shown && shown->ActiveSub()) shown = shown->ActiveSub();
  // Nearest first: a caption the shown sub-page's siblings repeat elsewhere on the page (a spot and
  // a futures "Get OrderBook") is the one of the part the user is looking at.
  for (const auto* page = shown; page; page = page->Parent) Collect(*page, scopes);
  scopes.push_back(&FPanel);
  return scopes;
}

TvyrFormField* TfrmWebSocketClient::FindField(std::string_view aName) const {
  if (const auto it = FFieldsByName.find(aName); it != FFieldsByName.end()) return it->second;
  for (const auto& field : FFields)
    if (SameTextAscii(field->Name, aName)) return field.get();
  for (const auto* scope : LookupScopes())
    for (const auto& name : scope->Fields)
      if (auto* field = FFieldsByName.at(name); SameTextAscii(field->Caption, aName)) return field;
  return nullptr;
}

TvyrFormField& TfrmWebSocketClient::Field(std::string_view aName) const {
  if (auto* field = FindField(aName)) return *field;
  throw TvyrException(FormatText(cErrUnknownField, {aName}));
}

TvyrFormCommand* TfrmWebSocketClient::FindCommand(std::string_view aText) const {
  for (const auto& command : FCommands)
    if (SameTextAscii(command->Name, aText)) return command.get();
  for (const auto* scope : LookupScopes())
    for (const auto& name : scope->Commands)
      for (const auto& command : FCommands)
        if (command->Name == name && SameTextAscii(command->Caption, aText)) return command.get();
  return nullptr;
}

TvyrFormPage* TfrmWebSocketClient::PageOfField(const TvyrFormField& aField) const {
  if (Holds(FPanel, aField.Name)) return const_cast<TvyrFormPage*>(&FPanel);
  for (const auto& page : FPages)
    if (Holds(*page, aField.Name)) return page.get();
  return nullptr;
}

bool TfrmWebSocketClient::FieldEnabled(const TvyrFormField& aField) const {
  return FPanelEnabled || !Holds(FPanel, aField.Name);
}

// --- field values ---

void TfrmWebSocketClient::Changed(const TvyrFormField& aField) {
  if (OnFieldChanged) OnFieldChanged(aField);
}

void TfrmWebSocketClient::StateChanged() {
  if (OnStateChanged) OnStateChanged();
}

void TfrmWebSocketClient::SetText(std::string_view aName, const std::string& aText) {
  auto& field = Field(aName);
  if (field.Text == aText) return;
  field.Text = aText;
  Changed(field);
}

void TfrmWebSocketClient::SetChecked(std::string_view aName, bool aChecked) {
  auto& field = Field(aName);
  if (field.Checked == aChecked) return;
  field.Checked = aChecked;
  Changed(field);
}

TvyrFormField& TfrmWebSocketClient::EditableField(std::string_view aName) {
  auto& field = Field(aName);
  if (field.ReadOnly) throw TvyrException(FormatText(cErrFieldReadOnly, {field.Name}));
  if (!FieldEnabled(field)) throw TvyrException(FormatText(cErrFieldDisabled, {field.Name}));
  return field;
}

void TfrmWebSocketClient::EditText(std::string_view aName, const std::string& aText) {
  auto& field = EditableField(aName);
  if (field.Text == aText) return;  // a text control fires its change event only on a change
  field.Text = aText;
  Changed(field);
  if (field.OnChange) field.OnChange();
}

void TfrmWebSocketClient::EditChecked(std::string_view aName, bool aChecked) {
  auto& field = EditableField(aName);
  if (field.Kind == TvyrFieldKind::fkRadio) {
    if (!aChecked || field.Checked) return;  // a radio is cleared only by selecting another
    for (const auto& other : FFields)
      if (other.get() != &field && other->Kind == TvyrFieldKind::fkRadio && other->Group == field.Group &&
          other->Checked) {
        other->Checked = false;
        Changed(*other);
      }
  } else if (field.Checked == aChecked) {
    return;
  }
  field.Checked = aChecked;
  Changed(field);
  if (field.OnChange) field.OnChange();
}

void TfrmWebSocketClient::EditItemIndex(std::string_view aName, int aIndex) {
  auto& field = EditableField(aName);
  if (aIndex < 0 || static_cast<std::size_t>(aIndex) >= field.Items.size())
    throw TvyrException(FormatText(cErrNoItem, {field.Name, std::to_string(aIndex)}));
  if (field.ItemIndex == aIndex) return;
  field.ItemIndex = aIndex;
  Changed(field);
  if (field.OnChange) field.OnChange();
}

void TfrmWebSocketClient::EditValue(std::string_view aName, const std::string& aValue) {
  const auto& field = Field(aName);
  switch (field.Kind) {
    case TvyrFieldKind::fkCheck:
    case TvyrFieldKind::fkRadio: {
      static constexpr std::string_view cOn[] = {"1", "true", "on", "yes", "checked"};
      static constexpr std::string_view cOff[] = {"0", "false", "off", "no", "unchecked"};
      const auto is = [&](const auto& aWords) {
        return std::any_of(std::begin(aWords), std::end(aWords), [&](auto aWord) { return SameTextAscii(aWord, aValue); });
      };
      if (is(cOn)) return EditChecked(aName, true);
      if (is(cOff)) return EditChecked(aName, false);
      throw TvyrException(FormatText(cErrNotCheck, {field.Name}));
    }
    case TvyrFieldKind::fkChoice: {
      for (std::size_t i = 0; i < field.Items.size(); ++i)
        if (SameTextAscii(field.Items[i], aValue)) return EditItemIndex(aName, static_cast<int>(i));
      int index = -1;
      const auto [end, error] = std::from_chars(aValue.data(), aValue.data() + aValue.size(), index);
      if (error != std::errc() || end != aValue.data() + aValue.size())
        throw TvyrException(FormatText(cErrNoItem, {field.Name, aValue}));
      return EditItemIndex(aName, index);
    }
    default:
      return EditText(aName, aValue);
  }
}

// --- pages ---

void TfrmWebSocketClient::ActivatePage(TvyrFormPage& aPage) {
  FActivePage = &aPage;
  StateChanged();
}

void TfrmWebSocketClient::RunShowActions(TvyrFormPage& aPage) {
  for (auto* page = &aPage; page; page = page->ActiveSub())
    if (page->OnShow) page->OnShow();
}

void TfrmWebSocketClient::ShowPage(TvyrFormPage& aPage) {
  TvyrFormPage* top = &aPage;
  while (top->Parent) top = top->Parent;
  // Selects aPage on every level above it; the highest level whose selection changes is where
  // something becomes visible.
  TvyrFormPage* shown = nullptr;
  for (auto* page = &aPage; page->Parent; page = page->Parent) {
    auto* parent = page->Parent;
    const auto it = std::find_if(parent->SubPages.begin(), parent->SubPages.end(),
                                 [&](const auto& aSub) { return aSub.get() == page; });
    const auto index = static_cast<std::size_t>(it - parent->SubPages.begin());
    if (parent->ActiveSubPage != index) shown = page;
    parent->ActiveSubPage = index;
  }
  if (FActivePage != top) {  // the page becomes visible: its action, then its sub-pages'
    ActivatePage(*top);
    RunShowActions(*top);
    return;
  }
  if (!aPage.Parent) return;  // already visible: nothing is shown again
  StateChanged();
  RunShowActions(shown ? *shown : aPage);
}

// --- attach steps ---

void TfrmWebSocketClient::DetachAllAPIs() {
  for (const auto& [name, component] : FComponents) component->SetClient(nullptr);
}

void TfrmWebSocketClient::Attach(const std::string& aStep) {
  const auto it = FAttachSteps.find(aStep);
  if (it == FAttachSteps.end()) throw TvyrException(FormatText(cErrUnknownStep, {aStep}));
  const auto& step = it->second;
  DetachAllAPIs();
  if (step.BeforeRegistration) step.BeforeRegistration();
  auto& client = *FWSClient;
  // Each venue brings the trust for its endpoints (a test network's or a simulator's CA).
  const auto endpoints = step.Component->EndpointTable();
  client.TLSOptions.RootCertFile = endpoints ? endpoints->RootCertFile : std::string();
  step.Component->SetClient(FWSClient.get());
  if (step.AfterRegistration) step.AfterRegistration();
  SetText("txtHost", client.Host);
  SetText("txtPort", std::to_string(client.Port));
  SetText("txtParameters", step.ParametersSlash ? std::string("/") : client.Options.Parameters());
  SetChecked("chkTLS", client.TLS);
  SetChecked("chkOverWebSocket", step.ForceOverWebSocket || client.Specifications.RFC6455);
  for (const auto& [field, value] : step.FieldDefaults) SetText(field, value);
}

// --- lifecycle ---

void TfrmWebSocketClient::FormCreate() {
  for (const auto& page : FPages) page->TabVisible = false;
  for (const auto& descriptor : FDescriptors)
    if (descriptor.StartPage)
      if (auto* page = FindPage(descriptor.Page)) FActivePage = page;
  StateChanged();
}

void TfrmWebSocketClient::FormShow() {
  if (FActivePage) RunShowActions(*FActivePage);
}

void TfrmWebSocketClient::FormClose() { FWSClient->SetActive(false); }

void TfrmWebSocketClient::SetPanelEnabled(bool aEnabled) {
  if (FPanelEnabled == aEnabled) return;
  FPanelEnabled = aEnabled;
  StateChanged();
}

void TfrmWebSocketClient::btnStartClick() {
  auto& client = *FWSClient;
  client.Host = Text("txtHost");
  // Everything is converted before anything changes, so a refused value starts nothing.
  const int port = TextToPort(Text("txtPort"));
  const int proxyPort = Text("txtProxyPort").empty() ? client.Proxy.Port : TextToPort(Text("txtProxyPort"));
  client.Port = port;
  client.Options.SetParameters(RequestTargetText(Text("txtParameters")));
  client.TLS = Checked("chkTLS");
  client.Specifications.RFC6455 = Checked("chkOverWebSocket");
  client.Proxy.Enabled = Checked("chkProxy");
  client.Proxy.Username = Text("txtProxyUsername");
  client.Proxy.Password = Text("txtProxyPassword");
  client.Proxy.Host = Text("txtProxyHost");
  client.Proxy.Port = proxyPort;
  client.Extensions.PerMessage_Deflate.Enabled = Checked("chkCompressed");
  for (const auto& step : FBeforeActivate) step();
  client.SetActive(true);
  if (client.Active()) SetPanelEnabled(false);
}

void TfrmWebSocketClient::btnStopClick() {
  FWSClient->SetActive(false);
  if (!FWSClient->Active()) SetPanelEnabled(true);
}

// --- commands and the log ---

void TfrmWebSocketClient::Press(TvyrFormCommand& aCommand) {
  if (aCommand.OnClick) aCommand.OnClick();
}

void TfrmWebSocketClient::Run(const std::function<void()>& aAction) noexcept {
  try {
    aAction();
  } catch (const std::exception& e) {
    if (OnErrorReport) OnErrorReport(e.what());
  }
}

void TfrmWebSocketClient::Log(const std::string& aText) {
  if (FLog.size() == cMaxLogLines) {
    FLog.pop_front();
    ++FLogDropped;
  }
  FLog.push_back(aText);
  if (OnLog) OnLog(FLog.back());
}

}  // namespace vyr
