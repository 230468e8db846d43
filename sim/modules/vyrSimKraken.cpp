// The simulated Kraken venues on the simulator kit: spot WebSocket v1 (public and authenticated
// listeners), spot REST with the API-Sign check, and the futures feed and REST (live and demo) with
// the challenge and Authent checks. Every signature is judged here with the signing kit, written
// from the venue's documentation; every text the venue sends, and every form a client must send, is
// a template below.
#include "vyrSimKraken.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <span>

#include "vyrSimKit.h"
#include "vyrSimParams.h"
#include "vyrSimSigning.h"

namespace vyrsim {

namespace {

using TKind = TJson::TKind;

// One key pair for spot and futures.
struct TKeys {
  std::string Key = Base64(*FromHex(RandomHex(42)));
  std::string Secret = Base64(*FromHex(RandomHex(64)));
  std::string SecretBytes() const { return *FromBase64(Secret); }
};

const TKeys& SharedKeys() {
  static const TKeys keys;
  return keys;
}

double BasePrice(std::string_view aPair) {
  if (aPair.find("XBT") != std::string_view::npos || aPair.find("BTC") != std::string_view::npos) return 64250.0;
  if (aPair.find("ETH") != std::string_view::npos) return 3400.0;
  return 100.0;
}

// Seconds with six decimals, as the venue's spot texts write times: "1718030568.456000".
std::string Seconds(long long aMs) { return std::to_string(aMs / 1000) + "." + Fixed(static_cast<double>(aMs % 1000) / 1000.0, 6).substr(2); }

bool NotEmpty(std::string_view aText) { return !aText.empty(); }
bool OptionalDigits(std::string_view aText) { return aText.empty() || AllDigits(aText); }
// A positive decimal as the venue reads sizes: digits with at most one point, not zero.
bool PositiveDecimal(std::string_view aText) {
  if (aText.empty() || aText.find_first_not_of("0123456789.") != std::string_view::npos) return false;
  if (std::count(aText.begin(), aText.end(), '.') > 1 || aText.front() == '.' || aText.back() == '.') return false;
  return aText.find_first_not_of("0.") != std::string_view::npos;
}

// ---- spot state shared by REST and streams ----

class TSpotState {
public:
  std::string IssueToken() {
    std::scoped_lock lock(FLock);
    std::string token = Base64(*FromHex(RandomHex(32)));
    token.resize(43);  // the venue's tokens carry no padding
    FTokens.insert(token);
    return token;
  }
  bool KnownToken(const std::string& aToken) const {
    std::scoped_lock lock(FLock);
    return FTokens.count(aToken) > 0;
  }
  int TokenCount() const {
    std::scoped_lock lock(FLock);
    return static_cast<int>(FTokens.size());
  }
  std::string AddOrder() {
    std::scoped_lock lock(FLock);
    const std::string hex = RandomHex(8, true);
    std::string id = "O" + hex.substr(0, 5) + "-" + hex.substr(5, 5) + "-" + hex.substr(10, 6);
    FOrders.insert(id);
    return id;
  }
  bool CancelOrder(const std::string& aId) {
    std::scoped_lock lock(FLock);
    return FOrders.erase(aId) > 0;
  }

  TSimNonceGuard Nonces;

private:
  mutable std::mutex FLock;  // guards the tokens and orders; REST and stream handlers share the io thread, tests read
  std::set<std::string> FTokens;
  std::set<std::string> FOrders;
};

// ---- spot stream ----

constexpr std::string_view cPrivateOnPublic =
    "Private data and trading are unavailable on this endpoint. Try ws-auth.kraken.com";
constexpr std::string_view cInvalidSession = "ESession:Invalid session";

// The forms a client must send, rebuilt from the values a text carried. #{reqid} holds cReqIdForm
// or nothing, #{options} the interval and depth forms or nothing.
constexpr std::string_view cPingForm = R"({"event": "ping", "reqid": #{reqid}})";
constexpr std::string_view cBarePingForm = R"({"event": "ping"})";
constexpr std::string_view cSubscribeForm =
    R"({"event": "${event}",#{reqid}"pair": #{pairs},"subscription": {"name": "${name}"#{options}}})";
constexpr std::string_view cReqIdForm = R"("reqid": #{reqid},)";
constexpr std::string_view cIntervalForm = R"(,"interval": #{interval})";
constexpr std::string_view cDepthForm = R"(,"depth": #{depth})";
constexpr std::string_view cPrivateForm = R"({"event": "${event}",#{reqid}"subscription": {"name": "${name}", "token": "${token}"}})";
constexpr std::string_view cUnsubscribeChannelForm = R"({"event": "unsubscribe", "channelID": #{id}})";
// addOrder: the event, then each item after ", ", every value quoted but the request id.
constexpr std::string_view cAddOrderForm = R"({"event": "addOrder"#{items}})";
constexpr std::string_view cAddOrderItemForm = R"(, "${name}": #{value})";
constexpr std::string_view cCancelOrderForm = R"({"event": "cancelOrder",#{reqid}"token": "${token}", "txid": ["${txid}"]})";

// The venue's answers. #{reqid} holds cReqIdItem or nothing; #{tail} one of the tails or nothing.
constexpr std::string_view cSystemStatus = R"({"connectionID":#{id},"event":"systemStatus","status":"online","version":"1.9.1"})";
constexpr std::string_view cHeartbeat = R"({"event":"heartbeat"})";
constexpr std::string_view cPong = R"({"event":"pong"#{reqid}})";
constexpr std::string_view cReqIdItem = R"(,"reqid":#{reqid})";
constexpr std::string_view cError = R"({"errorMessage":"${message}","event":"${event}"#{tail},"status":"error"})";
constexpr std::string_view cNameTail = R"(,"subscription":{"name":"${name}"})";
constexpr std::string_view cPairNameTail = R"(,"pair":"${pair}","subscription":{"name":"${name}"})";
constexpr std::string_view cStatus =
    R"({"channelID":#{id},"channelName":"${channel}","event":"subscriptionStatus","pair":"${pair}"#{reqid},"status":"${status}",)"
    R"("subscription":{"name":"${name}"}})";
constexpr std::string_view cPrivateStatus =
    R"({"channelName":"${name}","event":"subscriptionStatus"#{reqid},"status":"${status}","subscription":{"name":"${name}"}})";
constexpr std::string_view cAddOrderStatus = R"({"descr":"${descr}","event":"addOrderStatus"#{reqid},"status":"ok","txid":"${txid}"})";
constexpr std::string_view cCancelOrderStatus = R"({"event":"cancelOrderStatus"#{reqid},"status":"ok"})";

// Channel data: [channelID, data, channelName, pair]; prices, amounts and times are strings.
constexpr std::string_view cTickerData =
    R"([#{id},{"a":["${ask}",1,"1.000"],"b":["${bid}",0,"0.512"],"c":["${ask}","${amount}"],"v":["1203.51","2634.11"],)"
    R"("p":["${vwap}","${vwap24}"],"t":[11493,16267],"l":["${low}","${low}"],"h":["${high}","${high}"],"o":["${open}","${open24}"]},)"
    R"("${channel}","${pair}"])";
constexpr std::string_view cBookSnapshotData = R"([#{id},{"as":#{asks},"bs":#{bids}},"${channel}","${pair}"])";
constexpr std::string_view cBookLevel = R"(["${price}","${amount}","${time}"])";
constexpr std::string_view cBookUpdateData = R"([#{id},{"a":[["${level}","${amount}","${time}"]],"c":"${checksum}"},"${channel}","${pair}"])";
constexpr std::string_view cTradeData = R"([#{id},[["${bid}","${amount}","${time}","${side}","l",""]],"${channel}","${pair}"])";
constexpr std::string_view cOhlcData =
    R"([#{id},["${time}","${end}","${open}","${high}","${low}","${bid}","${vwap}","${amount}",#{count}],"${channel}","${pair}"])";
constexpr std::string_view cSpreadData = R"([#{id},["${bid}","${ask}","${time}","${amount}","${amount2}"],"${channel}","${pair}"])";
constexpr std::string_view cOwnTradesData =
    R"([[{"${trade}":{"cost":"64.25","fee":"0.16","margin":"0.00000","ordertxid":"OQCLML-BW3P3-BUCMWZ","ordertype":"limit",)"
    R"("pair":"XBT/USD","postxid":"TKH2SE-M7IF5-CFI7LT","price":"${bid}","time":"${time}","type":"buy","vol":"0.00100000"}}],)"
    R"("ownTrades",{"sequence":#{count}}])";
constexpr std::string_view cOpenOrdersData =
    R"([[{"${order}":{"status":"open","vol":"0.00100000","vol_exec":"0.00000000","opentm":"${time}","descr":{"pair":"XBT/USD",)"
    R"("type":"buy","ordertype":"limit","price":"${limit}"}}}],"openOrders",{"sequence":#{count}}])";

// The request id of a message as its answers carry it (cReqIdItem), or nothing.
std::string ReqIdItem(const TJson& aMessage) {
  const auto* reqid = aMessage.Find("reqid");
  return reqid && reqid->Kind == TKind::jkNumber ? FillTemplate(cReqIdItem, {{"reqid", reqid->Text}}) : std::string();
}

// The stream's addOrder items besides event, token and reqid, as the venue documents them (version 1).
const TSimParamList cStreamOrderParams = {
    {"ordertype", "type", "pair", "volume"},
    {"price", "price2", "leverage", "reduce_only", "oflags", "starttm", "expiretm", "deadline", "userref", "validate",
     "close[ordertype]", "close[price]", "close[price2]", "timeinforce", "trading_agreement"},
    {{"ordertype", {"limit", "market", "stop-loss", "stop-loss-limit", "take-profit", "take-profit-limit", "trailing-stop",
                    "trailing-stop-limit", "settle-position"}},
     {"type", {"buy", "sell"}},
     {"close[ordertype]", {"limit", "stop-loss", "take-profit", "stop-loss-limit", "take-profit-limit", "trailing-stop",
                           "trailing-stop-limit"}},
     {"timeinforce", {"GTC", "IOC", "GTD"}},
     {"validate", {"true", "false"}},
     {"trading_agreement", {"agree"}}}};

struct TSpotFeed {
  long long ChannelId = 0;              // 0 for private channels
  std::string Name, ChannelName, Pair;  // Pair empty for private channels
};

class TSpotStream : public TSimStreamHandler {
public:
  TSpotStream(TSpotState& aState, bool aAuthenticated) : FState(aState), FAuthenticated(aAuthenticated) {}

  void OnOpen(TSimStream& aStream) override {
    // Above 2^63: a reader that keeps ids as doubles or signed 64-bit numbers loses it.
    const unsigned long long id = FFeeds.Random() | (1ULL << 63);
    aStream.Send(FillTemplate(cSystemStatus, {{"id", std::to_string(id)}}));
  }

  void OnText(TSimStream& aStream, const std::string& aText) override {
    FOut = &aStream;
    FIdle = 0;
    Handle(aText);
  }

  bool Ticking() const override { return true; }

  void OnTick(TSimStream& aStream) override {
    FOut = &aStream;
    if (FFeeds.Empty()) {
      if (++FIdle % 4 == 0) aStream.Send(std::string(cHeartbeat));  // about once a second, as the venue does
      return;
    }
    FFeeds.Tick([this](long long, TFeeds::TFeed& aFeed) { Emit(aFeed); });
  }

private:
  using TFeeds = TSimFeedSet<long long, TSpotFeed>;  // by subscription order

  void Send(std::string aText) { FOut->Send(std::move(aText)); }
  void Error(const std::string& aEvent, const std::string& aMessage, const std::string& aTail = {}) {
    FOut->SendError(FillTemplate(cError, {{"message", aMessage}, {"event", aEvent}, {"tail", aTail}}));
  }

  void Handle(const std::string& aText) {
    const auto json = ParseJson(aText);
    if (!json || !json->IsObject()) return Error("error", "Malformed request");
    const auto event = json->String("event");
    if (!event) return Error("error", "Malformed request");
    if (*event == "ping") return Ping(*json, aText);
    if (*event == "subscribe" || *event == "unsubscribe") return Subscription(*json, *event, aText);
    if (*event == "addOrder") return AddOrder(*json, aText);
    if (*event == "cancelOrder") return CancelOrder(*json, aText);
    Error("error", "Unsupported event");
  }

  void Ping(const TJson& aMessage, const std::string& aText) {
    const auto* reqid = aMessage.Find("reqid");
    const std::string expected = reqid && reqid->Kind == TKind::jkNumber ? FillTemplate(cPingForm, {{"reqid", reqid->Text}})
                                                                         : std::string(cBarePingForm);
    if (aText != expected) return Error("error", "Malformed request: expected " + expected);
    Send(FillTemplate(cPong, {{"reqid", ReqIdItem(aMessage)}}));
  }

  void Subscription(const TJson& aMessage, const std::string& aEvent, const std::string& aText) {
    if (aMessage.Find("channelID")) return UnSubscribeChannel(aMessage, aText);
    const auto* subscription = aMessage.Find("subscription");
    const auto name = subscription && subscription->IsObject() ? subscription->String("name") : std::nullopt;
    if (!name) return Error("subscriptionStatus", "Malformed request");
    const auto* reqid = aMessage.Find("reqid");
    const std::string reqidForm = reqid && reqid->Kind == TKind::jkNumber ? FillTemplate(cReqIdForm, {{"reqid", reqid->Text}}) : std::string();
    if (*name == "ownTrades" || *name == "openOrders") return PrivateSubscription(aMessage, aEvent, *name, reqidForm, aText);

    const auto* pairs = aMessage.Find("pair");
    std::vector<std::string> pairList;
    if (pairs && pairs->Kind == TKind::jkArray)
      for (const auto& item : pairs->Items) {
        if (item.Kind != TKind::jkString) return Error("subscriptionStatus", "Malformed request");
        pairList.push_back(item.Text);
      }
    const auto interval = subscription->Integer("interval");
    const auto depth = subscription->Integer("depth");
    std::string options;
    if (interval) options += FillTemplate(cIntervalForm, {{"interval", std::to_string(*interval)}});
    if (depth) options += FillTemplate(cDepthForm, {{"depth", std::to_string(*depth)}});
    const std::string expected = FillTemplate(
        cSubscribeForm, {{"event", aEvent}, {"reqid", reqidForm}, {"pairs", QuotedArray(pairList)}, {"name", *name}, {"options", options}});
    if (aText != expected) return Error("subscriptionStatus", "Malformed request: expected " + expected);
    if (pairList.empty()) return Error("subscriptionStatus", "Pair(s) not found");

    static const std::set<std::string> cNames = {"ticker", "ohlc", "trade", "book", "spread", "*"};
    static const std::set<long long> cDepths = {10, 25, 100, 500, 1000};
    static const std::set<long long> cIntervals = {1, 5, 15, 30, 60, 240, 1440, 10080, 21600};
    const std::string tail = FillTemplate(cNameTail, {{"name", *name}});
    if (!cNames.count(*name)) return Error("subscriptionStatus", "Subscription name invalid", tail);
    if (depth && !cDepths.count(*depth)) return Error("subscriptionStatus", "Subscription depth not supported", tail);
    if (interval && !cIntervals.count(*interval))
      return Error("subscriptionStatus", "Subscription ohlc interval not supported", tail);

    const std::vector<std::string> channels =
        *name == "*" ? std::vector<std::string>{"ticker", "ohlc", "trade", "spread", "book"} : std::vector<std::string>{*name};
    for (const auto& pair : pairList)
      for (const auto& channel : channels) {
        std::string channelName = channel;
        if (channel == "ohlc") channelName += "-" + std::to_string(interval.value_or(1));
        if (channel == "book") channelName += "-" + std::to_string(depth.value_or(10));
        const auto found = FFeeds.FindIf([&](long long, const TSpotFeed& aFeed) { return aFeed.ChannelName == channelName && aFeed.Pair == pair; });
        const std::string pairTail = FillTemplate(cPairNameTail, {{"pair", pair}, {"name", *name}});
        long long id = 0;
        long long key = 0;
        if (aEvent == "subscribe") {
          if (found != FFeeds.end()) {
            Error("subscriptionStatus", "Already subscribed", pairTail);
            continue;
          }
          id = ++FNextChannel;
          key = ++FNextKey;
          FFeeds.Add(key, BasePrice(pair), {id, channel, channelName, pair});
        } else {
          if (found == FFeeds.end()) {
            Error("subscriptionStatus", "Subscription Not Found", pairTail);
            continue;
          }
          id = found->second.Data.ChannelId;
          FFeeds.Erase(found);
        }
        Send(FillTemplate(cStatus, {{"id", std::to_string(id)},
                                    {"channel", channelName},
                                    {"pair", pair},
                                    {"reqid", ReqIdItem(aMessage)},
                                    {"status", aEvent + "d"},
                                    {"name", channel}}));
        if (aEvent == "subscribe") FFeeds.Emit(key, [this](long long, TFeeds::TFeed& aFeed) { Emit(aFeed); });
      }
  }

  // Checks the token of a private request; false (after the venue's error) when it fails.
  bool Authorised(const std::string& aToken, const std::string& aEvent, const std::string& aTail) {
    if (!FAuthenticated) {
      Error(aEvent, std::string(cPrivateOnPublic), aTail);
      return false;
    }
    if (!FState.KnownToken(aToken)) {
      Error(aEvent, std::string(cInvalidSession), aTail);
      return false;
    }
    return true;
  }

  void PrivateSubscription(const TJson& aMessage, const std::string& aEvent, const std::string& aName,
                           const std::string& aReqIdForm, const std::string& aText) {
    const auto token = aMessage.Find("subscription")->String("token").value_or(std::string());
    const std::string expected =
        FillTemplate(cPrivateForm, {{"event", aEvent}, {"reqid", aReqIdForm}, {"name", aName}, {"token", token}});
    const std::string tail = FillTemplate(cNameTail, {{"name", aName}});
    if (aText != expected) return Error("subscriptionStatus", "Malformed request: expected " + expected, tail);
    if (!Authorised(token, "subscriptionStatus", tail)) return;
    const auto found = FFeeds.FindIf([&](long long, const TSpotFeed& aFeed) { return aFeed.Name == aName; });
    const bool added = aEvent == "subscribe" && found == FFeeds.end();
    const long long key = added ? ++FNextKey : 0;
    if (added) FFeeds.Add(key, 64250.0, {0, aName, aName, ""});
    if (aEvent == "unsubscribe" && found != FFeeds.end()) FFeeds.Erase(found);
    Send(FillTemplate(cPrivateStatus, {{"name", aName}, {"reqid", ReqIdItem(aMessage)}, {"status", aEvent + "d"}}));
    if (added) FFeeds.Emit(key, [this](long long, TFeeds::TFeed& aFeed) { Emit(aFeed); });
  }

  void UnSubscribeChannel(const TJson& aMessage, const std::string& aText) {
    const auto id = aMessage.Integer("channelID");
    const std::string expected = FillTemplate(cUnsubscribeChannelForm, {{"id", id ? std::to_string(*id) : std::string("?")}});
    if (!id || aText != expected) return Error("subscriptionStatus", "Malformed request: expected " + expected);
    const auto found = FFeeds.FindIf([&](long long, const TSpotFeed& aFeed) { return aFeed.ChannelId == *id; });
    if (found == FFeeds.end()) return Error("subscriptionStatus", "Subscription Not Found");
    const TSpotFeed& feed = found->second.Data;
    Send(FillTemplate(cStatus, {{"id", std::to_string(*id)},
                                {"channel", feed.ChannelName},
                                {"pair", feed.Pair},
                                {"reqid", ""},
                                {"status", "unsubscribed"},
                                {"name", feed.Name}}));
    FFeeds.Erase(found);
  }

  void AddOrder(const TJson& aMessage, const std::string& aText) {
    std::string items;
    for (const auto& [name, value] : aMessage.Members) {
      if (name == "event") continue;
      const bool reqid = name == "reqid" && value.Kind == TKind::jkNumber;
      const std::string written = reqid ? value.Text : value.Kind == TKind::jkString ? Quote(value.Text) : std::string("?");
      items += FillTemplate(cAddOrderItemForm, {{"name", name}, {"value", written}});
    }
    const std::string expected = FillTemplate(cAddOrderForm, {{"items", items}});
    const std::string tail = ReqIdItem(aMessage);
    if (aText != expected || aMessage.Members.size() < 2 || aMessage.Members[1].first != "token")
      return Error("addOrderStatus", "Malformed request: expected " + expected, tail);
    if (!Authorised(aMessage.String("token").value_or(""), "addOrderStatus", tail)) return;
    TSimParams params;
    for (const auto& [name, value] : aMessage.Members)
      if (name != "event" && name != "token" && name != "reqid") params.emplace_back(name, value.Text);
    if (const auto fault = CheckParams(params, cStreamOrderParams)) return Error("addOrderStatus", "EGeneral:Invalid arguments:" + fault->Name, tail);
    const auto type = aMessage.String("type").value_or("");
    const auto orderType = aMessage.String("ordertype").value_or("");
    const auto pair = aMessage.String("pair").value_or("");
    const auto volume = aMessage.String("volume").value_or("");
    const std::string price = aMessage.String("price").value_or("");
    const std::string descr = type + " " + volume + " " + pair + " @ " + orderType + (price.empty() ? "" : " " + price);
    Send(FillTemplate(cAddOrderStatus, {{"descr", descr}, {"reqid", tail}, {"txid", FState.AddOrder()}}));
  }

  void CancelOrder(const TJson& aMessage, const std::string& aText) {
    const auto token = aMessage.String("token").value_or("");
    const auto* txid = aMessage.Find("txid");
    const bool one = txid && txid->Kind == TKind::jkArray && txid->Items.size() == 1 && txid->Items[0].Kind == TKind::jkString;
    const std::string id = one ? txid->Items[0].Text : std::string();
    const auto* reqid = aMessage.Find("reqid");
    const std::string reqidForm = reqid && reqid->Kind == TKind::jkNumber ? FillTemplate(cReqIdForm, {{"reqid", reqid->Text}}) : std::string();
    const std::string expected = FillTemplate(cCancelOrderForm, {{"reqid", reqidForm}, {"token", token}, {"txid", id}});
    if (!one || aText != expected) return Error("cancelOrderStatus", "Malformed request: expected " + expected);
    if (!Authorised(token, "cancelOrderStatus", "")) return;
    if (!FState.CancelOrder(id)) return Error("cancelOrderStatus", "EOrder:Unknown order", ReqIdItem(aMessage));
    Send(FillTemplate(cCancelOrderStatus, {{"reqid", ReqIdItem(aMessage)}}));
  }

  std::string Amount() { return Fixed(FFeeds.Uniform(0.001, 2.5), 8); }

  void Emit(TFeeds::TFeed& aFeed) {
    const TSpotFeed& feed = aFeed.Data;
    const double price = aFeed.Price;
    const auto p = [price](double aOffset) { return Fixed(price + aOffset, 5); };
    const std::string now = Seconds(UnixMillis());
    TSimValues values = {{"id", std::to_string(feed.ChannelId)}, {"channel", feed.ChannelName}, {"pair", feed.Pair},
                         {"time", now},                          {"bid", p(0)},                {"ask", p(0.1)},
                         {"amount", Amount()},                   {"count", std::to_string(aFeed.Count)}};
    const auto send = [&](std::string_view aTemplate, const TSimValues& aMore) {
      values.insert(values.end(), aMore.begin(), aMore.end());
      Send(FillTemplate(aTemplate, values));
    };
    if (feed.Name == "ticker")
      return send(cTickerData, {{"vwap", p(-148)}, {"vwap24", p(-360)}, {"low", p(-745)}, {"high", p(533)}, {"open", p(-490)}, {"open24", p(-487)}});
    if (feed.Name == "book") {
      if (aFeed.First()) {
        std::vector<std::string> asks, bids;
        for (int i = 0; i < 5; ++i) {
          asks.push_back(FillTemplate(cBookLevel, {{"price", p(0.1 + i)}, {"amount", Amount()}, {"time", now}}));
          bids.push_back(FillTemplate(cBookLevel, {{"price", p(-i)}, {"amount", Amount()}, {"time", now}}));
        }
        return send(cBookSnapshotData, {{"asks", JsonArray(asks)}, {"bids", JsonArray(bids)}});
      }
      return send(cBookUpdateData, {{"level", p(0.9)}, {"checksum", std::to_string(FFeeds.Random() % 4000000000ULL)}});
    }
    if (feed.Name == "trade") return send(cTradeData, {{"side", aFeed.Count % 2 ? "b" : "s"}});
    if (feed.Name == "ohlc")
      return send(cOhlcData, {{"end", Seconds(UnixMillis() / 60000 * 60000 + 60000)}, {"open", p(-2)}, {"high", p(3)}, {"low", p(-4)}, {"vwap", p(-1)}});
    if (feed.Name == "spread") return send(cSpreadData, {{"amount2", Amount()}});
    if (feed.Name == "ownTrades") return send(cOwnTradesData, {{"trade", "T" + RandomHex(3, true) + "-" + RandomHex(3, true)}});
    send(cOpenOrdersData, {{"order", "O" + RandomHex(3, true) + "-" + RandomHex(3, true)}, {"limit", p(-100)}});
  }

  TSpotState& FState;
  bool FAuthenticated;
  TSimStream* FOut = nullptr;  // the connection being served; set on every call
  TFeeds FFeeds;
  long long FNextChannel = 10000;
  long long FNextKey = 0;
  long FIdle = 0;
};

// ---- spot REST ----

// Every answer is HTTP 200: {"error":[],"result":…}, or the reason in "error".
constexpr std::string_view cOk = R"({"error":[],"result":#{result}})";
constexpr std::string_view cFail = R"({"error":["${error}"]})";

TSimAnswer Ok(const std::string& aResult) { return {200, FillTemplate(cOk, {{"result", aResult}})}; }
TSimAnswer Fail(const std::string& aError) { return {200, FillTemplate(cFail, {{"error", aError}})}; }

// The fixed answers; ${unixtime}, ${now} and ${hex12}, ${hex19} (random digits) come from the router.
const TSimCanned cSpotCanned[] = {
    {"GET", "/0/public/Time", false, R"({"error":[],"result":{"unixtime":#{unixtime},"rfc1123":"${now}"}})"},
    {"GET", "/0/public/Assets", false,
     R"({"error":[],"result":{"XXBT":{"aclass":"currency","altname":"XBT","decimals":10,"display_decimals":5,"status":"enabled"},)"
     R"("ZUSD":{"aclass":"currency","altname":"USD","decimals":4,"display_decimals":2,"status":"enabled"}}})"},
    {"POST", "/0/private/Balance", true, R"({"error":[],"result":{"ZUSD":"1250.7810","XXBT":"0.0420000000"}})"},
    {"POST", "/0/private/TradeBalance", true,
     R"({"error":[],"result":{"eb":"3224.0000","tb":"3224.0000","m":"0.0000","n":"0.0000","c":"0.0000","v":"0.0000",)"
     R"("e":"3224.0000","mf":"3224.0000"}})"},
    {"POST", "/0/private/OpenOrders", true, R"({"error":[],"result":{"open":{}}})"},
    {"POST", "/0/private/ClosedOrders", true, R"({"error":[],"result":{"closed":{},"count":0}})"},
    {"POST", "/0/private/TradesHistory", true, R"({"error":[],"result":{"trades":{},"count":0}})"},
    {"POST", "/0/private/OpenPositions", true, R"({"error":[],"result":{}})"},
    {"POST", "/0/private/Ledgers", true, R"({"error":[],"result":{"ledger":{},"count":0}})"},
    {"POST", "/0/private/TradeVolume", true, R"({"error":[],"result":{"currency":"ZUSD","volume":"0.0000"}})"},
    {"POST", "/0/private/ExportStatus", true, R"({"error":[],"result":[]})"},
    {"POST", "/0/private/RetrieveExport", true, R"({"error":["EQuery:Unknown export"]})"},
    {"POST", "/0/private/DepositMethods", true,
     R"({"error":[],"result":[{"method":"Bitcoin","limit":false,"fee":"0.0000000000","gen-address":true}]})"},
    {"POST", "/0/private/DepositAddresses", true, R"({"error":[],"result":[{"address":"bc1q${hex19}","expiretm":"0","new":true}]})"},
    {"POST", "/0/private/DepositStatus", true, R"({"error":[],"result":[]})"},
    {"POST", "/0/private/WithdrawInfo", true,
     R"({"error":[],"result":{"method":"Bitcoin","limit":"332.00956139","amount":"0.72485000","fee":"0.00015000"}})"},
    {"POST", "/0/private/Withdraw", true, R"({"error":[],"result":{"refid":"FTQ${hex12}"}})"},
    {"POST", "/0/private/WithdrawStatus", true, R"({"error":[],"result":[]})"},
    {"POST", "/0/private/WithdrawCancel", true, R"({"error":[],"result":true})"},
    {"POST", "/0/private/WalletTransfer", true, R"({"error":[],"result":{"refid":"BOG${hex12}"}})"},
};

// Fixed answers to private calls that need one parameter, not empty.
struct TSpotRequired {
  const char* Pattern;
  const char* Param;
  std::string_view Template;
};
const TSpotRequired cSpotRequired[] = {
    {"/0/private/QueryOrders", "txid", R"({"error":[],"result":{}})"},
    {"/0/private/QueryTrades", "txid", R"({"error":[],"result":{}})"},
    {"/0/private/QueryLedgers", "id", R"({"error":[],"result":{}})"},
    {"/0/private/AddExport", "description", R"({"error":[],"result":{"id":"TCJA"}})"},
    {"/0/private/RemoveExport", "id", R"({"error":[],"result":{"delete":true}})"},
};

// Per pair of the public market calls: ${pair} and the figures around its price.
constexpr std::string_view cAssetPair =
    R"({"altname":"${pair}","wsname":"XBT/USD","aclass_base":"currency","base":"XXBT","aclass_quote":"currency","quote":"ZUSD",)"
    R"("pair_decimals":1,"lot_decimals":8,"ordermin":"0.0001","status":"online"})";
constexpr std::string_view cPairTicker =
    R"({"a":["${ask}","1","1.000"],"b":["${bid}","2","2.000"],"c":["${bid}","0.00100000"],"v":["1203.51","2634.11"],)"
    R"("p":["${p99}","${p98}"],"t":[11493,16267],"l":["${p97}","${p97}"],"h":["${p102}","${p102}"],"o":"${p99}"})";
constexpr std::string_view cOhlcRow = R"([#{time},"${open}","${high}","${low}","${close}","${open}","1.25000000",#{count}])";
constexpr std::string_view cDepthLevel = R"(["${price}","${volume}",#{time}])";
constexpr std::string_view cDepth = R"({"asks":#{asks},"bids":#{bids}})";
constexpr std::string_view cTrades = R"([["${price}","0.00100000",#{time},"b","l","",1]])";
constexpr std::string_view cSpread = R"([[#{time},"${bid}","${ask}"]])";
constexpr std::string_view cToken = R"({"token":"${token}","expires":900})";
constexpr std::string_view cOrderDescr = R"({"descr":{"order":"${descr}"}})";
constexpr std::string_view cOrderPlaced = R"({"descr":{"order":"${descr}"},"txid":["${txid}"]})";

// The spot calls' parameters as the venue documents them; private calls read "nonce" as well. A
// fault of any kind answers "EGeneral:Invalid arguments:<name>".
const std::vector<std::string_view> cOrderTypes = {"market", "limit", "iceberg", "stop-loss", "take-profit", "stop-loss-limit",
                                                   "take-profit-limit", "trailing-stop", "trailing-stop-limit", "settle-position"};
const std::vector<std::string_view> cCloseOrderTypes = {"limit", "iceberg", "stop-loss", "take-profit", "stop-loss-limit",
                                                        "take-profit-limit", "trailing-stop", "trailing-stop-limit"};
const std::vector<std::string_view> cBooleans = {"true", "false"};
// One call's documented list, by its path (spot and futures alike).
struct TKrakenParamRow {
  const char* Path;
  TSimParamList Params;
};
const TKrakenParamRow cSpotParamRows[] = {
    {"/0/public/Time", {}},
    {"/0/public/Assets", {{}, {"asset", "aclass"}, {}}},
    {"/0/public/AssetPairs",
     {{}, {"pair", "info", "country_code", "aclass_base"}, {{"info", {"info", "leverage", "fees", "margin"}}}}},
    {"/0/public/Ticker", {{}, {"pair", "asset_class"}, {}}},
    {"/0/public/OHLC",
     {{"pair"}, {"interval", "since", "asset_class"}, {{"interval", {"1", "5", "15", "30", "60", "240", "1440", "10080", "21600"}}}}},
    {"/0/public/Depth", {{"pair"}, {"count", "asset_class"}, {}}},
    {"/0/public/Trades", {{"pair"}, {"since", "count", "asset_class"}, {}}},
    {"/0/public/Spread", {{"pair"}, {"since", "asset_class"}, {}}},
    {"/0/private/GetWebSocketsToken", {}},
    {"/0/private/Balance", {{}, {"rebase_multiplier"}, {}}},
    {"/0/private/TradeBalance", {{}, {"asset", "aclass", "rebase_multiplier"}, {}}},
    {"/0/private/OpenOrders", {{}, {"trades", "userref", "cl_ord_id", "rebase_multiplier"}, {{"trades", cBooleans}}}},
    {"/0/private/ClosedOrders",
     {{},
      {"trades", "userref", "cl_ord_id", "start", "end", "ofs", "closetime", "consolidate_taker", "without_count", "rebase_multiplier"},
      {{"trades", cBooleans}, {"closetime", {"open", "close", "both"}}}}},
    {"/0/private/QueryOrders",
     {{"txid"}, {"trades", "userref", "consolidate_taker", "rebase_multiplier"}, {{"trades", cBooleans}}}},
    {"/0/private/TradesHistory",
     {{},
      {"type", "trades", "start", "end", "ofs", "consolidate_taker", "ledgers", "without_count", "rebase_multiplier"},
      {{"type", {"all", "any position", "closed position", "closing position", "no position"}}, {"trades", cBooleans}}}},
    {"/0/private/QueryTrades", {{"txid"}, {"trades", "rebase_multiplier"}, {{"trades", cBooleans}}}},
    {"/0/private/OpenPositions",
     {{}, {"txid", "docalcs", "consolidation", "rebase_multiplier"}, {{"docalcs", cBooleans}, {"consolidation", {"market"}}}}},
    {"/0/private/Ledgers",
     {{},
      {"asset", "aclass", "type", "start", "end", "ofs", "without_count", "rebase_multiplier"},
      {{"type", {"all", "trade", "deposit", "withdrawal", "transfer", "margin", "adjustment", "rollover", "credit", "settled",
                 "staking", "dividend", "sale", "nft_rebate"}}}}},
    {"/0/private/QueryLedgers", {{"id"}, {"trades", "rebase_multiplier"}, {}}},
    {"/0/private/TradeVolume", {{}, {"pair", "fee_schedule", "rebase_multiplier"}, {{"fee_schedule", cBooleans}}}},
    {"/0/private/AddExport",
     {{"report", "description"}, {"format", "fields", "starttm", "endtm"}, {{"report", {"trades", "ledgers"}}, {"format", {"CSV", "TSV"}}}}},
    {"/0/private/ExportStatus", {{"report"}, {}, {{"report", {"trades", "ledgers"}}}}},
    {"/0/private/RetrieveExport", {{"id"}, {}, {}}},
    {"/0/private/RemoveExport", {{"type", "id"}, {}, {{"type", {"cancel", "delete"}}}}},
    {"/0/private/AddOrder",
     {{"ordertype", "type", "volume", "pair"},
      {"userref", "cl_ord_id", "displayvol", "asset_class", "price", "price2", "trigger", "leverage", "reduce_only", "stptype",
       "oflags", "timeinforce", "starttm", "expiretm", "close[ordertype]", "close[price]", "close[price2]", "deadline", "validate",
       "broker"},
      {{"ordertype", cOrderTypes},
       {"type", {"buy", "sell"}},
       {"close[ordertype]", cCloseOrderTypes},
       {"trigger", {"index", "last"}},
       {"timeinforce", {"GTC", "IOC", "GTD", "FOK"}},
       {"validate", cBooleans}}}},
    {"/0/private/CancelOrder", {{"txid"}, {"cl_ord_id"}, {}}},
    {"/0/private/DepositMethods", {{"asset"}, {"aclass", "rebase_multiplier"}, {}}},
    {"/0/private/DepositAddresses", {{"asset", "method"}, {"new", "amount"}, {{"new", cBooleans}}}},
    {"/0/private/DepositStatus", {{}, {"asset", "aclass", "method", "start", "end", "cursor", "limit", "rebase_multiplier"}, {}}},
    {"/0/private/WithdrawInfo", {{"asset", "key", "amount"}, {}, {}}},
    {"/0/private/Withdraw", {{"asset", "key", "amount"}, {"address", "max_fee", "aclass", "rebase_multiplier"}, {}}},
    {"/0/private/WithdrawStatus", {{}, {"asset", "aclass", "method", "start", "end", "cursor", "limit", "rebase_multiplier"}, {}}},
    {"/0/private/WithdrawCancel", {{"asset", "refid"}, {}, {}}},
    {"/0/private/WalletTransfer",
     {{"asset", "from", "to", "amount"}, {}, {{"from", {"Spot Wallet"}}, {"to", {"Futures Wallet"}}}}},
};

// The documented list of a route's path in aRows; private routes read aImplicit ("nonce") as well.
std::optional<TSimParamList> ParamListOf(std::span<const TKrakenParamRow> aRows, const TSimRoute& aRoute, std::string_view aImplicit) {
  const auto row = std::find_if(std::begin(aRows), std::end(aRows), [&](const auto& aRow) { return aRoute.Pattern == aRow.Path; });
  if (row == std::end(aRows)) return std::nullopt;
  TSimParamList list = row->Params;
  if (!aImplicit.empty() && aRoute.Authenticated) list.Optional.push_back(aImplicit);
  return list;
}

class TSpotRest {
public:
  explicit TSpotRest(TSpotState& aState) : FState(aState) {}

  TSimRouter Router() {
    using TCall = const TSimCall&;
    TSimRouter router;
    const auto pub = [](std::string aPattern, TSimHandler aHandler) { return TSimRoute{"GET", std::move(aPattern), false, std::move(aHandler)}; };
    const auto priv = [](std::string aPattern, TSimHandler aHandler) { return TSimRoute{"POST", std::move(aPattern), true, std::move(aHandler)}; };
    router.Routes = {
        pub("/0/public/AssetPairs", [](TCall aCall) { return PerPair(aCall, [](const std::string& aPair) { return FillTemplate(cAssetPair, {{"pair", aPair}}); }); }),
        pub("/0/public/Ticker", [](TCall aCall) {
          return PerPair(aCall, [](const std::string& aPair) {
            const double price = BasePrice(aPair);
            return FillTemplate(cPairTicker, {{"ask", Fixed(price + 0.1, 5)}, {"bid", Fixed(price, 5)}, {"p99", Fixed(price * 0.99, 5)},
                                              {"p98", Fixed(price * 0.98, 5)}, {"p97", Fixed(price * 0.97, 5)}, {"p102", Fixed(price * 1.02, 5)}});
          });
        }),
        pub("/0/public/OHLC", [](TCall aCall) {
          const long long step = std::stoll(aCall.Param("interval", "1")) * 60;
          const long long now = UnixMillis() / 1000 / step * step;
          return PerPair(aCall, [step, now](const std::string& aPair) {
            const double price = BasePrice(aPair);
            std::vector<std::string> rows;
            for (int i = 4; i >= 0; --i)
              rows.push_back(FillTemplate(cOhlcRow, {{"time", std::to_string(now - i * step)}, {"open", Fixed(price, 1)}, {"high", Fixed(price + 20, 1)},
                                                     {"low", Fixed(price - 20, 1)}, {"close", Fixed(price + 5, 1)}, {"count", std::to_string(10 + i)}}));
            return JsonArray(rows);
          }, {{"last", std::to_string(now)}});
        }),
        pub("/0/public/Depth", [](TCall aCall) {
          return PerPair(aCall, [](const std::string& aPair) {
            const double price = BasePrice(aPair);
            const std::string now = std::to_string(UnixMillis() / 1000);
            std::vector<std::string> asks, bids;
            for (int i = 0; i < 5; ++i) {
              asks.push_back(FillTemplate(cDepthLevel, {{"price", Fixed(price + 0.1 + i, 5)}, {"volume", "0.500"}, {"time", now}}));
              bids.push_back(FillTemplate(cDepthLevel, {{"price", Fixed(price - i, 5)}, {"volume", "1.200"}, {"time", now}}));
            }
            return FillTemplate(cDepth, {{"asks", JsonArray(asks)}, {"bids", JsonArray(bids)}});
          });
        }),
        pub("/0/public/Trades", [](TCall aCall) {
          return PerPair(aCall, [](const std::string& aPair) {
            return FillTemplate(cTrades, {{"price", Fixed(BasePrice(aPair), 5)}, {"time", Seconds(UnixMillis())}});
          }, {{"last", Quote(std::to_string(UnixMillis() * 1000000))}});
        }),
        pub("/0/public/Spread", [](TCall aCall) {
          return PerPair(aCall, [](const std::string& aPair) {
            return FillTemplate(cSpread, {{"time", std::to_string(UnixMillis() / 1000)}, {"bid", Fixed(BasePrice(aPair), 5)},
                                          {"ask", Fixed(BasePrice(aPair) + 0.1, 5)}});
          }, {{"last", std::to_string(UnixMillis() / 1000)}});
        }),
        priv("/0/private/GetWebSocketsToken", [this](TCall) { return Ok(FillTemplate(cToken, {{"token", FState.IssueToken()}})); }),
        priv("/0/private/AddOrder", [this](TCall aCall) { return AddOrder(aCall); }),
        priv("/0/private/CancelOrder", [this](TCall aCall) {
          const auto txid = aCall.FindParam("txid");
          if (!txid || !FState.CancelOrder(*txid)) return Fail("EOrder:Unknown order");
          return Ok(R"({"count":1})");
        }),
    };
    for (const auto& row : cSpotRequired)
      router.Routes.push_back(priv(row.Pattern, [row](TCall aCall) {
        if (aCall.Param(row.Param).empty()) return Fail("EGeneral:Invalid arguments");
        return TSimAnswer{200, aCall.Fill(row.Template)};
      }));
    router.AddCanned(cSpotCanned);
    CheckParamsOnEveryRoute(
        router, [](const TSimRoute& aRoute) { return ParamListOf(cSpotParamRows, aRoute, "nonce"); },
        [](const TSimParamFault& aFault) { return Fail("EGeneral:Invalid arguments:" + aFault.Name); });
    router.Values = [](TCall) -> TSimValues {
      return {{"unixtime", std::to_string(UnixMillis() / 1000)}, {"now", IsoTime(std::chrono::system_clock::now())},
              {"hex12", RandomHex(12)}, {"hex19", RandomHex(19)}};
    };
    router.Authenticate = [this](TCall aCall) { return Authenticate(aCall); };
    // The venue answers its refusals with HTTP 200 and the reason in "error".
    router.Refuse = [](int aStatus, const std::string& aWhy) {
      return aStatus == 401 ? Fail(aWhy) : TSimAnswer{404, R"({"error":["EGeneral:Unknown method"]})"};
    };
    router.NotFound = "EGeneral:Unknown method";
    return router;
  }

private:
  // The result keyed by each pair of the one comma-separated "pair" parameter, then aMore's members.
  static TSimAnswer PerPair(const TSimCall& aCall, const std::function<std::string(const std::string&)>& aBody,
                            const TSimValues& aMore = {}) {
    const auto pairs = aCall.FindParam("pair");
    if (!pairs || pairs->empty()) return Fail("EQuery:Unknown asset pair");
    TSimValues members;
    std::size_t at = 0;
    while (at <= pairs->size()) {
      auto comma = pairs->find(',', at);
      if (comma == std::string::npos) comma = pairs->size();
      const std::string pair = pairs->substr(at, comma - at);
      if (pair.empty() || pair.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._") != std::string::npos)
        return Fail("EQuery:Unknown asset pair");
      members.emplace_back(pair, aBody(pair));
      at = comma + 1;
    }
    members.insert(members.end(), aMore.begin(), aMore.end());
    return Ok(JsonObject(members));
  }

  TSimAnswer AddOrder(const TSimCall& aCall) {
    const auto type = aCall.Param("type");
    const auto orderType = aCall.Param("ordertype");
    const auto pair = aCall.Param("pair");
    const auto volume = aCall.Param("volume");
    if (type != "buy" && type != "sell") return Fail("EGeneral:Invalid arguments:type");
    if (orderType.empty() || pair.empty() || volume.empty()) return Fail("EGeneral:Invalid arguments");
    const auto price = aCall.FindParam("price");
    const std::string descr = type + " " + volume + " " + pair + " @ " + orderType + (price ? " " + *price : "");
    if (aCall.Param("validate") == "true") return Ok(FillTemplate(cOrderDescr, {{"descr", descr}}));
    return Ok(FillTemplate(cOrderPlaced, {{"descr", descr}, {"txid", FState.AddOrder()}}));
  }

  // The venue's checks, in its order: the form, the key, the nonce first in the body, the signature
  // over the body as received, then a nonce above the last one.
  std::string Authenticate(const TSimCall& aCall) const {
    const auto& request = aCall.Request;
    const std::string& body = request.Body;
    if (!request.Header("Content-Type").starts_with("application/x-www-form-urlencoded")) return "EAPI:Invalid nonce";
    if (request.Header("API-Key") != SharedKeys().Key) return "EAPI:Invalid key";
    const auto nonce = FormValue(body, "nonce");
    if (body.empty() || FormDecode(body.substr(0, body.find_first_of("=&"))) != "nonce" || !nonce || !AllDigits(*nonce))
      return "EAPI:Invalid nonce";
    const std::string path = request.Target.substr(0, request.Target.find('?'));
    if (request.Header("API-Sign") != Base64(HmacSha512(SharedKeys().SecretBytes(), path + Sha256(*nonce + body))))
      return "EAPI:Invalid signature";
    if (!FState.Nonces.Accept(SharedKeys().Key, *nonce)) return "EAPI:Invalid nonce";
    return {};
  }

  TSpotState& FState;
};

// ---- futures ----

class TFuturesState {
public:
  std::string IssueChallenge() {
    ++FChallenges;
    return RandomUuid();
  }
  int Challenges() const { return FChallenges; }

  TSimNonceGuard Nonces;

private:
  std::atomic<int> FChallenges{0};
};

const std::set<std::string> cPublicFeeds = {"ticker", "ticker_lite", "trade", "book", "heartbeat"};
const std::set<std::string> cPrivateFeeds = {"open_orders", "open_orders_verbose", "open_positions", "account_log",
                                             "fills", "balances", "notifications_auth"};

// The forms a client must send; #{products} and #{credentials} hold their forms or nothing.
constexpr std::string_view cChallengeForm = R"({"event":"challenge","api_key":"${key}"})";
constexpr std::string_view cFeedForm = R"({"event": "${event}","feed":"${feed}"#{products}#{credentials}})";
constexpr std::string_view cProductsForm = R"(, "product_ids": #{products})";
constexpr std::string_view cCredentialsForm =
    R"(, "api_key":"${key}", "original_challenge":"${original}", "signed_challenge":"${signed}")";

// The venue's answers; #{products} holds cProductsItem or nothing.
constexpr std::string_view cInfo = R"({"event":"info","version":1})";
constexpr std::string_view cFeedError = R"({"event":"error","message":"${message}"})";
constexpr std::string_view cChallenge = R"({"event":"challenge","message":"${challenge}"})";
constexpr std::string_view cFeedAnswer = R"({"event":"${event}","feed":"${feed}"#{products}})";
constexpr std::string_view cProductsItem = R"(,"product_ids":#{products})";

// Feed data, by feed: the first message and the ones after it (the same when Next is empty).
// ${product}, #{now} (ms), #{bid}, #{ask}, #{seq}, ${side}, ${account} and fresh ${uid}, ${order},
// ${fill} are filled for every message.
struct TFuturesForm {
  std::string_view Feed, First, Next;
};
constexpr std::string_view cFuturesTrade =
    R"({"feed":"trade","product_id":"${product}","uid":"${uid}","side":"${side}","type":"fill","seq":#{seq},"time":#{now},"qty":1.0,)"
    R"("price":#{bid}})";
const TFuturesForm cFuturesForms[] = {
    {"heartbeat", R"({"feed":"heartbeat","time":#{now}})", {}},
    {"ticker_lite",
     R"({"feed":"ticker_lite","product_id":"${product}","bid":#{bid},"ask":#{ask},"change":1.37,"premium":0.1,"volume":264126741.0,)"
     R"("tag":"perpetual","pair":"XBT:USD","dtm":0,"maturityTime":0})",
     {}},
    {"ticker",
     R"({"time":#{now},"product_id":"${product}","funding_rate":1.1e-10,"funding_rate_prediction":1.2e-10,"relative_funding_rate":7.0e-6,)"
     R"("relative_funding_rate_prediction":7.2e-6,"next_funding_rate_time":#{nextFunding},"feed":"ticker","bid":#{bid},"ask":#{ask},)"
     R"("bid_size":25000.0,"ask_size":12000.0,"volume":264126741.0,"dtm":0,"leverage":"50x","index":#{bid},"premium":0.1,"last":#{bid},)"
     R"("change":1.37,"suspended":false,"tag":"perpetual","pair":"XBT:USD","openInterest":28473241.0,"markPrice":#{bid},"maturityTime":0,)"
     R"("post_only":false,"volumeQuote":264126741.0})",
     {}},
    {"trade", R"({"feed":"trade_snapshot","product_id":"${product}","trades":[#{trade}]})", cFuturesTrade},
    {"book",
     R"({"feed":"book_snapshot","product_id":"${product}","timestamp":#{now},"seq":1,"tickSize":null,"bids":[{"price":#{bid},"qty":5000.0}],)"
     R"("asks":[{"price":#{ask},"qty":3000.0}]})",
     R"({"feed":"book","product_id":"${product}","side":"buy","seq":#{seq},"price":#{bid},"qty":1000.0,"timestamp":#{now}})"},
    {"fills",
     R"({"feed":"fills_snapshot","account":"${account}","fills":[{"instrument":"PI_XBTUSD","time":#{now},"price":#{bid},"seq":36,"buy":true,)"
     R"("qty":1.0,"order_id":"${order}","fill_id":"${fill}","fill_type":"maker"}]})",
     {}},
    {"open_orders", R"({"feed":"open_orders_snapshot","account":"${account}","orders":[]})", {}},
    {"open_orders_verbose", R"({"feed":"open_orders_verbose_snapshot","account":"${account}","orders":[]})", {}},
    {"open_positions", R"({"feed":"open_positions","account":"${account}","positions":[]})", {}},
    {"account_log", R"({"feed":"account_log_snapshot","logs":[]})", {}},
    {"notifications_auth", R"({"feed":"notifications_auth","notifications":[]})", {}},
    {"balances", R"({"feed":"balances_snapshot","account":"${account}","holding":{},"futures":{},"flex_futures":{},"seq":0})", {}},
};

struct TFuturesFeed {
  std::string Feed, Product;
};

class TFuturesStream : public TSimStreamHandler {
public:
  explicit TFuturesStream(TFuturesState& aState) : FState(aState) {}

  void OnOpen(TSimStream& aStream) override {
    if (aStream.Target() != "/ws/v1") return aStream.Close();  // the feed lives at /ws/v1 only
    aStream.Send(std::string(cInfo));
  }

  void OnText(TSimStream& aStream, const std::string& aText) override {
    FOut = &aStream;
    Handle(aText);
  }

  bool Ticking() const override { return !FFeeds.Empty(); }
  void OnTick(TSimStream& aStream) override {
    FOut = &aStream;
    FFeeds.Tick([this](long long, TFeeds::TFeed& aFeed) { Emit(aFeed); });
  }

private:
  using TFeeds = TSimFeedSet<long long, TFuturesFeed>;  // by subscription order

  void Send(std::string aText) { FOut->Send(std::move(aText)); }
  void Error(const std::string& aMessage) { FOut->SendError(FillTemplate(cFeedError, {{"message", aMessage}})); }

  void Handle(const std::string& aText) {
    const auto json = ParseJson(aText);
    if (!json || !json->IsObject()) return Error("Json Error");
    const auto event = json->String("event");
    if (!event) return Error("Json Error");
    if (*event == "challenge") {
      const auto key = json->String("api_key").value_or("");
      if (aText != FillTemplate(cChallengeForm, {{"key", key}})) return Error("Json Error");
      if (key != SharedKeys().Key) return Error("Invalid API key");
      FChallenge = FState.IssueChallenge();
      return Send(FillTemplate(cChallenge, {{"challenge", FChallenge}}));
    }
    if (*event != "subscribe" && *event != "unsubscribe") return Error("Json Error");
    const auto feed = json->String("feed").value_or("");
    std::vector<std::string> products;
    const auto* ids = json->Find("product_ids");
    if (ids && ids->Kind == TKind::jkArray)
      for (const auto& item : ids->Items) products.push_back(item.Text);
    const bool isPrivate = cPrivateFeeds.count(feed) > 0;
    const auto key = json->String("api_key").value_or("");
    const auto original = json->String("original_challenge").value_or("");
    const auto signedChallenge = json->String("signed_challenge").value_or("");
    const std::string expected = FillTemplate(
        cFeedForm, {{"event", *event},
                    {"feed", feed},
                    {"products", ids ? FillTemplate(cProductsForm, {{"products", QuotedArray(products)}}) : std::string()},
                    {"credentials", isPrivate ? FillTemplate(cCredentialsForm, {{"key", key}, {"original", original}, {"signed", signedChallenge}})
                                              : std::string()}});
    if (aText != expected) return Error("Json Error");
    const std::string productItem = products.empty() ? std::string() : FillTemplate(cProductsItem, {{"products", QuotedArray(products)}});
    const auto answer = [&](const std::string& aEvent, const std::string& aProducts) {
      return FillTemplate(cFeedAnswer, {{"event", aEvent}, {"feed", feed}, {"products", aProducts}});
    };
    if (!isPrivate && !cPublicFeeds.count(feed)) return FOut->SendError(answer(*event + "d_failed", productItem));
    if (isPrivate) {
      if (key != SharedKeys().Key || FChallenge.empty() || original != FChallenge ||
          signedChallenge != Base64(HmacSha512(SharedKeys().SecretBytes(), Sha256(original))))
        return FOut->SendError(answer(*event + "d_failed", ""));
      products = {""};
    } else if (feed != "heartbeat" && products.empty()) {
      return FOut->SendError(answer(*event + "d_failed", ""));
    } else if (feed == "heartbeat") {
      products = {""};
    }
    std::vector<long long> added;
    for (const auto& product : products) {
      const auto found = FFeeds.FindIf([&](long long, const TFuturesFeed& aFeed) { return aFeed.Feed == feed && aFeed.Product == product; });
      if (*event == "subscribe" && found == FFeeds.end()) {
        added.push_back(++FNextKey);
        // Private feeds send their snapshot on subscribing only.
        FFeeds.Add(added.back(), 64232.5, {feed, product})->Ticking = !isPrivate;
      }
      if (*event == "unsubscribe" && found != FFeeds.end()) FFeeds.Erase(found);
    }
    Send(answer(*event + "d", productItem));
    for (const long long at : added) FFeeds.Emit(at, [this](long long, TFeeds::TFeed& aFeed) { Emit(aFeed); });
  }

  void Emit(TFeeds::TFeed& aFeed) {
    const auto& feed = aFeed.Data;
    const auto form = std::find_if(std::begin(cFuturesForms), std::end(cFuturesForms), [&](const auto& aForm) { return aForm.Feed == feed.Feed; });
    if (form == std::end(cFuturesForms)) return;
    const long long now = UnixMillis();
    TSimValues values = {{"product", feed.Product},
                         {"now", std::to_string(now)},
                         {"bid", Fixed(aFeed.Price, 1)},
                         {"ask", Fixed(aFeed.Price + 17, 1)},
                         {"seq", std::to_string(aFeed.Count)},
                         {"side", aFeed.Count % 2 ? "buy" : "sell"},
                         {"account", SharedKeys().Key.substr(0, 8)},
                         {"nextFunding", std::to_string(now / 3600000 * 3600000 + 3600000)},
                         {"uid", RandomUuid()},
                         {"order", RandomUuid()},
                         {"fill", RandomUuid()}};
    values.emplace_back("trade", FillTemplate(cFuturesTrade, values));
    Send(FillTemplate(aFeed.First() || form->Next.empty() ? form->First : form->Next, values));
  }

  TFuturesState& FState;
  TSimStream* FOut = nullptr;
  std::string FChallenge;  // the one issued on this connection
  TFeeds FFeeds;
  long long FNextKey = 0;
};

// ---- futures REST ----

// {"result":"success",…} or {"result":"error",…}, both with HTTP 200; ${serverTime}, ${now},
// ${uuid} and ${account} come from the router.
constexpr std::string_view cFuturesError = R"({"result":"error","error":"${error}","serverTime":"${serverTime}"})";
constexpr std::string_view cSuccess = R"({"result":"success","serverTime":"${serverTime}"})";

std::string ServerTime() { return IsoTime(std::chrono::system_clock::now()).substr(0, 23) + "Z"; }
TSimAnswer FuturesError(const std::string& aError) {
  return {200, FillTemplate(cFuturesError, {{"error", aError}, {"serverTime", ServerTime()}})};
}

const TSimCanned cFuturesCanned[] = {
    {"GET", "/derivatives/api/v3/feeschedules", false,
     R"({"result":"success","feeSchedules":[{"name":"PGTMainFees","uid":"${uuid}","tiers":[{"makerFee":0.02,"takerFee":0.05,"usdVolume":0.0}]}],)"
     R"("serverTime":"${serverTime}"})"},
    {"GET", "/derivatives/api/v3/tickers", false,
     R"({"result":"success","tickers":[{"symbol":"PI_XBTUSD","last":64240.5,"bid":64232.5,"ask":64249.5,"vol24h":264126741,)"
     R"("markPrice":64240.0,"tag":"perpetual","pair":"XBT:USD","suspended":false}],"serverTime":"${serverTime}"})"},
    {"GET", "/derivatives/api/v3/instruments", false,
     R"({"result":"success","instruments":[{"symbol":"PI_XBTUSD","type":"futures_inverse","underlying":"rr_xbtusd","tickSize":0.5,)"
     R"("contractSize":1,"tradeable":true,"marginLevels":[{"contracts":0,"initialMargin":0.02,"maintenanceMargin":0.01}]}],)"
     R"("serverTime":"${serverTime}"})"},
    {"GET", "/derivatives/api/v3/accounts", true,
     R"({"result":"success","accounts":{"cash":{"type":"cashAccount","balances":{"xbt":0.141}}},"serverTime":"${serverTime}"})"},
    {"GET", "/derivatives/api/v3/openpositions", true, R"({"result":"success","openPositions":[],"serverTime":"${serverTime}"})"},
    {"GET", "/derivatives/api/v3/notifications", true, R"({"result":"success","notifications":[],"serverTime":"${serverTime}"})"},
    {"GET", "/derivatives/api/v3/feeschedules/volumes", true, R"({"result":"success","volumesByFeeSchedule":{},"serverTime":"${serverTime}"})"},
    {"GET", "/derivatives/api/v3/fills", true, R"({"result":"success","fills":[],"serverTime":"${serverTime}"})"},
    {"GET", "/api/history/v3/accountlogcsv", true, R"({"result":"success","csv":"date,type,amount","serverTime":"${serverTime}"})"},
    {"POST", "/derivatives/api/v3/cancelallorders", true,
     R"({"result":"success","cancelStatus":{"receivedTime":"${now}","cancelOnly":"all","status":"noOrdersToCancel","cancelledOrders":[]},)"
     R"("serverTime":"${serverTime}"})"},
    {"POST", "/derivatives/api/v3/transfer", true, cSuccess},
    {"POST", "/derivatives/api/v3/transfer/subaccount", true, cSuccess},
};

constexpr std::string_view cHistoryElements =
    R"({"result":"success","accountUid":"${account}","len":0,"elements":[],"serverTime":"${serverTime}"})";

// Fixed answers that need one parameter the check accepts; else invalidArgument with its name.
struct TFuturesChecked {
  TSimCanned Row;
  const char* Param;
  bool (*Valid)(std::string_view aValue);
};
const TFuturesChecked cFuturesChecked[] = {
    {{"GET", "/derivatives/api/v3/orderbook", false,
      R"({"result":"success","orderBook":{"bids":[[64232.5,5000],[64232.0,2000]],"asks":[[64249.5,3000],[64250.0,1000]]},)"
      R"("serverTime":"${serverTime}"})"},
     "symbol", NotEmpty},
    {{"GET", "/derivatives/api/v3/history", false,
      R"({"result":"success","history":[{"time":"${now}","trade_id":1,"price":64240.5,"size":1,"side":"buy","type":"fill"}],)"
      R"("serverTime":"${serverTime}"})"},
     "symbol", NotEmpty},
    {{"GET", "/api/history/v3/executions", true, cHistoryElements}, "since", OptionalDigits},
    {{"GET", "/api/history/v3/orders", true, cHistoryElements}, "since", OptionalDigits},
    {{"GET", "/api/history/v3/triggers", true, cHistoryElements}, "since", OptionalDigits},
    {{"POST", "/derivatives/api/v3/cancelallordersafter", true,
      R"({"result":"success","status":{"currentTime":"${now}","triggerTime":"0"},"serverTime":"${serverTime}"})"},
     "timeout", AllDigits},
    {{"POST", "/derivatives/api/v3/withdrawal", true, R"({"result":"success","uid":"${uuid}","serverTime":"${serverTime}"})"}, "currency", NotEmpty},
};

constexpr std::string_view cOpenOrder =
    R"({"order_id":"${id}","symbol":"PI_XBTUSD","side":"buy","orderType":"lmt","limitPrice":10000,"unfilledSize":1,"status":"untouched"})";
constexpr std::string_view cOpenOrders = R"({"result":"success","openOrders":#{orders},"serverTime":"${serverTime}"})";
constexpr std::string_view cInvalidSize = R"({"result":"success","sendStatus":{"status":"invalidSize"},"serverTime":"${serverTime}"})";
constexpr std::string_view cPlaced =
    R"({"result":"success","sendStatus":{"order_id":"${id}","status":"placed","receivedTime":"${now}"},"serverTime":"${serverTime}"})";
constexpr std::string_view cEditStatus =
    R"({"result":"success","editStatus":{"status":"orderForEditNotFound","receivedTime":"${now}"},"serverTime":"${serverTime}"})";
constexpr std::string_view cCancelStatus = R"({"result":"success","cancelStatus":{"status":"${status}"},"serverTime":"${serverTime}"})";

// The futures calls' parameters as the venue documents them; a fault answers invalidArgument with
// the item's name.
const std::vector<std::string_view> cHistoryParams = {"since", "before", "sort", "continuation_token", "count", "tradeable"};
const std::vector<std::string_view> cFuturesBooleans = {"true", "false"};
const TKrakenParamRow cFuturesParamRows[] = {
    {"/derivatives/api/v3/feeschedules", {}},
    {"/derivatives/api/v3/orderbook", {{"symbol"}, {}, {}}},
    {"/derivatives/api/v3/tickers", {}},
    {"/derivatives/api/v3/instruments", {}},
    {"/derivatives/api/v3/history", {{"symbol"}, {"lastTime"}, {}}},
    {"/derivatives/api/v3/accounts", {}},
    {"/derivatives/api/v3/openpositions", {}},
    {"/derivatives/api/v3/notifications", {}},
    {"/derivatives/api/v3/openorders", {}},
    {"/derivatives/api/v3/feeschedules/volumes", {}},
    {"/derivatives/api/v3/fills", {{}, {"lastFillTime"}, {}}},
    {"/api/history/v3/executions", {{}, cHistoryParams, {{"sort", {"asc", "desc"}}}}},
    {"/api/history/v3/orders", {{}, cHistoryParams, {{"sort", {"asc", "desc"}}}}},
    {"/api/history/v3/triggers", {{}, cHistoryParams, {{"sort", {"asc", "desc"}}}}},
    {"/api/history/v3/accountlogcsv", {{}, {"conversion_details"}, {{"conversion_details", cFuturesBooleans}}}},
    {"/derivatives/api/v3/cancelallorders", {{}, {"symbol"}, {}}},
    {"/derivatives/api/v3/cancelallordersafter", {{"timeout"}, {}, {}}},
    {"/derivatives/api/v3/sendorder",
     {{"orderType", "symbol", "side", "size"},
      {"processBefore", "limitPrice", "stopPrice", "cliOrdId", "triggerSignal", "reduceOnly", "trailingStopMaxDeviation",
       "trailingStopDeviationUnit", "limitPriceOffsetValue", "limitPriceOffsetUnit", "broker"},
      {{"orderType", {"lmt", "post", "ioc", "mkt", "stp", "take_profit", "trailing_stop", "fok"}},
       {"side", {"buy", "sell"}},
       {"triggerSignal", {"mark", "index", "last"}},
       {"reduceOnly", cFuturesBooleans}}}},
    {"/derivatives/api/v3/editorder",
     {{}, {"processBefore", "orderId", "cliOrdId", "size", "limitPrice", "stopPrice", "trailingStopMaxDeviation", "trailingStopDeviationUnit"}, {}}},
    {"/derivatives/api/v3/cancelorder", {{}, {"processBefore", "order_id", "cliOrdId"}, {}}},
    {"/derivatives/api/v3/transfer", {{"fromAccount", "toAccount", "unit", "amount"}, {}, {}}},
    {"/derivatives/api/v3/transfer/subaccount", {{"fromUser", "toUser", "fromAccount", "toAccount", "unit", "amount"}, {}, {}}},
    {"/derivatives/api/v3/withdrawal", {{"currency", "amount"}, {"sourceWallet"}, {}}},
};

class TFuturesRest {
public:
  explicit TFuturesRest(TFuturesState& aState) : FState(aState) {}

  TSimRouter Router() {
    using TCall = const TSimCall&;
    const auto post = [](const char* aPattern, TSimHandler aHandler) {
      return TSimRoute{"POST", std::string("/derivatives/api/v3") + aPattern, true, std::move(aHandler)};
    };
    TSimRouter router;
    router.Routes = {
        {"GET", "/derivatives/api/v3/openorders", true, [this](TCall aCall) { return OpenOrders(aCall); }},
        post("/sendorder", [this](TCall aCall) { return SendOrder(aCall); }),
        post("/editorder", [](TCall aCall) {
          if (!aCall.FindParam("orderId") && !aCall.FindParam("cliOrdId")) return FuturesError("invalidArgument: orderId");
          return TSimAnswer{200, aCall.Fill(cEditStatus)};
        }),
        post("/cancelorder", [this](TCall aCall) {
          const auto id = aCall.FindParam("order_id");
          std::scoped_lock lock(FLock);
          const bool known = id && FOrders.erase(*id) > 0;
          return TSimAnswer{200, aCall.Fill(cCancelStatus, {{"status", known ? "cancelled" : "notFound"}})};
        }),
    };
    for (const auto& checked : cFuturesChecked) {
      auto route = Canned(checked.Row);
      route.Handler = [checked, answer = std::move(route.Handler)](TCall aCall) {
        if (!checked.Valid(aCall.Param(checked.Param))) return FuturesError(std::string("invalidArgument: ") + checked.Param);
        return answer(aCall);
      };
      router.Routes.push_back(std::move(route));
    }
    router.AddCanned(cFuturesCanned);
    CheckParamsOnEveryRoute(
        router, [](const TSimRoute& aRoute) { return ParamListOf(cFuturesParamRows, aRoute, ""); },
        [](const TSimParamFault& aFault) { return FuturesError("invalidArgument: " + aFault.Name); });
    router.Values = [](TCall) -> TSimValues {
      return {{"serverTime", ServerTime()}, {"now", IsoTime(std::chrono::system_clock::now())}, {"uuid", RandomUuid()},
              {"account", SharedKeys().Key.substr(0, 8)}};
    };
    router.Authenticate = [this](TCall aCall) { return Authenticate(aCall); };
    router.Refuse = [](int aStatus, const std::string& aWhy) {
      return aStatus == 401 ? FuturesError(aWhy) : TSimAnswer{404, R"({"result":"error","error":"Not Found"})"};
    };
    return router;
  }

private:
  TSimAnswer OpenOrders(const TSimCall& aCall) {
    std::vector<std::string> orders;
    {
      std::scoped_lock lock(FLock);
      for (const auto& id : FOrders) orders.push_back(FillTemplate(cOpenOrder, {{"id", id}}));
    }
    return {200, aCall.Fill(cOpenOrders, {{"orders", JsonArray(orders)}})};
  }

  TSimAnswer SendOrder(const TSimCall& aCall) {
    const auto type = aCall.Param("orderType");
    if (!PositiveDecimal(aCall.Param("size"))) return {200, aCall.Fill(cInvalidSize)};
    for (const char* price : {"limitPrice", "stopPrice"})
      if (const auto value = aCall.FindParam(price); value && !PositiveDecimal(*value)) return FuturesError(std::string("invalidArgument: ") + price);
    // A limit order needs its price; a stop without one triggers a market order.
    if ((type == "lmt" || type == "post" || type == "ioc" || type == "fok") && !aCall.FindParam("limitPrice"))
      return FuturesError("invalidArgument: limitPrice");
    if ((type == "stp" || type == "take_profit") && !aCall.FindParam("stopPrice")) return FuturesError("invalidArgument: stopPrice");
    const std::string id = RandomUuid();
    if (type != "mkt") {
      std::scoped_lock lock(FLock);
      FOrders.insert(id);
    }
    return {200, aCall.Fill(cPlaced, {{"id", id}})};
  }

  // APIKey, then Authent over the query (GET) or body (POST) as received, the nonce and the path
  // without "/derivatives"; a nonce, when sent, must rise.
  std::string Authenticate(const TSimCall& aCall) const {
    const auto& request = aCall.Request;
    if (request.Header("APIKey") != SharedKeys().Key) return "authenticationError";
    const bool post = request.Method == "POST";
    if (post && !request.Header("Content-Type").starts_with("application/x-www-form-urlencoded")) return "authenticationError";
    const std::string nonce = request.Header("Nonce");
    std::string path = aCall.Path;
    if (path.starts_with("/derivatives")) path = path.substr(12);
    const std::string postData = post ? request.Body : aCall.Query;
    const std::string authent = Base64(HmacSha512(SharedKeys().SecretBytes(), Sha256(postData + nonce + path)));
    if (request.Header("Authent") != authent) return "authenticationError";
    if (!nonce.empty() && !FState.Nonces.Accept(SharedKeys().Key, nonce)) return "nonceBelowThreshold";
    return {};
  }

  TFuturesState& FState;
  std::mutex FLock;  // guards FOrders
  std::set<std::string> FOrders;
};

}  // namespace

class TKrakenSimModule::TImpl {
public:
  TSpotState FState;
  TSpotRest FRest{FState};
};

TKrakenSimModule::TKrakenSimModule(const TSimContext& aContext) : TSimModule(aContext), FImpl(std::make_unique<TImpl>()) {
  auto& state = FImpl->FState;
  Kit().AddStream("Stream", [&state](const std::string&) { return std::make_unique<TSpotStream>(state, false); });
  Kit().AddStream("AuthStream", [&state](const std::string&) { return std::make_unique<TSpotStream>(state, true); });
  // The beta hosts run the same engine: they share the listeners.
  Kit().AddAlias("BetaStream", "Stream");
  Kit().AddAlias("BetaAuthStream", "AuthStream");
  Kit().AddRest("Rest", FImpl->FRest.Router());
}

TKrakenSimModule::~TKrakenSimModule() { Stop(); }  // before FImpl dies: the handlers use it

std::vector<std::pair<std::string, std::string>> TKrakenSimModule::CredentialFields() const {
  return {{"txtKrakenApiKey", ApiKey()}, {"txtKrakenApiSecret", ApiSecret()}};
}

const std::string& TKrakenSimModule::ApiKey() const { return SharedKeys().Key; }
const std::string& TKrakenSimModule::ApiSecret() const { return SharedKeys().Secret; }
int TKrakenSimModule::TokensIssued() const { return FImpl->FState.TokenCount(); }

class TKrakenFuturesSimModule::TImpl {
public:
  TFuturesState FState;
  TFuturesRest FRest{FState}, FDemoRest{FState};
};

TKrakenFuturesSimModule::TKrakenFuturesSimModule(const TSimContext& aContext)
    : TSimModule(aContext), FImpl(std::make_unique<TImpl>()) {
  auto& state = FImpl->FState;
  const auto streams = [&state](const std::string&) { return std::make_unique<TFuturesStream>(state); };
  Kit().AddStream("Stream", streams, "/ws/v1");
  Kit().AddStream("DemoStream", streams, "/ws/v1");
  Kit().AddRest("Rest", FImpl->FRest.Router());
  Kit().AddRest("DemoRest", FImpl->FDemoRest.Router());
}

TKrakenFuturesSimModule::~TKrakenFuturesSimModule() { Stop(); }

std::vector<std::pair<std::string, std::string>> TKrakenFuturesSimModule::CredentialFields() const {
  return {{"txtKrakenApiKey", SharedKeys().Key}, {"txtKrakenApiSecret", SharedKeys().Secret}};
}

int TKrakenFuturesSimModule::ChallengesIssued() const { return FImpl->FState.Challenges(); }

}  // namespace vyrsim
