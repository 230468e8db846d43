// The simulated Binance venues on the simulator kit: the market and user streams with their
// command check, the REST catalogues and the venue's HMAC-SHA256 signature check, written from the
// venue's documentation.
#include "vyrSimBinance.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "vyrSimKit.h"
#include "vyrSimParams.h"
#include "vyrSimSigning.h"

namespace vyrsim {

namespace {

enum class TMarket { mSpot, mUsdt, mCoin };

const char* const cSpotStreams[] = {"Stream", "StreamUS", "StreamTestNet"};
const char* const cSpotRests[] = {"Rest", "RestUS", "RestTestNet"};
const char* const cUsdtStreams[] = {"UsdtStream", "UsdtStreamTestNet"};
const char* const cCoinStreams[] = {"CoinStream", "CoinStreamTestNet"};
const char* const cUsdtRests[] = {"UsdtRest", "UsdtRestTestNet"};
const char* const cCoinRests[] = {"CoinRest", "CoinRestTestNet"};

// One API key and secret for spot and futures, as one account has.
struct TKeys {
  std::string Key = RandomHex(32);
  std::string Secret = RandomHex(32);
};

const TKeys& SharedKeys() {
  static const TKeys keys;
  return keys;
}

// What a module's REST side and its streams share: the listen keys it issued and its order ids.
// REST and stream handlers run on the module's io thread, ExpireListenKeys on a test's.
class TVenueState {
public:
  std::string IssueKey() {
    std::scoped_lock lock(FLock);
    std::string key = RandomHex(32);
    FKeys[key] = false;
    return key;
  }
  bool Known(const std::string& aKey) const {
    std::scoped_lock lock(FLock);
    return FKeys.contains(aKey);
  }
  bool Expired(const std::string& aKey) const {
    std::scoped_lock lock(FLock);
    const auto it = FKeys.find(aKey);
    return it == FKeys.end() || it->second;
  }
  void Forget(const std::string& aKey) {
    std::scoped_lock lock(FLock);
    FKeys.erase(aKey);
  }
  void ExpireAll() {
    std::scoped_lock lock(FLock);
    for (auto& [key, expired] : FKeys) expired = true;
  }
  long long NextOrderId() {
    std::scoped_lock lock(FLock);
    return ++FOrderId;
  }

private:
  mutable std::mutex FLock;
  std::map<std::string, bool> FKeys;  // issued key -> expired
  long long FOrderId = 27;
};

// ---- streams ----

// The symbol of "bnbbtc@trade" in upper case, as the venue writes it in events.
std::string UpperSymbol(const std::string& aStream) {
  std::string symbol = aStream.substr(0, aStream.find('@'));
  for (char& c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return symbol;
}

// "trade" of "bnbbtc@trade", "depth5@100ms" of "bnbbtc@depth5@100ms"; all-market names whole.
std::string Kind(const std::string& aStream) {
  if (aStream.starts_with('!')) return aStream;
  const auto at = aStream.find('@');
  return at == std::string::npos ? aStream : aStream.substr(at + 1);
}

bool StartsWith(const std::string& aText, std::string_view aPrefix) { return aText.starts_with(aPrefix); }

// The venue's USDT routes: which streams a connection on each serves.
bool OnPublicRoute(const std::string& aKind) {
  return aKind == "bookTicker" || aKind == "!bookTicker" || StartsWith(aKind, "depth");
}

constexpr std::string_view cTrade =
    R"({"e":"trade","E":#{time},"s":"${s}","t":#{n},"p":"0.00815000","q":"1.20000000","T":#{time},"m":true,"M":true})";
constexpr std::string_view cAggTrade =
    R"({"e":"aggTrade","E":#{time},"s":"${s}","a":#{n},"p":"0.00815000","q":"1.20000000","f":#{n},"l":#{n},"T":#{time},"m":true,"M":true})";
constexpr std::string_view cKLine =
    R"({"e":"kline","E":#{time},"s":"${s}","k":{"t":#{time},"T":#{time},"s":"${s}","i":"${i}","f":100,"L":200,"o":"0.00810000",)"
    R"("c":"0.00815000","h":"0.00820000","l":"0.00805000","v":"1000","n":100,"x":false,"q":"8.15","V":"500","Q":"4.07","B":"0"}})";
constexpr std::string_view cTicker =
    R"({"e":"24hrTicker","E":#{time},"s":"${s}","p":"0.00015000","P":"1.875","w":"0.00812000","c":"0.00815000","Q":"10",)"
    R"("o":"0.00800000","h":"0.00820000","l":"0.00795000","v":"10000","q":"81.5","O":0,"C":#{time},"F":0,"L":18150,"n":18151})";
constexpr std::string_view cMiniTicker =
    R"({"e":"24hrMiniTicker","E":#{time},"s":"${s}","c":"0.00815000","o":"0.00800000","h":"0.00820000","l":"0.00795000","v":"10000","q":"81.5"})";
constexpr std::string_view cSpotBookTicker =
    R"({"u":#{n},"s":"${s}","b":"0.00814000","B":"10","a":"0.00816000","A":"100"})";
constexpr std::string_view cFuturesBookTicker =
    R"({"e":"bookTicker","u":#{n},"E":#{time},"T":#{time},"s":"${s}","b":"25.35190000","B":"31.21","a":"25.36520000","A":"40.66"})";
constexpr std::string_view cSpotPartialDepth =
    R"({"lastUpdateId":#{n},"bids":[["0.00814000","10"]],"asks":[["0.00816000","100"]]})";
constexpr std::string_view cSpotDepthUpdate =
    R"({"e":"depthUpdate","E":#{time},"s":"${s}","U":#{n},"u":#{n},"b":[["0.00814000","10"]],"a":[["0.00816000","100"]]})";
constexpr std::string_view cFuturesDepthUpdate =
    R"({"e":"depthUpdate","E":#{time},"T":#{time},"s":"${s}","U":#{n},"u":#{n},"pu":#{n},"b":[["7403.89","0.002"]],"a":[["7405.96","3.340"]]})";
constexpr std::string_view cMarkPrice =
    R"({"e":"markPriceUpdate","E":#{time},"s":"${s}","p":"11794.15000000","i":"11784.62659091","P":"11784.25641265",)"
    R"("r":"0.00038167","T":#{time}})";
constexpr std::string_view cForceOrder =
    R"({"e":"forceOrder","E":#{time},"o":{"s":"${s}","S":"SELL","o":"LIMIT","f":"IOC","q":"0.014","p":"9910","ap":"9910",)"
    R"("X":"FILLED","l":"0.014","z":"0.014","T":#{time}}})";
constexpr std::string_view cSpotAccount =
    R"({"e":"outboundAccountPosition","E":#{time},"u":#{time},"B":[{"a":"BNB","f":"10.00000000","l":"0.00000000"}]})";
constexpr std::string_view cFuturesAccount =
    R"({"e":"ACCOUNT_UPDATE","E":#{time},"T":#{time},"a":{"m":"DEPOSIT","B":[{"a":"USDT","wb":"1000.00000000","cw":"1000.00000000","bc":"0"}],"P":[]}})";
constexpr std::string_view cExpired = R"({"e":"listenKeyExpired","E":#{time},"listenKey":"${key}"})";

// The three command forms a client must send, and the answers.
constexpr std::string_view cListForm = R"({"method": "LIST_SUBSCRIPTIONS", "id": #{id}})";
constexpr std::string_view cSubscriptionForm = R"({"method": "${method}", "params":["${stream}"], "id": #{id}})";
constexpr std::string_view cResult = R"({"result":#{result},"id":#{id}})";
constexpr std::string_view cInvalid = R"({"code":2,"msg":"Invalid request: ${why}"})";
// On "/stream", each event names the stream it belongs to.
constexpr std::string_view cCombined = R"({"stream":"${stream}","data":#{event}})";

// One stream connection: its path, listen key, subscriptions and the id the next command must carry.
class TBinanceStream : public TSimStreamHandler {
public:
  TBinanceStream(std::shared_ptr<TVenueState> aState, TMarket aMarket) : FState(std::move(aState)), FMarket(aMarket) {}

  void OnOpen(TSimStream& aStream) override {
    std::string path = aStream.Target();
    std::string query;
    if (const auto mark = path.find('?'); mark != std::string::npos) {
      query = path.substr(mark + 1);
      path.resize(mark);
    }
    if (FMarket == TMarket::mUsdt) {
      // The venue retired the unrouted paths.
      for (const char* route : {"/market", "/public", "/private"})
        if (StartsWith(path, route)) FRoute = route;
      if (FRoute.empty()) return aStream.Close();
      path.erase(0, FRoute.size());
    }
    std::string key;
    if (path == "/stream") {
      FCombined = true;
      if (StartsWith(query, "streams=")) key = query.substr(8);
    } else if (StartsWith(path, "/ws/")) {
      key = path.substr(4);
    } else if (path != "/ws") {
      return aStream.Close();
    }
    if (FRoute == "/private" && key.empty()) return aStream.Close();
    if (key.empty()) return;
    if (!FState->Known(key) || FState->Expired(key)) return aStream.Close();
    FKey = key;
    const std::string event = FillTemplate(FMarket == TMarket::mSpot ? cSpotAccount : cFuturesAccount,
                                           {{"time", std::to_string(UnixMillis())}});
    aStream.Send(Wrap(FKey, event));
  }

  void OnText(TSimStream& aStream, const std::string& aText) override {
    const auto json = ParseJson(aText);
    const TJson* method = json && json->IsObject() ? json->Find("method") : nullptr;
    const auto id = json && json->IsObject() ? json->Integer("id") : std::nullopt;
    if (!method || method->Kind != TJson::TKind::jkString || !id) return Invalid(aStream, "the text is not a command");
    const std::string idText = std::to_string(*id);
    if (*id != FNextId) return Invalid(aStream, "id " + idText + " where " + std::to_string(FNextId) + " was due");
    if (method->Text == "LIST_SUBSCRIPTIONS") {
      if (aText != FillTemplate(cListForm, {{"id", idText}})) return Invalid(aStream, "the text differs from the documented form");
      ++FNextId;
      std::vector<std::string> streams;
      for (const auto& [stream, feed] : FFeeds.Feeds()) streams.push_back(stream);
      return aStream.Send(FillTemplate(cResult, {{"result", QuotedArray(streams)}, {"id", idText}}));
    }
    if (method->Text != "SUBSCRIBE" && method->Text != "UNSUBSCRIBE")
      return Invalid(aStream, "unknown variant " + method->Text +
                                  ", expected one of `SUBSCRIBE`, `UNSUBSCRIBE`, `LIST_SUBSCRIPTIONS`, `SET_PROPERTY`, `GET_PROPERTY`");
    const TJson* params = json->Find("params");
    if (!params || params->Kind != TJson::TKind::jkArray || params->Items.size() != 1 ||
        params->Items[0].Kind != TJson::TKind::jkString)
      return Invalid(aStream, "params must hold one stream name");
    const std::string& name = params->Items[0].Text;
    if (aText != FillTemplate(cSubscriptionForm, {{"method", method->Text}, {"stream", name}, {"id", idText}}))
      return Invalid(aStream, "the text differs from the documented form");
    ++FNextId;
    if (method->Text == "SUBSCRIBE") FFeeds.Add(name, 0);
    else FFeeds.Remove(name);
    aStream.Send(FillTemplate(cResult, {{"result", "null"}, {"id", idText}}));
  }

  bool Ticking() const override { return !FFeeds.Empty() || (!FKey.empty() && !FToldExpired); }

  // Every interval, one event per subscribed stream this connection is served; a listen key that
  // expired is announced once.
  void OnTick(TSimStream& aStream) override {
    if (!FKey.empty() && !FToldExpired && FState->Expired(FKey)) {
      FToldExpired = true;
      aStream.Send(Wrap(FKey, FillTemplate(cExpired, {{"time", std::to_string(UnixMillis())}, {"key", FKey}})));
    }
    FFeeds.Tick([&](const std::string& aName, TFeeds::TFeed&) {
      const std::string event = Event(aName);
      if (!event.empty()) aStream.Send(Wrap(aName, event));
    });
  }

private:
  bool Served(const std::string& aKind) const {
    if (FMarket == TMarket::mSpot) return aKind != "!ticker@arr" && aKind != "!bookTicker";
    if (FMarket == TMarket::mUsdt) {
      if (FRoute == "/private") return false;
      if (OnPublicRoute(aKind) != (FRoute == "/public")) return false;
    }
    return aKind != "trade";  // futures have no raw trade stream
  }

  std::string Event(const std::string& aStream) const {
    const std::string kind = Kind(aStream);
    if (!Served(kind)) return {};
    const bool spot = FMarket == TMarket::mSpot;
    std::string_view form;
    std::string interval;
    if (kind == "trade") form = cTrade;
    else if (kind == "aggTrade") form = cAggTrade;
    else if (StartsWith(kind, "kline_")) form = cKLine, interval = kind.substr(6);
    else if (kind == "ticker") form = cTicker;
    else if (kind == "miniTicker") form = cMiniTicker;
    else if (kind == "!ticker@arr") return JsonArray({Fill(cTicker, "BTCUSDT", interval)});
    else if (kind == "!miniTicker@arr") return JsonArray({Fill(cMiniTicker, "BTCUSDT", interval)});
    else if (kind == "bookTicker") form = spot ? cSpotBookTicker : cFuturesBookTicker;
    else if (kind == "!bookTicker") return Fill(cFuturesBookTicker, "BTCUSDT", interval);
    else if (kind == "depth" || StartsWith(kind, "depth@")) form = spot ? cSpotDepthUpdate : cFuturesDepthUpdate;
    else if (StartsWith(kind, "depth")) form = spot ? cSpotPartialDepth : cFuturesDepthUpdate;
    else if (StartsWith(kind, "markPrice")) form = cMarkPrice;
    else if (kind == "!markPrice@arr") return JsonArray({Fill(cMarkPrice, "BTCUSDT", interval)});
    else if (kind == "forceOrder") form = cForceOrder;
    else if (kind == "!forceOrder@arr") return Fill(cForceOrder, "BTCUSDT", interval);
    else return {};
    return Fill(form, UpperSymbol(aStream), interval);
  }

  std::string Fill(std::string_view aForm, const std::string& aSymbol, const std::string& aInterval) const {
    return FillTemplate(aForm, {{"time", std::to_string(UnixMillis())},
                                {"s", aSymbol},
                                {"i", aInterval},
                                {"n", std::to_string(FFeeds.Ticks())}});
  }

  // A combined stream names the stream each event belongs to.
  std::string Wrap(const std::string& aStream, const std::string& aEvent) const {
    if (!FCombined) return aEvent;
    return FillTemplate(cCombined, {{"stream", aStream}, {"event", aEvent}});
  }

  void Invalid(TSimStream& aStream, const std::string& aWhy) {
    aStream.SendError(FillTemplate(cInvalid, {{"why", aWhy}}));
  }

  using TFeeds = TSimFeedSet<std::string>;

  std::shared_ptr<TVenueState> FState;
  TMarket FMarket;
  std::string FRoute;  // USDT: "/market", "/public" or "/private"
  bool FCombined = false;
  std::string FKey;
  bool FToldExpired = false;
  long long FNextId = 1;
  TFeeds FFeeds;  // the subscribed streams, by name; Ticks() numbers the events
};

// ---- REST ----

constexpr std::string_view cError = R"({"code":#{code},"msg":"${message}"})";

TSimAnswer Error(int aStatus, int aCode, const std::string& aMessage) {
  return {aStatus, FillTemplate(cError, {{"code", std::to_string(aCode)}, {"message", aMessage}})};
}

const std::string cBadKey = "Invalid API-key, IP, or permissions for action.";
const std::string cBadSignature = "Signature for this request is not valid.";
const std::string cBadTime = "Timestamp for this request is outside of the recvWindow.";
const std::string cNoSignature = "Mandatory parameter 'signature' was not sent, was empty/null, or malformed.";
const std::string cNoListenKey = "This listenKey does not exist.";

// totalParams: the query, then a form body, as received; the signature covers it. The venue reads
// no other body.
std::string TotalParams(const TSimCall& aCall) {
  const bool form = aCall.Request.Header("Content-Type").starts_with("application/x-www-form-urlencoded");
  return aCall.Query + (form ? aCall.Request.Body : std::string());
}

TSimAnswer Json(std::string aBody) { return {200, std::move(aBody)}; }

constexpr std::string_view cExchangeInfo =
    R"({"timezone":"UTC","serverTime":#{time},"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,)"
    R"("limit":6000}],"exchangeFilters":[],"symbols":#{symbols}})";
constexpr std::string_view cExchangeSymbol =
    R"({"symbol":"${symbol}","status":"TRADING","baseAsset":"${base}","baseAssetPrecision":8,"quoteAsset":"${quote}",)"
    R"("quotePrecision":8,"orderTypes":["LIMIT","LIMIT_MAKER","MARKET","STOP_LOSS_LIMIT","TAKE_PROFIT_LIMIT"],)"
    R"("icebergAllowed":true,"ocoAllowed":true,"isSpotTradingAllowed":true,"isMarginTradingAllowed":false,"permissions":["SPOT"]})";

// Enough symbols for an answer of several thousand characters, as the venue's is.
std::string ExchangeInfo(bool aFutures) {
  std::vector<std::string> symbols;
  for (const char* base : {"BNB", "ETH", "LTC", "XRP", "ADA", "SOL", "DOT", "DOGE", "TRX", "LINK", "AVAX", "ATOM"})
    for (const char* quote : {"BTC", "USDT"}) {
      if (aFutures && std::string_view(quote) == "BTC") continue;
      symbols.push_back(FillTemplate(cExchangeSymbol, {{"symbol", std::string(base) + quote}, {"base", base}, {"quote", quote}}));
    }
  return FillTemplate(cExchangeInfo, {{"time", std::to_string(UnixMillis())}, {"symbols", JsonArray(symbols)}});
}

// The catalogues' canned rows: ${s} is the request's symbol (or the market's default), #{time} now.

constexpr std::string_view cTradesBody =
    R"([{"id":28457,"price":"0.00815000","qty":"1.20000000","quoteQty":"0.00978000","time":#{time},"isBuyerMaker":true,"isBestMatch":true}])";
constexpr std::string_view cFuturesTradesBody =
    R"([{"id":28457,"price":"4.00000100","qty":"12.00000000","quoteQty":"48.00","time":#{time},"isBuyerMaker":true}])";
constexpr std::string_view cAggTradesBody =
    R"([{"a":26129,"p":"0.00815000","q":"1.20000000","f":27781,"l":27781,"T":#{time},"m":true,"M":true}])";
constexpr std::string_view cKLinesBody =
    R"([[#{time},"0.00810000","0.00820000","0.00805000","0.00815000","1000",#{time},"8.15",100,"500","4.07","0"]])";
constexpr std::string_view cDepthBody = R"({"lastUpdateId":160,"bids":[["0.00814000","10"]],"asks":[["0.00816000","100"]]})";
constexpr std::string_view c24hrBody =
    R"({"symbol":"${s}","priceChange":"0.00015000","priceChangePercent":"1.875","lastPrice":"0.00815000",)"
    R"("bidPrice":"0.00814000","askPrice":"0.00816000","volume":"10000","count":18151})";
constexpr std::string_view cPriceBody = R"({"symbol":"${s}","price":"0.00815000","time":#{time}})";
constexpr std::string_view cBookBody =
    R"({"symbol":"${s}","bidPrice":"0.00814000","bidQty":"10","askPrice":"0.00816000","askQty":"100"})";
constexpr std::string_view cOrderListBody =
    R"({"orderListId":0,"contingencyType":"OCO","listStatusType":"EXEC_STARTED","listOrderStatus":"EXECUTING",)"
    R"("listClientOrderId":"JYVpp3F0f5CAG15DhtrqLp","transactionTime":#{time},"symbol":"${s}","orders":[]})";

const TSimCanned cSpotCatalogue[] = {
    {"GET", "/api/v3/ping", false, "{}"},
    {"GET", "/api/v3/time", false, R"({"serverTime":#{time}})"},
    {"GET", "/api/v3/depth", false, cDepthBody},
    {"GET", "/api/v3/trades", false, cTradesBody},
    {"GET", "/api/v3/aggTrades", false, cAggTradesBody},
    {"GET", "/api/v3/klines", false, cKLinesBody},
    {"GET", "/api/v3/ticker/24hr", false, c24hrBody},
    {"GET", "/api/v3/ticker/price", false, cPriceBody},
    {"GET", "/api/v3/ticker/bookTicker", false, cBookBody},
    {"GET", "/api/v3/avgPrice", false, R"({"mins":5,"price":"0.00815000","closeTime":#{time}})"},
    {"GET", "/sapi/v1/convert/exchangeInfo", false,
     R"([{"fromAsset":"BTC","toAsset":"USDT","fromAssetMinAmount":"0.0004","fromAssetMaxAmount":"50","toAssetMinAmount":"20","toAssetMaxAmount":"2500000"}])"},
    {"GET", "/sapi/v1/system/status", false, R"({"status":0,"msg":"normal"})"},
    {"GET", "/api/v3/account", true,
     R"({"makerCommission":15,"takerCommission":15,"buyerCommission":0,"sellerCommission":0,"canTrade":true,)"
     R"("canWithdraw":true,"canDeposit":true,"updateTime":#{time},"accountType":"SPOT",)"
     R"("balances":[{"asset":"BNB","free":"10.00000000","locked":"0.00000000"}],"permissions":["SPOT"]})"},
    {"GET", "/api/v3/myTrades", true,
     R"([{"symbol":"${s}","id":28457,"orderId":100234,"orderListId":-1,"price":"0.00815000","qty":"1.20000000",)"
     R"("quoteQty":"0.00978000","commission":"0.00000100","commissionAsset":"BNB","time":#{time},"isBuyer":true,"isMaker":false,"isBestMatch":true}])"},
    {"GET", "/api/v3/allOrderList", true, "[]"},
    {"GET", "/api/v3/allOrders", true,
     R"([{"symbol":"${s}","orderId":1,"orderListId":-1,"clientOrderId":"myOrder1","price":"0.1","origQty":"1.0",)"
     R"("executedQty":"0.0","cummulativeQuoteQty":"0.0","status":"NEW","timeInForce":"GTC","type":"LIMIT","side":"BUY",)"
     R"("stopPrice":"0.0","icebergQty":"0.0","time":#{time},"updateTime":#{time},"isWorking":true,"origQuoteOrderQty":"0.000000"}])"},
    {"GET", "/api/v3/openOrders", true, "[]"},
    {"GET", "/api/v3/openOrderList", true, "[]"},
    {"GET", "/api/v3/orderList", true, cOrderListBody},
    {"DELETE", "/api/v3/openOrders", true, "[]"},
    {"DELETE", "/api/v3/orderList", true, cOrderListBody},
    {"POST", "/api/v3/order/test", true, "{}"},
    {"POST", "/api/v3/order/oco", true, cOrderListBody},
    {"GET", "/sapi/v1/convert/assetInfo", true, R"([{"asset":"BTC","fraction":8},{"asset":"USDT","fraction":2}])"},
    {"GET", "/sapi/v1/convert/limit/queryOpenOrders", true, R"({"list":[]})"},
    {"GET", "/sapi/v1/convert/orderStatus", true,
     R"({"orderId":933256278426274426,"orderStatus":"SUCCESS","fromAsset":"BTC","fromAmount":"0.00054414","toAsset":"USDT",)"
     R"("toAmount":"20","ratio":"36755","inverseRatio":"0.00002721","createTime":#{time}})"},
    {"GET", "/sapi/v1/convert/tradeFlow", true, R"({"list":[],"startTime":0,"endTime":#{time},"limit":100,"moreData":false})"},
    {"POST", "/sapi/v1/convert/getQuote", true,
     R"({"quoteId":"12415572564","ratio":"38163.7","inverseRatio":"0.0000262","validTimestamp":#{time},"toAmount":"3816.37","fromAmount":"0.1"})"},
    {"POST", "/sapi/v1/convert/acceptQuote", true, R"({"orderId":"933256278426274426","createTime":#{time},"orderStatus":"PROCESS"})"},
    {"POST", "/sapi/v1/convert/limit/placeOrder", true, R"({"quoteId":"18sdf87kh9df","status":"PROCESS"})"},
    {"POST", "/sapi/v1/convert/limit/cancelOrder", true, R"({"orderId":1603680255057330400,"status":"CANCELED"})"},
    {"GET", "/sapi/v1/capital/deposit/address", true,
     R"({"address":"bc1qexampleaddress0000000000000000000000","coin":"BTC","tag":"","url":""})"},
    {"GET", "/sapi/v1/account/apiTradingStatus", true,
     R"({"data":{"isLocked":false,"plannedRecoverTime":0,"triggerCondition":{"GCR":150,"IFER":150,"UFR":300},"updateTime":#{time}}})"},
    {"GET", "/sapi/v1/account/status", true, R"({"data":"Normal"})"},
    {"GET", "/sapi/v1/capital/config/getall", true,
     R"([{"coin":"BTC","depositAllEnable":true,"withdrawAllEnable":true,"name":"Bitcoin","free":"0.25","locked":"0",)"
     R"("freeze":"0","withdrawing":"0","ipoing":"0","ipoable":"0","storage":"0","isLegalMoney":false,"trading":true,"networkList":[]}])"},
    {"GET", "/sapi/v1/account/apiRestrictions", true,
     R"({"ipRestrict":false,"createTime":#{time},"enableWithdrawals":false,"enableInternalTransfer":true,)"
     R"("permitsUniversalTransfer":true,"enableVanillaOptions":false,"enableReading":true,"enableFutures":false,)"
     R"("enableMargin":false,"enableSpotAndMarginTrading":true})"},
    {"GET", "/sapi/v1/asset/assetDetail", true,
     R"({"BTC":{"minWithdrawAmount":"0.00100000","depositStatus":true,"withdrawFee":0.0005,"withdrawStatus":true}})"},
    {"GET", "/sapi/v1/asset/assetDividend", true, R"({"rows":[],"total":0})"},
    {"GET", "/sapi/v1/accountSnapshot", true,
     R"({"code":200,"msg":"","snapshotVos":[{"data":{"balances":[{"asset":"BTC","free":"0.25","locked":"0"}],)"
     R"("totalAssetOfBtc":"0.25"},"type":"spot","updateTime":#{time}}]})"},
    {"GET", "/sapi/v1/capital/deposit/hisrec", true,
     R"([{"id":"769800519366885376","amount":"0.25","coin":"BTC","network":"BTC","status":1,)"
     R"("address":"bc1qexampleaddress0000000000000000000000","addressTag":"","txId":"","insertTime":#{time},)"
     R"("transferType":0,"confirmTimes":"12/12","unlockConfirm":0,"walletType":0}])"},
    {"GET", "/sapi/v1/capital/withdraw/history", true,
     R"([{"id":"b6ae22b3aa844210a7041aee7589627c","amount":"0.25000000","transactionFee":"0.0002","coin":"BTC",)"
     R"("status":6,"address":"bc1qexampleaddress0000000000000000000000","applyTime":"2026-01-01 00:00:00",)"
     R"("network":"BTC","transferType":0,"withdrawOrderId":"","info":"","confirmNo":3,"walletType":0,"txKey":""}])"},
    {"POST", "/sapi/v1/capital/withdraw/apply", true, R"({"id":"7213fea8e94b4a5593d507237e5a555b"})"},
    {"GET", "/sapi/v1/asset/dribblet", true, R"({"total":0,"userAssetDribblets":[]})"},
    {"GET", "/sapi/v1/asset/tradeFee", true, R"([{"symbol":"${s}","makerCommission":"0.001","takerCommission":"0.001"}])"},
    {"POST", "/sapi/v1/asset/dust-btc", true, R"({"details":[],"totalTransferBtc":"0","totalTransferBNB":"0","dribbletPercentage":"0.02"})"},
    {"POST", "/sapi/v1/asset/dust", true, R"({"totalServiceCharge":"0","totalTransfered":"0","transferResult":[]})"},
    {"POST", "/sapi/v3/asset/getUserAsset", true,
     R"([{"asset":"BNB","free":"10","locked":"0","freeze":"0","withdrawing":"0","ipoable":"0","btcValuation":"0"}])"},
    {"POST", "/sapi/v1/asset/get-funding-asset", true,
     R"([{"asset":"USDT","free":"1","locked":"0","freeze":"0","withdrawing":"0","btcValuation":"0.00000091"}])"},
    {"POST", "/sapi/v1/account/disableFastWithdrawSwitch", true, "{}"},
    {"POST", "/sapi/v1/account/enableFastWithdrawSwitch", true, "{}"},
    {"POST", "/sapi/v1/asset/transfer", true, R"({"tranId":13526853623})"},
    {"GET", "/sapi/v1/asset/transfer", true, R"({"total":0,"rows":[]})"},
};

constexpr std::string_view cPositionBody =
    R"([{"symbol":"${s}","positionAmt":"0.000","entryPrice":"0.0","markPrice":"6679.50671178","unRealizedProfit":"0.00000000",)"
    R"("liquidationPrice":"0","leverage":"10","maxNotionalValue":"20000000","marginType":"cross","isolatedMargin":"0.00000000",)"
    R"("isAutoAddMargin":"false","positionSide":"BOTH","notional":"0","isolatedWallet":"0","updateTime":0}])";
constexpr std::string_view cBalanceBody =
    R"([{"accountAlias":"SgsR","asset":"USDT","balance":"1000.00000000","crossWalletBalance":"1000.00000000",)"
    R"("crossUnPnl":"0.00000000","availableBalance":"1000.00000000","maxWithdrawAmount":"1000.00000000","updateTime":#{time}}])";
constexpr std::string_view cFuturesOrderBody =
    R"({"orderId":22542179,"symbol":"${s}","status":"NEW","clientOrderId":"testOrder","price":"0","avgPrice":"0.00000",)"
    R"("origQty":"10","executedQty":"0","cumQty":"0","cumQuote":"0","timeInForce":"GTC","type":"LIMIT","reduceOnly":false,)"
    R"("closePosition":false,"side":"BUY","positionSide":"BOTH","stopPrice":"0","workingType":"CONTRACT_PRICE",)"
    R"("priceProtect":false,"origType":"LIMIT","updateTime":#{time}})";
constexpr std::string_view cRatioBody =
    R"([{"symbol":"${s}","sumOpenInterest":"20403.63700000","sumOpenInterestValue":"150570784.07809979",)"
    R"("longShortRatio":"1.4342","longAccount":"0.5891","shortAccount":"0.4108","buySellRatio":"1.5586",)"
    R"("buyVol":"387.3300","sellVol":"248.5030","timestamp":#{time}}])";

// Below "/fapi" or "/dapi"; positionRisk, balance and account differ by version, both are served.
const TSimCanned cFuturesCatalogue[] = {
    {"GET", "/v1/ping", false, "{}"},
    {"GET", "/v1/time", false, R"({"serverTime":#{time}})"},
    {"GET", "/v1/depth", false, R"({"lastUpdateId":1027024,"E":#{time},"T":#{time},"bids":[["4.00000000","431.00000000"]],"asks":[["4.00000200","12.00000000"]]})"},
    {"GET", "/v1/trades", false, cFuturesTradesBody},
    {"GET", "/v1/aggTrades", false, R"([{"a":26129,"p":"0.01633102","q":"4.70443515","f":27781,"l":27781,"T":#{time},"m":true}])"},
    {"GET", "/v1/klines", false, cKLinesBody},
    {"GET", "/v1/ticker/24hr", false, c24hrBody},
    {"GET", "/v1/ticker/price", false, cPriceBody},
    {"GET", "/v1/ticker/bookTicker", false, cBookBody},
    {"GET", "/v1/fundingRate", false, R"([{"symbol":"${s}","fundingRate":"-0.03750000","fundingTime":#{time},"markPrice":"34287.54619963"}])"},
    {"GET", "/v1/premiumIndex", false,
     R"({"symbol":"${s}","markPrice":"11793.63104562","indexPrice":"11781.80495970","estimatedSettlePrice":"11781.16138815",)"
     R"("lastFundingRate":"0.00038246","interestRate":"0.00010000","nextFundingTime":#{time},"time":#{time}})"},
    {"GET", "/v1/openInterest", false, R"({"openInterest":"10659.509","symbol":"${s}","time":#{time}})"},
    {"GET", "/v2/positionRisk", true, cPositionBody},
    {"GET", "/v1/positionRisk", true, cPositionBody},
    {"GET", "/v2/balance", true, cBalanceBody},
    {"GET", "/v1/balance", true, cBalanceBody},
    {"GET", "/v2/account", true,
     R"({"feeTier":0,"canTrade":true,"canDeposit":true,"canWithdraw":true,"updateTime":0,"totalWalletBalance":"1000.00000000",)"
     R"("availableBalance":"1000.00000000","assets":[],"positions":[]})"},
    {"GET", "/v1/account", true,
     R"({"feeTier":0,"canTrade":true,"canDeposit":true,"canWithdraw":true,"updateTime":0,"assets":[],"positions":[]})"},
    {"GET", "/v1/userTrades", true,
     R"([{"buyer":false,"commission":"-0.07819010","commissionAsset":"USDT","id":698759,"maker":false,"orderId":25851813,)"
     R"("price":"7819.01","qty":"0.002","quoteQty":"15.63802","realizedPnl":"-0.91539999","side":"SELL","positionSide":"BOTH",)"
     R"("symbol":"${s}","time":#{time}}])"},
    {"GET", "/v1/allOrders", true, "[]"},
    {"GET", "/v1/positionSide/dual", true, R"({"dualSidePosition":false})"},
    {"POST", "/v1/positionSide/dual", true, R"({"code":200,"msg":"success"})"},
    {"GET", "/v1/positionMargin/history", true, "[]"},
    {"GET", "/v1/income", true, "[]"},
    {"GET", "/v1/openOrders", true, "[]"},
    {"GET", "/v1/leverageBracket", true,
     R"([{"symbol":"${s}","brackets":[{"bracket":1,"initialLeverage":75,"notionalCap":10000,"notionalFloor":0,"maintMarginRatio":0.0065,"cum":0}]}])"},
    {"GET", "/v1/openOrder", true, cFuturesOrderBody},
    {"POST", "/v1/leverage", true, R"({"leverage":21,"maxNotionalValue":"1000000","symbol":"${s}"})"},
    {"POST", "/v1/marginType", true, R"({"code":200,"msg":"success"})"},
    {"POST", "/v1/countdownCancelAll", true, R"({"symbol":"${s}","countdownTime":"${countdownTime}"})"},
    {"GET", "/v2/leverageBracket", true,
     R"([{"symbol":"${s}","notionalCoef":1.5,"brackets":[{"bracket":1,"initialLeverage":125,"qtyCap":50,"qtylFloor":0,"maintMarginRatio":0.004,"cum":0}]}])"},
    {"DELETE", "/v1/allOpenOrders", true, R"({"code":200,"msg":"The operation of cancel all open order is done."})"},
    {"POST", "/v1/positionMargin", true, R"({"amount":100.0,"code":200,"msg":"Successfully modify position margin.","type":1})"},
    {"GET", "/v1/order", true, cFuturesOrderBody},
    {"DELETE", "/v1/order", true, cFuturesOrderBody},
};

// Right after the host, as the venue serves them.
const TSimCanned cStatistics[] = {
    {"GET", "/futures/data/openInterestHist", false, cRatioBody},
    {"GET", "/futures/data/topLongShortAccountRatio", false, cRatioBody},
    {"GET", "/futures/data/topLongShortPositionRatio", false, cRatioBody},
    {"GET", "/futures/data/globalLongShortAccountRatio", false, cRatioBody},
    {"GET", "/futures/data/takerlongshortRatio", false, cRatioBody},
    {"GET", "/futures/data/takerBuySellVol", false,
     R"([{"pair":"${pair}","contractType":"${contractType}","takerBuyVol":"387","takerSellVol":"248","takerBuyVolValue":"2.0","takerSellVolValue":"1.3","timestamp":#{time}}])"},
};

// ---- the parameters each operation reads, as the venue documents them ----

// Which markets a row serves.
enum TMarkets : unsigned { mkSpot = 1, mkUsdt = 2, mkCoin = 4, mkFutures = mkUsdt | mkCoin };

struct TBinanceParamRow {
  const char* Method;
  const char* Path;  // below "/fapi" or "/dapi" for futures, statistics after the host
  unsigned Markets;
  TSimParamList Params;
};

const std::vector<std::string_view> cSides = {"BUY", "SELL"};
const std::vector<std::string_view> cSpotIntervals = {"1s", "1m", "3m", "5m", "15m", "30m", "1h", "2h",
                                                      "4h", "6h", "8h", "12h", "1d", "3d", "1w", "1M"};
const std::vector<std::string_view> cFuturesIntervals = {"1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h",
                                                         "6h", "8h", "12h", "1d", "3d", "1w", "1M"};
const std::vector<std::string_view> cPeriods = {"5m", "15m", "30m", "1h", "2h", "4h", "6h", "12h", "1d"};
const std::vector<std::string_view> cContractTypes = {"ALL", "CURRENT_QUARTER", "NEXT_QUARTER", "PERPETUAL"};
const std::vector<std::string_view> cSpotOrderItems = {
    "timeInForce", "quantity", "quoteOrderQty", "price", "newClientOrderId", "strategyId", "strategyType", "stopPrice",
    "trailingDelta", "icebergQty", "newOrderRespType", "selfTradePreventionMode", "pegPriceType", "pegOffsetValue",
    "pegOffsetType", "computeCommissionRates"};
const std::vector<TSimParamEnum> cSpotOrderEnums = {
    {"side", cSides},
    {"type", {"LIMIT", "MARKET", "STOP_LOSS", "STOP_LOSS_LIMIT", "TAKE_PROFIT", "TAKE_PROFIT_LIMIT", "LIMIT_MAKER"}},
    {"timeInForce", {"GTC", "IOC", "FOK"}},
    {"newOrderRespType", {"ACK", "RESULT", "FULL"}}};
const std::vector<std::string_view> cFuturesOrderItems = {
    "positionSide", "timeInForce", "quantity", "reduceOnly", "price", "newClientOrderId", "stopPrice", "closePosition",
    "activationPrice", "callbackRate", "workingType", "priceProtect", "newOrderRespType", "priceMatch",
    "selfTradePreventionMode", "goodTillDate"};
const std::vector<std::string_view> cStatisticsItems = {"limit", "startTime", "endTime"};

const TBinanceParamRow cBinanceParamRows[] = {
    // market data
    {"GET", "/api/v3/ping", mkSpot, {}},
    {"GET", "/api/v3/time", mkSpot, {}},
    {"GET", "/api/v3/exchangeInfo", mkSpot, {{}, {"symbol", "symbols", "permissions", "showPermissionSets", "symbolStatus"}, {}}},
    {"GET", "/api/v3/depth", mkSpot, {{"symbol"}, {"limit"}, {}}},
    {"GET", "/api/v3/trades", mkSpot, {{"symbol"}, {"limit"}, {}}},
    {"GET", "/api/v3/historicalTrades", mkSpot, {{"symbol"}, {"limit", "fromId"}, {}}},
    {"GET", "/api/v3/aggTrades", mkSpot, {{"symbol"}, {"fromId", "startTime", "endTime", "limit"}, {}}},
    {"GET", "/api/v3/klines", mkSpot,
     {{"symbol", "interval"}, {"startTime", "endTime", "timeZone", "limit"}, {{"interval", cSpotIntervals}}}},
    {"GET", "/api/v3/ticker/24hr", mkSpot, {{}, {"symbol", "symbols", "type"}, {{"type", {"FULL", "MINI"}}}}},
    {"GET", "/api/v3/ticker/price", mkSpot, {{}, {"symbol", "symbols", "symbolStatus"}, {}}},
    {"GET", "/api/v3/ticker/bookTicker", mkSpot, {{}, {"symbol", "symbols", "symbolStatus"}, {}}},
    {"GET", "/api/v3/avgPrice", mkSpot, {{"symbol"}, {}, {}}},
    {"GET", "/sapi/v1/convert/exchangeInfo", mkSpot, {{}, {"fromAsset", "toAsset"}, {}}},
    {"GET", "/sapi/v1/system/status", mkSpot, {}},
    {"POST", "/api/v3/userDataStream", mkSpot, {}},
    {"PUT", "/api/v3/userDataStream", mkSpot, {{"listenKey"}, {}, {}}},
    {"DELETE", "/api/v3/userDataStream", mkSpot, {{"listenKey"}, {}, {}}},
    // spot account and trading
    {"GET", "/api/v3/account", mkSpot, {{}, {"omitZeroBalances"}, {}}},
    {"GET", "/api/v3/myTrades", mkSpot, {{"symbol"}, {"orderId", "startTime", "endTime", "fromId", "limit"}, {}}},
    {"GET", "/api/v3/allOrderList", mkSpot, {{}, {"fromId", "startTime", "endTime", "limit"}, {}}},
    {"GET", "/api/v3/allOrders", mkSpot, {{"symbol"}, {"orderId", "startTime", "endTime", "limit"}, {}}},
    {"GET", "/api/v3/openOrders", mkSpot, {{}, {"symbol"}, {}}},
    {"GET", "/api/v3/openOrderList", mkSpot, {}},
    {"GET", "/api/v3/orderList", mkSpot, {{}, {"orderListId", "origClientOrderId"}, {}}},
    {"DELETE", "/api/v3/openOrders", mkSpot, {{"symbol"}, {}, {}}},
    {"DELETE", "/api/v3/orderList", mkSpot, {{"symbol"}, {"orderListId", "listClientOrderId", "newClientOrderId"}, {}}},
    {"POST", "/api/v3/order", mkSpot, {{"symbol", "side", "type"}, cSpotOrderItems, cSpotOrderEnums}},
    {"POST", "/api/v3/order/test", mkSpot, {{"symbol", "side", "type"}, cSpotOrderItems, cSpotOrderEnums}},
    {"GET", "/api/v3/order", mkSpot, {{"symbol"}, {"orderId", "origClientOrderId"}, {}}},
    {"DELETE", "/api/v3/order", mkSpot, {{"symbol"}, {"orderId", "origClientOrderId", "newClientOrderId", "cancelRestrictions"}, {}}},
    {"POST", "/api/v3/order/oco", mkSpot,
     {{"symbol", "side", "quantity", "price", "stopPrice"},
      {"listClientOrderId", "limitClientOrderId", "limitStrategyId", "limitStrategyType", "limitIcebergQty", "trailingDelta",
       "stopClientOrderId", "stopStrategyId", "stopStrategyType", "stopLimitPrice", "stopIcebergQty", "stopLimitTimeInForce",
       "newOrderRespType", "selfTradePreventionMode"},
      {{"side", cSides}, {"stopLimitTimeInForce", {"GTC", "FOK", "IOC"}}}}},
    // convert and wallet
    {"GET", "/sapi/v1/convert/assetInfo", mkSpot, {}},
    {"GET", "/sapi/v1/convert/limit/queryOpenOrders", mkSpot, {}},
    {"GET", "/sapi/v1/convert/orderStatus", mkSpot, {{}, {"orderId", "quoteId"}, {}}},
    {"GET", "/sapi/v1/convert/tradeFlow", mkSpot, {{"startTime", "endTime"}, {"limit"}, {}}},
    {"POST", "/sapi/v1/convert/getQuote", mkSpot,
     {{"fromAsset", "toAsset"}, {"fromAmount", "toAmount", "walletType", "validTime"}, {{"validTime", {"10s", "30s", "1m"}}}}},
    {"POST", "/sapi/v1/convert/acceptQuote", mkSpot, {{"quoteId"}, {}, {}}},
    {"POST", "/sapi/v1/convert/limit/placeOrder", mkSpot,
     {{"baseAsset", "quoteAsset", "limitPrice", "side", "expiredType"},
      {"baseAmount", "quoteAmount", "walletType"},
      {{"side", cSides}, {"expiredType", {"1_D", "3_D", "7_D", "30_D"}}}}},
    {"POST", "/sapi/v1/convert/limit/cancelOrder", mkSpot, {{"orderId"}, {}, {}}},
    {"GET", "/sapi/v1/capital/deposit/address", mkSpot, {{"coin"}, {"network", "amount"}, {}}},
    {"GET", "/sapi/v1/account/apiTradingStatus", mkSpot, {}},
    {"GET", "/sapi/v1/account/status", mkSpot, {}},
    {"GET", "/sapi/v1/capital/config/getall", mkSpot, {}},
    {"GET", "/sapi/v1/account/apiRestrictions", mkSpot, {}},
    {"GET", "/sapi/v1/asset/assetDetail", mkSpot, {{}, {"asset"}, {}}},
    {"GET", "/sapi/v1/asset/assetDividend", mkSpot, {{}, {"asset", "startTime", "endTime", "limit"}, {}}},
    {"GET", "/sapi/v1/accountSnapshot", mkSpot,
     {{"type"}, {"startTime", "endTime", "limit"}, {{"type", {"SPOT", "MARGIN", "FUTURES"}}}}},
    {"GET", "/sapi/v1/capital/deposit/hisrec", mkSpot,
     {{}, {"includeSource", "coin", "status", "startTime", "endTime", "offset", "limit", "txId"}, {}}},
    {"GET", "/sapi/v1/capital/withdraw/history", mkSpot,
     {{}, {"coin", "withdrawOrderId", "status", "offset", "limit", "idList", "startTime", "endTime"}, {}}},
    {"POST", "/sapi/v1/capital/withdraw/apply", mkSpot,
     {{"coin", "address", "amount"}, {"withdrawOrderId", "network", "addressTag", "transactionFeeFlag", "name", "walletType"}, {}}},
    {"GET", "/sapi/v1/asset/dribblet", mkSpot, {{}, {"startTime", "endTime"}, {}}},
    {"GET", "/sapi/v1/asset/tradeFee", mkSpot, {{}, {"symbol"}, {}}},
    {"POST", "/sapi/v1/asset/dust-btc", mkSpot, {{}, {"accountType"}, {}}},
    {"POST", "/sapi/v1/asset/dust", mkSpot, {{"asset"}, {"accountType"}, {}}},
    {"POST", "/sapi/v3/asset/getUserAsset", mkSpot, {{}, {"asset", "needBtcValuation"}, {}}},
    {"POST", "/sapi/v1/asset/get-funding-asset", mkSpot, {{}, {"asset", "needBtcValuation"}, {}}},
    {"POST", "/sapi/v1/account/disableFastWithdrawSwitch", mkSpot, {}},
    {"POST", "/sapi/v1/account/enableFastWithdrawSwitch", mkSpot, {}},
    {"POST", "/sapi/v1/asset/transfer", mkSpot, {{"type", "asset", "amount"}, {"fromSymbol", "toSymbol"}, {}}},
    {"GET", "/sapi/v1/asset/transfer", mkSpot, {{"type"}, {"startTime", "endTime", "current", "size", "fromSymbol", "toSymbol"}, {}}},
    // futures market data
    {"GET", "/v1/ping", mkFutures, {}},
    {"GET", "/v1/time", mkFutures, {}},
    {"GET", "/v1/exchangeInfo", mkFutures, {}},
    {"GET", "/v1/depth", mkFutures, {{"symbol"}, {"limit"}, {}}},
    {"GET", "/v1/trades", mkFutures, {{"symbol"}, {"limit"}, {}}},
    {"GET", "/v1/historicalTrades", mkFutures, {{"symbol"}, {"limit", "fromId"}, {}}},
    {"GET", "/v1/aggTrades", mkFutures, {{"symbol"}, {"fromId", "startTime", "endTime", "limit"}, {}}},
    {"GET", "/v1/klines", mkFutures, {{"symbol", "interval"}, {"startTime", "endTime", "limit"}, {{"interval", cFuturesIntervals}}}},
    {"GET", "/v1/ticker/24hr", mkUsdt, {{}, {"symbol"}, {}}},
    {"GET", "/v1/ticker/24hr", mkCoin, {{}, {"symbol", "pair"}, {}}},
    {"GET", "/v1/ticker/price", mkUsdt, {{}, {"symbol"}, {}}},
    {"GET", "/v1/ticker/price", mkCoin, {{}, {"symbol", "pair"}, {}}},
    {"GET", "/v1/ticker/bookTicker", mkUsdt, {{}, {"symbol"}, {}}},
    {"GET", "/v1/ticker/bookTicker", mkCoin, {{}, {"symbol", "pair"}, {}}},
    {"GET", "/v1/fundingRate", mkFutures, {{}, {"symbol", "startTime", "endTime", "limit"}, {}}},
    {"GET", "/v1/premiumIndex", mkUsdt, {{}, {"symbol"}, {}}},
    {"GET", "/v1/premiumIndex", mkCoin, {{}, {"symbol", "pair"}, {}}},
    {"GET", "/v1/openInterest", mkFutures, {{"symbol"}, {}, {}}},
    {"POST", "/v1/listenKey", mkFutures, {}},
    {"PUT", "/v1/listenKey", mkFutures, {}},
    {"DELETE", "/v1/listenKey", mkFutures, {}},
    // futures account and trading
    {"GET", "/v2/positionRisk", mkUsdt, {{}, {"symbol"}, {}}},
    {"GET", "/v1/positionRisk", mkCoin, {{}, {"marginAsset", "pair"}, {}}},
    {"GET", "/v2/balance", mkUsdt, {}},
    {"GET", "/v1/balance", mkCoin, {}},
    {"GET", "/v2/account", mkUsdt, {}},
    {"GET", "/v1/account", mkCoin, {}},
    {"GET", "/v1/userTrades", mkUsdt, {{"symbol"}, {"orderId", "startTime", "endTime", "fromId", "limit"}, {}}},
    {"GET", "/v1/userTrades", mkCoin, {{}, {"symbol", "pair", "orderId", "startTime", "endTime", "fromId", "limit"}, {}}},
    {"GET", "/v1/allOrders", mkUsdt, {{"symbol"}, {"orderId", "startTime", "endTime", "limit"}, {}}},
    {"GET", "/v1/allOrders", mkCoin, {{}, {"symbol", "pair", "orderId", "startTime", "endTime", "limit"}, {}}},
    {"GET", "/v1/positionSide/dual", mkFutures, {}},
    {"POST", "/v1/positionSide/dual", mkFutures, {{"dualSidePosition"}, {}, {{"dualSidePosition", {"true", "false"}}}}},
    {"GET", "/v1/positionMargin/history", mkFutures, {{"symbol"}, {"type", "startTime", "endTime", "limit"}, {}}},
    {"GET", "/v1/income", mkFutures, {{}, {"symbol", "incomeType", "startTime", "endTime", "page", "limit"}, {}}},
    {"GET", "/v1/openOrders", mkUsdt, {{}, {"symbol"}, {}}},
    {"GET", "/v1/openOrders", mkCoin, {{}, {"symbol", "pair"}, {}}},
    {"GET", "/v1/leverageBracket", mkUsdt, {{}, {"symbol"}, {}}},
    {"GET", "/v1/leverageBracket", mkCoin, {{}, {"pair"}, {}}},
    {"GET", "/v2/leverageBracket", mkCoin, {{}, {"symbol"}, {}}},
    {"GET", "/v1/openOrder", mkUsdt, {{"symbol"}, {"orderId", "origClientOrderId"}, {}}},
    {"GET", "/v1/order", mkFutures, {{"symbol"}, {"orderId", "origClientOrderId"}, {}}},
    {"DELETE", "/v1/order", mkFutures, {{"symbol"}, {"orderId", "origClientOrderId"}, {}}},
    {"POST", "/v1/order", mkUsdt,
     {{"symbol", "side", "type"}, cFuturesOrderItems,
      // The conditional types are answered -4120 by the order route's own check.
      {{"side", cSides},
       {"type", {"LIMIT", "MARKET", "STOP", "STOP_MARKET", "TAKE_PROFIT", "TAKE_PROFIT_MARKET", "TRAILING_STOP_MARKET"}},
       {"positionSide", {"BOTH", "LONG", "SHORT"}}}}},
    {"POST", "/v1/order", mkCoin,
     {{"symbol", "side", "type"}, cFuturesOrderItems,
      {{"side", cSides},
       {"type", {"LIMIT", "MARKET", "STOP", "STOP_MARKET", "TAKE_PROFIT", "TAKE_PROFIT_MARKET", "TRAILING_STOP_MARKET"}},
       {"positionSide", {"BOTH", "LONG", "SHORT"}}}}},
    {"POST", "/v1/algoOrder", mkUsdt,
     {{"algoType", "symbol", "side", "type"},
      {"positionSide", "timeInForce", "quantity", "price", "triggerPrice", "workingType", "priceMatch", "closePosition",
       "priceProtect", "reduceOnly", "activatePrice", "callbackRate", "clientAlgoId", "selfTradePreventionMode", "goodTillDate",
       "newOrderRespType"},
      {{"algoType", {"CONDITIONAL"}},
       {"side", cSides},
       {"type", {"STOP_MARKET", "TAKE_PROFIT_MARKET", "STOP", "TAKE_PROFIT", "TRAILING_STOP_MARKET"}},
       {"positionSide", {"BOTH", "LONG", "SHORT"}}}}},
    {"POST", "/v1/leverage", mkFutures, {{"symbol", "leverage"}, {}, {}}},
    {"POST", "/v1/marginType", mkFutures, {{"symbol", "marginType"}, {}, {{"marginType", {"ISOLATED", "CROSSED"}}}}},
    {"POST", "/v1/countdownCancelAll", mkFutures, {{"symbol", "countdownTime"}, {}, {}}},
    {"DELETE", "/v1/allOpenOrders", mkFutures, {{"symbol"}, {}, {}}},
    {"POST", "/v1/positionMargin", mkFutures,
     {{"symbol", "amount", "type"}, {"positionSide"}, {{"type", {"1", "2"}}, {"positionSide", {"BOTH", "LONG", "SHORT"}}}}},
    // statistics, after the host
    {"GET", "/futures/data/openInterestHist", mkUsdt, {{"symbol", "period"}, cStatisticsItems, {{"period", cPeriods}}}},
    {"GET", "/futures/data/topLongShortAccountRatio", mkUsdt, {{"symbol", "period"}, cStatisticsItems, {{"period", cPeriods}}}},
    {"GET", "/futures/data/topLongShortPositionRatio", mkUsdt, {{"symbol", "period"}, cStatisticsItems, {{"period", cPeriods}}}},
    {"GET", "/futures/data/globalLongShortAccountRatio", mkUsdt, {{"symbol", "period"}, cStatisticsItems, {{"period", cPeriods}}}},
    {"GET", "/futures/data/takerlongshortRatio", mkUsdt, {{"symbol", "period"}, cStatisticsItems, {{"period", cPeriods}}}},
    {"GET", "/futures/data/openInterestHist", mkCoin,
     {{"pair", "contractType", "period"}, cStatisticsItems, {{"period", cPeriods}, {"contractType", cContractTypes}}}},
    {"GET", "/futures/data/topLongShortAccountRatio", mkCoin, {{"pair", "period"}, cStatisticsItems, {{"period", cPeriods}}}},
    {"GET", "/futures/data/topLongShortPositionRatio", mkCoin, {{"pair", "period"}, cStatisticsItems, {{"period", cPeriods}}}},
    {"GET", "/futures/data/globalLongShortAccountRatio", mkCoin, {{"pair", "period"}, cStatisticsItems, {{"period", cPeriods}}}},
    {"GET", "/futures/data/takerBuySellVol", mkCoin,
     {{"pair", "contractType", "period"}, cStatisticsItems, {{"period", cPeriods}, {"contractType", cContractTypes}}}},
};

unsigned MarketBit(TMarket aMarket) {
  return aMarket == TMarket::mSpot ? mkSpot : aMarket == TMarket::mUsdt ? mkUsdt : mkCoin;
}

// The documented list of a route of aMarket (its path without the market's prefix); signed routes
// read the timestamp, the window and the signature as well.
std::optional<TSimParamList> BinanceParamListOf(TMarket aMarket, const std::string& aPrefix, const TSimRoute& aRoute) {
  std::string_view path = aRoute.Pattern;
  if (!aPrefix.empty() && path.starts_with(aPrefix)) path.remove_prefix(aPrefix.size());
  for (const auto& row : cBinanceParamRows) {
    if ((row.Markets & MarketBit(aMarket)) == 0 || aRoute.Method != row.Method || path != row.Path) continue;
    TSimParamList list = row.Params;
    if (aRoute.Authenticated)
      for (const std::string_view item : {"timestamp", "recvWindow", "signature"}) list.Optional.push_back(item);
    return list;
  }
  return std::nullopt;
}

// The venue's answer to a fault: -1102 missing, -1105 empty, -1104 unread, and for a value outside
// its list the code of that item (side, type, interval, time in force) or -1130.
TSimAnswer ParamRefusal(const TSimParamFault& aFault) {
  using TKind = TSimParamFault::TKind;
  switch (aFault.Kind) {
    case TKind::pfMissing:
      return Error(400, -1102, "Mandatory parameter '" + aFault.Name + "' was not sent, was empty/null, or malformed.");
    case TKind::pfEmpty: return Error(400, -1105, "Parameter '" + aFault.Name + "' was empty.");
    case TKind::pfUnread:
      return Error(400, -1104, "Not all sent parameters were read; read " + std::to_string(aFault.Sent - aFault.Unread) +
                                   " parameter(s) but was sent " + std::to_string(aFault.Sent) + ".");
    case TKind::pfInvalid: break;
  }
  if (aFault.Name == "side") return Error(400, -1117, "Invalid side.");
  if (aFault.Name == "type") return Error(400, -1116, "Invalid orderType.");
  if (aFault.Name == "interval") return Error(400, -1120, "Invalid interval.");
  if (aFault.Name == "timeInForce") return Error(400, -1115, "Invalid timeInForce.");
  return Error(400, -1130, "Data sent for parameter '" + aFault.Name + "' is not valid.");
}

constexpr std::string_view cListenKey = R"({"listenKey":"${key}"})";
constexpr std::string_view cSpotOrder =
    R"({"symbol":"${s}","orderId":#{id},"orderListId":-1,"clientOrderId":"${client}","transactTime":#{time},)"
    R"("price":"${price}","origQty":"${qty}","executedQty":"${qty}","cummulativeQuoteQty":"0.00407500","status":"FILLED",)"
    R"("timeInForce":"${tif}","type":"${type}","side":"${side}"})";
constexpr std::string_view cAlgoOrder =
    R"({"algoId":#{id},"clientAlgoId":"${client}","algoType":"CONDITIONAL","orderType":"${type}","symbol":"${s}","side":"${side}",)"
    R"("positionSide":"${ps}","timeInForce":"${tif}","quantity":"${qty}","algoStatus":"NEW","triggerPrice":"${trigger}",)"
    R"("price":"${price}","workingType":"CONTRACT_PRICE","closePosition":false,"priceProtect":false,"reduceOnly":${reduce},)"
    R"("activatePrice":"${activate}","callbackRate":"${callback}","createTime":#{time},"updateTime":#{time},"triggerTime":0})";
constexpr std::string_view cFuturesOrder =
    R"({"clientOrderId":"${client}","cumQty":"0","cumQuote":"0","executedQty":"0","orderId":#{id},"avgPrice":"0.00000",)"
    R"("origQty":"${qty}","price":"${price}","reduceOnly":${reduce},"side":"${side}","positionSide":"${ps}","status":"NEW",)"
    R"("stopPrice":"${stop}","closePosition":false,"symbol":"${s}","timeInForce":"${tif}","type":"${type}",)"
    R"("origType":"${type}","updateTime":#{time},"workingType":"CONTRACT_PRICE","priceProtect":false})";

class TRest {
public:
  TRest(std::shared_ptr<TVenueState> aState, TMarket aMarket) : FState(std::move(aState)), FMarket(aMarket) {}

  // aTestNet: the spot test network, which serves no "/sapi" row.
  TSimRouter Router(bool aTestNet = false) {
    using TCall = const TSimCall&;
    TSimRouter router;
    const bool spot = FMarket == TMarket::mSpot;
    const std::string prefix = spot ? "" : FMarket == TMarket::mUsdt ? "/fapi" : "/dapi";
    const char* defaultSymbol = spot ? "BNBBTC" : "BTCUSDT";
    const std::string keyPath = spot ? "/api/v3/userDataStream" : prefix + "/v1/listenKey";
    router.Routes = {
        {"GET", spot ? "/api/v3/exchangeInfo" : prefix + "/v1/exchangeInfo", false,
         [spot](TCall) { return Json(ExchangeInfo(!spot)); }},
        {"POST", keyPath, false, [this](TCall aCall) { return ListenKey(aCall, "POST"); }},
        {"PUT", keyPath, false, [this](TCall aCall) { return ListenKey(aCall, "PUT"); }},
        {"DELETE", keyPath, false, [this](TCall aCall) { return ListenKey(aCall, "DELETE"); }},
    };
    if (spot)
      for (const char* method : {"POST", "GET", "DELETE"})
        router.Routes.push_back({method, "/api/v3/order", true, [this](TCall aCall) { return SpotOrder(aCall); }});
    else
      router.Routes.push_back({"POST", prefix + "/v1/order", true, [this](TCall aCall) { return FuturesOrder(aCall); }});
    if (FMarket == TMarket::mUsdt)
      router.Routes.push_back({"POST", prefix + "/v1/algoOrder", true, [this](TCall aCall) { return AlgoOrder(aCall); }});
    // Older trades need the API key, not a signature.
    router.Routes.push_back({"GET", spot ? "/api/v3/historicalTrades" : prefix + "/v1/historicalTrades", false, [spot](TCall aCall) {
                               if (aCall.Request.Header("X-MBX-APIKEY") != SharedKeys().Key) return Error(401, -2015, cBadKey);
                               return Json(aCall.Fill(spot ? cTradesBody : cFuturesTradesBody));
                             }});
    if (spot) {
      router.AddCanned(cSpotCatalogue);
    } else {
      router.AddCanned(cFuturesCatalogue, prefix);
      router.AddCanned(cStatistics);
    }
    // Each market serves the rows the venue documents for it, each checking its items.
    const TMarket market = FMarket;
    std::erase_if(router.Routes, [&](const TSimRoute& aRoute) {
      return !BinanceParamListOf(market, prefix, aRoute) || (aTestNet && aRoute.Pattern.starts_with("/sapi/"));
    });
    CheckParamsOnEveryRoute(
        router, [market, prefix](const TSimRoute& aRoute) { return BinanceParamListOf(market, prefix, aRoute); }, &ParamRefusal);
    router.Values = [defaultSymbol](TCall aCall) -> TSimValues {
      return {{"s", aCall.Param("symbol", defaultSymbol)}, {"time", std::to_string(UnixMillis())}};
    };
    // The kit refuses with 401; the venue's refusals carry their own status, chosen by code.
    router.Authenticate = [](TCall aCall) { return Authenticate(aCall); };
    router.Refuse = [](int aStatus, const std::string& aWhy) {
      if (aStatus != 401) return Error(404, -1000, aWhy);
      if (aWhy == cBadKey) return Error(401, -2015, aWhy);
      if (aWhy == cNoSignature) return Error(400, -1102, aWhy);
      return Error(400, aWhy == cBadTime ? -1021 : -1022, aWhy);
    };
    return router;
  }

private:
  static std::string Authenticate(const TSimCall& aCall) {
    if (aCall.Request.Header("X-MBX-APIKEY") != SharedKeys().Key) return cBadKey;
    // totalParams: the query followed by the body, as received, the signature last.
    const std::string total = TotalParams(aCall);
    const auto at = total.rfind("signature=");
    if (at == std::string::npos || (at != 0 && total[at - 1] != '&')) return cNoSignature;
    const auto given = FromHex(total.substr(at + 10));
    const std::string signedPart = total.substr(0, at == 0 ? 0 : at - 1);
    if (!given || *given != HmacSha256(SharedKeys().Secret, signedPart)) return cBadSignature;
    const auto timestamp = Number(aCall, "timestamp");
    const auto window = Number(aCall, "recvWindow").value_or(5000);
    const long long now = UnixMillis();
    if (!timestamp || window > 60000 || *timestamp > now + 1000 || now - *timestamp > window) return cBadTime;
    return {};
  }

  static std::optional<long long> Number(const TSimCall& aCall, std::string_view aName) {
    const auto text = aCall.FindParam(aName);
    if (!text || text->size() > 18 || !AllDigits(*text)) return std::nullopt;
    return std::stoll(*text);
  }

  // Create answers a new key (spot) or the account's current one (futures, as the venue does);
  // keep-alive and delete need a key the venue issued.
  TSimAnswer ListenKey(const TSimCall& aCall, std::string_view aMethod) {
    if (aCall.Request.Header("X-MBX-APIKEY") != SharedKeys().Key) return Error(401, -2015, cBadKey);
    if (aMethod == "POST") {
      std::scoped_lock lock(FKeyLock);
      if (FMarket == TMarket::mSpot || FCurrentKey.empty() || FState->Expired(FCurrentKey))
        FCurrentKey = FState->IssueKey();
      return Json(FillTemplate(cListenKey, {{"key", FCurrentKey}}));
    }
    const auto key = aCall.FindParam("listenKey");
    if (FMarket == TMarket::mSpot && (!key || !FState->Known(*key))) return Error(400, -1125, cNoListenKey);
    if (aMethod == "DELETE" && key) FState->Forget(*key);
    return Json("{}");
  }

  TSimAnswer SpotOrder(const TSimCall& aCall) {
    if (aCall.Request.Method == "POST") {
      // What each order type needs, and what it must not carry.
      const std::string type = aCall.Param("type");
      const bool limit = type == "LIMIT" || type == "STOP_LOSS_LIMIT" || type == "TAKE_PROFIT_LIMIT";
      if ((limit || type == "LIMIT_MAKER") && !aCall.FindParam("price"))
        return Error(400, -1102, "Mandatory parameter 'price' was not sent, was empty/null, or malformed.");
      if (limit && !aCall.FindParam("timeInForce"))
        return Error(400, -1102, "Mandatory parameter 'timeInForce' was not sent, was empty/null, or malformed.");
      if (!limit && aCall.FindParam("timeInForce")) return Error(400, -1106, "Parameter 'timeInForce' sent when not required.");
      if (type != "MARKET" && !aCall.FindParam("quantity"))
        return Error(400, -1102, "Mandatory parameter 'quantity' was not sent, was empty/null, or malformed.");
    }
    return Json(aCall.Fill(cSpotOrder, {{"id", std::to_string(FState->NextOrderId())},
                                        {"client", aCall.Param("newClientOrderId", RandomHex(11))},
                                        {"price", aCall.Param("price", "0.00000000")},
                                        {"qty", aCall.Param("quantity", "0.00000000")},
                                        {"tif", aCall.Param("timeInForce", "GTC")},
                                        {"type", aCall.Param("type", "MARKET")},
                                        {"side", aCall.Param("side", "BUY")}}));
  }

  TSimAnswer FuturesOrder(const TSimCall& aCall) {
    const std::string type = aCall.Param("type");
    if (FMarket == TMarket::mUsdt && type != "LIMIT" && type != "MARKET")
      return Error(400, -4120, "Order type not supported for this endpoint. Please use the Algo Order API endpoints instead.");
    return Json(aCall.Fill(cFuturesOrder, {{"id", std::to_string(FState->NextOrderId())},
                                           {"client", aCall.Param("newClientOrderId", RandomHex(11))},
                                           {"price", aCall.Param("price", "0")},
                                           {"qty", aCall.Param("quantity", "0")},
                                           {"reduce", aCall.Param("reduceOnly", "false") == "true" ? "true" : "false"},
                                           {"ps", aCall.Param("positionSide", "BOTH")},
                                           {"stop", aCall.Param("stopPrice", "0")},
                                           {"tif", aCall.Param("timeInForce", "GTC")},
                                           {"type", aCall.Param("type", "MARKET")},
                                           {"side", aCall.Param("side", "BUY")}}));
  }

  TSimAnswer AlgoOrder(const TSimCall& aCall) {
    return Json(aCall.Fill(cAlgoOrder, {{"id", std::to_string(FState->NextOrderId())},
                                        {"client", aCall.Param("clientAlgoId", RandomHex(11))},
                                        {"price", aCall.Param("price", "0")},
                                        {"qty", aCall.Param("quantity", "0")},
                                        {"reduce", aCall.Param("reduceOnly", "false") == "true" ? "true" : "false"},
                                        {"ps", aCall.Param("positionSide", "BOTH")},
                                        {"trigger", aCall.Param("triggerPrice", "0")},
                                        {"activate", aCall.Param("activatePrice")},
                                        {"callback", aCall.Param("callbackRate")},
                                        {"tif", aCall.Param("timeInForce", "GTC")},
                                        {"type", aCall.Param("type")},
                                        {"side", aCall.Param("side")}}));
  }

  std::shared_ptr<TVenueState> FState;
  TMarket FMarket;
  std::mutex FKeyLock;  // guards FCurrentKey
  std::string FCurrentKey;
};

// ---- the spot WebSocket API: the user data subscription ----

// #{id}: the request's id as it wrote it.
constexpr std::string_view cApiAnswer = R"({"id":#{id},"status":200,"result":{"subscriptionId":#{subscription}}})";
constexpr std::string_view cApiError = R"({"id":#{id},"status":#{status},"error":{"code":#{code},"msg":"${message}"}})";
constexpr std::string_view cApiEvent = R"({"subscriptionId":#{subscription},"event":#{event}})";
constexpr std::string_view cExecutionReport =
    R"({"e":"executionReport","E":#{time},"s":"BNBBTC","c":"web_${n}","S":"BUY","o":"LIMIT","f":"GTC","q":"1.00000000",)"
    R"("p":"0.00800000","P":"0.00000000","F":"0.00000000","g":-1,"C":"","x":"NEW","X":"NEW","r":"NONE","i":#{n},)"
    R"("l":"0.00000000","z":"0.00000000","L":"0.00000000","n":"0","N":null,"T":#{time},"t":-1,"v":3,"I":#{n},"w":true,)"
    R"("m":false,"M":false,"O":#{time},"Z":"0.00000000","Y":"0.00000000","Q":"0.00000000","W":#{time},"V":"NONE"})";

// The documented parameters of userDataStream.subscribe.signature.
const TSimParamList cSubscribeSignatureParams = {{"apiKey", "timestamp", "signature"}, {"recvWindow"}, {}};

// One WebSocket API connection: requests {"id","method","params"}; a signed user data subscription
// (the signature over the other parameters sorted by name) is answered with its id, then the
// account's events, an execution report every interval.
class TWsApiStream : public TSimStreamHandler {
public:
  void OnOpen(TSimStream& aStream) override {
    if (aStream.Target() != "/ws-api/v3") aStream.Close();  // the API lives at /ws-api/v3 only
  }

  void OnText(TSimStream& aStream, const std::string& aText) override {
    const auto json = ParseJson(aText);
    const TJson* id = json && json->IsObject() ? json->Find("id") : nullptr;
    const std::string idText = id ? Serialize(*id) : "null";
    const auto method = json && json->IsObject() ? json->String("method") : std::nullopt;
    if (!method) return Refuse(aStream, idText, 400, -1000, "Malformed request.");
    if (*method != "userDataStream.subscribe.signature") return Refuse(aStream, idText, 400, -1000, "Unknown method.");
    const TJson* params = json->Find("params");
    if (!params || !params->IsObject()) return Refuse(aStream, idText, 400, -1102, "Mandatory parameter 'apiKey' was not sent, was empty/null, or malformed.");
    TSimParams sent;
    for (const auto& [name, value] : params->Members) sent.emplace_back(name, value.Kind == TJson::TKind::jkString ? value.Text : Serialize(value));
    if (const auto fault = CheckParams(sent, cSubscribeSignatureParams)) {
      const TSimAnswer answer = ParamRefusal(*fault);
      const auto error = ParseJson(answer.Body);
      return Refuse(aStream, idText, 400, std::stoi(error->Find("code")->Text), *error->String("msg"));
    }
    std::vector<std::pair<std::string, std::string>> signedItems;
    std::string signature;
    for (const auto& [name, value] : sent)
      if (name == "signature") signature = value;
      else signedItems.emplace_back(name, value);
    std::sort(signedItems.begin(), signedItems.end());
    std::string payload;
    for (const auto& [name, value] : signedItems) payload += (payload.empty() ? "" : "&") + name + "=" + value;
    if (params->String("apiKey") != SharedKeys().Key) return Refuse(aStream, idText, 401, -2015, cBadKey);
    const auto given = FromHex(signature);
    if (!given || *given != HmacSha256(SharedKeys().Secret, payload)) return Refuse(aStream, idText, 400, -1022, cBadSignature);
    const auto timestamp = params->Integer("timestamp");
    const long long now = UnixMillis();
    if (!timestamp || *timestamp > now + 1000 || now - *timestamp > 5000) return Refuse(aStream, idText, 400, -1021, cBadTime);
    FSubscription = FNextSubscription++;
    aStream.Send(FillTemplate(cApiAnswer, {{"id", idText}, {"subscription", std::to_string(FSubscription)}}));
    aStream.Send(Event(cSpotAccount));
  }

  bool Ticking() const override { return FSubscription >= 0; }
  void OnTick(TSimStream& aStream) override { aStream.Send(Event(cExecutionReport)); }

private:
  std::string Event(std::string_view aForm) {
    const std::string event =
        FillTemplate(aForm, {{"time", std::to_string(UnixMillis())}, {"n", std::to_string(++FEvents)}});
    return FillTemplate(cApiEvent, {{"subscription", std::to_string(FSubscription)}, {"event", event}});
  }
  static void Refuse(TSimStream& aStream, const std::string& aId, int aStatus, int aCode, const std::string& aMessage) {
    aStream.SendError(FillTemplate(
        cApiError, {{"id", aId}, {"status", std::to_string(aStatus)}, {"code", std::to_string(aCode)}, {"message", aMessage}}));
  }

  long long FSubscription = -1;
  long long FNextSubscription = 0;
  long long FEvents = 0;
};

TSimStreamHandlerFactory Streams(std::shared_ptr<TVenueState> aState, TMarket aMarket) {
  return [aState, aMarket](const std::string&) -> std::unique_ptr<TSimStreamHandler> {
    return std::make_unique<TBinanceStream>(aState, aMarket);
  };
}

}  // namespace

class TBinanceSimModule::TImpl {
public:
  std::shared_ptr<TVenueState> FState = std::make_shared<TVenueState>();
  std::vector<std::unique_ptr<TRest>> FRests;

  void AddStreams(TSimKit& aKit, std::span<const char* const> aNames, TMarket aMarket) {
    for (const char* name : aNames) aKit.AddStream(name, Streams(FState, aMarket));
  }
  // One REST side of aMarket, served on each listener of aNames (production, US, test network).
  void AddRests(TSimKit& aKit, std::span<const char* const> aNames, TMarket aMarket) {
    auto& rest = *FRests.emplace_back(std::make_unique<TRest>(FState, aMarket));
    for (const char* name : aNames) aKit.AddRest(name, rest.Router(std::string_view(name) == "RestTestNet"));
  }
};

TBinanceSimModule::TBinanceSimModule(const TSimContext& aContext) : TSimModule(aContext), FImpl(std::make_unique<TImpl>()) {
  FImpl->AddStreams(Kit(), cSpotStreams, TMarket::mSpot);
  FImpl->AddRests(Kit(), cSpotRests, TMarket::mSpot);
  for (const char* name : {"WsApi", "WsApiTestNet"})
    Kit().AddStream(name, [](const std::string&) { return std::make_unique<TWsApiStream>(); }, "/ws-api/v3");
}

TBinanceSimModule::~TBinanceSimModule() { Stop(); }  // before FImpl dies: the handlers use it

std::vector<std::pair<std::string, std::string>> TBinanceSimModule::CredentialFields() const {
  return {{"txtBinanceApiKey", ApiKey()}, {"txtBinanceApiSecret", ApiSecret()}};
}

const std::string& TBinanceSimModule::ApiKey() const { return SharedKeys().Key; }
const std::string& TBinanceSimModule::ApiSecret() const { return SharedKeys().Secret; }
void TBinanceSimModule::ExpireListenKeys() { FImpl->FState->ExpireAll(); }

TBinanceFuturesSimModule::TBinanceFuturesSimModule(const TSimContext& aContext)
    : TSimModule(aContext), FImpl(std::make_unique<TBinanceSimModule::TImpl>()) {
  FImpl->AddStreams(Kit(), cUsdtStreams, TMarket::mUsdt);
  FImpl->AddStreams(Kit(), cCoinStreams, TMarket::mCoin);
  FImpl->AddRests(Kit(), cUsdtRests, TMarket::mUsdt);
  FImpl->AddRests(Kit(), cCoinRests, TMarket::mCoin);
}

TBinanceFuturesSimModule::~TBinanceFuturesSimModule() { Stop(); }

std::vector<std::pair<std::string, std::string>> TBinanceFuturesSimModule::CredentialFields() const {
  return {{"txtBinanceApiKey", SharedKeys().Key}, {"txtBinanceApiSecret", SharedKeys().Secret}};
}

void TBinanceFuturesSimModule::ExpireListenKeys() { FImpl->FState->ExpireAll(); }

}  // namespace vyrsim
