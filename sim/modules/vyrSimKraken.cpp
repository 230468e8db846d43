// The simulated Kraken venues on the simulator kit: spot WebSocket v1 (public and authenticated
// listeners), spot REST with the API-Sign check, and the futures feed and REST (live and demo) with
// the challenge and Authent checks. Every signature is judged here with the signing kit, written
// from the venue's documentation.
#include "vyrSimKraken.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "vyrSimKit.h"
#include "vyrSimSigning.h"

namespace vyrsim {

namespace {

using TKind = TJson::TKind;

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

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

// ---- forms ----

int HexValue(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
  if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
  return -1;
}

// application/x-www-form-urlencoded: "+" is a blank, %XX a byte.
std::string FormDecode(std::string_view aText) {
  std::string out;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '+') {
      out += ' ';
    } else if (aText[i] == '%' && i + 2 < aText.size() && HexValue(aText[i + 1]) >= 0 && HexValue(aText[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(aText[i + 1]) * 16 + HexValue(aText[i + 2]));
      i += 2;
    } else {
      out += aText[i];
    }
  }
  return out;
}

using TForm = std::vector<std::pair<std::string, std::string>>;

TForm ParseForm(std::string_view aText) {
  TForm form;
  std::size_t at = 0;
  while (at < aText.size()) {
    auto end = aText.find('&', at);
    if (end == std::string_view::npos) end = aText.size();
    const auto item = aText.substr(at, end - at);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos)
      form.emplace_back(FormDecode(item), std::string());
    else
      form.emplace_back(FormDecode(item.substr(0, equals)), FormDecode(item.substr(equals + 1)));
    at = end + 1;
  }
  return form;
}

std::optional<std::string> Value(const TForm& aForm, std::string_view aName) {
  for (const auto& [name, value] : aForm)
    if (name == aName) return value;
  return std::nullopt;
}

bool AllDigits(std::string_view aText) {
  return !aText.empty() && aText.size() <= 19 && aText.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string PathOf(const std::string& aTarget) { return aTarget.substr(0, aTarget.find('?')); }

// ---- market figures ----

double BasePrice(std::string_view aPair) {
  if (aPair.find("XBT") != std::string_view::npos || aPair.find("BTC") != std::string_view::npos) return 64250.0;
  if (aPair.find("ETH") != std::string_view::npos) return 3400.0;
  return 100.0;
}

std::string Seconds(long long aMs) { return std::to_string(aMs / 1000) + "." + Fixed(static_cast<double>(aMs % 1000) / 1000.0, 6).substr(2); }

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
  bool AcceptNonce(unsigned long long aNonce) {
    std::scoped_lock lock(FLock);
    if (aNonce <= FLastNonce) return false;
    FLastNonce = aNonce;
    return true;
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

private:
  mutable std::mutex FLock;  // guards everything below; REST and stream handlers share the io thread, tests read
  std::set<std::string> FTokens;
  unsigned long long FLastNonce = 0;
  std::set<std::string> FOrders;
};

// ---- spot stream ----

constexpr std::string_view cPrivateOnPublic =
    "Private data and trading are unavailable on this endpoint. Try ws-auth.kraken.com";
constexpr std::string_view cInvalidSession = "ESession:Invalid session";

struct TSpotFeed {
  long long ChannelId = 0;
  std::string Name, ChannelName, Pair;  // Pair empty for private channels
  long Count = 0;
  double Price = 0;
};

std::string ReqIdItem(const TJson& aMessage) {
  const auto* reqid = aMessage.Find("reqid");
  return reqid && reqid->Kind == TKind::jkNumber ? ",\"reqid\":" + reqid->Text : std::string();
}

class TSpotStream : public TSimStreamHandler {
public:
  TSpotStream(TSpotState& aState, bool aAuthenticated)
      : FState(aState), FAuthenticated(aAuthenticated), FRandom(std::random_device{}()) {}

  void OnOpen(TSimStream& aStream) override {
    // Above 2^63: a reader that keeps ids as doubles or signed 64-bit numbers loses it.
    const unsigned long long id = FRandom() | (1ULL << 63);
    aStream.Send("{\"connectionID\":" + std::to_string(id) + ",\"event\":\"systemStatus\",\"status\":\"online\",\"version\":\"1.9.1\"}");
  }

  void OnText(TSimStream& aStream, const std::string& aText) override {
    FOut = &aStream;
    FIdle = 0;
    Handle(aText);
  }

  bool Ticking() const override { return true; }

  void OnTick(TSimStream& aStream) override {
    FOut = &aStream;
    if (FFeeds.empty()) {
      if (++FIdle % 4 == 0) aStream.Send("{\"event\":\"heartbeat\"}");  // about once a second, as the venue does
      return;
    }
    for (auto& feed : FFeeds) Emit(feed);
  }

private:
  void Send(std::string aText) { FOut->Send(std::move(aText)); }
  void Error(const std::string& aEvent, const std::string& aMessage, const std::string& aTail = {}) {
    FOut->SendError("{\"errorMessage\":" + Quote(aMessage) + ",\"event\":\"" + aEvent + "\"" + aTail + ",\"status\":\"error\"}");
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
    const std::string expected = reqid && reqid->Kind == TKind::jkNumber
                                     ? "{\"event\": \"ping\", \"reqid\": " + reqid->Text + "}"
                                     : std::string("{\"event\": \"ping\"}");
    if (aText != expected) return Error("error", "Malformed request: expected " + expected);
    Send("{\"event\":\"pong\"" + ReqIdItem(aMessage) + "}");
  }

  void Subscription(const TJson& aMessage, const std::string& aEvent, const std::string& aText) {
    if (aMessage.Find("channelID")) return UnSubscribeChannel(aMessage, aText);
    const auto* subscription = aMessage.Find("subscription");
    const auto name = subscription && subscription->IsObject() ? subscription->String("name") : std::nullopt;
    if (!name) return Error("subscriptionStatus", "Malformed request");
    const auto* reqid = aMessage.Find("reqid");
    const std::string reqidForm = reqid && reqid->Kind == TKind::jkNumber ? "\"reqid\": " + reqid->Text + "," : std::string();
    if (*name == "ownTrades" || *name == "openOrders") return PrivateSubscription(aMessage, aEvent, *name, reqidForm, aText);

    const auto* pairs = aMessage.Find("pair");
    std::vector<std::string> pairList;
    std::string quoted;
    if (pairs && pairs->Kind == TKind::jkArray)
      for (const auto& item : pairs->Items) {
        if (item.Kind != TKind::jkString) return Error("subscriptionStatus", "Malformed request");
        pairList.push_back(item.Text);
        quoted += (quoted.empty() ? "" : ",") + Quote(item.Text);
      }
    const auto interval = subscription->Integer("interval");
    const auto depth = subscription->Integer("depth");
    std::string expected = "{\"event\": \"" + aEvent + "\"," + reqidForm + "\"pair\": [" + quoted + "],\"subscription\": {\"name\": " + Quote(*name);
    if (interval) expected += ",\"interval\": " + std::to_string(*interval);
    if (depth) expected += ",\"depth\": " + std::to_string(*depth);
    expected += "}}";
    if (aText != expected) return Error("subscriptionStatus", "Malformed request: expected " + expected);
    if (pairList.empty()) return Error("subscriptionStatus", "Pair(s) not found");

    static const std::set<std::string> cNames = {"ticker", "ohlc", "trade", "book", "spread", "*"};
    static const std::set<long long> cDepths = {10, 25, 100, 500, 1000};
    static const std::set<long long> cIntervals = {1, 5, 15, 30, 60, 240, 1440, 10080, 21600};
    const std::string tail = ",\"subscription\":{\"name\":" + Quote(*name) + "}";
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
        const auto found = std::find_if(FFeeds.begin(), FFeeds.end(),
                                        [&](const TSpotFeed& aFeed) { return aFeed.ChannelName == channelName && aFeed.Pair == pair; });
        long long id = 0;
        if (aEvent == "subscribe") {
          if (found != FFeeds.end()) {
            Error("subscriptionStatus", "Already subscribed", ",\"pair\":" + Quote(pair) + tail);
            continue;
          }
          id = ++FNextChannel;
          FFeeds.push_back({id, channel, channelName, pair, 0, BasePrice(pair)});
        } else {
          if (found == FFeeds.end()) {
            Error("subscriptionStatus", "Subscription Not Found", ",\"pair\":" + Quote(pair) + tail);
            continue;
          }
          id = found->ChannelId;
          FFeeds.erase(found);
        }
        Send("{\"channelID\":" + std::to_string(id) + ",\"channelName\":" + Quote(channelName) +
             ",\"event\":\"subscriptionStatus\",\"pair\":" + Quote(pair) + ReqIdItem(aMessage) + ",\"status\":\"" + aEvent +
             "d\",\"subscription\":{\"name\":" + Quote(channel) + "}}");
        if (aEvent == "subscribe") Emit(FFeeds.back());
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
    const std::string expected = "{\"event\": \"" + aEvent + "\"," + aReqIdForm + "\"subscription\": {\"name\": " + Quote(aName) +
                                 ", \"token\": " + Quote(token) + "}}";
    const std::string tail = ",\"subscription\":{\"name\":" + Quote(aName) + "}";
    if (aText != expected) return Error("subscriptionStatus", "Malformed request: expected " + expected, tail);
    if (!Authorised(token, "subscriptionStatus", tail)) return;
    const auto found = std::find_if(FFeeds.begin(), FFeeds.end(), [&](const TSpotFeed& aFeed) { return aFeed.Name == aName; });
    if (aEvent == "subscribe" && found == FFeeds.end()) FFeeds.push_back({0, aName, aName, "", 0, 64250.0});
    if (aEvent == "unsubscribe" && found != FFeeds.end()) FFeeds.erase(found);
    Send("{\"channelName\":" + Quote(aName) + ",\"event\":\"subscriptionStatus\"" + ReqIdItem(aMessage) + ",\"status\":\"" + aEvent +
         "d\",\"subscription\":{\"name\":" + Quote(aName) + "}}");
    if (aEvent == "subscribe" && found == FFeeds.end()) Emit(FFeeds.back());
  }

  void UnSubscribeChannel(const TJson& aMessage, const std::string& aText) {
    const auto id = aMessage.Integer("channelID");
    const std::string expected = "{\"event\": \"unsubscribe\", \"channelID\": " + (id ? std::to_string(*id) : std::string("?")) + "}";
    if (!id || aText != expected) return Error("subscriptionStatus", "Malformed request: expected " + expected);
    const auto found = std::find_if(FFeeds.begin(), FFeeds.end(), [&](const TSpotFeed& aFeed) { return aFeed.ChannelId == *id; });
    if (found == FFeeds.end()) return Error("subscriptionStatus", "Subscription Not Found");
    Send("{\"channelID\":" + std::to_string(*id) + ",\"channelName\":" + Quote(found->ChannelName) +
         ",\"event\":\"subscriptionStatus\",\"pair\":" + Quote(found->Pair) + ",\"status\":\"unsubscribed\",\"subscription\":{\"name\":" +
         Quote(found->Name) + "}}");
    FFeeds.erase(found);
  }

  void AddOrder(const TJson& aMessage, const std::string& aText) {
    // The venue's form: the event, then each item after ", ", every value quoted but the request id.
    std::string expected = "{\"event\": \"addOrder\"";
    for (const auto& [name, value] : aMessage.Members) {
      if (name == "event") continue;
      if (name == "reqid" && value.Kind == TKind::jkNumber)
        expected += ", \"reqid\": " + value.Text;
      else
        expected += ", " + Quote(name) + ": " + (value.Kind == TKind::jkString ? Quote(value.Text) : std::string("?"));
    }
    expected += "}";
    const std::string tail = ReqIdItem(aMessage);
    if (aText != expected || aMessage.Members.size() < 2 || aMessage.Members[1].first != "token")
      return Error("addOrderStatus", "Malformed request: expected " + expected, tail);
    if (!Authorised(aMessage.String("token").value_or(""), "addOrderStatus", tail)) return;
    const auto type = aMessage.String("type").value_or("");
    const auto orderType = aMessage.String("ordertype").value_or("");
    const auto pair = aMessage.String("pair").value_or("");
    const auto volume = aMessage.String("volume").value_or("");
    if ((type != "buy" && type != "sell") || orderType.empty() || pair.empty() || volume.empty())
      return Error("addOrderStatus", "EGeneral:Invalid arguments", tail);
    const std::string price = aMessage.String("price").value_or("");
    Send("{\"descr\":" + Quote(type + " " + volume + " " + pair + " @ " + orderType + (price.empty() ? "" : " " + price)) +
         ",\"event\":\"addOrderStatus\"" + tail + ",\"status\":\"ok\",\"txid\":\"" + FState.AddOrder() + "\"}");
  }

  void CancelOrder(const TJson& aMessage, const std::string& aText) {
    const auto token = aMessage.String("token").value_or("");
    const auto* txid = aMessage.Find("txid");
    const bool one = txid && txid->Kind == TKind::jkArray && txid->Items.size() == 1 && txid->Items[0].Kind == TKind::jkString;
    const std::string id = one ? txid->Items[0].Text : std::string();
    const std::string expected = "{\"event\": \"cancelOrder\",\"token\": " + Quote(token) + ", \"txid\": [" + Quote(id) + "]}";
    if (!one || aText != expected) return Error("cancelOrderStatus", "Malformed request: expected " + expected);
    if (!Authorised(token, "cancelOrderStatus", "")) return;
    if (!FState.CancelOrder(id)) return Error("cancelOrderStatus", "EOrder:Unknown order");
    Send("{\"event\":\"cancelOrderStatus\",\"status\":\"ok\"}");
  }

  double Walk(TSpotFeed& aFeed) {
    std::uniform_real_distribution<double> step(-0.0005, 0.0005);
    aFeed.Price *= 1.0 + step(FRandom);
    return aFeed.Price;
  }

  std::string Amount() {
    std::uniform_real_distribution<double> size(0.001, 2.5);
    return Fixed(size(FRandom), 8);
  }

  void Emit(TSpotFeed& aFeed) {
    const bool first = aFeed.Count++ == 0;
    const double price = Walk(aFeed);
    const std::string now = Seconds(NowMs());
    const std::string head = "[" + std::to_string(aFeed.ChannelId) + ",";
    const std::string tail = "," + Quote(aFeed.ChannelName) + "," + Quote(aFeed.Pair) + "]";
    const auto p = [&](double aOffset) { return "\"" + Fixed(price + aOffset, 5) + "\""; };
    if (aFeed.Name == "ticker")
      return Send(head + "{\"a\":[" + p(0.1) + ",1,\"1.000\"],\"b\":[" + p(0) + ",0,\"0.512\"],\"c\":[" + p(0.1) + ",\"" + Amount() +
                  "\"],\"v\":[\"1203.51\",\"2634.11\"],\"p\":[" + p(-148) + "," + p(-360) + "],\"t\":[11493,16267],\"l\":[" + p(-745) +
                  "," + p(-745) + "],\"h\":[" + p(533) + "," + p(533) + "],\"o\":[" + p(-490) + "," + p(-487) + "]}" + tail);
    if (aFeed.Name == "book") {
      if (first) {
        std::string asks, bids;
        for (int i = 0; i < 5; ++i) {
          asks += std::string(asks.empty() ? "" : ",") + "[" + p(0.1 + i) + ",\"" + Amount() + "\",\"" + now + "\"]";
          bids += std::string(bids.empty() ? "" : ",") + "[" + p(-i) + ",\"" + Amount() + "\",\"" + now + "\"]";
        }
        return Send(head + "{\"as\":[" + asks + "],\"bs\":[" + bids + "]}" + tail);
      }
      return Send(head + "{\"a\":[[" + p(0.9) + ",\"" + Amount() + "\",\"" + now + "\"]],\"c\":\"" + std::to_string(FRandom() % 4000000000ULL) +
                  "\"}" + tail);
    }
    if (aFeed.Name == "trade")
      return Send(head + "[[" + p(0) + ",\"" + Amount() + "\",\"" + now + "\",\"" + (aFeed.Count % 2 ? "b" : "s") + "\",\"l\",\"\"]]" + tail);
    if (aFeed.Name == "ohlc")
      return Send(head + "[\"" + now + "\",\"" + Seconds(NowMs() / 60000 * 60000 + 60000) + "\"," + p(-2) + "," + p(3) + "," + p(-4) + "," +
                  p(0) + "," + p(-1) + ",\"" + Amount() + "\"," + std::to_string(aFeed.Count) + "]" + tail);
    if (aFeed.Name == "spread")
      return Send(head + "[" + p(0) + "," + p(0.1) + ",\"" + now + "\",\"" + Amount() + "\",\"" + Amount() + "\"]" + tail);
    const std::string sequence = ",{\"sequence\":" + std::to_string(aFeed.Count) + "}]";
    if (aFeed.Name == "ownTrades")
      return Send("[[{\"T" + RandomHex(3, true) + "-" + RandomHex(3, true) + "\":{\"cost\":\"64.25\",\"fee\":\"0.16\",\"margin\":\"0.00000\","
                  "\"ordertxid\":\"OQCLML-BW3P3-BUCMWZ\",\"ordertype\":\"limit\",\"pair\":\"XBT/USD\",\"postxid\":\"TKH2SE-M7IF5-CFI7LT\","
                  "\"price\":" + p(0) + ",\"time\":\"" + now + "\",\"type\":\"buy\",\"vol\":\"0.00100000\"}}],\"ownTrades\"" + sequence);
    // openOrders
    Send("[[{\"" + std::string("O") + RandomHex(3, true) + "-" + RandomHex(3, true) + "\":{\"status\":\"open\",\"vol\":\"0.00100000\","
         "\"vol_exec\":\"0.00000000\",\"opentm\":\"" + now + "\",\"descr\":{\"pair\":\"XBT/USD\",\"type\":\"buy\",\"ordertype\":\"limit\","
         "\"price\":" + p(-100) + "}}}],\"openOrders\"" + sequence);
  }

  TSpotState& FState;
  bool FAuthenticated;
  TSimStream* FOut = nullptr;  // the connection being served; set on every call
  std::mt19937_64 FRandom;
  std::vector<TSpotFeed> FFeeds;
  long long FNextChannel = 10000;
  long FIdle = 0;
};

// ---- spot REST ----

TSimAnswer Ok(const std::string& aResult) { return {200, "{\"error\":[],\"result\":" + aResult + "}"}; }
TSimAnswer Fail(const std::string& aError) { return {200, "{\"error\":[" + Quote(aError) + "]}"}; }

class TSpotRest {
public:
  explicit TSpotRest(TSpotState& aState) : FState(aState) {}

  TSimRouter Router() {
    using TCall = const TSimCall&;
    TSimRouter router;
    const auto pub = [](std::string aPattern, std::function<TSimAnswer(const TSimCall&)> aHandler) {
      return TSimRoute{"GET", std::move(aPattern), false, std::move(aHandler)};
    };
    const auto priv = [](std::string aPattern, std::function<TSimAnswer(const TForm&)> aHandler) {
      return TSimRoute{"POST", std::move(aPattern), true, [aHandler](TCall aCall) { return aHandler(ParseForm(aCall.Request.Body)); }};
    };
    router.Routes = {
        pub("/0/public/Time", [](TCall) {
          return Ok("{\"unixtime\":" + std::to_string(NowMs() / 1000) + ",\"rfc1123\":\"" + IsoTime(std::chrono::system_clock::now()) + "\"}");
        }),
        pub("/0/public/Assets", [](TCall) {
          return Ok("{\"XXBT\":{\"aclass\":\"currency\",\"altname\":\"XBT\",\"decimals\":10,\"display_decimals\":5,\"status\":\"enabled\"},"
                    "\"ZUSD\":{\"aclass\":\"currency\",\"altname\":\"USD\",\"decimals\":4,\"display_decimals\":2,\"status\":\"enabled\"}}");
        }),
        pub("/0/public/AssetPairs", [](TCall aCall) {
          return PerPair(aCall, [](const std::string& aPair) {
            return "{\"altname\":" + Quote(aPair) + ",\"wsname\":\"XBT/USD\",\"aclass_base\":\"currency\",\"base\":\"XXBT\","
                   "\"aclass_quote\":\"currency\",\"quote\":\"ZUSD\",\"pair_decimals\":1,\"lot_decimals\":8,\"ordermin\":\"0.0001\",\"status\":\"online\"}";
          });
        }),
        pub("/0/public/Ticker", [](TCall aCall) {
          return PerPair(aCall, [](const std::string& aPair) {
            const double price = BasePrice(aPair);
            return "{\"a\":[\"" + Fixed(price + 0.1, 5) + "\",\"1\",\"1.000\"],\"b\":[\"" + Fixed(price, 5) + "\",\"2\",\"2.000\"],\"c\":[\"" +
                   Fixed(price, 5) + "\",\"0.00100000\"],\"v\":[\"1203.51\",\"2634.11\"],\"p\":[\"" + Fixed(price * 0.99, 5) + "\",\"" +
                   Fixed(price * 0.98, 5) + "\"],\"t\":[11493,16267],\"l\":[\"" + Fixed(price * 0.97, 5) + "\",\"" + Fixed(price * 0.97, 5) +
                   "\"],\"h\":[\"" + Fixed(price * 1.02, 5) + "\",\"" + Fixed(price * 1.02, 5) + "\"],\"o\":\"" + Fixed(price * 0.99, 5) + "\"}";
          });
        }),
        pub("/0/public/OHLC", [](TCall aCall) {
          const long long step = std::stoll(Query(aCall, "interval").value_or("1")) * 60;
          return PerPair(aCall, [step](const std::string& aPair) {
            const double price = BasePrice(aPair);
            std::string rows;
            const long long now = NowMs() / 1000 / step * step;
            for (int i = 4; i >= 0; --i)
              rows += std::string(rows.empty() ? "" : ",") + "[" + std::to_string(now - i * step) + ",\"" + Fixed(price, 1) + "\",\"" +
                      Fixed(price + 20, 1) + "\",\"" + Fixed(price - 20, 1) + "\",\"" + Fixed(price + 5, 1) + "\",\"" + Fixed(price, 1) +
                      "\",\"1.25000000\"," + std::to_string(10 + i) + "]";
            return "[" + rows + "]";
          }, ",\"last\":" + std::to_string(NowMs() / 1000 / step * step));
        }),
        pub("/0/public/Depth", [](TCall aCall) {
          return PerPair(aCall, [](const std::string& aPair) {
            const double price = BasePrice(aPair);
            std::string asks, bids;
            for (int i = 0; i < 5; ++i) {
              asks += std::string(asks.empty() ? "" : ",") + "[\"" + Fixed(price + 0.1 + i, 5) + "\",\"0.500\"," + std::to_string(NowMs() / 1000) + "]";
              bids += std::string(bids.empty() ? "" : ",") + "[\"" + Fixed(price - i, 5) + "\",\"1.200\"," + std::to_string(NowMs() / 1000) + "]";
            }
            return "{\"asks\":[" + asks + "],\"bids\":[" + bids + "]}";
          });
        }),
        pub("/0/public/Trades", [](TCall aCall) {
          return PerPair(aCall, [](const std::string& aPair) {
            return "[[\"" + Fixed(BasePrice(aPair), 5) + "\",\"0.00100000\"," + Seconds(NowMs()) + ",\"b\",\"l\",\"\",1]]";
          }, ",\"last\":\"" + std::to_string(NowMs() * 1000000) + "\"");
        }),
        pub("/0/public/Spread", [](TCall aCall) {
          return PerPair(aCall, [](const std::string& aPair) {
            return "[[" + std::to_string(NowMs() / 1000) + ",\"" + Fixed(BasePrice(aPair), 5) + "\",\"" + Fixed(BasePrice(aPair) + 0.1, 5) + "\"]]";
          }, ",\"last\":" + std::to_string(NowMs() / 1000));
        }),
        priv("/0/private/GetWebSocketsToken", [this](const TForm&) {
          return Ok("{\"token\":" + Quote(FState.IssueToken()) + ",\"expires\":900}");
        }),
        priv("/0/private/Balance", [](const TForm&) { return Ok("{\"ZUSD\":\"1250.7810\",\"XXBT\":\"0.0420000000\"}"); }),
        priv("/0/private/TradeBalance", [](const TForm&) {
          return Ok("{\"eb\":\"3224.0000\",\"tb\":\"3224.0000\",\"m\":\"0.0000\",\"n\":\"0.0000\",\"c\":\"0.0000\",\"v\":\"0.0000\","
                    "\"e\":\"3224.0000\",\"mf\":\"3224.0000\"}");
        }),
        priv("/0/private/OpenOrders", [](const TForm&) { return Ok("{\"open\":{}}"); }),
        priv("/0/private/ClosedOrders", [](const TForm&) { return Ok("{\"closed\":{},\"count\":0}"); }),
        priv("/0/private/QueryOrders", [](const TForm& aForm) { return Required(aForm, "txid", "{}"); }),
        priv("/0/private/TradesHistory", [](const TForm&) { return Ok("{\"trades\":{},\"count\":0}"); }),
        priv("/0/private/QueryTrades", [](const TForm& aForm) { return Required(aForm, "txid", "{}"); }),
        priv("/0/private/OpenPositions", [](const TForm&) { return Ok("{}"); }),
        priv("/0/private/Ledgers", [](const TForm&) { return Ok("{\"ledger\":{},\"count\":0}"); }),
        priv("/0/private/QueryLedgers", [](const TForm& aForm) { return Required(aForm, "id", "{}"); }),
        priv("/0/private/TradeVolume", [](const TForm&) { return Ok("{\"currency\":\"ZUSD\",\"volume\":\"0.0000\"}"); }),
        priv("/0/private/AddExport", [](const TForm& aForm) { return Required(aForm, "description", "{\"id\":\"TCJA\"}"); }),
        priv("/0/private/ExportStatus", [](const TForm&) { return Ok("[]"); }),
        priv("/0/private/RetrieveExport", [](const TForm&) { return Fail("EQuery:Unknown export"); }),
        priv("/0/private/RemoveExport", [](const TForm& aForm) { return Required(aForm, "id", "{\"delete\":true}"); }),
        priv("/0/private/AddOrder", [this](const TForm& aForm) { return AddOrder(aForm); }),
        priv("/0/private/CancelOrder", [this](const TForm& aForm) {
          const auto txid = Value(aForm, "txid");
          if (!txid || !FState.CancelOrder(*txid)) return Fail("EOrder:Unknown order");
          return Ok("{\"count\":1}");
        }),
        priv("/0/private/DepositMethods", [](const TForm&) {
          return Ok("[{\"method\":\"Bitcoin\",\"limit\":false,\"fee\":\"0.0000000000\",\"gen-address\":true}]");
        }),
        priv("/0/private/DepositAddresses", [](const TForm&) {
          return Ok("[{\"address\":\"bc1q" + RandomHex(19) + "\",\"expiretm\":\"0\",\"new\":true}]");
        }),
        priv("/0/private/DepositStatus", [](const TForm&) { return Ok("[]"); }),
        priv("/0/private/WithdrawInfo", [](const TForm&) {
          return Ok("{\"method\":\"Bitcoin\",\"limit\":\"332.00956139\",\"amount\":\"0.72485000\",\"fee\":\"0.00015000\"}");
        }),
        priv("/0/private/Withdraw", [](const TForm&) { return Ok("{\"refid\":\"FTQ" + RandomHex(12) + "\"}"); }),
        priv("/0/private/WithdrawStatus", [](const TForm&) { return Ok("[]"); }),
        priv("/0/private/WithdrawCancel", [](const TForm&) { return Ok("true"); }),
        priv("/0/private/WalletTransfer", [](const TForm&) { return Ok("{\"refid\":\"BOG" + RandomHex(12) + "\"}"); }),
    };
    router.Authenticate = [this](TCall aCall) { return Authenticate(aCall); };
    // The venue answers its refusals with HTTP 200 and the reason in "error".
    router.Refuse = [](int aStatus, const std::string& aWhy) {
      return aStatus == 401 ? Fail(aWhy) : TSimAnswer{404, "{\"error\":[\"EGeneral:Unknown method\"]}"};
    };
    router.NotFound = "EGeneral:Unknown method";
    return router;
  }

private:
  static std::optional<std::string> Query(const TSimCall& aCall, std::string_view aName) {
    return Value(ParseForm(aCall.Query), aName);
  }

  // The result keyed by each pair of the one comma-separated "pair" item.
  static TSimAnswer PerPair(const TSimCall& aCall, const std::function<std::string(const std::string&)>& aBody,
                            const std::string& aExtra = {}) {
    const auto pairs = Query(aCall, "pair");
    if (!pairs || pairs->empty()) return Fail("EQuery:Unknown asset pair");
    std::string result;
    std::size_t at = 0;
    while (at <= pairs->size()) {
      auto comma = pairs->find(',', at);
      if (comma == std::string::npos) comma = pairs->size();
      const std::string pair = pairs->substr(at, comma - at);
      if (pair.empty() || pair.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._") != std::string::npos)
        return Fail("EQuery:Unknown asset pair");
      result += (result.empty() ? "" : ",") + Quote(pair) + ":" + aBody(pair);
      at = comma + 1;
    }
    return Ok("{" + result + aExtra + "}");
  }

  static TSimAnswer Required(const TForm& aForm, std::string_view aName, const std::string& aResult) {
    const auto value = Value(aForm, aName);
    if (!value || value->empty()) return Fail("EGeneral:Invalid arguments");
    return Ok(aResult);
  }

  TSimAnswer AddOrder(const TForm& aForm) {
    const auto type = Value(aForm, "type").value_or("");
    const auto orderType = Value(aForm, "ordertype").value_or("");
    const auto pair = Value(aForm, "pair").value_or("");
    const auto volume = Value(aForm, "volume").value_or("");
    if (type != "buy" && type != "sell") return Fail("EGeneral:Invalid arguments:type");
    if (orderType.empty() || pair.empty() || volume.empty()) return Fail("EGeneral:Invalid arguments");
    const auto price = Value(aForm, "price");
    const std::string descr = type + " " + volume + " " + pair + " @ " + orderType + (price ? " " + *price : "");
    if (Value(aForm, "validate") == "true") return Ok("{\"descr\":{\"order\":" + Quote(descr) + "}}");
    return Ok("{\"descr\":{\"order\":" + Quote(descr) + "},\"txid\":[\"" + FState.AddOrder() + "\"]}");
  }

  // The venue's checks, in its order: the key, the signature over the body as received, the nonce.
  std::string Authenticate(const TSimCall& aCall) const {
    const auto& request = aCall.Request;
    if (request.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) return "EAPI:Invalid nonce";
    if (request.Header("API-Key") != SharedKeys().Key) return "EAPI:Invalid key";
    const TForm form = ParseForm(request.Body);
    const auto nonce = Value(form, "nonce");
    if (form.empty() || form[0].first != "nonce" || !nonce || !AllDigits(*nonce)) return "EAPI:Invalid nonce";
    const std::string signature = Base64(HmacSha512(SharedKeys().SecretBytes(), PathOf(request.Target) + Sha256(*nonce + request.Body)));
    if (request.Header("API-Sign") != signature) return "EAPI:Invalid signature";
    if (!FState.AcceptNonce(std::stoull(*nonce))) return "EAPI:Invalid nonce";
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
  bool AcceptNonce(unsigned long long aNonce) {
    std::scoped_lock lock(FLock);
    if (aNonce <= FLastNonce) return false;
    FLastNonce = aNonce;
    return true;
  }

private:
  std::atomic<int> FChallenges{0};
  std::mutex FLock;  // guards FLastNonce
  unsigned long long FLastNonce = 0;
};

const std::set<std::string> cPublicFeeds = {"ticker", "ticker_lite", "trade", "book", "heartbeat"};
const std::set<std::string> cPrivateFeeds = {"open_orders", "open_orders_verbose", "open_positions", "account_log",
                                             "fills", "account_balances_and_margins", "notifications_auth"};

struct TFuturesFeed {
  std::string Feed, Product;
  long Count = 0;
  double Price = 0;
};

class TFuturesStream : public TSimStreamHandler {
public:
  explicit TFuturesStream(TFuturesState& aState) : FState(aState), FRandom(std::random_device{}()) {}

  void OnOpen(TSimStream& aStream) override {
    if (aStream.Target() != "/ws/v1") return aStream.Close();  // the feed lives at /ws/v1 only
    aStream.Send("{\"event\":\"info\",\"version\":1}");
  }

  void OnText(TSimStream& aStream, const std::string& aText) override {
    FOut = &aStream;
    Handle(aText);
  }

  bool Ticking() const override { return !FFeeds.empty(); }
  void OnTick(TSimStream& aStream) override {
    FOut = &aStream;
    for (auto& feed : FFeeds)
      if (cPublicFeeds.count(feed.Feed)) Emit(feed);
  }

private:
  void Send(std::string aText) { FOut->Send(std::move(aText)); }
  void Error(const std::string& aMessage) { FOut->SendError("{\"event\":\"error\",\"message\":" + Quote(aMessage) + "}"); }

  void Handle(const std::string& aText) {
    const auto json = ParseJson(aText);
    if (!json || !json->IsObject()) return Error("Json Error");
    const auto event = json->String("event");
    if (!event) return Error("Json Error");
    // The venue's ping request keeps the connection open; it needs no answer.
    if (*event == "ping") return;
    if (*event == "challenge") {
      const auto key = json->String("api_key").value_or("");
      if (aText != "{\"event\":\"challenge\",\"api_key\":" + Quote(key) + "}") return Error("Json Error");
      if (key != SharedKeys().Key) return Error("Invalid API key");
      FChallenge = FState.IssueChallenge();
      return Send("{\"event\":\"challenge\",\"message\":" + Quote(FChallenge) + "}");
    }
    if (*event != "subscribe" && *event != "unsubscribe") return Error("Json Error");
    const auto feed = json->String("feed").value_or("");
    std::vector<std::string> products;
    std::string quoted;
    if (const auto* ids = json->Find("product_ids"); ids && ids->Kind == TKind::jkArray)
      for (const auto& item : ids->Items) {
        products.push_back(item.Text);
        quoted += (quoted.empty() ? "" : ",") + Quote(item.Text);
      }
    std::string expected = "{\"event\": \"" + *event + "\",\"feed\":" + Quote(feed);
    if (json->Find("product_ids")) expected += ", \"product_ids\": [" + quoted + "]";
    const bool isPrivate = cPrivateFeeds.count(feed) > 0;
    const auto key = json->String("api_key").value_or("");
    const auto original = json->String("original_challenge").value_or("");
    const auto signedChallenge = json->String("signed_challenge").value_or("");
    if (isPrivate)
      expected += ", \"api_key\":" + Quote(key) + ", \"original_challenge\":" + Quote(original) + ", \"signed_challenge\":" +
                  Quote(signedChallenge);
    expected += "}";
    if (aText != expected) return Error("Json Error");
    const std::string productItem = quoted.empty() ? std::string() : ",\"product_ids\":[" + quoted + "]";
    if (!isPrivate && !cPublicFeeds.count(feed))
      return FOut->SendError("{\"event\":\"" + *event + "d_failed\",\"feed\":" + Quote(feed) + productItem + "}");
    if (isPrivate) {
      if (key != SharedKeys().Key || FChallenge.empty() || original != FChallenge ||
          signedChallenge != Base64(HmacSha512(SharedKeys().SecretBytes(), Sha256(original))))
        return FOut->SendError("{\"event\":\"" + *event + "d_failed\",\"feed\":" + Quote(feed) + "}");
      products = {""};
    } else if (feed != "heartbeat" && products.empty()) {
      return FOut->SendError("{\"event\":\"" + *event + "d_failed\",\"feed\":" + Quote(feed) + "}");
    } else if (feed == "heartbeat") {
      products = {""};
    }
    for (const auto& product : products) {
      const auto found = std::find_if(FFeeds.begin(), FFeeds.end(),
                                      [&](const TFuturesFeed& aFeed) { return aFeed.Feed == feed && aFeed.Product == product; });
      if (*event == "subscribe" && found == FFeeds.end()) FFeeds.push_back({feed, product, 0, 64232.5});
      if (*event == "unsubscribe" && found != FFeeds.end()) FFeeds.erase(found);
    }
    Send("{\"event\":\"" + *event + "d\",\"feed\":" + Quote(feed) + productItem + "}");
    if (*event == "subscribe")
      for (auto& item : FFeeds)
        if (item.Feed == feed && item.Count == 0) Emit(item);
  }

  void Emit(TFuturesFeed& aFeed) {
    const bool first = aFeed.Count++ == 0;
    std::uniform_real_distribution<double> step(-0.0005, 0.0005);
    aFeed.Price *= 1.0 + step(FRandom);
    const std::string price = Fixed(aFeed.Price, 1), product = Quote(aFeed.Product), now = std::to_string(NowMs());
    const std::string& feed = aFeed.Feed;
    if (feed == "heartbeat") return Send("{\"feed\":\"heartbeat\",\"time\":" + now + "}");
    if (feed == "ticker_lite")
      return Send("{\"feed\":\"ticker_lite\",\"product_id\":" + product + ",\"bid\":" + price + ",\"ask\":" + Fixed(aFeed.Price + 17, 1) +
                  ",\"change\":1.37,\"premium\":0.1,\"volume\":264126741.0,\"tag\":\"perpetual\",\"pair\":\"XBT:USD\",\"dtm\":0,\"maturityTime\":0}");
    if (feed == "ticker")
      return Send("{\"time\":" + now + ",\"product_id\":" + product + ",\"funding_rate\":1.1e-10,\"funding_rate_prediction\":1.2e-10,"
                  "\"relative_funding_rate\":7.0e-6,\"relative_funding_rate_prediction\":7.2e-6,\"next_funding_rate_time\":" +
                  std::to_string(NowMs() / 3600000 * 3600000 + 3600000) + ",\"feed\":\"ticker\",\"bid\":" + price + ",\"ask\":" +
                  Fixed(aFeed.Price + 17, 1) + ",\"bid_size\":25000.0,\"ask_size\":12000.0,\"volume\":264126741.0,\"dtm\":0,"
                  "\"leverage\":\"50x\",\"index\":" + price + ",\"premium\":0.1,\"last\":" + price + ",\"change\":1.37,\"suspended\":false,"
                  "\"tag\":\"perpetual\",\"pair\":\"XBT:USD\",\"openInterest\":28473241.0,\"markPrice\":" + price +
                  ",\"maturityTime\":0,\"post_only\":false,\"volumeQuote\":264126741.0}");
    if (feed == "trade") {
      const std::string trade = "\"feed\":\"trade\",\"product_id\":" + product + ",\"uid\":\"" + RandomUuid() + "\",\"side\":\"" +
                                (aFeed.Count % 2 ? "buy" : "sell") + "\",\"type\":\"fill\",\"seq\":" + std::to_string(aFeed.Count) +
                                ",\"time\":" + now + ",\"qty\":1.0,\"price\":" + price;
      if (first) return Send("{\"feed\":\"trade_snapshot\",\"product_id\":" + product + ",\"trades\":[{" + trade + "}]}");
      return Send("{" + trade + "}");
    }
    if (feed == "book") {
      if (first)
        return Send("{\"feed\":\"book_snapshot\",\"product_id\":" + product + ",\"timestamp\":" + now + ",\"seq\":1,\"tickSize\":null,"
                    "\"bids\":[{\"price\":" + price + ",\"qty\":5000.0}],\"asks\":[{\"price\":" + Fixed(aFeed.Price + 17, 1) + ",\"qty\":3000.0}]}");
      return Send("{\"feed\":\"book\",\"product_id\":" + product + ",\"side\":\"buy\",\"seq\":" + std::to_string(aFeed.Count) +
                  ",\"price\":" + price + ",\"qty\":1000.0,\"timestamp\":" + now + "}");
    }
    const std::string account = "\"account\":\"" + SharedKeys().Key.substr(0, 8) + "\"";
    if (feed == "fills")
      return Send("{\"feed\":\"fills_snapshot\"," + account + ",\"fills\":[{\"instrument\":\"PI_XBTUSD\",\"time\":" + now +
                  ",\"price\":" + price + ",\"seq\":36,\"buy\":true,\"qty\":1.0,\"order_id\":\"" + RandomUuid() + "\",\"fill_id\":\"" +
                  RandomUuid() + "\",\"fill_type\":\"maker\"}]}");
    if (feed == "open_orders" || feed == "open_orders_verbose")
      return Send("{\"feed\":\"" + feed + "_snapshot\"," + account + ",\"orders\":[]}");
    if (feed == "open_positions") return Send("{\"feed\":\"open_positions\"," + account + ",\"positions\":[]}");
    if (feed == "account_log") return Send("{\"feed\":\"account_log_snapshot\",\"logs\":[]}");
    if (feed == "notifications_auth") return Send("{\"feed\":\"notifications_auth\",\"notifications\":[]}");
    Send("{\"feed\":\"account_balances_and_margins\"," + account + ",\"margin_accounts\":[],\"seq\":0}");
  }

  TFuturesState& FState;
  TSimStream* FOut = nullptr;
  std::mt19937_64 FRandom;
  std::string FChallenge;  // the one issued on this connection
  std::vector<TFuturesFeed> FFeeds;
};

std::string ServerTime() { return "\"serverTime\":\"" + IsoTime(std::chrono::system_clock::now()).substr(0, 23) + "Z\""; }
TSimAnswer Success(const std::string& aMembers) {
  return {200, "{\"result\":\"success\"" + (aMembers.empty() ? std::string() : "," + aMembers) + "," + ServerTime() + "}"};
}
TSimAnswer FuturesError(const std::string& aError) {
  return {200, "{\"result\":\"error\",\"error\":" + Quote(aError) + "," + ServerTime() + "}"};
}

class TFuturesRest {
public:
  explicit TFuturesRest(TFuturesState& aState) : FState(aState) {}

  TSimRouter Router() {
    using TCall = const TSimCall&;
    const std::string d = "/derivatives/api/v3";
    const auto get = [](std::string aPattern, bool aSigned, std::function<TSimAnswer(const TForm&)> aHandler) {
      return TSimRoute{"GET", std::move(aPattern), aSigned, [aHandler](TCall aCall) { return aHandler(ParseForm(aCall.Query)); }};
    };
    const auto post = [](std::string aPattern, std::function<TSimAnswer(const TForm&)> aHandler) {
      return TSimRoute{"POST", std::move(aPattern), true, [aHandler](TCall aCall) { return aHandler(ParseForm(aCall.Request.Body)); }};
    };
    const auto history = [](const char* aName) {
      return [aName](const TForm& aForm) {
        const auto since = Value(aForm, "since");
        if (!since || !AllDigits(*since)) return FuturesError("invalidArgument: since");
        return Success("\"accountUid\":\"" + SharedKeys().Key.substr(0, 8) + "\",\"len\":0,\"" + std::string(aName) + "\":[]");
      };
    };
    TSimRouter router;
    router.Routes = {
        get(d + "/feeschedules", false, [](const TForm&) {
          return Success("\"feeSchedules\":[{\"name\":\"PGTMainFees\",\"uid\":\"" + RandomUuid() + "\",\"tiers\":[{\"makerFee\":0.02,\"takerFee\":0.05,\"usdVolume\":0.0}]}]");
        }),
        get(d + "/orderbook", false, [](const TForm& aForm) {
          if (Value(aForm, "symbol").value_or("").empty()) return FuturesError("invalidArgument: symbol");
          return Success("\"orderBook\":{\"bids\":[[64232.5,5000],[64232.0,2000]],\"asks\":[[64249.5,3000],[64250.0,1000]]}");
        }),
        get(d + "/tickers", false, [](const TForm&) {
          return Success("\"tickers\":[{\"symbol\":\"PI_XBTUSD\",\"last\":64240.5,\"bid\":64232.5,\"ask\":64249.5,\"vol24h\":264126741,"
                         "\"markPrice\":64240.0,\"tag\":\"perpetual\",\"pair\":\"XBT:USD\",\"suspended\":false}]");
        }),
        get(d + "/instruments", false, [](const TForm&) {
          return Success("\"instruments\":[{\"symbol\":\"PI_XBTUSD\",\"type\":\"futures_inverse\",\"underlying\":\"rr_xbtusd\","
                         "\"tickSize\":0.5,\"contractSize\":1,\"tradeable\":true,\"marginLevels\":[{\"contracts\":0,\"initialMargin\":0.02,"
                         "\"maintenanceMargin\":0.01}]}]");
        }),
        get(d + "/history", false, [](const TForm& aForm) {
          if (Value(aForm, "symbol").value_or("").empty()) return FuturesError("invalidArgument: symbol");
          return Success("\"history\":[{\"time\":\"" + IsoTime(std::chrono::system_clock::now()) + "\",\"trade_id\":1,\"price\":64240.5,"
                         "\"size\":1,\"side\":\"buy\",\"type\":\"fill\"}]");
        }),
        get(d + "/accounts", true, [](const TForm&) {
          return Success("\"accounts\":{\"cash\":{\"type\":\"cashAccount\",\"balances\":{\"xbt\":0.141}}}");
        }),
        get(d + "/openpositions", true, [](const TForm&) { return Success("\"openPositions\":[]"); }),
        get(d + "/notifications", true, [](const TForm&) { return Success("\"notifications\":[]"); }),
        get(d + "/openorders", true, [this](const TForm&) { return OpenOrders(); }),
        get(d + "/feeschedules/volumes", true, [](const TForm&) { return Success("\"volumesByFeeSchedule\":{}"); }),
        get(d + "/fills", true, [](const TForm&) { return Success("\"fills\":[]"); }),
        get("/api/history/v2/executions", true, history("elements")),
        get("/api/history/v2/orders", true, history("elements")),
        get("/api/history/v2/triggers", true, history("elements")),
        get("/api/history/v2/accountlogcsv", true, [](const TForm&) { return Success("\"csv\":\"date,type,amount\""); }),
        post(d + "/cancelallorders", [](const TForm&) {
          return Success("\"cancelStatus\":{\"receivedTime\":\"" + IsoTime(std::chrono::system_clock::now()) +
                         "\",\"cancelOnly\":\"all\",\"status\":\"noOrdersToCancel\",\"cancelledOrders\":[]}");
        }),
        post(d + "/cancelallordersafter", [](const TForm& aForm) {
          if (!AllDigits(Value(aForm, "timeout").value_or(""))) return FuturesError("invalidArgument: timeout");
          return Success("\"status\":{\"currentTime\":\"" + IsoTime(std::chrono::system_clock::now()) + "\",\"triggerTime\":\"0\"}");
        }),
        post(d + "/sendorder", [this](const TForm& aForm) { return SendOrder(aForm); }),
        post(d + "/editorder", [](const TForm& aForm) {
          if (!Value(aForm, "orderId") && !Value(aForm, "cliOrdId")) return FuturesError("invalidArgument: orderId");
          return Success("\"editStatus\":{\"status\":\"orderForEditNotFound\",\"receivedTime\":\"" + IsoTime(std::chrono::system_clock::now()) + "\"}");
        }),
        post(d + "/cancelorder", [this](const TForm& aForm) {
          const auto id = Value(aForm, "order_id");
          std::scoped_lock lock(FLock);
          const bool known = id && FOrders.erase(*id) > 0;
          return Success("\"cancelStatus\":{\"status\":\"" + std::string(known ? "cancelled" : "notFound") + "\"}");
        }),
        post(d + "/transfer", [](const TForm&) { return Success(""); }),
        post(d + "/transfer/subaccount", [](const TForm&) { return Success(""); }),
        post(d + "/withdrawal", [](const TForm& aForm) {
          if (Value(aForm, "currency").value_or("").empty()) return FuturesError("invalidArgument: currency");
          return Success("\"uid\":\"" + RandomUuid() + "\"");
        }),
    };
    router.Authenticate = [this](TCall aCall) { return Authenticate(aCall); };
    router.Refuse = [](int aStatus, const std::string& aWhy) {
      return aStatus == 401 ? FuturesError(aWhy) : TSimAnswer{404, "{\"result\":\"error\",\"error\":\"Not Found\"}"};
    };
    return router;
  }

private:
  TSimAnswer OpenOrders() {
    std::scoped_lock lock(FLock);
    std::string list;
    for (const auto& id : FOrders)
      list += std::string(list.empty() ? "" : ",") + "{\"order_id\":\"" + id + "\",\"symbol\":\"PI_XBTUSD\",\"side\":\"buy\","
              "\"orderType\":\"lmt\",\"limitPrice\":10000,\"unfilledSize\":1,\"status\":\"untouched\"}";
    return Success("\"openOrders\":[" + list + "]");
  }

  TSimAnswer SendOrder(const TForm& aForm) {
    static const std::set<std::string> cTypes = {"lmt", "post", "mkt", "stp", "take_profit", "ioc"};
    const auto type = Value(aForm, "orderType").value_or("");
    const auto side = Value(aForm, "side").value_or("");
    const auto size = Value(aForm, "size").value_or("");
    if (!cTypes.count(type)) return FuturesError("invalidArgument: orderType");
    if (side != "buy" && side != "sell") return FuturesError("invalidArgument: side");
    if (Value(aForm, "symbol").value_or("").empty()) return FuturesError("invalidArgument: symbol");
    if (!AllDigits(size) || size == "0") return Success("\"sendStatus\":{\"status\":\"invalidSize\"}");
    const std::string id = RandomUuid();
    if (type != "mkt") {
      std::scoped_lock lock(FLock);
      FOrders.insert(id);
    }
    return Success("\"sendStatus\":{\"order_id\":\"" + id + "\",\"status\":\"placed\",\"receivedTime\":\"" +
                   IsoTime(std::chrono::system_clock::now()) + "\"}");
  }

  // APIKey, then Authent over the query (GET) or body (POST) as received, the nonce and the path
  // without "/derivatives"; a nonce, when sent, must rise.
  std::string Authenticate(const TSimCall& aCall) const {
    const auto& request = aCall.Request;
    if (request.Header("APIKey") != SharedKeys().Key) return "authenticationError";
    const bool post = request.Method == "POST";
    if (post && request.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) return "authenticationError";
    const std::string nonce = request.Header("Nonce");
    std::string path = aCall.Path;
    if (path.rfind("/derivatives", 0) == 0) path = path.substr(12);
    const std::string postData = post ? request.Body : aCall.Query;
    const std::string authent = Base64(HmacSha512(SharedKeys().SecretBytes(), Sha256(postData + nonce + path)));
    if (request.Header("Authent") != authent) return "authenticationError";
    if (!nonce.empty() && (!AllDigits(nonce) || !FState.AcceptNonce(std::stoull(nonce)))) return "nonceBelowThreshold";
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
  Kit().AddRest("Rest", FImpl->FRest.Router());
}

TKrakenSimModule::~TKrakenSimModule() { Stop(); }  // before FImpl dies: the handlers use it

std::vector<std::pair<std::string, std::string>> TKrakenSimModule::Endpoints() const {
  // The beta hosts run the same engine: they share the listeners.
  return {{"Stream", Kit().Url("Stream")},
          {"AuthStream", Kit().Url("AuthStream")},
          {"BetaStream", Kit().Url("Stream")},
          {"BetaAuthStream", Kit().Url("AuthStream")},
          {"Rest", Kit().Url("Rest")}};
}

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
  Kit().AddStream("Stream", streams);
  Kit().AddStream("DemoStream", streams);
  Kit().AddRest("Rest", FImpl->FRest.Router());
  Kit().AddRest("DemoRest", FImpl->FDemoRest.Router());
}

TKrakenFuturesSimModule::~TKrakenFuturesSimModule() { Stop(); }

std::vector<std::pair<std::string, std::string>> TKrakenFuturesSimModule::Endpoints() const {
  return {{"Stream", Kit().Url("Stream") + "/ws/v1"},
          {"DemoStream", Kit().Url("DemoStream") + "/ws/v1"},
          {"Rest", Kit().Url("Rest")},
          {"DemoRest", Kit().Url("DemoRest")}};
}

std::vector<std::pair<std::string, std::string>> TKrakenFuturesSimModule::CredentialFields() const {
  return {{"txtKrakenApiKey", SharedKeys().Key}, {"txtKrakenApiSecret", SharedKeys().Secret}};
}

int TKrakenFuturesSimModule::ChallengesIssued() const { return FImpl->FState.Challenges(); }

}  // namespace vyrsim
