#include "vyrWebSocket_API_Bitmex.h"

#include <array>

#include "vyrBase_Helpers.h"
#include "vyrJSON.h"
#include "vyrLogFile.h"

namespace vyr {

namespace {

// One row per topic, in the order of TwsBitmexTopics: its text, whether it takes a symbol, and
// whether it is the account's (the venue refuses those before the login).
constexpr std::array<TvyrStreamChannel, cBitmexTopicCount> cTopics{{
    {"announcement", {}, false, false},
    {"chat", {}, false, false},
    {"connected", {}, false, false},
    {"funding", {}, true, false},
    {"instrument", {}, true, false},
    {"insurance", {}, false, false},
    {"liquidation", {}, true, false},
    {"orderBookL2_25", {}, true, false},
    {"orderBookL2", {}, true, false},
    {"orderBook10", {}, true, false},
    {"publicNotifications", {}, false, false},
    {"quote", {}, true, false},
    {"quoteBin1m", {}, true, false},
    {"quoteBin5m", {}, true, false},
    {"quoteBin1h", {}, true, false},
    {"quoteBin1d", {}, true, false},
    {"settlement", {}, true, false},
    {"trade", {}, true, false},
    {"tradeBin1m", {}, true, false},
    {"tradeBin5m", {}, true, false},
    {"tradeBin1h", {}, true, false},
    {"tradeBin1d", {}, true, false},
    {"affiliate", {}, false, true},
    {"execution", {}, false, true},
    {"order", {}, false, true},
    {"margin", {}, false, true},
    {"position", {}, false, true},
    {"privateNotifications", {}, false, true},
    {"transact", {}, false, true},
    {"wallet", {}, false, true},
}};

constexpr std::string_view cPing = "ping";
constexpr std::string_view cPong = "pong";
constexpr std::string_view cAuthOp = "authKeyExpires";
constexpr std::string_view cRealtime = "GET/realtime";
constexpr int cLoginValidity = 5;  // seconds the login's signature stays valid

const TvyrStreamChannel* Row(TwsBitmexTopics aTopic) {
  const auto index = static_cast<std::size_t>(aTopic);
  return index < cTopics.size() ? &cTopics[index] : nullptr;
}

// {"op":"…","args":[…]} written by the JSON document, which writes without whitespace.
std::string OpDocument(std::string_view aOp, const std::string& aArgs) {
  TvyrJSON document;
  document.AddPair("op", aOp);
  document.AddArray("args", "[" + aArgs + "]");
  return document.Text();
}

std::string Quoted(std::string_view aText) { return "\"" + JSONText(aText) + "\""; }

}  // namespace

std::string_view BitmexTopicText(TwsBitmexTopics aTopic) {
  const auto* row = Row(aTopic);
  return row ? row->Name : std::string_view();
}

bool BitmexTopicTakesSymbol(TwsBitmexTopics aTopic) {
  const auto* row = Row(aTopic);
  return row && row->NeedsSymbol;
}

bool BitmexTopicIsPrivate(TwsBitmexTopics aTopic) {
  const auto* row = Row(aTopic);
  return row && row->Private;
}

TwsBitmexTopics BitmexTopicOf(std::string_view aTable) {
  for (std::size_t i = 0; i < cTopics.size(); ++i)
    if (cTopics[i].Name == aTable) return static_cast<TwsBitmexTopics>(i);
  return TwsBitmexTopics::btmAnnouncement;
}

std::string BitmexTopicArgument(TwsBitmexTopics aTopic, const std::string& aSymbol) {
  std::string argument(BitmexTopicText(aTopic));
  if (BitmexTopicTakesSymbol(aTopic) && !aSymbol.empty()) argument += ":" + aSymbol;
  return argument;
}

std::string BitmexStreamSignature(std::int64_t aExpires, std::string_view aSecret) {
  return GetHMACSHA256(std::string(cRealtime) + std::to_string(aExpires), aSecret, false);
}

// ---------------------------------------------------------------------------------------------

TvyrWS_API_Bitmex::TvyrWS_API_Bitmex() : FEndpoints(std::make_shared<TvyrBitmex_Endpoints>()) {}

TvyrWS_API_Bitmex::~TvyrWS_API_Bitmex() { Detach(); }  // no message may reach a half-destroyed venue

std::string TvyrWS_API_Bitmex::GetURL() {
  return FEndpoints->URL(Bitmex.TestNet ? cBitmexStreamTestNet : cBitmexStream);
}

void TvyrWS_API_Bitmex::PrepareConnect() {
  TvyrWSAPI_client::PrepareConnect();
  AssignURL();
}

TvyrHTTP_API_Bitmex_Rest& TvyrWS_API_Bitmex::REST_API() {
  return FREST.Read(
      *this, OnBitmexHTTPException,
      [&](TvyrHTTP_API_Bitmex_Rest& aRest) {
        CopyCredentials(Bitmex, aRest.BitmexOptions);
        aRest.BitmexOptions.TestNet = Bitmex.TestNet;
        CopyHTTPLog(Bitmex.HTTPLogOptions, aRest.BitmexOptions.LogOptions);
      },
      [&](TvyrHTTP_API_Bitmex_Rest& aRest) {
        CopyClientTLS(aRest.TLSOptions());
        aRest.SetEndpoints(FEndpoints);
      });
}

void TvyrWS_API_Bitmex::SendText(const std::string& aText) {
  if (TvyrWebSocketClient* client = Client()) client->WriteData(aText);
}

std::string TvyrWS_API_Bitmex::SubscriptionText(bool aSubscribe, TwsBitmexTopics aTopic, const std::string& aSymbol) {
  return OpDocument(aSubscribe ? "subscribe" : "unsubscribe", Quoted(BitmexTopicArgument(aTopic, aSymbol)));
}

void TvyrWS_API_Bitmex::SendSubscription(bool aSubscribe, TwsBitmexTopics aTopic, const std::string& aSymbol) {
  SendText(SubscriptionText(aSubscribe, aTopic, aSymbol));
  const std::string argument = BitmexTopicArgument(aTopic, aSymbol);
  if (!aSubscribe) return ForgetSubscription(argument);
  // Made again after a reconnect: the account's topics once the application has logged in again.
  RememberSubscription(
      argument, argument, [this, aTopic, aSymbol] { SendText(SubscriptionText(true, aTopic, aSymbol)); },
      BitmexTopicIsPrivate(aTopic));
}

void TvyrWS_API_Bitmex::Subscribe(TwsBitmexTopics aTopic, const std::string& aSymbol) {
  SendSubscription(true, aTopic, aSymbol);
}

void TvyrWS_API_Bitmex::Unsubscribe(TwsBitmexTopics aTopic, const std::string& aSymbol) {
  SendSubscription(false, aTopic, aSymbol);
}

std::string TvyrWS_API_Bitmex::AuthenticationText(std::int64_t aExpires) const {
  const std::string signature = BitmexStreamSignature(aExpires, Bitmex.ApiSecret.Value());
  return OpDocument(cAuthOp, Quoted(Bitmex.ApiKey.Value()) + "," + std::to_string(aExpires) + "," + Quoted(signature));
}

void TvyrWS_API_Bitmex::Authenticate() {
  const std::int64_t expires = Clock() / 1000 + cLoginValidity;
  // The traffic log writes while the text is sent: the signature stays masked there.
  const TvyrSecretRegistration masked(BitmexStreamSignature(expires, Bitmex.ApiSecret.Value()));
  SendText(AuthenticationText(expires));
}

bool TvyrWS_API_Bitmex::SendKeepAlive(const std::shared_ptr<TvyrWSConnection>&) {
  SendText(std::string(cPing));
  return true;
}

bool TvyrWS_API_Bitmex::Succeeded() const { return Member("success") == "true"; }

void TvyrWS_API_Bitmex::FireMessage(TvyrWSConnection& aConnection, const std::string& aText) {
  if (RawMessages() || !Route(aText)) TvyrWSAPI_client::FireMessage(aConnection, aText);
}

bool TvyrWS_API_Bitmex::Route(const std::string& aText) {
  if (aText == cPong) return true;
  // The first member of these the message carries decides, in this order.
  static constexpr TvyrStreamRoute<TvyrWS_API_Bitmex> cRoutes[] = {
      {"table", &TvyrWS_API_Bitmex::FireTable},        {"subscribe", &TvyrWS_API_Bitmex::FireSubscription},
      {"unsubscribe", &TvyrWS_API_Bitmex::FireSubscription}, {"error", &TvyrWS_API_Bitmex::FireVenueError},
      {"info", &TvyrWS_API_Bitmex::FireInfo},          {"request", &TvyrWS_API_Bitmex::FireRequest},
  };
  const TvyrJSON& message = ParseMessage(aText);
  for (const auto& route : cRoutes)
    if (message.Node(route.Kind)) return Dispatch(*this, cRoutes, std::string(route.Kind), aText);
  return false;
}

void TvyrWS_API_Bitmex::FireTable(const std::string&, const std::string& aText) {
  if (OnBitmexMessage) OnBitmexMessage(*this, BitmexTopicOf(Member("table")), aText);
}

void TvyrWS_API_Bitmex::FireSubscription(const std::string& aKind, const std::string&) {
  if (!Succeeded()) return;  // the venue reports a refusal as an error message
  const auto& event = aKind == "subscribe" ? OnBitmexSubscribed : OnBitmexUnsubscribed;
  if (event) event(*this, Member(aKind));
}

void TvyrWS_API_Bitmex::FireVenueError(const std::string&, const std::string&) {
  if (OnBitmexError) OnBitmexError(*this, Member("error"));
}

void TvyrWS_API_Bitmex::FireInfo(const std::string&, const std::string& aText) {
  if (OnBitmexConnect) OnBitmexConnect(*this, aText);
}

void TvyrWS_API_Bitmex::FireRequest(const std::string&, const std::string&) {
  const auto request = MemberNode("request");
  const auto op = request && request->JSONObject() ? request->JSONObject()->Node("op") : nullptr;
  if (!Succeeded() || !op || op->ValueText() != cAuthOp) return;
  SessionReady({});  // account topics made again after a reconnect go out now
  if (OnBitmexAuthenticated) OnBitmexAuthenticated(*this);
}

}  // namespace vyr
