#include "vyrHTTP_API_Kraken.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "vyrPlatform_Exceptions.h"

namespace vyr {

namespace {

constexpr int cIntervalMinutes[] = {1, 5, 15, 30, 60, 240, 1440, 10080, 21600};
constexpr TvyrWireTexts<TvyrHTTPKrakenOrderSide, 3> cSideTexts{{"", "buy", "sell"}};
// The order types of REST AddOrder and the stream's addOrder alike, by the ordinal both enumerations
// share, as the venue writes them; "" where the venue no longer has the type.
constexpr std::string_view cOrderTypeTexts[] = {
    "", "market", "limit", "stop-loss", "take-profit", "", "", "stop-loss-limit", "take-profit-limit", "trailing-stop",
    "trailing-stop-limit", ""};
// What the refusal of a retired type calls it, by the same ordinal.
constexpr std::string_view cRetiredTypeNames[] = {
    "", "", "", "", "", "stop_loss_profit", "stop_loss_profit_limit", "", "", "", "", "stop_loss_and_limit"};
static_assert(std::size(cOrderTypeTexts) == static_cast<std::size_t>(TvyrHTTPKrakenOrderType::kothStopLossAndLimit) + 1);
static_assert(std::size(cRetiredTypeNames) == std::size(cOrderTypeTexts));
constexpr TvyrWireTexts<TvyrHTTPKrakenFuturesOrderType, 7> cFuturesTypeTexts{
    {"", "lmt", "post", "mkt", "stp", "take_profit", "ioc"}};
constexpr TvyrWireTexts<TvyrHTTPKrakenFuturesOrderSide, 3> cFuturesSideTexts{{"", "buy", "sell"}};
constexpr TvyrWireTexts<TvyrHTTPKrakenFuturesOrderTriggerSignal, 4> cTriggerTexts{{"", "mark", "index", "last"}};

constexpr std::string_view cFormContentType = "Content-Type: application/x-www-form-urlencoded";
constexpr std::string_view cDerivatives = "/derivatives";
constexpr std::string_view cHistoryPrefix = "/api/history/";

using enum TvyrHTTPMethod;
using enum TvyrRestAuth;
constexpr auto raForm = TvyrRestArgs::raForm;

// The spot catalogue, in the venue's documentation order. Private rows are form posts; the nonce
// joins their body when they are signed.
constexpr TvyrRestOp cServerTime{hmGet, "/0/public/Time"};
constexpr TvyrRestOp cAssets{hmGet, "/0/public/Assets"};
constexpr TvyrRestOp cAssetPairs{hmGet, "/0/public/AssetPairs"};
constexpr TvyrRestOp cTicker{hmGet, "/0/public/Ticker"};
constexpr TvyrRestOp cOHLC{hmGet, "/0/public/OHLC"};
constexpr TvyrRestOp cDepth{hmGet, "/0/public/Depth"};
constexpr TvyrRestOp cTrades{hmGet, "/0/public/Trades"};
constexpr TvyrRestOp cSpread{hmGet, "/0/public/Spread"};
constexpr TvyrRestOp cWebSocketsToken{hmPost, "/0/private/GetWebSocketsToken", raSigned, raForm};
constexpr TvyrRestOp cBalance{hmPost, "/0/private/Balance", raSigned, raForm};
constexpr TvyrRestOp cTradeBalance{hmPost, "/0/private/TradeBalance", raSigned, raForm};
constexpr TvyrRestOp cOpenOrders{hmPost, "/0/private/OpenOrders", raSigned, raForm};
constexpr TvyrRestOp cClosedOrders{hmPost, "/0/private/ClosedOrders", raSigned, raForm};
constexpr TvyrRestOp cQueryOrders{hmPost, "/0/private/QueryOrders", raSigned, raForm};
constexpr TvyrRestOp cTradesHistory{hmPost, "/0/private/TradesHistory", raSigned, raForm};
constexpr TvyrRestOp cQueryTrades{hmPost, "/0/private/QueryTrades", raSigned, raForm};
constexpr TvyrRestOp cOpenPositions{hmPost, "/0/private/OpenPositions", raSigned, raForm};
constexpr TvyrRestOp cLedgers{hmPost, "/0/private/Ledgers", raSigned, raForm};
constexpr TvyrRestOp cQueryLedgers{hmPost, "/0/private/QueryLedgers", raSigned, raForm};
constexpr TvyrRestOp cTradeVolume{hmPost, "/0/private/TradeVolume", raSigned, raForm};
constexpr TvyrRestOp cAddExport{hmPost, "/0/private/AddExport", raSigned, raForm};
constexpr TvyrRestOp cExportStatus{hmPost, "/0/private/ExportStatus", raSigned, raForm};
constexpr TvyrRestOp cRetrieveExport{hmPost, "/0/private/RetrieveExport", raSigned, raForm};
constexpr TvyrRestOp cRemoveExport{hmPost, "/0/private/RemoveExport", raSigned, raForm};
constexpr TvyrRestOp cAddOrder{hmPost, "/0/private/AddOrder", raSigned, raForm};
constexpr TvyrRestOp cCancelOrder{hmPost, "/0/private/CancelOrder", raSigned, raForm};
constexpr TvyrRestOp cDepositMethods{hmPost, "/0/private/DepositMethods", raSigned, raForm};
constexpr TvyrRestOp cDepositAddresses{hmPost, "/0/private/DepositAddresses", raSigned, raForm};
constexpr TvyrRestOp cDepositStatus{hmPost, "/0/private/DepositStatus", raSigned, raForm};
constexpr TvyrRestOp cWithdrawInfo{hmPost, "/0/private/WithdrawInfo", raSigned, raForm};
constexpr TvyrRestOp cWithdraw{hmPost, "/0/private/Withdraw", raSigned, raForm};
constexpr TvyrRestOp cWithdrawStatus{hmPost, "/0/private/WithdrawStatus", raSigned, raForm};
constexpr TvyrRestOp cWithdrawCancel{hmPost, "/0/private/WithdrawCancel", raSigned, raForm};
constexpr TvyrRestOp cWalletTransfer{hmPost, "/0/private/WalletTransfer", raSigned, raForm};

// The futures catalogue. Signed GETs carry their items in the query, signed POSTs in a form body;
// cancelling all orders changes state, so the venue takes it as a POST.
constexpr TvyrRestOp cFeeSchedules{hmGet, "/api/v3/feeschedules"};
constexpr TvyrRestOp cFutOrderBook{hmGet, "/api/v3/orderbook"};
constexpr TvyrRestOp cTickers{hmGet, "/api/v3/tickers"};
constexpr TvyrRestOp cInstruments{hmGet, "/api/v3/instruments"};
constexpr TvyrRestOp cHistory{hmGet, "/api/v3/history"};
constexpr TvyrRestOp cAccounts{hmGet, "/api/v3/accounts", raSigned};
constexpr TvyrRestOp cFutOpenPositions{hmGet, "/api/v3/openpositions", raSigned};
constexpr TvyrRestOp cNotifications{hmGet, "/api/v3/notifications", raSigned};
constexpr TvyrRestOp cFutOpenOrders{hmGet, "/api/v3/openorders", raSigned};
constexpr TvyrRestOp cFeeScheduleVolumes{hmGet, "/api/v3/feeschedules/volumes", raSigned};
constexpr TvyrRestOp cAccountLogCSV{hmGet, "/api/history/v3/accountlogcsv", raSigned};
constexpr TvyrRestOp cFills{hmGet, "/api/v3/fills", raSigned};
constexpr TvyrRestOp cExecutions{hmGet, "/api/history/v3/executions", raSigned};
constexpr TvyrRestOp cOrders{hmGet, "/api/history/v3/orders", raSigned};
constexpr TvyrRestOp cTriggers{hmGet, "/api/history/v3/triggers", raSigned};
constexpr TvyrRestOp cCancelAllOrders{hmPost, "/api/v3/cancelallorders", raSigned, raForm};
constexpr TvyrRestOp cCancelAllOrdersAfter{hmPost, "/api/v3/cancelallordersafter", raSigned, raForm};
constexpr TvyrRestOp cSendOrder{hmPost, "/api/v3/sendorder", raSigned, raForm};
constexpr TvyrRestOp cEditOrder{hmPost, "/api/v3/editorder", raSigned, raForm};
constexpr TvyrRestOp cFutCancelOrder{hmPost, "/api/v3/cancelorder", raSigned, raForm};
constexpr TvyrRestOp cTransfer{hmPost, "/api/v3/transfer", raSigned, raForm};
constexpr TvyrRestOp cSubAccountTransfer{hmPost, "/api/v3/transfer/subaccount", raSigned, raForm};
constexpr TvyrRestOp cWithdrawal{hmPost, "/api/v3/withdrawal", raSigned, raForm};

std::string Text(std::string_view aText) { return std::string(aText); }

// The venue takes several pairs as one comma-separated item.
std::string Joined(const std::vector<std::string>& aPairs) {
  std::string text;
  for (const auto& pair : aPairs) text += (text.empty() ? "" : ",") + pair;
  return text;
}

TvyrRequestFields& AddTrue(TvyrRequestFields& aFields, bool aCondition, std::string aName) {
  return aFields.AddIf(aCondition, std::move(aName), "true");
}

std::string HMACSHA512Base64(std::span<const std::uint8_t> aMessage, std::string_view aSecret) {
  return GetHMACSHA512(aMessage, DecodeBase64ToBytes(aSecret), true);
}

std::atomic<std::int64_t> gLastKrakenNonce{0};  // every Kraken nonce this process has sent

}  // namespace

TvyrKraken_Endpoints::TvyrKraken_Endpoints()
    : TvyrEndpointTable("KRAKEN", {
                                      {"Stream", TvyrEndpointKind::ekStream, "wss://ws.kraken.com"},
                                      {"AuthStream", TvyrEndpointKind::ekStream, "wss://ws-auth.kraken.com"},
                                      {"BetaStream", TvyrEndpointKind::ekStream, "wss://beta-ws.kraken.com"},
                                      {"BetaAuthStream", TvyrEndpointKind::ekStream, "wss://beta-ws-auth.kraken.com"},
                                      {"Rest", TvyrEndpointKind::ekRest, "https://api.kraken.com"},
                                  }) {}

TvyrKrakenFutures_Endpoints::TvyrKrakenFutures_Endpoints()
    : TvyrEndpointTable("KRAKEN_FUTURES", {
                                              {"Stream", TvyrEndpointKind::ekStream, "wss://futures.kraken.com/ws/v1"},
                                              {"DemoStream", TvyrEndpointKind::ekStream, "wss://demo-futures.kraken.com/ws/v1"},
                                              {"Rest", TvyrEndpointKind::ekRest, "https://futures.kraken.com"},
                                              {"DemoRest", TvyrEndpointKind::ekRest, "https://demo-futures.kraken.com"},
                                          }) {}

int KrakenIntervalMinutes(TvyrHTTPKrakenInterval aInterval) {
  const auto index = static_cast<std::size_t>(aInterval);
  return index < std::size(cIntervalMinutes) ? cIntervalMinutes[index] : 0;
}
std::string_view KrakenOrderSideText(TvyrHTTPKrakenOrderSide aSide) { return cSideTexts(aSide); }
std::string_view KrakenOrderTypeText(TvyrHTTPKrakenOrderType aType) {
  const auto index = static_cast<std::size_t>(aType);
  return index < std::size(cOrderTypeTexts) ? cOrderTypeTexts[index] : std::string_view{};
}

std::string KrakenOrderTypeWire(std::size_t aOrdinal, bool aClose) {
  if (aOrdinal >= std::size(cOrderTypeTexts)) throw TvyrException("Unknown Kraken order type.");
  if (!cRetiredTypeNames[aOrdinal].empty())
    throw TvyrException("Kraken no longer offers the order type " + std::string(cRetiredTypeNames[aOrdinal]) + ".");
  if (aClose && cOrderTypeTexts[aOrdinal] == "market") throw TvyrException("A Kraken close order cannot be a market order.");
  return std::string(cOrderTypeTexts[aOrdinal]);
}

std::string KrakenDecimal(double aValue, std::string_view aFormat) {
  const std::string text = FormatDecimalShortest(aValue);
  if (aFormat.empty()) return text;
  const auto allowed = aFormat.find('.');
  const std::size_t digits = allowed == std::string_view::npos ? 0 : aFormat.size() - allowed - 1;
  const auto point = text.find('.');
  if (point != std::string::npos && text.size() - point - 1 > digits)
    throw TvyrException(text + " has more decimals than the format " + std::string(aFormat) + " allows.");
  return text;
}

std::int64_t KrakenNonceClockReading() {
  using namespace std::chrono;
  const auto utc = floor<milliseconds>(system_clock::now()).time_since_epoch();
  return GetTimeStampMilliseconds(TvyrDateTime(utc + hours(14)));
}
std::string_view KrakenFuturesOrderTypeText(TvyrHTTPKrakenFuturesOrderType aType) { return cFuturesTypeTexts(aType); }
std::string_view KrakenFuturesOrderSideText(TvyrHTTPKrakenFuturesOrderSide aSide) { return cFuturesSideTexts(aSide); }
std::string_view KrakenFuturesTriggerSignalText(TvyrHTTPKrakenFuturesOrderTriggerSignal aSignal) {
  return cTriggerTexts(aSignal);
}

std::string KrakenSpotSignature(std::string_view aPath, std::string_view aNonce, std::string_view aBody,
                                std::string_view aSecret) {
  const TvyrBytes digest = GetSHA256(std::string(aNonce) + std::string(aBody));
  TvyrBytes message(aPath.begin(), aPath.end());
  message.insert(message.end(), digest.begin(), digest.end());
  return HMACSHA512Base64(message, aSecret);
}

std::string KrakenFuturesSignature(std::string_view aPostData, std::string_view aNonce, std::string_view aPath,
                                   std::string_view aSecret) {
  return HMACSHA512Base64(GetSHA256(std::string(aPostData) + std::string(aNonce) + std::string(aPath)), aSecret);
}

std::string KrakenSignChallenge(std::string_view aChallenge, std::string_view aSecret) {
  return HMACSHA512Base64(GetSHA256(aChallenge), aSecret);
}

std::int64_t NextKrakenNonce(std::int64_t aClockReading) {
  std::int64_t last = gLastKrakenNonce.load();
  std::int64_t next = 0;
  do {
    next = aClockReading > last ? aClockReading : last + 1;
  } while (!gLastKrakenNonce.compare_exchange_weak(last, next));
  return next;
}

// ---------------------------------------------------------------------------------------------
// Shared

TvyrHTTP_API_Kraken::TvyrHTTP_API_Kraken()
    : NonceClock(&KrakenNonceClockReading) {}

std::string TvyrHTTP_API_Kraken::FormatNumber(double aValue) const { return KrakenDecimal(aValue, FormatExtended); }

// ---------------------------------------------------------------------------------------------
// Spot

TvyrHTTP_API_Kraken_Rest::TvyrHTTP_API_Kraken_Rest() {
  FormatExtended = "0.0000000000";
  SetEndpoints(std::make_shared<TvyrKraken_Endpoints>());
}

std::string TvyrHTTP_API_Kraken_Rest::GetBaseURL(std::string_view) const { return Endpoints().URL(cKrakenRest); }

void TvyrHTTP_API_Kraken_Rest::Sign(TvyrRestRequest& aRequest) {
  const std::string nonce = NextNonce();
  aRequest.Body = "nonce=" + nonce + (aRequest.Body.empty() ? "" : "&" + aRequest.Body);
  const std::string signature = KrakenSpotSignature(aRequest.Path, nonce, aRequest.Body, KrakenOptions.ApiSecret.Value());
  aRequest.Secret(signature);
  aRequest.Headers.push_back("API-Key: " + KrakenOptions.ApiKey.Value());
  aRequest.Headers.push_back("API-Sign: " + signature);
  aRequest.Headers.push_back(std::string(cFormContentType));  // the venue reads the body by it
}

std::string TvyrHTTP_API_Kraken_Rest::GetServerTime() { return Call(cServerTime); }

std::string TvyrHTTP_API_Kraken_Rest::GetAssets(const std::string& aInfo, const std::string& aClass,
                                                const std::string& aAsset) {
  // The venue reads the asset and its class only: no "info" for this call.
  (void)aInfo;
  return Call(cAssets, TvyrRequestFields().AddNotEmpty("asset", aAsset).AddNotEmpty("aclass", aClass));
}

std::string TvyrHTTP_API_Kraken_Rest::GetAssetPairs(const std::vector<std::string>& aPairs, const std::string& aInfo,
                                                    const std::string& aLeverage, const std::string& aFees,
                                                    const std::string& aMargin) {
  // The venue takes one "info" naming what to show: aInfo's value, or the one switch given.
  std::string info = aInfo;
  const std::pair<bool, std::string_view> switches[] = {
      {!aLeverage.empty(), "leverage"}, {!aFees.empty(), "fees"}, {!aMargin.empty(), "margin"}};
  for (const auto& [set, choice] : switches) {
    if (!set || info == choice) continue;
    if (!info.empty()) throw TvyrException("Kraken shows one of info, leverage, fees or margin at a time.");
    info = choice;
  }
  return Call(cAssetPairs, TvyrRequestFields().AddNotEmpty("info", info).AddIf(!aPairs.empty(), "pair", Joined(aPairs)));
}

std::string TvyrHTTP_API_Kraken_Rest::GetTicker(const std::vector<std::string>& aPairs) {
  return Call(cTicker, TvyrRequestFields().AddIf(!aPairs.empty(), "pair", Joined(aPairs)));
}

std::string TvyrHTTP_API_Kraken_Rest::GetOHLC(const std::string& aPair, TvyrHTTPKrakenInterval aInterval,
                                              const std::string& aSince) {
  return Call(cOHLC, TvyrRequestFields{{"pair", aPair}}
                         .AddIf(aInterval != TvyrHTTPKrakenInterval::kinh1min, "interval",
                                std::to_string(KrakenIntervalMinutes(aInterval)))
                         .AddNotEmpty("since", aSince));
}

std::string TvyrHTTP_API_Kraken_Rest::GetOrderBook(const std::string& aPair, int aCount) {
  return Call(cDepth, TvyrRequestFields{{"pair", aPair}}.AddIf(aCount > 0, "count", std::to_string(aCount)));
}

std::string TvyrHTTP_API_Kraken_Rest::GetTrades(const std::string& aPair, const std::string& aSince) {
  return Call(cTrades, TvyrRequestFields{{"pair", aPair}}.AddNotEmpty("since", aSince));
}

std::string TvyrHTTP_API_Kraken_Rest::GetSpread(const std::string& aPair, const std::string& aSince) {
  return Call(cSpread, TvyrRequestFields{{"pair", aPair}}.AddNotEmpty("since", aSince));
}

std::string TvyrHTTP_API_Kraken_Rest::GetWebSocketsToken() { return Call(cWebSocketsToken); }
std::string TvyrHTTP_API_Kraken_Rest::GetAccountBalance() { return Call(cBalance); }

std::string TvyrHTTP_API_Kraken_Rest::GetTradeBalance(const std::string& aClass, const std::string& aAsset) {
  return Call(cTradeBalance, TvyrRequestFields().AddNotEmpty("aclass", aClass).AddNotEmpty("asset", aAsset));
}

std::string TvyrHTTP_API_Kraken_Rest::GetOpenOrders(bool aTrades, const std::string& aUserRef) {
  TvyrRequestFields f;
  AddTrue(f, aTrades, "trades").AddNotEmpty("userref", aUserRef);
  return Call(cOpenOrders, f);
}

std::string TvyrHTTP_API_Kraken_Rest::GetClosedOrders(bool aTrades, const std::string& aUserRef,
                                                      const std::string& aStart, const std::string& aEnd,
                                                      const std::string& aOfs, const std::string& aCloseTime) {
  TvyrRequestFields f;
  AddTrue(f, aTrades, "trades")
      .AddNotEmpty("userref", aUserRef)
      .AddNotEmpty("start", aStart)
      .AddNotEmpty("end", aEnd)
      .AddNotEmpty("ofs", aOfs)
      .AddNotEmpty("closetime", aCloseTime);
  return Call(cClosedOrders, f);
}

std::string TvyrHTTP_API_Kraken_Rest::QueryOrders(const std::string& aTxId, bool aTrades, const std::string& aUserRef) {
  TvyrRequestFields f{{"txid", aTxId}};
  AddTrue(f, aTrades, "trades").AddNotEmpty("userref", aUserRef);
  return Call(cQueryOrders, f);
}

std::string TvyrHTTP_API_Kraken_Rest::GetTradesHistory(const std::string& aType, bool aTrades,
                                                       const std::string& aStart, const std::string& aEnd,
                                                       const std::string& aOfs) {
  TvyrRequestFields f;
  f.AddNotEmpty("type", aType);
  AddTrue(f, aTrades, "trades").AddNotEmpty("start", aStart).AddNotEmpty("end", aEnd).AddNotEmpty("ofs", aOfs);
  return Call(cTradesHistory, f);
}

std::string TvyrHTTP_API_Kraken_Rest::QueryTrades(const std::string& aTxId, bool aTrades) {
  TvyrRequestFields f{{"txid", aTxId}};
  return Call(cQueryTrades, AddTrue(f, aTrades, "trades"));
}

std::string TvyrHTTP_API_Kraken_Rest::GetOpenPositions(const std::string& aTxId, bool aDocalcs,
                                                       const std::string& aConsolidation) {
  TvyrRequestFields f;
  f.AddNotEmpty("txid", aTxId);
  AddTrue(f, aDocalcs, "docalcs").AddNotEmpty("consolidation", aConsolidation);
  return Call(cOpenPositions, f);
}

std::string TvyrHTTP_API_Kraken_Rest::GetLedgers(const std::string& aClass, const std::string& aAsset,
                                                 const std::string& aType, const std::string& aStart,
                                                 const std::string& aEnd, const std::string& aOfs) {
  return Call(cLedgers, TvyrRequestFields()
                            .AddNotEmpty("asset", aAsset)
                            .AddNotEmpty("aclass", aClass)
                            .AddNotEmpty("type", aType)
                            .AddNotEmpty("start", aStart)
                            .AddNotEmpty("end", aEnd)
                            .AddNotEmpty("ofs", aOfs));
}

std::string TvyrHTTP_API_Kraken_Rest::QueryLedgers(const std::string& aId) { return Call(cQueryLedgers, {{"id", aId}}); }

std::string TvyrHTTP_API_Kraken_Rest::GetTradeVolume(const std::string& aPair, const std::string& aFeeInfo) {
  return Call(cTradeVolume, TvyrRequestFields().AddNotEmpty("pair", aPair).AddNotEmpty("fee_schedule", aFeeInfo));
}

std::string TvyrHTTP_API_Kraken_Rest::AddExport(const std::string& aDescription, const std::string& aReport,
                                                const std::string& aFormat, const std::string& aFields,
                                                const std::string& aAsset, const std::string& aStartTm,
                                                const std::string& aEndTm) {
  return Call(cAddExport, TvyrRequestFields{{"description", aDescription}}
                              .AddNotEmpty("report", aReport)
                              .AddNotEmpty("format", aFormat)
                              .AddNotEmpty("fields", aFields)
                              .AddNotEmpty("asset", aAsset)
                              .AddNotEmpty("starttm", aStartTm)
                              .AddNotEmpty("endtm", aEndTm));
}

std::string TvyrHTTP_API_Kraken_Rest::ExportStatus(const std::string& aReport) {
  return Call(cExportStatus, TvyrRequestFields().AddNotEmpty("report", aReport));
}

std::string TvyrHTTP_API_Kraken_Rest::RetrieveExport(const std::string& aId) { return Call(cRetrieveExport, {{"id", aId}}); }

std::string TvyrHTTP_API_Kraken_Rest::RemoveExport(const std::string& aId, const std::string& aType) {
  return Call(cRemoveExport, {{"type", aType}, {"id", aId}});  // type first, as the venue documents it
}

std::string TvyrHTTP_API_Kraken_Rest::AddOrder(const TvyrHTTPKrakenOrder& aOrder) {
  const bool close = aOrder.Close_OrderType != TvyrHTTPKrakenOrderType::kothNone;
  const std::string closeType = close ? KrakenOrderTypeWire(static_cast<std::size_t>(aOrder.Close_OrderType), true) : "";
  TvyrRequestFields f{{"ordertype", KrakenOrderTypeWire(static_cast<std::size_t>(aOrder.OrderType), false)},
                      {"type", Text(KrakenOrderSideText(aOrder._Type))},
                      {"pair", aOrder.Pair}};
  f.AddIf(aOrder.Price != 0, "price", FormatNumber(aOrder.Price))
      .AddIf(aOrder.Price2 != 0, "price2", FormatNumber(aOrder.Price2))
      .Add("volume", FormatNumber(aOrder.Volume))
      .AddNotEmpty("leverage", aOrder.Leverage)
      .AddNotEmpty("oflags", aOrder.OFlags)
      .AddNotEmpty("starttm", aOrder.StartTm)
      .AddNotEmpty("expiretm", aOrder.ExpireTm)
      .AddNotEmpty("userref", aOrder.UserRef);
  AddTrue(f, aOrder.Validate, "validate")
      .AddIf(close, "close[ordertype]", closeType)
      .AddIf(aOrder.Close_Price != 0, "close[price]", FormatNumber(aOrder.Close_Price))
      .AddIf(aOrder.Close_Price2 != 0, "close[price2]", FormatNumber(aOrder.Close_Price2));
  return Call(cAddOrder, f);
}

std::string TvyrHTTP_API_Kraken_Rest::CancelOrder(const std::string& aTxId) { return Call(cCancelOrder, {{"txid", aTxId}}); }

std::string TvyrHTTP_API_Kraken_Rest::GetDepositMethods(const std::string& aAsset) {
  return Call(cDepositMethods, {{"asset", aAsset}});
}

std::string TvyrHTTP_API_Kraken_Rest::GetDepositAddresses(const std::string& aAsset, const std::string& aMethod,
                                                          bool aNew, const std::string& aAmount) {
  TvyrRequestFields f{{"asset", aAsset}, {"method", aMethod}};
  AddTrue(f, aNew, "new").AddNotEmpty("amount", aAmount);
  return Call(cDepositAddresses, f);
}

std::string TvyrHTTP_API_Kraken_Rest::GetStatusOfRecentDeposits(const std::string& aAsset, const std::string& aMethod) {
  return Call(cDepositStatus, TvyrRequestFields().AddNotEmpty("asset", aAsset).AddNotEmpty("method", aMethod));
}

std::string TvyrHTTP_API_Kraken_Rest::GetWithdrawalInformation(const std::string& aAsset, const std::string& aKey,
                                                               const std::string& aAmount) {
  return Call(cWithdrawInfo, {{"asset", aAsset}, {"key", aKey}, {"amount", aAmount}});
}

std::string TvyrHTTP_API_Kraken_Rest::WithdrawFunds(const std::string& aAsset, const std::string& aKey,
                                                    const std::string& aAmount, const std::string& aAddress) {
  return Call(cWithdraw, TvyrRequestFields{{"asset", aAsset}, {"key", aKey}, {"amount", aAmount}}.AddNotEmpty("address", aAddress));
}

std::string TvyrHTTP_API_Kraken_Rest::GetStatusOfRecentWithdraws(const std::string& aAsset, const std::string& aMethod) {
  return Call(cWithdrawStatus, TvyrRequestFields().AddNotEmpty("asset", aAsset).AddNotEmpty("method", aMethod));
}

std::string TvyrHTTP_API_Kraken_Rest::RequestWithdrawalCancelation(const std::string& aAsset, const std::string& aRefId) {
  return Call(cWithdrawCancel, {{"asset", aAsset}, {"refid", aRefId}});
}

std::string TvyrHTTP_API_Kraken_Rest::RequestWalletTransfer(const std::string& aAsset, const std::string& aFrom,
                                                            const std::string& aTo, const std::string& aAmount) {
  return Call(cWalletTransfer, {{"asset", aAsset}, {"from", aFrom}, {"to", aTo}, {"amount", aAmount}});
}

// ---------------------------------------------------------------------------------------------
// Futures. Numbers as the shortest decimal (FormatExtended stays empty).

TvyrHTTP_API_Kraken_Futures_Rest::TvyrHTTP_API_Kraken_Futures_Rest() {
  SetEndpoints(std::make_shared<TvyrKrakenFutures_Endpoints>());
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::GetBaseURL(std::string_view aPath) const {
  const std::string& host = Endpoints().URL(KrakenOptions.Demo ? cKrakenFuturesDemoRest : cKrakenFuturesRest);
  // History lives right after the host.
  if (aPath.substr(0, cHistoryPrefix.size()) == cHistoryPrefix) return host;
  return host + std::string(cDerivatives);
}

void TvyrHTTP_API_Kraken_Futures_Rest::Sign(TvyrRestRequest& aRequest) {
  const std::string nonce = NextNonce();
  // The venue signs the encoded items exactly as they travel.
  const std::string& postData = aRequest.Op->Method == TvyrHTTPMethod::hmGet ? aRequest.Query : aRequest.Body;
  const std::string authent = KrakenFuturesSignature(postData, nonce, aRequest.Path, KrakenOptions.ApiSecret.Value());
  aRequest.Secret(authent);
  aRequest.Headers.push_back("APIKey: " + KrakenOptions.ApiKey.Value());
  aRequest.Headers.push_back("Nonce: " + nonce);
  aRequest.Headers.push_back("Authent: " + authent);
  if (aRequest.Op->Args == TvyrRestArgs::raForm) aRequest.Headers.push_back(std::string(cFormContentType));
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::GetFeeSchedules() { return Call(cFeeSchedules); }
std::string TvyrHTTP_API_Kraken_Futures_Rest::GetOrderBook(const std::string& aSymbol) {
  return Call(cFutOrderBook, {{"symbol", aSymbol}});
}
std::string TvyrHTTP_API_Kraken_Futures_Rest::GetTickers() { return Call(cTickers); }
std::string TvyrHTTP_API_Kraken_Futures_Rest::GetInstruments() { return Call(cInstruments); }
std::string TvyrHTTP_API_Kraken_Futures_Rest::GetHistory(const std::string& aSymbol, const std::string& aLastTime) {
  return Call(cHistory, TvyrRequestFields{{"symbol", aSymbol}}.AddNotEmpty("lastTime", aLastTime));
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::GetAccounts() { return Call(cAccounts); }
std::string TvyrHTTP_API_Kraken_Futures_Rest::GetOpenPositions() { return Call(cFutOpenPositions); }
std::string TvyrHTTP_API_Kraken_Futures_Rest::GetNotifications() { return Call(cNotifications); }
std::string TvyrHTTP_API_Kraken_Futures_Rest::GetOpenOrders() { return Call(cFutOpenOrders); }
std::string TvyrHTTP_API_Kraken_Futures_Rest::GetFeeScheduleVolumes() { return Call(cFeeScheduleVolumes); }
std::string TvyrHTTP_API_Kraken_Futures_Rest::GetAccountLogCSV() { return Call(cAccountLogCSV); }

std::string TvyrHTTP_API_Kraken_Futures_Rest::GetFills(const std::string& aLastFillDate) {
  return Call(cFills, TvyrRequestFields().AddNotEmpty("lastFillTime", aLastFillDate));
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::History(const TvyrRestOp& aOp, TvyrDateTime aSince, TvyrDateTime aBefore,
                                                      const std::string& aSort,
                                                      const std::string& aContinuationToken) {
  return Call(aOp, TvyrRequestFields{{"since", GetUnixTime(true, aSince)}}
                       .AddIf(aBefore.time_since_epoch().count() > 0, "before", GetUnixTime(true, aBefore))
                       .AddNotEmpty("sort", aSort)
                       .AddNotEmpty("continuation_token", aContinuationToken));
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::GetHistoricalExecutions(TvyrDateTime aSince, TvyrDateTime aBefore,
                                                                      const std::string& aSort,
                                                                      const std::string& aContinuationToken) {
  return History(cExecutions, aSince, aBefore, aSort, aContinuationToken);
}
std::string TvyrHTTP_API_Kraken_Futures_Rest::GetHistoricalOrders(TvyrDateTime aSince, TvyrDateTime aBefore,
                                                                  const std::string& aSort,
                                                                  const std::string& aContinuationToken) {
  return History(cOrders, aSince, aBefore, aSort, aContinuationToken);
}
std::string TvyrHTTP_API_Kraken_Futures_Rest::GetHistoricalTriggers(TvyrDateTime aSince, TvyrDateTime aBefore,
                                                                    const std::string& aSort,
                                                                    const std::string& aContinuationToken) {
  return History(cTriggers, aSince, aBefore, aSort, aContinuationToken);
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::CancelAllOrders(const std::string& aSymbol) {
  return Call(cCancelAllOrders, TvyrRequestFields().AddNotEmpty("symbol", aSymbol));
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::CancelAllOrdersAfter(int aTimeout) {
  return Call(cCancelAllOrdersAfter, {{"timeout", std::to_string(aTimeout)}});
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::SendOrder(const TvyrHTTPKrakenFuturesOrder& aOrder) {
  TvyrRequestFields f{{"orderType", Text(KrakenFuturesOrderTypeText(aOrder.OrderType))},
                      {"symbol", aOrder.Symbol},
                      {"side", Text(KrakenFuturesOrderSideText(aOrder.Side))},
                      {"size", FormatNumber(aOrder.Size)}};
  f.AddIf(aOrder.LimitPrice > 0, "limitPrice", FormatNumber(aOrder.LimitPrice))
      .AddIf(aOrder.StopPrice > 0, "stopPrice", FormatNumber(aOrder.StopPrice))
      .AddIf(aOrder.TriggerSignal != TvyrHTTPKrakenFuturesOrderTriggerSignal::kotsNone, "triggerSignal",
             Text(KrakenFuturesTriggerSignalText(aOrder.TriggerSignal)))
      .AddNotEmpty("cliOrdId", aOrder.CliOrderId);
  return Call(cSendOrder, AddTrue(f, aOrder.ReduceOnly, "reduceOnly"));
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::EditOrder(const std::string& aIdName, const std::string& aId, double aSize,
                                                        double aLimitPrice, double aStopPrice) {
  return Call(cEditOrder, TvyrRequestFields{{aIdName, aId}}
                              .AddIf(aSize > 0, "size", FormatNumber(aSize))
                              .AddIf(aLimitPrice > 0, "limitPrice", FormatNumber(aLimitPrice))
                              .AddIf(aStopPrice > 0, "stopPrice", FormatNumber(aStopPrice)));
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::EditOrderByCliOrderId(const std::string& aCliOrderId, double aSize,
                                                                    double aLimitPrice, double aStopPrice) {
  return EditOrder("cliOrdId", aCliOrderId, aSize, aLimitPrice, aStopPrice);
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::EditOrderByOrderId(const std::string& aOrderId, double aSize,
                                                                 double aLimitPrice, double aStopPrice) {
  return EditOrder("orderId", aOrderId, aSize, aLimitPrice, aStopPrice);  // the venue's key for editing by id
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::CancelOrderByCliOrderId(const std::string& aCliOrderId) {
  return Call(cFutCancelOrder, {{"cliOrdId", aCliOrderId}});
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::CancelOrderByOrderId(const std::string& aOrderId) {
  return Call(cFutCancelOrder, {{"order_id", aOrderId}});
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::Transfer(const std::string& aFromAccount, const std::string& aToAccount,
                                                       const std::string& aUnit, double aAmount) {
  return Call(cTransfer,
              {{"fromAccount", aFromAccount}, {"toAccount", aToAccount}, {"unit", aUnit}, {"amount", FormatNumber(aAmount)}});
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::WalletTransfer(double aAmount, const std::string& aFromAccount,
                                                             const std::string& aToAccount, const std::string& aUnit) {
  return Call(cTransfer,
              {{"amount", FormatNumber(aAmount)}, {"fromAccount", aFromAccount}, {"toAccount", aToAccount}, {"unit", aUnit}});
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::SubAccountTransfer(double aAmount, const std::string& aFromAccount,
                                                                 const std::string& aFromUser,
                                                                 const std::string& aToAccount,
                                                                 const std::string& aToUser, const std::string& aUnit) {
  return Call(cSubAccountTransfer, {{"amount", FormatNumber(aAmount)},
                                    {"fromAccount", aFromAccount},
                                    {"fromUser", aFromUser},
                                    {"toAccount", aToAccount},
                                    {"toUser", aToUser},
                                    {"unit", aUnit}});
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::WithdrawalToSpotWallet(const std::string& aCurrency, double aAmount,
                                                                     const std::string& aSourceWallet) {
  // The venue's default wallet is "cash": sent only when another one is named.
  return Call(cWithdrawal, TvyrRequestFields{{"currency", aCurrency}, {"amount", FormatNumber(aAmount)}}.AddIf(
                               !aSourceWallet.empty() && aSourceWallet != "cash", "sourceWallet", aSourceWallet));
}

namespace {

TvyrHTTPKrakenFuturesOrder Order(TvyrHTTPKrakenFuturesOrderType aType, TvyrHTTPKrakenFuturesOrderSide aSide,
                                 const std::string& aSymbol, double aSize, double aLimitPrice, double aStopPrice) {
  TvyrHTTPKrakenFuturesOrder order;
  order.OrderType = aType;
  order.Side = aSide;
  order.Symbol = aSymbol;
  order.Size = aSize;
  order.LimitPrice = aLimitPrice;
  order.StopPrice = aStopPrice;
  return order;
}

}  // namespace

std::string TvyrHTTP_API_Kraken_Futures_Rest::SendMarketOrder(TvyrHTTPKrakenFuturesOrderSide aSide,
                                                              const std::string& aSymbol, double aSize) {
  return SendOrder(Order(TvyrHTTPKrakenFuturesOrderType::kotfMKT, aSide, aSymbol, aSize, 0, 0));
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::SendLimitOrder(TvyrHTTPKrakenFuturesOrderSide aSide,
                                                             const std::string& aSymbol, double aSize, double aLimitPrice) {
  return SendOrder(Order(TvyrHTTPKrakenFuturesOrderType::kotfLMT, aSide, aSymbol, aSize, aLimitPrice, 0));
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::SendStopOrder(TvyrHTTPKrakenFuturesOrderSide aSide,
                                                            const std::string& aSymbol, double aSize, double aStopPrice,
                                                            double aLimitPrice) {
  return SendOrder(Order(TvyrHTTPKrakenFuturesOrderType::kotfSTP, aSide, aSymbol, aSize, aLimitPrice, aStopPrice));
}

std::string TvyrHTTP_API_Kraken_Futures_Rest::SendTakeProfit(TvyrHTTPKrakenFuturesOrderSide aSide,
                                                             const std::string& aSymbol, double aSize, double aStopPrice,
                                                             double aLimitPrice) {
  return SendOrder(Order(TvyrHTTPKrakenFuturesOrderType::kotfTAKE_PROFIT, aSide, aSymbol, aSize, aLimitPrice, aStopPrice));
}

}  // namespace vyr
