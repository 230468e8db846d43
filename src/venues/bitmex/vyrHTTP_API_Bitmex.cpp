#include "vyrHTTP_API_Bitmex.h"

#include <initializer_list>

#include "vyrBase_Helpers.h"

namespace vyr {

namespace {

constexpr TvyrWireTexts<TvyrHTTPBitmexOrderSide, 3> cSideTexts{{"", "Buy", "Sell"}};
constexpr TvyrWireTexts<TvyrHTTPBitmexOrderType, 8> cOrderTypeTexts{
    {"", "Market", "Limit", "Stop", "StopLimit", "MarketIfTouched", "LimitIfTouched", "Pegged"}};
constexpr TvyrWireTexts<TvyrHTTPBitmexPegPriceType, 4> cPegPriceTypeTexts{
    {"", "MarketPeg", "PrimaryPeg", "TrailingStopPeg"}};
constexpr TvyrWireTexts<TvyrHTTPBitmexTimeInForce, 5> cTimeInForceTexts{
    {"", "Day", "GoodTillCancel", "ImmediateOrCancel", "FillOrKill"}};
constexpr TvyrWireTexts<TvyrHTTPBitmexExecInst, 10> cExecInstTexts{
    {"", "ParticipateDoNotInitiate", "AllOrNone", "MarkPrice", "IndexPrice", "LastPrice", "Close", "ReduceOnly",
     "Fixed", "LastWithinMark"}};

constexpr std::string_view cContentType = "content-type: application/json";
constexpr std::string_view cExpiresHeader = "api-expires: ";
constexpr std::string_view cKeyHeader = "api-key: ";
constexpr std::string_view cSignatureHeader = "api-signature: ";

// The catalogue, below "/api/v1". Every operation is signed: public routes take signed requests too.
using enum TvyrHTTPMethod;
using enum TvyrRestAuth;
constexpr TvyrRestOp cExecutions{hmGet, "/execution", raSigned};
constexpr TvyrRestOp cTradeHistory{hmGet, "/execution/tradeHistory", raSigned};
constexpr TvyrRestOp cInstruments{hmGet, "/instrument", raSigned};
constexpr TvyrRestOp cOrders{hmGet, "/order", raSigned};
constexpr TvyrRestOp cQuotes{hmGet, "/quote", raSigned};
constexpr TvyrRestOp cTrades{hmGet, "/trade", raSigned};
constexpr TvyrRestOp cInstrumentsActive{hmGet, "/instrument/active", raSigned};
constexpr TvyrRestOp cOrderBook{hmGet, "/orderBook/L2", raSigned};
constexpr TvyrRestOp cPosition{hmGet, "/position", raSigned};
// The position list without items keeps its "?", as it always has been sent and signed.
constexpr TvyrRestOp cPositionBare{hmGet, "/position?", raSigned};
constexpr TvyrRestOp cNewOrder{hmPost, "/order", raSigned, TvyrRestArgs::raJSON};
constexpr TvyrRestOp cAmendOrder{hmPut, "/order", raSigned, TvyrRestArgs::raJSON};
constexpr TvyrRestOp cCancelOrder{hmDelete, "/order", raSigned};
constexpr TvyrRestOp cCancelAll{hmDelete, "/order/all", raSigned};
constexpr TvyrRestOp cCancelAllAfter{hmPost, "/order/cancelAllAfter", raSigned};
constexpr TvyrRestOp cClosePosition{hmPost, "/order/closePosition", raSigned};
constexpr TvyrRestOp cIsolate{hmPost, "/position/isolate", raSigned};
constexpr TvyrRestOp cLeverage{hmPost, "/position/leverage", raSigned};
constexpr TvyrRestOp cRiskLimit{hmPost, "/position/riskLimit", raSigned};
constexpr TvyrRestOp cTransferMargin{hmPost, "/position/transferMargin", raSigned};

constexpr int cDefaultCount = 100;
constexpr int cDefaultDepth = 25;

using TType = TvyrHTTPBitmexOrderType;

bool OneOf(TType aType, std::initializer_list<TType> aTypes) {
  for (const auto type : aTypes)
    if (type == aType) return true;
  return false;
}

// Triggered orders: they take a trigger price, a trailing offset and the trigger's reference.
bool Triggered(TType aType) {
  return OneOf(aType, {TType::bmotStop, TType::bmotStopLimit, TType::bmotMarketIfTouched, TType::bmotLimitIfTouched});
}

}  // namespace

TvyrBitmex_Endpoints::TvyrBitmex_Endpoints()
    : TvyrEndpointTable("BITMEX", {
                                      {"Stream", TvyrEndpointKind::ekStream, "wss://ws.bitmex.com/realtime"},
                                      {"StreamTestNet", TvyrEndpointKind::ekStream, "wss://ws.testnet.bitmex.com/realtime"},
                                      {"Rest", TvyrEndpointKind::ekRest, "https://www.bitmex.com/api/v1"},
                                      {"RestTestNet", TvyrEndpointKind::ekRest, "https://testnet.bitmex.com/api/v1"},
                                  }) {}

std::string_view BitmexOrderSideText(TvyrHTTPBitmexOrderSide aSide) { return cSideTexts(aSide); }
std::string_view BitmexOrderTypeText(TvyrHTTPBitmexOrderType aType) { return cOrderTypeTexts(aType); }
std::string_view BitmexPegPriceTypeText(TvyrHTTPBitmexPegPriceType aType) { return cPegPriceTypeTexts(aType); }
std::string_view BitmexTimeInForceText(TvyrHTTPBitmexTimeInForce aTimeInForce) { return cTimeInForceTexts(aTimeInForce); }
std::string_view BitmexExecInstText(TvyrHTTPBitmexExecInst aExecInst) { return cExecInstTexts(aExecInst); }

std::string BitmexQuantity(double aValue) { return FormatDecimal(aValue, 6); }
std::string BitmexLeverage(double aValue) { return FormatDecimal(aValue, 2); }

std::string BitmexSignature(std::string_view aVerb, std::string_view aPath, std::int64_t aExpires,
                            std::string_view aBody, std::string_view aSecret) {
  std::string prehash;
  prehash.reserve(aVerb.size() + aPath.size() + 20 + aBody.size());
  prehash.append(aVerb).append(aPath).append(std::to_string(aExpires)).append(aBody);
  return GetHMACSHA256(prehash, aSecret, false);
}

// ---------------------------------------------------------------------------------------------
// Bodies

std::string TvyrHTTPBitmexOrder::Body() const {
  using enum TvyrHTTPBitmexExecInst;
  TvyrJSONObject body;
  body.Add("symbol", Symbol)
      .Add("side", BitmexOrderSideText(Side))
      .Add("orderQty", BitmexQuantity(OrderQty))
      .Add("ordType", BitmexOrderTypeText(OrdType));
  body.AddIf(OneOf(OrdType, {TType::bmotLimit, TType::bmotStopLimit, TType::bmotLimitIfTouched}), "price",
             BitmexQuantity(Price));
  if (DisplayQty != 0)
    body.Add("displayQty", BitmexQuantity(DisplayQty));
  else
    body.AddRaw("displayQty", "0");  // a hidden order
  // Every triggered type needs its trigger price, LimitIfTouched included; a trailing stop's comes
  // from its peg.
  const bool pegged = PegPriceType != TvyrHTTPBitmexPegPriceType::bmpptNone;
  body.AddIf(Triggered(OrdType) && (StopPx != 0 || !pegged), "stopPx", BitmexQuantity(StopPx));
  body.AddIf(!ClOrdId.empty(), "clOrdID", ClOrdId);
  // An offset belongs to a trailing or pegged order; none is "no offset", which the venue assumes.
  body.AddIf((Triggered(OrdType) || OrdType == TType::bmotPegged) && PegOffsetValue != 0, "pegOffsetValue",
             BitmexQuantity(PegOffsetValue));
  // Pegged orders and trailing stops (a triggered order pegged with TrailingStopPeg) name their peg.
  body.AddIf((Triggered(OrdType) || OrdType == TType::bmotPegged) && pegged, "pegPriceType",
             BitmexPegPriceTypeText(PegPriceType));
  const bool restsInBook = OneOf(OrdType, {TType::bmotLimit, TType::bmotStopLimit, TType::bmotLimitIfTouched});
  body.Add("timeInForce", TimeInForce != TvyrHTTPBitmexTimeInForce::bmtifNone ? BitmexTimeInForceText(TimeInForce)
                          : restsInBook                                         ? "GoodTillCancel"
                                                                                : "Day");
  const bool reference = ExecInst == bmeiMarkPrice || ExecInst == bmeiIndexPrice || ExecInst == bmeiLastPrice;
  const bool execInst = ExecInst != bmeiNone && (ExecInst != bmeiAllOrNone || DisplayQty == 0) &&
                        (!reference || Triggered(OrdType));
  body.AddIf(execInst, "execInst", BitmexExecInstText(ExecInst));
  body.AddIf(!Text.empty(), "text", Text);
  return body.Text();
}

std::string TvyrHTTPBitmexAmendOrder::Body() const {
  TvyrJSONObject body;
  body.Add("orderID", OrderId).Add("origClOrdID", OrigClOrdID).AddIf(!ClOrdId.empty(), "clOrdID", ClOrdId);
  const auto number = [&body](std::string_view aName, double aValue) {
    body.AddIf(aValue != 0, aName, BitmexQuantity(aValue));
  };
  number("orderQty", OrderQty);
  number("leavesQty", LeavesQty);
  number("price", Price);
  number("stopPx", StopPx);
  number("pegOffsetValue", PegOffsetValue);
  body.AddIf(!Text.empty(), "text", Text);
  return body.Text();
}

// ---------------------------------------------------------------------------------------------
// The request side

TvyrHTTP_API_Bitmex::TvyrHTTP_API_Bitmex() { SetEndpoints(std::make_shared<TvyrBitmex_Endpoints>()); }

std::string TvyrHTTP_API_Bitmex::GetBaseURL() const {
  return Endpoints().URL(BitmexOptions.TestNet ? cBitmexRestTestNet : cBitmexRest);
}

std::string TvyrHTTP_API_Bitmex::BaseURL(const TvyrRestOp&) const { return GetBaseURL(); }

std::string TvyrHTTP_API_Bitmex::BasePath() const {
  const std::string base = GetBaseURL();
  const auto scheme = base.find("://");
  const auto path = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return path == std::string::npos ? std::string() : base.substr(path);
}

std::string TvyrHTTP_API_Bitmex::Target(const std::string& aPath, const std::string& aQuery) const {
  return aQuery.empty() ? aPath : aPath + "?" + aQuery;
}

TvyrHeaderLines TvyrHTTP_API_Bitmex::Signed(std::string_view aVerb, std::string_view aTarget, std::string_view aBody,
                                           TvyrRestRequest* aRequest) {
  const std::int64_t expires = Clock() / 1000 + BitmexOptions.Expires;
  const std::string signature = BitmexSignature(aVerb, aTarget, expires, aBody, BitmexOptions.ApiSecret.Value());
  if (aRequest) aRequest->Secret(signature);
  return {std::string(cContentType), std::string(cExpiresHeader) + std::to_string(expires),
          std::string(cKeyHeader) + BitmexOptions.ApiKey.Value(), std::string(cSignatureHeader) + signature};
}

TvyrHeaderLines TvyrHTTP_API_Bitmex::SignatureHeaders(std::string_view aVerb, std::string_view aTarget,
                                                      std::string_view aBody) {
  return Signed(aVerb, aTarget, aBody, nullptr);
}

void TvyrHTTP_API_Bitmex::Sign(TvyrRestRequest& aRequest) {
  for (auto& line : Signed(aRequest.Verb(), BasePath() + aRequest.Target(), aRequest.Body, &aRequest))
    aRequest.Headers.push_back(std::move(line));
}

std::string TvyrHTTP_API_Bitmex::GetRequest(const std::string& aPath, const std::string& aQuery,
                                            const TvyrHeaderLines& aHeaders) {
  Prepare();
  return Get(GetBaseURL() + Target(aPath, aQuery), aHeaders);
}

std::string TvyrHTTP_API_Bitmex::PostRequest(const std::string& aPath, const std::string& aQuery,
                                             const std::string& aBody, const TvyrHeaderLines& aHeaders) {
  Prepare();
  return Post(GetBaseURL() + Target(aPath, aQuery), aBody, aHeaders);
}

std::string TvyrHTTP_API_Bitmex::PutRequest(const std::string& aPath, const std::string& aQuery,
                                            const std::string& aBody, const TvyrHeaderLines& aHeaders) {
  Prepare();
  return Put(GetBaseURL() + Target(aPath, aQuery), aBody, aHeaders);
}

std::string TvyrHTTP_API_Bitmex::DeleteRequest(const std::string& aPath, const std::string& aQuery,
                                               const TvyrHeaderLines& aHeaders) {
  Prepare();
  return Delete(GetBaseURL() + Target(aPath, aQuery), aHeaders);
}

std::string TvyrHTTP_API_Bitmex::SignedGet(const std::string& aPath, const std::string& aQuery) {
  return GetRequest(aPath, aQuery, SignatureHeaders("GET", BasePath() + Target(aPath, aQuery), ""));
}

std::string TvyrHTTP_API_Bitmex::SignedPost(const std::string& aPath, const std::string& aQuery,
                                            const std::string& aBody) {
  return PostRequest(aPath, aQuery, aBody, SignatureHeaders("POST", BasePath() + Target(aPath, aQuery), aBody));
}

std::string TvyrHTTP_API_Bitmex::SignedDelete(const std::string& aPath, const std::string& aQuery) {
  return DeleteRequest(aPath, aQuery, SignatureHeaders("DELETE", BasePath() + Target(aPath, aQuery), ""));
}

// ---------------------------------------------------------------------------------------------
// The catalogue

std::string TvyrHTTP_API_Bitmex_Rest::List(const TvyrRestOp& aOp, const std::string& aSymbol, const std::string& aFilter,
                                           const std::string& aColumns, int aCount, std::int64_t aStart, bool aReverse,
                                           std::int64_t aStartTime, std::int64_t aEndTime) {
  TvyrRequestFields fields;
  fields.AddNotEmpty("symbol", aSymbol)
      .AddNotEmpty("filter", aFilter)
      .AddNotEmpty("columns", aColumns)
      .AddIf(aCount != cDefaultCount, "count", std::to_string(aCount))
      .AddIf(aStart > 0, "start", std::to_string(aStart))
      .AddIf(aReverse, "reverse", "true")
      .AddIf(aStartTime > 0, "startTime", std::to_string(aStartTime))
      .AddIf(aEndTime > 0, "endTime", std::to_string(aEndTime));
  return Call(aOp, std::move(fields));
}

std::string TvyrHTTP_API_Bitmex_Rest::GetExecutions(const std::string& aSymbol, const std::string& aFilter,
                                                    const std::string& aColumns, int aCount, std::int64_t aStart,
                                                    bool aReverse, std::int64_t aStartTime, std::int64_t aEndTime) {
  return List(cExecutions, aSymbol, aFilter, aColumns, aCount, aStart, aReverse, aStartTime, aEndTime);
}

std::string TvyrHTTP_API_Bitmex_Rest::GetExecutionsTradeHistory(const std::string& aSymbol, const std::string& aFilter,
                                                                const std::string& aColumns, int aCount,
                                                                std::int64_t aStart, bool aReverse,
                                                                std::int64_t aStartTime, std::int64_t aEndTime) {
  return List(cTradeHistory, aSymbol, aFilter, aColumns, aCount, aStart, aReverse, aStartTime, aEndTime);
}

std::string TvyrHTTP_API_Bitmex_Rest::GetInstruments(const std::string& aSymbol, const std::string& aFilter,
                                                     const std::string& aColumns, int aCount, std::int64_t aStart,
                                                     bool aReverse, std::int64_t aStartTime, std::int64_t aEndTime) {
  return List(cInstruments, aSymbol, aFilter, aColumns, aCount, aStart, aReverse, aStartTime, aEndTime);
}

std::string TvyrHTTP_API_Bitmex_Rest::GetOrders(const std::string& aSymbol, const std::string& aFilter,
                                                const std::string& aColumns, int aCount, std::int64_t aStart,
                                                bool aReverse, std::int64_t aStartTime, std::int64_t aEndTime) {
  return List(cOrders, aSymbol, aFilter, aColumns, aCount, aStart, aReverse, aStartTime, aEndTime);
}

std::string TvyrHTTP_API_Bitmex_Rest::GetQuotes(const std::string& aSymbol, const std::string& aFilter,
                                                const std::string& aColumns, int aCount, std::int64_t aStart,
                                                bool aReverse, std::int64_t aStartTime, std::int64_t aEndTime) {
  return List(cQuotes, aSymbol, aFilter, aColumns, aCount, aStart, aReverse, aStartTime, aEndTime);
}

std::string TvyrHTTP_API_Bitmex_Rest::GetTrades(const std::string& aSymbol, const std::string& aFilter,
                                                const std::string& aColumns, int aCount, std::int64_t aStart,
                                                bool aReverse, std::int64_t aStartTime, std::int64_t aEndTime) {
  return List(cTrades, aSymbol, aFilter, aColumns, aCount, aStart, aReverse, aStartTime, aEndTime);
}

std::string TvyrHTTP_API_Bitmex_Rest::GetInstrumentsActive() { return Call(cInstrumentsActive); }

std::string TvyrHTTP_API_Bitmex_Rest::GetOrderBook(const std::string& aSymbol, int aDepth) {
  return Call(cOrderBook, TvyrRequestFields{{"symbol", aSymbol}}.AddIf(aDepth != cDefaultDepth, "depth",
                                                                        std::to_string(aDepth)));
}

std::string TvyrHTTP_API_Bitmex_Rest::GetPosition(const std::string& aColumns, int aCount) {
  TvyrRequestFields fields;
  fields.AddNotEmpty("columns", aColumns).AddIf(aCount > 0, "count", std::to_string(aCount));
  return fields.empty() ? Call(cPositionBare) : Call(cPosition, std::move(fields));
}

std::string TvyrHTTP_API_Bitmex_Rest::PlaceOrder(const TvyrHTTPBitmexOrder& aOrder) {
  return Call(cNewOrder, {}, aOrder.Body());
}

std::string TvyrHTTP_API_Bitmex_Rest::Shortcut(TvyrHTTPBitmexOrderType aType, TvyrHTTPBitmexOrderSide aSide,
                                               const std::string& aSymbol, double aQuantity, double aPrice,
                                               double aStopPrice, double aDisplayQty) {
  TvyrHTTPBitmexOrder order;
  order.OrdType = aType;
  order.Side = aSide;
  order.Symbol = aSymbol;
  order.OrderQty = aQuantity;
  order.Price = aPrice;
  order.StopPx = aStopPrice;
  order.DisplayQty = aDisplayQty;
  return PlaceOrder(order);
}

std::string TvyrHTTP_API_Bitmex_Rest::PlaceMarketOrder(TvyrHTTPBitmexOrderSide aSide, const std::string& aSymbol,
                                                       double aQuantity) {
  return Shortcut(TType::bmotMarket, aSide, aSymbol, aQuantity, 0, 0, 0);
}

std::string TvyrHTTP_API_Bitmex_Rest::PlaceLimitOrder(TvyrHTTPBitmexOrderSide aSide, const std::string& aSymbol,
                                                      double aQuantity, double aPrice, bool aHidden) {
  return Shortcut(TType::bmotLimit, aSide, aSymbol, aQuantity, aPrice, 0, aHidden ? 0 : aQuantity);
}

std::string TvyrHTTP_API_Bitmex_Rest::PlaceStopOrder(TvyrHTTPBitmexOrderSide aSide, const std::string& aSymbol,
                                                     double aQuantity, double aStopPrice) {
  return Shortcut(TType::bmotStop, aSide, aSymbol, aQuantity, 0, aStopPrice, 0);
}

std::string TvyrHTTP_API_Bitmex_Rest::PlaceStopLimitOrder(TvyrHTTPBitmexOrderSide aSide, const std::string& aSymbol,
                                                          double aQuantity, double aStopPrice, double aLimitPrice) {
  return Shortcut(TType::bmotStopLimit, aSide, aSymbol, aQuantity, aLimitPrice, aStopPrice, 0);
}

std::string TvyrHTTP_API_Bitmex_Rest::AmendOrder(const TvyrHTTPBitmexAmendOrder& aOrder) {
  return Call(cAmendOrder, {}, aOrder.Body());
}

std::string TvyrHTTP_API_Bitmex_Rest::CancelOrder(const std::string& aOrderId, const std::string& aClOrderId,
                                                  const std::string& aText) {
  return Call(cCancelOrder,
              TvyrRequestFields{{"orderID", aOrderId}, {"clOrdID", aClOrderId}}.AddNotEmpty("text", aText));
}

std::string TvyrHTTP_API_Bitmex_Rest::CancelAllOrders(const std::string& aSymbol, const std::string& aFilter,
                                                      const std::string& aText) {
  TvyrRequestFields fields;
  fields.AddNotEmpty("symbol", aSymbol).AddNotEmpty("filter", aFilter).AddNotEmpty("text", aText);
  return Call(cCancelAll, std::move(fields));
}

std::string TvyrHTTP_API_Bitmex_Rest::CancelAllOrdersAfter(int aTimeout) {
  return Call(cCancelAllAfter, {{"timeout", std::to_string(aTimeout)}});
}

std::string TvyrHTTP_API_Bitmex_Rest::ClosePosition(const std::string& aSymbol, double aPrice) {
  return Call(cClosePosition, TvyrRequestFields{{"symbol", aSymbol}}.AddNotZero("price", aPrice, 6));
}

std::string TvyrHTTP_API_Bitmex_Rest::SetPositionIsolate(const std::string& aSymbol, bool aEnabled) {
  return Call(cIsolate, {{"symbol", aSymbol}, {"enabled", aEnabled ? "true" : "false"}});
}

std::string TvyrHTTP_API_Bitmex_Rest::SetPositionLeverage(const std::string& aSymbol, double aLeverage) {
  return Call(cLeverage, {{"symbol", aSymbol}, {"leverage", BitmexLeverage(aLeverage)}});
}

std::string TvyrHTTP_API_Bitmex_Rest::SetPositionRiskLimit(const std::string& aSymbol, double aRiskLimit) {
  return Call(cRiskLimit, {{"symbol", aSymbol}, {"riskLimit", FormatDecimal(aRiskLimit, 0)}});
}

std::string TvyrHTTP_API_Bitmex_Rest::SetPositionTransferMargin(const std::string& aSymbol, double aAmount) {
  return Call(cTransferMargin, {{"symbol", aSymbol}, {"amount", FormatDecimal(aAmount, 0)}});
}

}  // namespace vyr
