// The simulated Binance spot venue on the simulator kit: the market streams with their command
// check, the REST routes and the venue's HMAC-SHA256 signature check, written from the venue's
// documentation.
#include "vyrSimBinance.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "vyrSimKit.h"
#include "vyrSimSigning.h"

namespace vyrsim {

namespace {

const char* const cStreamNames[] = {"Stream", "StreamUS", "StreamTestNet"};
const char* const cRestNames[] = {"Rest", "RestUS", "RestTestNet"};

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- streams ----

// The symbol of "bnbbtc@trade" in upper case, as the venue writes it in events.
std::string UpperSymbol(const std::string& aStream) {
  std::string symbol = aStream.substr(0, aStream.find('@'));
  for (char& c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return symbol;
}

std::string Kind(const std::string& aStream) {
  const auto at = aStream.find('@');
  return at == std::string::npos ? aStream : aStream.substr(at + 1);
}

constexpr std::string_view cTrade =
    R"({"e":"trade","E":#{time},"s":"${symbol}","t":#{n},"p":"0.00815000","q":"1.20000000","T":#{time},"m":true,"M":true})";
constexpr std::string_view cAggTrade =
    R"({"e":"aggTrade","E":#{time},"s":"${symbol}","a":#{n},"p":"0.00815000","q":"1.20000000","f":#{n},"l":#{n},"T":#{time},"m":true,"M":true})";
constexpr std::string_view cDepthUpdate =
    R"({"e":"depthUpdate","E":#{time},"s":"${symbol}","U":#{n},"u":#{n},"b":[["0.00814000","10"]],"a":[["0.00816000","100"]]})";

// One stream connection: its subscriptions and the id the next command must carry.
class TBinanceStream : public TSimStreamHandler {
public:
  void OnText(TSimStream& aStream, const std::string& aText) override {
    const auto json = ParseJson(aText);
    const TJson* method = json && json->IsObject() ? json->Find("method") : nullptr;
    const auto id = json && json->IsObject() ? json->Integer("id") : std::nullopt;
    if (!method || method->Kind != TJson::TKind::jkString || !id) return Invalid(aStream, "the text is not a command");
    const std::string idText = std::to_string(*id);
    if (*id != FNextId) return Invalid(aStream, "id " + idText + " where " + std::to_string(FNextId) + " was due");
    if (method->Text == "LIST_SUBSCRIPTIONS") {
      if (aText != R"({"method": "LIST_SUBSCRIPTIONS", "id": )" + idText + "}")
        return Invalid(aStream, "the text differs from the documented form");
      ++FNextId;
      std::string list;
      for (const auto& s : FStreams) list += (list.empty() ? "" : ",") + Quote(s);
      return aStream.Send(R"({"result":[)" + list + R"(],"id":)" + idText + "}");
    }
    if (method->Text != "SUBSCRIBE" && method->Text != "UNSUBSCRIBE")
      return Invalid(aStream, "unknown variant " + method->Text +
                                  ", expected one of `SUBSCRIBE`, `UNSUBSCRIBE`, `LIST_SUBSCRIPTIONS`, `SET_PROPERTY`, `GET_PROPERTY`");
    const TJson* params = json->Find("params");
    if (!params || params->Kind != TJson::TKind::jkArray || params->Items.size() != 1 ||
        params->Items[0].Kind != TJson::TKind::jkString)
      return Invalid(aStream, "params must hold one stream name");
    const std::string& name = params->Items[0].Text;
    if (aText != R"({"method": ")" + method->Text + R"(", "params":[)" + Quote(name) + R"(], "id": )" + idText + "}")
      return Invalid(aStream, "the text differs from the documented form");
    ++FNextId;
    if (method->Text == "SUBSCRIBE") FStreams.insert(name);
    else FStreams.erase(name);
    aStream.Send(R"({"result":null,"id":)" + idText + "}");
  }

  bool Ticking() const override { return !FStreams.empty(); }

  // Every interval, one event per subscribed stream the simulator feeds; the venue sends nothing
  // for the retired all-market tickers.
  void OnTick(TSimStream& aStream) override {
    ++FCount;
    for (const auto& stream : FStreams) {
      const std::string kind = Kind(stream);
      std::string_view form;
      if (kind == "trade") form = cTrade;
      else if (kind == "aggTrade") form = cAggTrade;
      else if (kind == "depth" || kind.rfind("depth@", 0) == 0) form = cDepthUpdate;
      else continue;
      const std::string event = FillTemplate(form, {{"time", std::to_string(NowMs())},
                                                    {"symbol", UpperSymbol(stream)},
                                                    {"n", std::to_string(FCount)}});
      aStream.Send(event);
    }
  }

private:
  void Invalid(TSimStream& aStream, const std::string& aWhy) {
    aStream.SendError(R"({"code":2,"msg":)" + Quote("Invalid request: " + aWhy) + "}");
  }

  long long FNextId = 1;
  long long FCount = 0;
  std::set<std::string> FStreams;
};

// ---- REST ----

TSimAnswer Error(int aStatus, int aCode, const std::string& aMessage) {
  return {aStatus, R"({"code":)" + std::to_string(aCode) + R"(,"msg":)" + Quote(aMessage) + "}"};
}

const std::string cBadKey = "Invalid API-key, IP, or permissions for action.";
const std::string cBadSignature = "Signature for this request is not valid.";
const std::string cBadTime = "Timestamp for this request is outside of the recvWindow.";

std::string Symbol(const TSimCall& aCall) { return aCall.QueryValue("symbol").value_or("BNBBTC"); }

TSimAnswer Json(std::string aBody) { return {200, std::move(aBody)}; }

// Enough symbols for an answer of several thousand characters, as the venue's is.
std::string ExchangeInfo() {
  std::string symbols;
  for (const char* base : {"BNB", "ETH", "LTC", "XRP", "ADA", "SOL", "DOT", "DOGE", "TRX", "LINK", "AVAX", "ATOM"})
    for (const char* quote : {"BTC", "USDT"}) {
      if (!symbols.empty()) symbols += ",";
      symbols += FillTemplate(
          R"({"symbol":"${symbol}","status":"TRADING","baseAsset":"${base}","baseAssetPrecision":8,"quoteAsset":"${quote}",)"
          R"("quotePrecision":8,"orderTypes":["LIMIT","LIMIT_MAKER","MARKET","STOP_LOSS_LIMIT","TAKE_PROFIT_LIMIT"],)"
          R"("icebergAllowed":true,"ocoAllowed":true,"isSpotTradingAllowed":true,"isMarginTradingAllowed":false,"permissions":["SPOT"]})",
          {{"symbol", std::string(base) + quote}, {"base", base}, {"quote", quote}});
    }
  return R"({"timezone":"UTC","serverTime":)" + std::to_string(NowMs()) +
         R"(,"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":6000}],"exchangeFilters":[],"symbols":[)" +
         symbols + "]}";
}

class TRest {
public:
  TRest(const std::string& aKey, const std::string& aSecret) : FKey(aKey), FSecret(aSecret) {}

  TSimRouter Router() {
    using TCall = const TSimCall&;
    TSimRouter router;
    router.Routes = {
        {"GET", "/api/v3/ping", false, [](TCall) { return Json("{}"); }},
        {"GET", "/api/v3/time", false, [](TCall) { return Json(R"({"serverTime":)" + std::to_string(NowMs()) + "}"); }},
        {"GET", "/api/v3/exchangeInfo", false, [](TCall) { return Json(ExchangeInfo()); }},
        {"GET", "/api/v3/depth", false,
         [](TCall) { return Json(R"({"lastUpdateId":160,"bids":[["0.00814000","10"]],"asks":[["0.00816000","100"]]})"); }},
        {"GET", "/api/v3/trades", false,
         [](TCall) {
           return Json(R"([{"id":28457,"price":"0.00815000","qty":"1.20000000","quoteQty":"0.00978000","time":)" +
                       std::to_string(NowMs()) + R"(,"isBuyerMaker":true,"isBestMatch":true}])");
         }},
        {"GET", "/api/v3/ticker/price", false,
         [](TCall aCall) { return Json(FillTemplate(R"({"symbol":"${s}","price":"0.00815000"})", {{"s", Symbol(aCall)}})); }},
        {"GET", "/api/v3/ticker/24hr", false,
         [](TCall aCall) {
           return Json(FillTemplate(R"({"symbol":"${s}","priceChange":"0.00015000","priceChangePercent":"1.875","lastPrice":"0.00815000",)"
                                    R"("bidPrice":"0.00814000","askPrice":"0.00816000","volume":"10000","count":18151})",
                                    {{"s", Symbol(aCall)}}));
         }},
        {"GET", "/api/v3/ticker/bookTicker", false,
         [](TCall aCall) {
           return Json(FillTemplate(R"({"symbol":"${s}","bidPrice":"0.00814000","bidQty":"10","askPrice":"0.00816000","askQty":"100"})",
                                    {{"s", Symbol(aCall)}}));
         }},
        {"GET", "/api/v3/avgPrice", false, [](TCall) { return Json(R"({"mins":5,"price":"0.00815000"})"); }},
        {"POST", "/api/v3/userDataStream", false, [this](TCall aCall) { return ListenKey(aCall, true); }},
        {"PUT", "/api/v3/userDataStream", false, [this](TCall aCall) { return ListenKey(aCall, false); }},
        {"DELETE", "/api/v3/userDataStream", false, [this](TCall aCall) { return ListenKey(aCall, false); }},
        {"GET", "/api/v3/account", true,
         [](TCall) {
           return Json(R"({"makerCommission":15,"takerCommission":15,"buyerCommission":0,"sellerCommission":0,"canTrade":true,)"
                       R"("canWithdraw":true,"canDeposit":true,"updateTime":)" + std::to_string(NowMs()) +
                       R"(,"accountType":"SPOT","balances":[{"asset":"BNB","free":"10.00000000","locked":"0.00000000"}],"permissions":["SPOT"]})");
         }},
        {"POST", "/api/v3/order", true, [this](TCall aCall) { return NewOrder(aCall); }},
        {"POST", "/api/v3/order/test", true, [](TCall) { return Json("{}"); }},
        {"GET", "/api/v3/order", true, [this](TCall aCall) { return NewOrder(aCall); }},
        {"DELETE", "/api/v3/order", true, [this](TCall aCall) { return NewOrder(aCall); }},
        {"GET", "/api/v3/openOrders", true, [](TCall) { return Json("[]"); }},
        {"GET", "/sapi/v1/capital/withdraw/history", true,
         [](TCall) {
           return Json(R"([{"id":"b6ae22b3aa844210a7041aee7589627c","amount":"0.25000000","transactionFee":"0.0002","coin":"BTC",)"
                       R"("status":6,"address":"bc1qexampleaddress0000000000000000000000","applyTime":"2026-01-01 00:00:00",)"
                       R"("network":"BTC","transferType":0,"withdrawOrderId":"","info":"","confirmNo":3,"walletType":0,"txKey":""}])");
         }},
    };
    // The kit refuses with 401; the venue's refusals carry their own status, chosen by code.
    router.Authenticate = [this](TCall aCall) { return Authenticate(aCall); };
    router.Refuse = [](int aStatus, const std::string& aWhy) {
      if (aStatus != 401) return Error(404, -1000, aWhy);
      if (aWhy == cBadKey) return Error(401, -2015, aWhy);
      return Error(400, aWhy == cBadTime ? -1021 : -1022, aWhy);
    };
    return router;
  }

private:
  std::string Authenticate(const TSimCall& aCall) const {
    if (aCall.Request.Header("X-MBX-APIKEY") != FKey) return cBadKey;
    // totalParams: the query followed by the body, as received, the signature last.
    const std::string total = aCall.Query + aCall.Request.Body;
    const auto at = total.rfind("signature=");
    if (at == std::string::npos || (at != 0 && total[at - 1] != '&')) return cBadSignature;
    const auto given = FromHex(total.substr(at + 10));
    const std::string signedPart = total.substr(0, at == 0 ? 0 : at - 1);
    if (!given || *given != HmacSha256(FSecret, signedPart)) return cBadSignature;
    const auto timestamp = ParseNumber(aCall, "timestamp");
    const auto window = ParseNumber(aCall, "recvWindow").value_or(5000);
    const long long now = NowMs();
    if (!timestamp || window > 60000 || *timestamp > now + 1000 || now - *timestamp > window) return cBadTime;
    return {};
  }

  static std::optional<long long> ParseNumber(const TSimCall& aCall, std::string_view aName) {
    const auto text = aCall.QueryValue(aName);
    if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(*text);
  }

  TSimAnswer ListenKey(const TSimCall& aCall, bool aCreate) {
    if (aCall.Request.Header("X-MBX-APIKEY") != FKey) return Error(401, -2015, cBadKey);
    if (!aCreate) return Json("{}");
    return Json(R"({"listenKey":")" + RandomHex(32) + R"("})");
  }

  TSimAnswer NewOrder(const TSimCall& aCall) {
    std::scoped_lock lock(FLock);
    const long long id = ++FOrderId;
    return Json(FillTemplate(
        R"({"symbol":"${s}","orderId":#{id},"orderListId":-1,"clientOrderId":"${client}","transactTime":#{time},)"
        R"("price":"${price}","origQty":"${qty}","executedQty":"${qty}","cummulativeQuoteQty":"0.00407500","status":"FILLED",)"
        R"("timeInForce":"${tif}","type":"${type}","side":"${side}"})",
        {{"s", Symbol(aCall)},
         {"id", std::to_string(id)},
         {"client", aCall.QueryValue("newClientOrderId").value_or(RandomHex(11))},
         {"time", std::to_string(NowMs())},
         {"price", aCall.QueryValue("price").value_or("0.00000000")},
         {"qty", aCall.QueryValue("quantity").value_or("0.00000000")},
         {"tif", aCall.QueryValue("timeInForce").value_or("GTC")},
         {"type", aCall.QueryValue("type").value_or("MARKET")},
         {"side", aCall.QueryValue("side").value_or("BUY")}}));
  }

  std::string FKey, FSecret;
  std::mutex FLock;  // guards FOrderId
  long long FOrderId = 27;
};

}  // namespace

class TBinanceSimModule::TImpl {
public:
  std::string FKey = RandomHex(32);
  std::string FSecret = RandomHex(32);
  TRest FRest{FKey, FSecret};
};

TBinanceSimModule::TBinanceSimModule(const TSimContext& aContext) : TSimModule(aContext), FImpl(std::make_unique<TImpl>()) {
  for (const char* name : cStreamNames)
    Kit().AddStream(name, [](const std::string&) -> std::unique_ptr<TSimStreamHandler> {
      return std::make_unique<TBinanceStream>();
    });
  for (const char* name : cRestNames) Kit().AddRest(name, FImpl->FRest.Router());
}

TBinanceSimModule::~TBinanceSimModule() { Stop(); }  // before FImpl dies: the handlers use it

std::vector<std::pair<std::string, std::string>> TBinanceSimModule::Endpoints() const {
  std::vector<std::pair<std::string, std::string>> endpoints;
  for (const char* name : cStreamNames) endpoints.emplace_back(name, Kit().Url(name));
  for (const char* name : cRestNames) endpoints.emplace_back(name, Kit().Url(name));
  return endpoints;
}

std::vector<std::pair<std::string, std::string>> TBinanceSimModule::CredentialFields() const {
  return {{"txtBinanceApiKey", ApiKey()}, {"txtBinanceApiSecret", ApiSecret()}};
}

const std::string& TBinanceSimModule::ApiKey() const { return FImpl->FKey; }
const std::string& TBinanceSimModule::ApiSecret() const { return FImpl->FSecret; }

}  // namespace vyrsim
