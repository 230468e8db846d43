// The simulated Bitmex venue on the simulator kit: the realtime stream with its authKeyExpires login
// and the REST interface under /api/v1 with the api-signature check, both judged here with the
// signing kit and written from the venue's documentation. Every text the venue sends is a template
// below.
#include "vyrSimBitmex.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <variant>

#include "vyrSimKit.h"
#include "vyrSimSigning.h"

namespace vyrsim {

namespace {

using TKind = TJson::TKind;

constexpr long long cMaxAhead = 3600;  // seconds an expiry may lie ahead

// Milliseconds, as the venue writes its times: 2026-01-01T00:00:00.100Z.
std::string Now() { return IsoTime(std::chrono::system_clock::now()).substr(0, 23) + "Z"; }

// Why an api-expires or login expiry fails; "" when it holds.
std::string ExpiryFault(std::string_view aExpires) {
  if (!AllDigits(aExpires)) return "Invalid api-expires: it must be a Unix time in seconds.";
  const long long expires = std::atoll(std::string(aExpires).c_str());
  const long long now = UnixSeconds();
  if (expires <= now)
    return "This request has expired - `expires` is in the past. Current time: " + std::to_string(now);
  if (expires > now + cMaxAhead)
    return "This request's `expires` is too far in the future (more than an hour ahead). Current time: " +
           std::to_string(now);
  return {};
}

bool IsNumber(std::string_view aText) {
  if (aText.empty()) return false;
  char* end = nullptr;
  const std::string text(aText);
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && text.find_first_of("xXnN") == std::string::npos;
}

// A numeric member: a JSON number or a string holding one.
std::optional<double> Number(const TJson* aValue) {
  if (!aValue) return std::nullopt;
  if (aValue->Kind == TKind::jkNumber || (aValue->Kind == TKind::jkString && IsNumber(aValue->Text)))
    return std::strtod(aValue->Text.c_str(), nullptr);
  return std::nullopt;
}

double BasePrice(std::string_view aSymbol) {
  if (aSymbol.find("XBT") != std::string_view::npos || aSymbol.find("BTC") != std::string_view::npos) return 94050.0;
  if (aSymbol.find("ETH") != std::string_view::npos) return 3400.0;
  return 100.0;
}

struct TKeys {
  std::string Key = Base64Url(*FromHex(RandomHex(18)));     // 24 characters, as the venue's ids
  std::string Secret = Base64Url(*FromHex(RandomHex(36)));  // 48 characters
};

// ---- stream ---------------------------------------------------------------------------------------

struct TTopic {
  std::string_view Name;
  bool Private;
};
const TTopic cTopics[] = {
    {"announcement", false}, {"chat", false},        {"connected", false},    {"funding", false},
    {"instrument", false},   {"insurance", false},   {"liquidation", false},  {"orderBookL2_25", false},
    {"orderBookL2", false},  {"orderBook10", false}, {"publicNotifications", false}, {"quote", false},
    {"quoteBin1m", false},   {"quoteBin5m", false},  {"quoteBin1h", false},   {"quoteBin1d", false},
    {"settlement", false},   {"trade", false},       {"tradeBin1m", false},   {"tradeBin5m", false},
    {"tradeBin1h", false},   {"tradeBin1d", false},  {"affiliate", true},     {"execution", true},
    {"order", true},         {"margin", true},       {"position", true},      {"privateNotifications", true},
    {"transact", true},      {"wallet", true},
};

const TTopic* FindTopic(std::string_view aName) {
  for (const auto& topic : cTopics)
    if (topic.Name == aName) return &topic;
  return nullptr;
}

constexpr std::string_view cInfo =
    R"({"info":"Welcome to the BitMEX Realtime API.","version":"2.0.0","timestamp":"${now}","docs":"https://www.bitmex.com/app/wsAPI",)"
    R"("heartbeatEnabled":false,"limit":{"remaining":719}})";
constexpr std::string_view cStreamError = R"({"status":#{status},"error":"${error}","meta":{},"request":#{request}})";
constexpr std::string_view cLoggedIn = R"({"success":true,"request":#{request}})";
constexpr std::string_view cAcknowledged = R"({"success":true,"${op}":"${argument}","request":#{request}})";
constexpr std::string_view cUnrecognized =
    "Unrecognized request. See the docs or send 'help' for more details. Please see the documentation at "
    "https://www.bitmex.com/app/wsAPI.";
constexpr std::string_view cAccountLocked =
    "User requested an account-locked subscription but no authorization was provided.";

// Table messages: #{data} holds the rows.
constexpr std::string_view cPartial =
    R"({"table":"${table}","action":"partial","keys":#{keys},"types":{},"filter":#{filter},"data":[#{data}]})";
constexpr std::string_view cAction = R"({"table":"${table}","action":"${action}","data":[#{data}]})";
constexpr std::string_view cFilter = R"({"symbol":"${symbol}"})";
constexpr std::string_view cBookRow =
    R"({"symbol":"${symbol}","id":#{id},"side":"${side}","size":#{size},"price":#{price},"timestamp":"${now}"})";
constexpr std::string_view cBook10Row =
    R"({"symbol":"${symbol}","bids":[[#{bid},#{size}]],"asks":[[#{ask},#{size}]],"timestamp":"${now}"})";
constexpr std::string_view cTradeRow =
    R"({"timestamp":"${now}","symbol":"${symbol}","side":"${side}","size":#{size},"price":#{price},"tickDirection":"PlusTick",)"
    R"("trdMatchID":"${uuid}","grossValue":106200,"homeNotional":0.001062,"foreignNotional":#{size}})";
constexpr std::string_view cBinRow =
    R"({"timestamp":"${now}","symbol":"${symbol}","open":#{bid},"high":#{ask},"low":#{bid},"close":#{price},"trades":413,)"
    R"("volume":1204198,"vwap":#{price},"lastSize":100,"turnover":1280523917,"homeNotional":12.80523917,"foreignNotional":1204198})";
constexpr std::string_view cQuoteRow =
    R"({"timestamp":"${now}","symbol":"${symbol}","bidSize":300,"bidPrice":#{bid},"askPrice":#{ask},"askSize":1200})";
constexpr std::string_view cInstrumentRow =
    R"({"symbol":"${symbol}","state":"Open","typ":"FFWCSX","lastPrice":#{price},"markPrice":#{price},"timestamp":"${now}"})";
constexpr std::string_view cPositionRow =
    R"({"account":314159,"symbol":"XBTUSD","currency":"XBt","currentQty":0,"avgEntryPrice":null,"leverage":10,"crossMargin":true,)"
    R"("isOpen":false,"timestamp":"${now}"})";
constexpr std::string_view cMarginRow =
    R"({"account":314159,"currency":"XBt","walletBalance":100000000,"availableMargin":100000000,"timestamp":"${now}"})";

struct TStreamFeed {
  std::string Table, Symbol;
};

class TBitmexStream : public TSimStreamHandler {
public:
  TBitmexStream(const TKeys& aKeys, std::atomic<int>& aLogins) : FKeys(aKeys), FLogins(aLogins) {}

  void OnOpen(TSimStream& aStream) override {
    if (aStream.Target() != "/realtime") return aStream.Close();  // the realtime API lives there only
    aStream.Send(FillTemplate(cInfo, {{"now", Now()}}));
  }

  void OnText(TSimStream& aStream, const std::string& aText) override {
    FOut = &aStream;
    if (aText == "ping") return aStream.Send("pong");
    const auto json = ParseJson(aText);
    if (!json || !json->IsObject()) return Error(400, std::string(cUnrecognized), "{}");
    const std::string request = Serialize(*json);
    const auto op = json->String("op");
    const auto* args = json->Find("args");
    // The compact form: op, then args, nothing else, no blanks.
    const bool shape = json->Members.size() == 2 && json->Members[0].first == "op" && op &&
                       json->Members[1].first == "args" && args->Kind == TKind::jkArray;
    if (!shape || aText != request) return Error(400, std::string(cUnrecognized), request);
    if (*op == "authKeyExpires") return Login(*args, request);
    if (*op == "subscribe" || *op == "unsubscribe") return Subscription(*op, *args, request);
    Error(400, "Unknown or unsupported operation: " + *op, request);
  }

  bool Ticking() const override { return !FFeeds.Empty(); }
  void OnTick(TSimStream& aStream) override {
    FOut = &aStream;
    FFeeds.Tick([this](const std::string&, TFeeds::TFeed& aFeed) { Emit(aFeed); });
  }

private:
  using TFeeds = TSimFeedSet<std::string, TStreamFeed>;  // by argument: "trade:XBTUSD"

  void Error(int aStatus, const std::string& aError, const std::string& aRequest) {
    FOut->SendError(FillTemplate(cStreamError, {{"status", std::to_string(aStatus)}, {"error", aError}, {"request", aRequest}}));
  }

  void Login(const TJson& aArgs, const std::string& aRequest) {
    const bool shape = aArgs.Items.size() == 3 && aArgs.Items[0].Kind == TKind::jkString &&
                       aArgs.Items[1].Kind == TKind::jkNumber && aArgs.Items[2].Kind == TKind::jkString;
    if (!shape) return Error(400, "authKeyExpires takes [apiKey, expires, signature].", aRequest);
    const std::string& key = aArgs.Items[0].Text;
    const std::string& expires = aArgs.Items[1].Text;
    if (key != FKeys.Key) return Error(401, "Invalid API Key.", aRequest);
    if (const std::string fault = ExpiryFault(expires); !fault.empty()) return Error(401, fault, aRequest);
    if (aArgs.Items[2].Text != Hex(HmacSha256(FKeys.Secret, "GET/realtime" + expires)))
      return Error(401, "Signature not valid.", aRequest);
    FAuthenticated = true;
    ++FLogins;
    FOut->Send(FillTemplate(cLoggedIn, {{"request", aRequest}}));
  }

  void Subscription(const std::string& aOp, const TJson& aArgs, const std::string& aRequest) {
    if (aArgs.Items.empty()) return Error(400, "No topics given.", aRequest);
    for (const auto& item : aArgs.Items) {
      if (item.Kind != TKind::jkString) return Error(400, std::string(cUnrecognized), aRequest);
      const std::string& argument = item.Text;
      const auto colon = argument.find(':');
      const std::string table = argument.substr(0, colon);
      const std::string symbol = colon == std::string::npos ? std::string() : argument.substr(colon + 1);
      const TTopic* topic = FindTopic(table);
      if (!topic) {
        Error(400, "Unknown table: " + table, aRequest);
        continue;
      }
      if (colon != std::string::npos && symbol.empty()) {
        Error(400, "Invalid filter: an empty symbol after \":\".", aRequest);
        continue;
      }
      if (topic->Private && !FAuthenticated) {
        Error(401, std::string(cAccountLocked), aRequest);
        continue;
      }
      if (aOp == "subscribe") {
        auto* feed = FFeeds.Add(argument, BasePrice(symbol.empty() ? "XBTUSD" : symbol), {table, symbol});
        if (!feed) {
          Error(400, "You are already subscribed to this topic: " + argument, aRequest);
          continue;
        }
        feed->Ticking = !topic->Private;
        FOut->Send(FillTemplate(cAcknowledged, {{"op", aOp}, {"argument", argument}, {"request", aRequest}}));
        FFeeds.Emit(argument, [this](const std::string&, TFeeds::TFeed& aFeed) { Emit(aFeed); });
      } else {
        if (!FFeeds.Remove(argument)) {
          Error(400, "You weren't subscribed to " + argument + ".", aRequest);
          continue;
        }
        FOut->Send(FillTemplate(cAcknowledged, {{"op", aOp}, {"argument", argument}, {"request", aRequest}}));
      }
    }
  }

  void Emit(TFeeds::TFeed& aFeed) {
    const TStreamFeed& feed = aFeed.Data;
    const std::string symbol = feed.Symbol.empty() ? "XBTUSD" : feed.Symbol;
    const double price = aFeed.Price;
    TSimValues values = {{"table", feed.Table},
                         {"symbol", symbol},
                         {"now", Now()},
                         {"price", Fixed(price, 1)},
                         {"bid", Fixed(price - 0.5, 1)},
                         {"ask", Fixed(price + 0.5, 1)},
                         {"size", std::to_string(100 * (1 + aFeed.Count % 12))},
                         {"side", aFeed.Count % 2 ? "Buy" : "Sell"},
                         {"uuid", RandomUuid()},
                         {"id", std::to_string(8799059400 + aFeed.Count % 50)}};
    const auto row = [&values](std::string_view aTemplate) { return FillTemplate(aTemplate, values); };
    const std::string& table = feed.Table;
    std::string data, action = "insert", keys = "[]";
    if (table.starts_with("orderBookL2")) {
      data = row(cBookRow);
      action = "update";
      keys = R"(["symbol","id","side"])";
    } else if (table == "orderBook10") {
      data = row(cBook10Row);
      action = "update";
      keys = R"(["symbol"])";
    } else if (table == "trade") {
      data = row(cTradeRow);
    } else if (table.starts_with("tradeBin")) {
      data = row(cBinRow);
    } else if (table.starts_with("quote")) {
      data = row(cQuoteRow);
    } else if (table == "instrument") {
      data = row(cInstrumentRow);
      action = "update";
      keys = R"(["symbol"])";
    } else if (table == "position") {
      data = row(cPositionRow);
    } else if (table == "margin" || table == "wallet") {
      data = row(cMarginRow);
    } else {
      aFeed.Ticking = false;  // nothing moves on these here: the partial only
    }
    values.emplace_back("data", data);
    values.emplace_back("action", action);
    values.emplace_back("keys", keys);
    values.emplace_back("filter", feed.Symbol.empty() ? std::string("{}") : FillTemplate(cFilter, {{"symbol", symbol}}));
    FOut->Send(FillTemplate(aFeed.First() ? cPartial : cAction, values));
  }

  const TKeys& FKeys;
  std::atomic<int>& FLogins;
  TSimStream* FOut = nullptr;  // the connection being served; set on every call
  bool FAuthenticated = false;
  TFeeds FFeeds;
};

// ---- REST -----------------------------------------------------------------------------------------

constexpr std::string_view cHTTPError = R"({"error":{"message":"${message}","name":"HTTPError"}})";
constexpr std::string_view cValidationError = R"({"error":{"message":"${message}","name":"ValidationError"}})";

TSimAnswer Invalid(const std::string& aMessage) { return {400, FillTemplate(cValidationError, {{"message", aMessage}})}; }

constexpr std::string_view cInstruments =
    R"([{"symbol":"${symbol}","rootSymbol":"XBT","state":"Open","typ":"FFWCSX","quoteCurrency":"USD","lotSize":100,"tickSize":0.5,)"
    R"("lastPrice":94055,"markPrice":94052.3,"timestamp":"${now}"}])";
constexpr std::string_view cBook =
    R"([{"symbol":"${symbol}","id":8799059400,"side":"Sell","size":1200,"price":94060.5,"timestamp":"${now}"},)"
    R"({"symbol":"${symbol}","id":8799059500,"side":"Buy","size":300,"price":94050,"timestamp":"${now}"}])";
constexpr std::string_view cQuote =
    R"([{"timestamp":"${now}","symbol":"${symbol}","bidSize":300,"bidPrice":94050,"askPrice":94060.5,"askSize":1200}])";
constexpr std::string_view cTrade =
    R"([{"timestamp":"${now}","symbol":"${symbol}","side":"Buy","size":100,"price":94060.5,"tickDirection":"PlusTick",)"
    R"("trdMatchID":"${uuid}","grossValue":106200,"homeNotional":0.001062,"foreignNotional":100}])";
constexpr std::string_view cPosition =
    R"({"account":314159,"symbol":"${symbol}","currency":"XBt","currentQty":0,"avgEntryPrice":null,"leverage":#{leverage},)"
    R"("crossMargin":#{cross},"riskLimit":#{riskLimit},"isOpen":false,"timestamp":"${now}"})";
constexpr std::string_view cOrder =
    R"({"orderID":"${orderID}","clOrdID":"${clOrdID}","account":314159,"symbol":"${symbol}","side":"${side}","orderQty":#{orderQty},)"
    R"("price":#{price},"displayQty":#{displayQty},"stopPx":#{stopPx},"ordType":"${ordType}","timeInForce":"${timeInForce}",)"
    R"("execInst":"${execInst}","ordStatus":"${ordStatus}","leavesQty":#{leavesQty},"cumQty":#{cumQty},"avgPx":#{avgPx},)"
    R"("text":"${text}","transactTime":"${now}","timestamp":"${now}"})";
constexpr std::string_view cCancelAfter = R"({"now":"${now}","cancelTime":"${cancelTime}"})";

const std::set<std::string, std::less<>> cOrdTypes = {"Market", "Limit", "Stop", "StopLimit", "MarketIfTouched", "LimitIfTouched", "Pegged"};
const std::set<std::string, std::less<>> cTriggered = {"Stop", "StopLimit", "MarketIfTouched", "LimitIfTouched"};
const std::set<std::string, std::less<>> cPriced = {"Limit", "StopLimit", "LimitIfTouched"};
const std::set<std::string, std::less<>> cTimesInForce = {"Day", "GoodTillCancel", "ImmediateOrCancel", "FillOrKill"};
const std::set<std::string, std::less<>> cPegTypes = {"LastPeg", "MidPricePeg", "MarketPeg", "PrimaryPeg", "TrailingStopPeg"};
const std::set<std::string, std::less<>> cExecInsts = {"ParticipateDoNotInitiate", "AllOrNone", "MarkPrice", "IndexPrice", "LastPrice",
                                                       "Close", "ReduceOnly", "Fixed", "LastWithinMark"};

// The query's items in order, decoded; nullopt when an item has no "=".
std::optional<std::vector<std::pair<std::string, std::string>>> QueryItems(std::string_view aQuery) {
  std::vector<std::pair<std::string, std::string>> items;
  while (!aQuery.empty()) {
    const auto amp = aQuery.find('&');
    const std::string_view item = aQuery.substr(0, amp);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    items.emplace_back(FormDecode(item.substr(0, equals)), FormDecode(item.substr(equals + 1)));
    if (amp == std::string_view::npos) break;
    aQuery.remove_prefix(amp + 1);
  }
  return items;
}

// One query parameter the venue takes: its name, whether it must be given, whether it may be
// empty, and what its value must be.
struct TParam {
  std::string_view Name;
  bool Required = false;
  bool MayBeEmpty = false;
  std::function<bool(const std::string&)> Valid = {};
};

bool Integer(const std::string& aText) {
  const std::string_view digits = !aText.empty() && aText[0] == '-' ? std::string_view(aText).substr(1) : aText;
  return AllDigits(digits);
}
bool Positive(const std::string& aText) { return AllDigits(aText) && std::atoll(aText.c_str()) > 0; }
bool Boolean(const std::string& aText) { return aText == "true" || aText == "false"; }
bool JsonObjectText(const std::string& aText) {
  const auto json = ParseJson(aText);
  return json && json->IsObject();
}
// A JSON array of names, or names joined by commas.
bool Columns(const std::string& aText) {
  const auto json = ParseJson(aText);
  if (json) return json->Kind == TKind::jkArray;
  return aText.find_first_of("\"{}[] ") == std::string::npos;
}
// An ISO 8601 time, or digits as some clients send.
bool Time(const std::string& aText) {
  return AllDigits(aText) || (aText.size() >= 10 && aText[4] == '-' && aText[7] == '-');
}
bool Count(const std::string& aText) { return Positive(aText) && std::atoll(aText.c_str()) <= 1000; }

// The query checked against aParams: unknown, repeated, missing and empty items and invalid values
// refused. The values by name when it passes.
std::variant<std::map<std::string, std::string, std::less<>>, TSimAnswer> CheckQuery(const TSimCall& aCall,
                                                                                    std::initializer_list<TParam> aParams) {
  const auto items = QueryItems(aCall.Query);
  if (!items) return Invalid("Malformed query string.");
  std::map<std::string, std::string, std::less<>> values;
  for (const auto& [name, value] : *items) {
    const TParam* param = nullptr;
    for (const auto& candidate : aParams)
      if (candidate.Name == name) param = &candidate;
    if (!param) return Invalid("Unknown parameter: " + name);
    if (!values.emplace(name, value).second) return Invalid("Duplicate parameter: " + name);
    if (value.empty() && !param->MayBeEmpty) return Invalid("Empty value for parameter: " + name);
    if (!value.empty() && param->Valid && !param->Valid(value)) return Invalid("Invalid " + name + ": " + value);
  }
  for (const auto& param : aParams)
    if (param.Required && !values.count(param.Name)) return Invalid("Missing parameter: " + std::string(param.Name));
  return values;
}

const std::initializer_list<TParam> cListParams = {
    {"symbol"}, {"filter", false, false, JsonObjectText}, {"columns", false, false, Columns}, {"count", false, false, Count},
    {"start", false, false, AllDigits}, {"reverse", false, false, Boolean}, {"startTime", false, false, Time},
    {"endTime", false, false, Time},
};

struct TOrder {
  std::map<std::string, std::string> Strings;  // symbol, side, ordType, …
  double OrderQty = 0, Price = 0, DisplayQty = 0, StopPx = 0;
};

class TBitmexRest {
public:
  explicit TBitmexRest(const TKeys& aKeys) : FKeys(aKeys) {}

  TSimRouter Router() {
    using TCall = const TSimCall&;
    TSimRouter router;
    router.BasePath = "/api/v1";
    const auto priv = [](const char* aMethod, const char* aPattern, TSimHandler aHandler) {
      return TSimRoute{aMethod, aPattern, true, std::move(aHandler)};
    };
    // Public routes: anyone may ask; a request that carries a key is judged as a signed one.
    const auto pub = [this](const char* aPattern, TSimHandler aHandler) {
      return TSimRoute{"GET", aPattern, false, [this, handler = std::move(aHandler)](TCall aCall) {
                         if (!aCall.Request.Header("api-key").empty())
                           if (const std::string why = Authenticate(aCall); !why.empty()) return Refuse(401, why);
                         return handler(aCall);
                       }};
    };
    const auto list = [](std::string_view aTemplate) {
      return [aTemplate](TCall aCall) {
        const auto checked = CheckQuery(aCall, cListParams);
        if (const auto* refused = std::get_if<TSimAnswer>(&checked)) return *refused;
        const auto& values = std::get<0>(checked);
        const auto symbol = values.find("symbol");
        return TSimAnswer{200, FillTemplate(aTemplate, {{"symbol", symbol == values.end() ? std::string("XBTUSD") : symbol->second},
                                                        {"now", Now()},
                                                        {"uuid", RandomUuid()}})};
      };
    };
    router.Routes = {
        pub("/instrument/active", [](TCall aCall) {
          if (!aCall.Query.empty()) return Invalid("Unknown parameter: " + aCall.Query.substr(0, aCall.Query.find('=')));
          return TSimAnswer{200, FillTemplate(cInstruments, {{"symbol", "XBTUSD"}, {"now", Now()}})};
        }),
        pub("/instrument", list(cInstruments)),
        pub("/quote", list(cQuote)),
        pub("/trade", list(cTrade)),
        pub("/orderBook/L2", [](TCall aCall) {
          const auto checked = CheckQuery(aCall, {{"symbol", true}, {"depth", false, false, AllDigits}});
          if (const auto* refused = std::get_if<TSimAnswer>(&checked)) return *refused;
          return TSimAnswer{200, FillTemplate(cBook, {{"symbol", std::get<0>(checked).at("symbol")}, {"now", Now()}})};
        }),
        priv("GET", "/execution/tradeHistory", list("[]")),
        priv("GET", "/execution", list("[]")),
        priv("GET", "/order", [this](TCall aCall) {
          const auto checked = CheckQuery(aCall, cListParams);
          if (const auto* refused = std::get_if<TSimAnswer>(&checked)) return *refused;
          return TSimAnswer{200, OpenOrders()};
        }),
        priv("GET", "/position", [this](TCall aCall) {
          const auto checked = CheckQuery(aCall, {{"filter", false, false, JsonObjectText}, {"columns", false, false, Columns},
                                                  {"count", false, false, Count}});
          if (const auto* refused = std::get_if<TSimAnswer>(&checked)) return *refused;
          return TSimAnswer{200, "[" + Position("XBTUSD") + "]"};
        }),
        priv("POST", "/order/cancelAllAfter", [](TCall aCall) {
          if (const auto refused = BodyFault(aCall)) return *refused;
          const auto checked = CheckQuery(aCall, {{"timeout", true, false, AllDigits}});
          if (const auto* refused = std::get_if<TSimAnswer>(&checked)) return *refused;
          const long long timeout = std::atoll(std::get<0>(checked).at("timeout").c_str());
          const auto cancel = std::chrono::system_clock::now() + std::chrono::milliseconds(timeout);
          return TSimAnswer{200, FillTemplate(cCancelAfter, {{"now", Now()}, {"cancelTime", timeout ? IsoTime(cancel).substr(0, 23) + "Z" : ""}})};
        }),
        priv("POST", "/order/closePosition", [this](TCall aCall) {
          if (const auto refused = BodyFault(aCall)) return *refused;
          const auto checked = CheckQuery(aCall, {{"symbol", true}, {"price", false, false, IsNumberText}});
          if (const auto* refused = std::get_if<TSimAnswer>(&checked)) return *refused;
          const auto& values = std::get<0>(checked);
          TOrder order;
          order.Strings = {{"symbol", values.at("symbol")}, {"side", "Sell"}, {"ordType", values.count("price") ? "Limit" : "Market"},
                           {"execInst", "Close"}, {"timeInForce", values.count("price") ? "GoodTillCancel" : "ImmediateOrCancel"}};
          if (values.count("price")) order.Price = std::strtod(values.at("price").c_str(), nullptr);
          return TSimAnswer{200, Place(order)};
        }),
        priv("POST", "/order", [this](TCall aCall) { return NewOrder(aCall); }),
        priv("PUT", "/order", [this](TCall aCall) { return AmendOrder(aCall); }),
        priv("DELETE", "/order/all", [this](TCall aCall) {
          const auto checked = CheckQuery(aCall, {{"symbol"}, {"filter", false, false, JsonObjectText}, {"text"}});
          if (const auto* refused = std::get_if<TSimAnswer>(&checked)) return *refused;
          const auto& values = std::get<0>(checked);
          const auto symbol = values.find("symbol");
          return TSimAnswer{200, CancelAll(symbol == values.end() ? std::string() : symbol->second)};
        }),
        priv("DELETE", "/order", [this](TCall aCall) { return CancelOrder(aCall); }),
        priv("POST", "/position/isolate", [this](TCall aCall) {
          return PositionChange(aCall, {{"symbol", true}, {"enabled", true, false, Boolean}});
        }),
        priv("POST", "/position/leverage", [this](TCall aCall) {
          return PositionChange(aCall, {{"symbol", true}, {"leverage", true, false, [](const std::string& aText) {
                                           return IsNumberText(aText) && std::strtod(aText.c_str(), nullptr) >= 0 &&
                                                  std::strtod(aText.c_str(), nullptr) <= 100;
                                         }}});
        }),
        // The venue counts both in satoshis: whole numbers.
        priv("POST", "/position/riskLimit", [this](TCall aCall) {
          return PositionChange(aCall, {{"symbol", true}, {"riskLimit", true, false, Positive}});
        }),
        priv("POST", "/position/transferMargin", [this](TCall aCall) {
          return PositionChange(aCall, {{"symbol", true}, {"amount", true, false, [](const std::string& aText) {
                                           return Integer(aText) && std::atoll(aText.c_str()) != 0;
                                         }}});
        }),
    };
    router.Authenticate = [this](TCall aCall) { return Authenticate(aCall); };
    router.Refuse = [](int aStatus, const std::string& aWhy) { return Refuse(aStatus, aWhy); };
    router.NotFound = "Not Found";
    return router;
  }

private:
  static bool IsNumberText(const std::string& aText) { return IsNumber(aText); }

  static TSimAnswer Refuse(int aStatus, const std::string& aWhy) {
    return {aStatus, FillTemplate(cHTTPError, {{"message", aWhy}})};
  }

  // A bodiless POST may carry an empty body only; a body must be JSON, as its content type says.
  static std::optional<TSimAnswer> BodyFault(const TSimCall& aCall) {
    if (aCall.Request.Body.empty()) return std::nullopt;
    return Invalid("This request takes its parameters in the query.");
  }

  // api-key, api-expires (Unix seconds, not passed, at most an hour ahead), api-signature over verb,
  // path and query as received, expiry and body.
  std::string Authenticate(const TSimCall& aCall) const {
    const auto& request = aCall.Request;
    const std::string key = request.Header("api-key");
    if (key.empty()) return "Missing API key.";
    if (key != FKeys.Key) return "Invalid API Key.";
    const std::string expires = request.Header("api-expires");
    if (expires.empty()) return "Missing api-expires header.";
    if (const std::string fault = ExpiryFault(expires); !fault.empty()) return fault;
    const std::string expected = Hex(HmacSha256(FKeys.Secret, request.Method + request.Target + expires + request.Body));
    if (request.Header("api-signature") != expected) return "Signature not valid.";
    return {};
  }

  std::string Position(const std::string& aSymbol, const std::string& aLeverage = "10", bool aCross = true,
                       const std::string& aRiskLimit = "20000000000") const {
    return FillTemplate(cPosition, {{"symbol", aSymbol}, {"leverage", aLeverage}, {"cross", aCross ? "true" : "false"},
                                    {"riskLimit", aRiskLimit}, {"now", Now()}});
  }

  TSimAnswer PositionChange(const TSimCall& aCall, std::initializer_list<TParam> aParams) const {
    if (const auto refused = BodyFault(aCall)) return *refused;
    const auto checked = CheckQuery(aCall, aParams);
    if (const auto* refused = std::get_if<TSimAnswer>(&checked)) return *refused;
    const auto& values = std::get<0>(checked);
    const auto value = [&values](const char* aName, const char* aDefault) {
      const auto at = values.find(aName);
      return at == values.end() ? std::string(aDefault) : at->second;
    };
    return {200, Position(values.at("symbol"), value("leverage", "10"), value("enabled", "false") != "true",
                          value("riskLimit", "20000000000"))};
  }

  std::string OrderText(const std::string& aId, const TOrder& aOrder, const std::string& aStatus) const {
    const auto text = [&aOrder](const char* aName) {
      const auto at = aOrder.Strings.find(aName);
      return at == aOrder.Strings.end() ? std::string() : at->second;
    };
    const bool filled = aStatus == "Filled";
    const auto number = [](double aValue) { return aValue == 0 ? std::string("null") : FormatNumber(aValue); };
    return FillTemplate(cOrder, {{"orderID", aId}, {"clOrdID", text("clOrdID")}, {"symbol", text("symbol")},
                                 {"side", text("side")}, {"orderQty", FormatNumber(aOrder.OrderQty)},
                                 {"price", filled ? FormatNumber(BasePrice(text("symbol"))) : number(aOrder.Price)},
                                 {"displayQty", FormatNumber(aOrder.DisplayQty)}, {"stopPx", number(aOrder.StopPx)},
                                 {"ordType", text("ordType")}, {"timeInForce", text("timeInForce")},
                                 {"execInst", text("execInst")}, {"ordStatus", aStatus},
                                 {"leavesQty", filled || aStatus == "Canceled" ? "0" : FormatNumber(aOrder.OrderQty)},
                                 {"cumQty", filled ? FormatNumber(aOrder.OrderQty) : "0"},
                                 {"avgPx", filled ? FormatNumber(BasePrice(text("symbol"))) : "null"},
                                 {"text", text("text").empty() ? "Submitted via API." : text("text")}, {"now", Now()}});
  }

  static std::string FormatNumber(double aValue) {
    std::string text = Fixed(aValue, 6);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  }

  // Market orders fill at once; the others rest until cancelled.
  std::string Place(const TOrder& aOrder) {
    const std::string id = RandomUuid();
    const bool market = aOrder.Strings.at("ordType") == "Market";
    if (!market) {
      std::scoped_lock lock(FLock);
      FOrders[id] = aOrder;
    }
    return OrderText(id, aOrder, market ? "Filled" : "New");
  }

  std::string OpenOrders() const {
    std::scoped_lock lock(FLock);
    std::vector<std::string> rows;
    for (const auto& [id, order] : FOrders) rows.push_back(OrderText(id, order, "New"));
    return JsonArray(rows);
  }

  std::string CancelAll(const std::string& aSymbol) {
    std::scoped_lock lock(FLock);
    std::vector<std::string> rows;
    for (auto at = FOrders.begin(); at != FOrders.end();) {
      if (!aSymbol.empty() && at->second.Strings["symbol"] != aSymbol) {
        ++at;
        continue;
      }
      rows.push_back(OrderText(at->first, at->second, "Canceled"));
      at = FOrders.erase(at);
    }
    return JsonArray(rows);
  }

  // Why a JSON body is refused; the parsed object when it is not.
  static std::variant<TJson, TSimAnswer> JsonBody(const TSimCall& aCall, const std::set<std::string, std::less<>>& aMembers) {
    if (!aCall.Query.empty()) return Invalid("This request takes its parameters in the JSON body.");
    if (!aCall.Request.Header("Content-Type").starts_with("application/json")) return Invalid("The body must be application/json.");
    auto body = ParseJson(aCall.Request.Body);
    if (!body || !body->IsObject()) return Invalid("The body is not a JSON object.");
    std::set<std::string, std::less<>> seen;
    for (const auto& [name, value] : body->Members) {
      if (!aMembers.count(name)) return Invalid("Unknown parameter: " + name);
      if (!seen.insert(name).second) return Invalid("Duplicate parameter: " + name);
      if (value.Kind != TKind::jkString && value.Kind != TKind::jkNumber) return Invalid("Invalid " + name);
    }
    return std::move(*body);
  }

  TSimAnswer NewOrder(const TSimCall& aCall) {
    static const std::set<std::string, std::less<>> cMembers = {"symbol",  "strategy", "side",         "orderQty", "price",
                                                                "displayQty", "stopPx", "clOrdID", "pegOffsetValue",
                                                                "pegPriceType", "ordType", "timeInForce", "execInst", "text"};
    auto parsed = JsonBody(aCall, cMembers);
    if (const auto* refused = std::get_if<TSimAnswer>(&parsed)) return *refused;
    const TJson& body = std::get<TJson>(parsed);
    TOrder order;
    for (const auto& [name, value] : body.Members)
      if (value.Kind == TKind::jkString) order.Strings[name] = value.Text;
    const auto text = [&order](const char* aName) { return order.Strings.count(aName) ? order.Strings[aName] : std::string(); };
    if (text("symbol").empty()) return Invalid("symbol is required.");
    if (body.Find("side") && text("side") != "Buy" && text("side") != "Sell") return Invalid("Invalid side: " + text("side"));
    if (!body.Find("ordType")) order.Strings["ordType"] = "Limit";
    const std::string type = text("ordType");
    if (!cOrdTypes.count(type)) return Invalid("Invalid ordType: " + type);
    const auto number = [&body](const char* aName) { return Number(body.Find(aName)); };
    for (const char* name : {"orderQty", "price", "displayQty", "stopPx", "pegOffsetValue"})
      if (body.Find(name) && !number(name)) return Invalid(std::string("Invalid ") + name);
    order.OrderQty = number("orderQty").value_or(0);
    if (order.OrderQty <= 0) return Invalid("Invalid orderQty");
    order.Price = number("price").value_or(0);
    order.DisplayQty = number("displayQty").value_or(0);
    order.StopPx = number("stopPx").value_or(0);
    if (cPriced.count(type) && order.Price <= 0) return Invalid("Invalid price: a " + type + " order needs one.");
    // A trailing stop's trigger price comes from its peg.
    if (cTriggered.count(type) && order.StopPx <= 0 && !body.Find("pegPriceType")) return Invalid("Invalid stopPx: a " + type + " order needs one.");
    if (order.DisplayQty < 0) return Invalid("Invalid displayQty");
    if (body.Find("timeInForce") && !cTimesInForce.count(text("timeInForce"))) return Invalid("Invalid timeInForce: " + text("timeInForce"));
    if (body.Find("pegPriceType") && !cPegTypes.count(text("pegPriceType"))) return Invalid("Invalid pegPriceType: " + text("pegPriceType"));
    if (type == "Pegged" && !body.Find("pegPriceType")) return Invalid("Pegged orders need a pegPriceType.");
    if (body.Find("execInst")) {
      const std::string insts = text("execInst");
      for (std::size_t at = 0; at <= insts.size();) {
        const auto comma = std::min(insts.find(',', at), insts.size());
        const std::string inst = insts.substr(at, comma - at);
        if (!cExecInsts.count(inst)) return Invalid("Invalid execInst: " + inst);
        if (inst == "AllOrNone" && order.DisplayQty != 0) return Invalid("'AllOrNone' requires displayQty to be 0.");
        if ((inst == "MarkPrice" || inst == "IndexPrice" || inst == "LastPrice") && !cTriggered.count(type))
          return Invalid("'" + inst + "' is valid for triggered orders only.");
        at = comma + 1;
      }
    }
    return {200, Place(order)};
  }

  TSimAnswer AmendOrder(const TSimCall& aCall) {
    static const std::set<std::string, std::less<>> cMembers = {"orderID", "origClOrdID", "clOrdID", "orderQty", "leavesQty",
                                                                "price", "stopPx", "pegOffsetValue", "text"};
    auto parsed = JsonBody(aCall, cMembers);
    if (const auto* refused = std::get_if<TSimAnswer>(&parsed)) return *refused;
    const TJson& body = std::get<TJson>(parsed);
    const std::string id = body.String("orderID").value_or("");
    const std::string origClOrdID = body.String("origClOrdID").value_or("");
    if (id.empty() && origClOrdID.empty()) return Invalid("Send an orderID or origClOrdID.");
    for (const char* name : {"orderQty", "leavesQty", "price", "stopPx", "pegOffsetValue"})
      if (body.Find(name) && !Number(body.Find(name))) return Invalid(std::string("Invalid ") + name);
    std::scoped_lock lock(FLock);
    auto found = FOrders.end();
    for (auto at = FOrders.begin(); at != FOrders.end(); ++at)
      if ((!id.empty() && at->first == id) || (id.empty() && at->second.Strings["clOrdID"] == origClOrdID)) found = at;
    if (found == FOrders.end()) return Invalid("Invalid orderID");
    TOrder& order = found->second;
    if (const auto qty = Number(body.Find("orderQty"))) order.OrderQty = *qty;
    if (const auto price = Number(body.Find("price"))) order.Price = *price;
    if (const auto stop = Number(body.Find("stopPx"))) order.StopPx = *stop;
    if (const auto clOrdID = body.String("clOrdID")) order.Strings["clOrdID"] = *clOrdID;
    if (const auto text = body.String("text")) order.Strings["text"] = *text;
    return {200, OrderText(found->first, order, "New")};
  }

  TSimAnswer CancelOrder(const TSimCall& aCall) {
    // clOrdID may come empty beside an orderID, as some clients always send both.
    const auto checked = CheckQuery(aCall, {{"orderID", false, true}, {"clOrdID", false, true}, {"text"}});
    if (const auto* refused = std::get_if<TSimAnswer>(&checked)) return *refused;
    const auto& values = std::get<0>(checked);
    const auto value = [&values](const char* aName) {
      const auto at = values.find(aName);
      return at == values.end() ? std::string() : at->second;
    };
    const std::string id = value("orderID"), clOrdID = value("clOrdID");
    if (id.empty() && clOrdID.empty()) return Invalid("Send an orderID or clOrdID.");
    std::scoped_lock lock(FLock);
    for (auto at = FOrders.begin(); at != FOrders.end(); ++at)
      if ((!id.empty() && at->first == id) || (id.empty() && at->second.Strings["clOrdID"] == clOrdID)) {
        const std::string row = OrderText(at->first, at->second, "Canceled");
        FOrders.erase(at);
        return {200, "[" + row + "]"};
      }
    return Invalid("Invalid orderID");
  }

  const TKeys& FKeys;
  mutable std::mutex FLock;  // guards FOrders: the io thread answers, tests may read through requests
  std::map<std::string, TOrder> FOrders;
};

}  // namespace

class TBitmexSimModule::TImpl {
public:
  TKeys FKeys;
  std::atomic<int> FLogins{0};
  TBitmexRest FRest{FKeys};
};

TBitmexSimModule::TBitmexSimModule(const TSimContext& aContext) : TSimModule(aContext), FImpl(std::make_unique<TImpl>()) {
  auto& impl = *FImpl;
  const auto streams = [&impl](const std::string&) { return std::make_unique<TBitmexStream>(impl.FKeys, impl.FLogins); };
  Kit().AddStream("Stream", streams, "/realtime");
  Kit().AddStream("StreamTestNet", streams, "/realtime");
  Kit().AddRest("Rest", impl.FRest.Router());
  // The test net runs the same engine here, with the same key.
  Kit().AddAlias("RestTestNet", "Rest");
}

TBitmexSimModule::~TBitmexSimModule() { Stop(); }  // before FImpl dies: the handlers use it

std::vector<std::pair<std::string, std::string>> TBitmexSimModule::CredentialFields() const {
  return {{"txtBitmexApiKey", ApiKey()}, {"txtBitmexApiSecret", ApiSecret()}};
}

const std::string& TBitmexSimModule::ApiKey() const { return FImpl->FKeys.Key; }
const std::string& TBitmexSimModule::ApiSecret() const { return FImpl->FKeys.Secret; }
int TBitmexSimModule::Logins() const { return FImpl->FLogins; }

}  // namespace vyrsim
