#include "vyrHTTP_API_Binance.h"

#include <algorithm>
#include <stdexcept>

#include "vyrPlatform_Exceptions.h"

namespace vyr {

namespace {

constexpr TvyrWireTexts<TvyrHTTPBinanceOrderSide, 3> cSideTexts{{"", "BUY", "SELL"}};
constexpr TvyrWireTexts<TvyrHTTPBinanceChartIntervals, 16> cIntervalTexts{
    {"1s", "1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h", "6h", "8h", "12h", "1d", "3d", "1w", "1M"}};
constexpr TvyrWireTexts<TvyrHTTPBinanceConvertOrderExpiredType, 4> cExpiredTypeTexts{{"1_D", "3_D", "7_D", "30_D"}};
constexpr TvyrWireTexts<TvyrHTTPBinanceFutOpenInterestPeriods, 9> cPeriodTexts{
    {"5m", "15m", "30m", "1h", "2h", "4h", "6h", "12h", "1d"}};

constexpr std::string_view cApiKeyHeader = "X-MBX-APIKEY: ";
constexpr std::string_view cSignatureItem = "signature=";
constexpr std::string_view cFormContentType = "Content-Type: application/x-www-form-urlencoded";

// The spot catalogue. Every signed POST carries its query in the URL and no body.
using enum TvyrHTTPMethod;
using enum TvyrRestAuth;
const TvyrBinanceMarketOps cSpotMarket{
    {hmGet, "/api/v3/ping"},        {hmGet, "/api/v3/time"},        {hmGet, "/api/v3/exchangeInfo"},
    {hmGet, "/api/v3/depth"},       {hmGet, "/api/v3/trades"},      {hmGet, "/api/v3/aggTrades"},
    {hmGet, "/api/v3/klines"},      {hmGet, "/api/v3/ticker/24hr"}, {hmGet, "/api/v3/ticker/price"},
    {hmGet, "/api/v3/ticker/bookTicker"}, {hmGet, "/api/v3/historicalTrades", raKey},
};
constexpr TvyrRestOp cAveragePrice{hmGet, "/api/v3/avgPrice"};
constexpr TvyrRestOp cConvertPairs{hmGet, "/sapi/v1/convert/exchangeInfo"};
constexpr TvyrRestOp cSystemStatus{hmGet, "/sapi/v1/system/status"};
constexpr TvyrRestOp cAccount{hmGet, "/api/v3/account", raSigned};
constexpr TvyrRestOp cMyTrades{hmGet, "/api/v3/myTrades", raSigned};
constexpr TvyrRestOp cAllOrderList{hmGet, "/api/v3/allOrderList", raSigned};
constexpr TvyrRestOp cAllOrders{hmGet, "/api/v3/allOrders", raSigned};
constexpr TvyrRestOp cOpenOrders{hmGet, "/api/v3/openOrders", raSigned};
constexpr TvyrRestOp cOpenOrderList{hmGet, "/api/v3/openOrderList", raSigned};
constexpr TvyrRestOp cQueryOrder{hmGet, "/api/v3/order", raSigned};
constexpr TvyrRestOp cQueryOrderList{hmGet, "/api/v3/orderList", raSigned};
constexpr TvyrRestOp cConvertAssetInfo{hmGet, "/sapi/v1/convert/assetInfo", raSigned};
constexpr TvyrRestOp cConvertOpenOrders{hmGet, "/sapi/v1/convert/limit/queryOpenOrders", raSigned};
constexpr TvyrRestOp cConvertOrderStatus{hmGet, "/sapi/v1/convert/orderStatus", raSigned};
constexpr TvyrRestOp cConvertTradeFlow{hmGet, "/sapi/v1/convert/tradeFlow", raSigned};
constexpr TvyrRestOp cDepositAddress{hmGet, "/sapi/v1/capital/deposit/address", raSigned};
constexpr TvyrRestOp cApiTradingStatus{hmGet, "/sapi/v1/account/apiTradingStatus", raSigned};
constexpr TvyrRestOp cAccountStatus{hmGet, "/sapi/v1/account/status", raSigned};
constexpr TvyrRestOp cAllCoins{hmGet, "/sapi/v1/capital/config/getall", raSigned};
constexpr TvyrRestOp cApiRestrictions{hmGet, "/sapi/v1/account/apiRestrictions", raSigned};
constexpr TvyrRestOp cAssetDetail{hmGet, "/sapi/v1/asset/assetDetail", raSigned};
constexpr TvyrRestOp cAssetDividend{hmGet, "/sapi/v1/asset/assetDividend", raSigned};
constexpr TvyrRestOp cAccountSnapshot{hmGet, "/sapi/v1/accountSnapshot", raSigned};
constexpr TvyrRestOp cDepositHistory{hmGet, "/sapi/v1/capital/deposit/hisrec", raSigned};
// The venue answers withdrawals here; the deposit path would answer deposits.
constexpr TvyrRestOp cWithdrawHistory{hmGet, "/sapi/v1/capital/withdraw/history", raSigned};
constexpr TvyrRestOp cDustLog{hmGet, "/sapi/v1/asset/dribblet", raSigned};
constexpr TvyrRestOp cTradeFee{hmGet, "/sapi/v1/asset/tradeFee", raSigned};
constexpr TvyrRestOp cCancelOrder{hmDelete, "/api/v3/order", raSigned};
constexpr TvyrRestOp cCancelOpenOrders{hmDelete, "/api/v3/openOrders", raSigned};
constexpr TvyrRestOp cCancelOrderList{hmDelete, "/api/v3/orderList", raSigned};
constexpr TvyrRestOp cNewOrder{hmPost, "/api/v3/order", raSigned};
constexpr TvyrRestOp cTestNewOrder{hmPost, "/api/v3/order/test", raSigned};
constexpr TvyrRestOp cNewOCO{hmPost, "/api/v3/order/oco", raSigned};
constexpr TvyrRestOp cAcceptQuote{hmPost, "/sapi/v1/convert/acceptQuote", raSigned};
constexpr TvyrRestOp cGetQuote{hmPost, "/sapi/v1/convert/getQuote", raSigned};
constexpr TvyrRestOp cConvertPlaceOrder{hmPost, "/sapi/v1/convert/limit/placeOrder", raSigned};
constexpr TvyrRestOp cConvertCancelOrder{hmPost, "/sapi/v1/convert/limit/cancelOrder", raSigned};
constexpr TvyrRestOp cDustBTC{hmPost, "/sapi/v1/asset/dust-btc", raSigned};
constexpr TvyrRestOp cDust{hmPost, "/sapi/v1/asset/dust", raSigned};
constexpr TvyrRestOp cUserAsset{hmPost, "/sapi/v3/asset/getUserAsset", raSigned};
constexpr TvyrRestOp cFundingAsset{hmPost, "/sapi/v1/asset/get-funding-asset", raSigned};
constexpr TvyrRestOp cDisableFastWithdraw{hmPost, "/sapi/v1/account/disableFastWithdrawSwitch", raSigned};
constexpr TvyrRestOp cEnableFastWithdraw{hmPost, "/sapi/v1/account/enableFastWithdrawSwitch", raSigned};
constexpr TvyrRestOp cWithdraw{hmPost, "/sapi/v1/capital/withdraw/apply", raSigned};
constexpr TvyrRestOp cTransfer{hmPost, "/sapi/v1/asset/transfer", raSigned};
constexpr TvyrRestOp cTransferHistory{hmGet, "/sapi/v1/asset/transfer", raSigned};

// The futures catalogue, after "/fapi" or "/dapi"; statistics after the host.
// Futures paths follow "/fapi" or "/dapi".
const TvyrBinanceListenKeyOps cSpotListenKey{
    {hmPost, "/api/v3/userDataStream", raKey}, {hmPut, "/api/v3/userDataStream", raKey},
    {hmDelete, "/api/v3/userDataStream", raKey}};
// The account has one futures key: keep-alive and close name none.
const TvyrBinanceListenKeyOps cFuturesListenKey{
    {hmPost, "/v1/listenKey", raKey}, {hmPut, "/v1/listenKey", raKey}, {hmDelete, "/v1/listenKey", raKey}, false};

const TvyrBinanceMarketOps cFuturesMarket{
    {hmGet, "/v1/ping"},   {hmGet, "/v1/time"},       {hmGet, "/v1/exchangeInfo"},  {hmGet, "/v1/depth"},
    {hmGet, "/v1/trades"}, {hmGet, "/v1/aggTrades"},  {hmGet, "/v1/klines"},        {hmGet, "/v1/ticker/24hr"},
    {hmGet, "/v1/ticker/price"}, {hmGet, "/v1/ticker/bookTicker"}, {hmGet, "/v1/historicalTrades", raKey},
};
constexpr TvyrRestOp cFutFundingRate{hmGet, "/v1/fundingRate"};
constexpr TvyrRestOp cFutPremiumIndex{hmGet, "/v1/premiumIndex"};
constexpr TvyrRestOp cFutOpenInterest{hmGet, "/v1/openInterest"};
constexpr std::string_view cStatisticsPrefix = "/futures/data/";
constexpr TvyrRestOp cFutOpenInterestHist{hmGet, "/futures/data/openInterestHist"};
constexpr TvyrRestOp cFutTopAccountRatio{hmGet, "/futures/data/topLongShortAccountRatio"};
constexpr TvyrRestOp cFutTopPositionRatio{hmGet, "/futures/data/topLongShortPositionRatio"};
constexpr TvyrRestOp cFutGlobalAccountRatio{hmGet, "/futures/data/globalLongShortAccountRatio"};
constexpr TvyrRestOp cFutTakerVolume{hmGet, "/futures/data/takerlongshortRatio"};
constexpr TvyrRestOp cFutTakerVolumeCoin{hmGet, "/futures/data/takerBuySellVol"};
constexpr TvyrRestOp cFutPositionRiskUsdt{hmGet, "/v2/positionRisk", raSigned};
constexpr TvyrRestOp cFutPositionRiskCoin{hmGet, "/v1/positionRisk", raSigned};
constexpr TvyrRestOp cFutBalanceUsdt{hmGet, "/v2/balance", raSigned};
constexpr TvyrRestOp cFutBalanceCoin{hmGet, "/v1/balance", raSigned};
constexpr TvyrRestOp cFutAccountUsdt{hmGet, "/v2/account", raSigned};
constexpr TvyrRestOp cFutAccountCoin{hmGet, "/v1/account", raSigned};
constexpr TvyrRestOp cFutUserTrades{hmGet, "/v1/userTrades", raSigned};
constexpr TvyrRestOp cFutAllOrders{hmGet, "/v1/allOrders", raSigned};
constexpr TvyrRestOp cFutPositionMode{hmGet, "/v1/positionSide/dual", raSigned};
constexpr TvyrRestOp cFutMarginHistory{hmGet, "/v1/positionMargin/history", raSigned};
constexpr TvyrRestOp cFutIncome{hmGet, "/v1/income", raSigned};
constexpr TvyrRestOp cFutOpenOrders{hmGet, "/v1/openOrders", raSigned};
constexpr TvyrRestOp cFutLeverageBracket{hmGet, "/v1/leverageBracket", raSigned};
constexpr TvyrRestOp cFutLeverageBracketCoin{hmGet, "/v2/leverageBracket", raSigned};  // per symbol
constexpr TvyrRestOp cFutQueryOrder{hmGet, "/v1/order", raSigned};
constexpr TvyrRestOp cFutQueryOpenOrder{hmGet, "/v1/openOrder", raSigned};
constexpr TvyrRestOp cFutNewOrder{hmPost, "/v1/order", raSigned};
constexpr TvyrRestOp cFutAlgoOrder{hmPost, "/v1/algoOrder", raSigned};  // USDT-M conditional orders
constexpr TvyrRestOp cFutLeverage{hmPost, "/v1/leverage", raSigned};
constexpr TvyrRestOp cFutMarginType{hmPost, "/v1/marginType", raSigned};
constexpr TvyrRestOp cFutChangePositionMode{hmPost, "/v1/positionSide/dual", raSigned};
constexpr TvyrRestOp cFutCountdownCancelAll{hmPost, "/v1/countdownCancelAll", raSigned, TvyrRestArgs::raForm};
constexpr TvyrRestOp cFutPositionMargin{hmPost, "/v1/positionMargin", raSigned, TvyrRestArgs::raForm};
constexpr TvyrRestOp cFutCancelOrder{hmDelete, "/v1/order", raSigned};
constexpr TvyrRestOp cFutCancelAllOpenOrders{hmDelete, "/v1/allOpenOrders", raSigned};

std::string Int(std::int64_t aValue) { return std::to_string(aValue); }
std::string Text(std::string_view aText) { return std::string(aText); }

// Times and ids count only above zero.
TvyrRequestFields& AddPositive(TvyrRequestFields& aFields, std::string aName, std::int64_t aValue) {
  return aFields.AddIf(aValue > 0, std::move(aName), Int(aValue));
}

TvyrRequestFields& AddTimes(TvyrRequestFields& aFields, std::int64_t aStartTime, std::int64_t aEndTime) {
  AddPositive(aFields, "startTime", aStartTime);
  return AddPositive(aFields, "endTime", aEndTime);
}

// COIN-M reads statistics and positions by pair: "BTCUSD_PERP" -> "BTCUSD".
std::string CoinPair(const std::string& aSymbol) { return aSymbol.substr(0, aSymbol.find('_')); }
std::string CoinContractType(const std::string& aSymbol) {
  return std::string_view(aSymbol).ends_with("_PERP") ? "PERPETUAL" : "ALL";
}

// The USDT-M order types the venue takes through its algo service only.
bool Conditional(std::string_view aType) {
  for (const std::string_view type : {"STOP", "STOP_MARKET", "TAKE_PROFIT", "TAKE_PROFIT_MARKET", "TRAILING_STOP_MARKET"})
    if (aType == type) return true;
  return false;
}

}  // namespace

TvyrBinance_Endpoints::TvyrBinance_Endpoints()
    : TvyrEndpointTable("BINANCE", {
                                       {"Stream", TvyrEndpointKind::ekStream, "wss://stream.binance.com:9443"},
                                       {"StreamUS", TvyrEndpointKind::ekStream, "wss://stream.binance.us:9443"},
                                       {"StreamTestNet", TvyrEndpointKind::ekStream, "wss://stream.testnet.binance.vision"},
                                       {"Rest", TvyrEndpointKind::ekRest, "https://api.binance.com"},
                                       {"RestUS", TvyrEndpointKind::ekRest, "https://api.binance.us"},
                                       {"RestTestNet", TvyrEndpointKind::ekRest, "https://testnet.binance.vision"},
                                       {"WsApi", TvyrEndpointKind::ekStream, "wss://ws-api.binance.com:443/ws-api/v3"},
                                       {"WsApiTestNet", TvyrEndpointKind::ekStream, "wss://ws-api.testnet.binance.vision/ws-api/v3"},
                                   }) {}

TvyrBinanceFutures_Endpoints::TvyrBinanceFutures_Endpoints()
    : TvyrEndpointTable("BINANCEFUT", {
                                          {"UsdtStream", TvyrEndpointKind::ekStream, "wss://fstream.binance.com"},
                                          {"UsdtStreamTestNet", TvyrEndpointKind::ekStream, "wss://fstream.binancefuture.com"},
                                          {"CoinStream", TvyrEndpointKind::ekStream, "wss://dstream.binance.com"},
                                          {"CoinStreamTestNet", TvyrEndpointKind::ekStream, "wss://dstream.binancefuture.com"},
                                          {"UsdtRest", TvyrEndpointKind::ekRest, "https://fapi.binance.com"},
                                          {"UsdtRestTestNet", TvyrEndpointKind::ekRest, "https://testnet.binancefuture.com"},
                                          {"CoinRest", TvyrEndpointKind::ekRest, "https://dapi.binance.com"},
                                          {"CoinRestTestNet", TvyrEndpointKind::ekRest, "https://testnet.binancefuture.com"},
                                      }) {}

std::string_view BinancePeriodText(TvyrHTTPBinanceFutOpenInterestPeriods aPeriod) {
  const auto index = static_cast<std::size_t>(aPeriod);
  return index < 9 ? cPeriodTexts(aPeriod) : std::string_view();
}

std::string_view BinanceOrderSideText(TvyrHTTPBinanceOrderSide aSide) { return cSideTexts(aSide); }
std::string_view BinanceChartIntervalText(TvyrHTTPBinanceChartIntervals aInterval) { return cIntervalTexts(aInterval); }
std::string_view BinanceExpiredTypeText(TvyrHTTPBinanceConvertOrderExpiredType aType) { return cExpiredTypeTexts(aType); }

std::string BinanceSignature(std::string_view aPayload, std::string_view aSecret) {
  return GetHMACSHA256(aPayload, aSecret, false);
}

std::string BinanceWsApiPayload(std::vector<std::pair<std::string, std::string>> aParams) {
  std::sort(aParams.begin(), aParams.end());
  std::string payload;
  for (const auto& [name, value] : aParams) payload += (payload.empty() ? "" : "&") + name + "=" + value;
  return payload;
}

// ---------------------------------------------------------------------------------------------
// The request side

TvyrHTTP_API_Binance::TvyrHTTP_API_Binance() { SetEndpoints(std::make_shared<TvyrBinance_Endpoints>()); }

std::string TvyrHTTP_API_Binance::GetBaseURL() const {
  if (BinanceOptions.BinanceUS) {
    if (BinanceOptions.TestNet) throw TvyrException(std::string(cErrBinanceUSTestNet));
    return Endpoints().URL(cBinanceRestUS);
  }
  return Endpoints().URL(BinanceOptions.TestNet ? cBinanceRestTestNet : cBinanceRest);
}

std::string TvyrHTTP_API_Binance::BaseURL(const TvyrRestOp& aOp) const {
  if (BinanceOptions.TestNet && std::string_view(aOp.Path).starts_with("/sapi/"))
    throw TvyrException(std::string(aOp.Path) + std::string(cErrBinanceTestNetSapi));
  return GetBaseURL();
}

TvyrRequestFields& TvyrHTTP_API_Binance::AddStamp(TvyrRequestFields& aFields) const {
  return aFields.Add("timestamp", Int(Clock())).Add("recvWindow", Int(BinanceOptions.RecvWindow));
}

void TvyrHTTP_API_Binance::Sign(TvyrRestRequest& aRequest) {
  aRequest.Headers.push_back(std::string(cApiKeyHeader) + BinanceOptions.ApiKey.Value());
  if (aRequest.Op->Auth != TvyrRestAuth::raSigned) return;
  // The venue signs query and body joined as sent; the signature travels last, with the body when
  // the fields travel there.
  const std::string signature = BinanceSignature(aRequest.Query + aRequest.Body, BinanceOptions.ApiSecret.Value());
  aRequest.Secret(signature);
  std::string& target = aRequest.Op->Args == TvyrRestArgs::raQuery ? aRequest.Query : aRequest.Body;
  target += (target.empty() ? "" : "&") + std::string(cSignatureItem) + signature;
  // Without it the venue does not read a form body.
  if (aRequest.Op->Args == TvyrRestArgs::raForm) aRequest.Headers.push_back(std::string(cFormContentType));
}

// ---------------------------------------------------------------------------------------------
// Market data shared with futures

std::string TvyrHTTP_API_Binance_Rest_Base::CreateListenKey() { return Call(ListenKeyOps().Create); }
std::string TvyrHTTP_API_Binance_Rest_Base::KeepAliveListenKey(const std::string& aListenKey) {
  return Call(ListenKeyOps().KeepAlive, TvyrRequestFields().AddIf(ListenKeyOps().NamesKey, "listenKey", aListenKey));
}
std::string TvyrHTTP_API_Binance_Rest_Base::CloseListenKey(const std::string& aListenKey) {
  return Call(ListenKeyOps().Close, TvyrRequestFields().AddIf(ListenKeyOps().NamesKey, "listenKey", aListenKey));
}

bool TvyrHTTP_API_Binance_Rest_Base::Ping() { return Call(MarketOps().Ping) == "{}"; }
std::string TvyrHTTP_API_Binance_Rest_Base::GetServerTime() { return Call(MarketOps().ServerTime); }
std::string TvyrHTTP_API_Binance_Rest_Base::GetExchangeInformation() { return Call(MarketOps().ExchangeInformation); }

std::string TvyrHTTP_API_Binance_Rest_Base::GetOrderBook(const std::string& aSymbol, int aLimit) {
  return Call(MarketOps().OrderBook, {{"symbol", aSymbol}, {"limit", Int(aLimit)}});
}

std::string TvyrHTTP_API_Binance_Rest_Base::GetTrades(const std::string& aSymbol, int aLimit) {
  return Call(MarketOps().Trades, {{"symbol", aSymbol}, {"limit", Int(aLimit)}});
}

std::string TvyrHTTP_API_Binance_Rest_Base::GetHistoricalTrades(const std::string& aSymbol, int aLimit,
                                                                std::int64_t aFromId) {
  return Call(MarketOps().HistoricalTrades,
              TvyrRequestFields{{"symbol", aSymbol}, {"limit", Int(aLimit)}}.AddIf(aFromId >= 1, "fromId", Int(aFromId)));
}

std::string TvyrHTTP_API_Binance_Rest_Base::GetAggregateTrades(const std::string& aSymbol, std::int64_t aFromId,
                                                               std::int64_t aStartTime, std::int64_t aEndTime,
                                                               int aLimit) {
  TvyrRequestFields f{{"symbol", aSymbol}, {"limit", Int(aLimit)}};
  AddPositive(f, "fromId", aFromId);
  return Call(MarketOps().AggregateTrades, AddTimes(f, aStartTime, aEndTime));
}

std::string TvyrHTTP_API_Binance_Rest_Base::GetKLines(const std::string& aSymbol,
                                                      TvyrHTTPBinanceChartIntervals aInterval, std::int64_t aStartTime,
                                                      std::int64_t aEndTime, int aLimit) {
  if (aInterval == TvyrHTTPBinanceChartIntervals::bcih1s && !Serves1sKLines())
    throw TvyrException(std::string(cErrFuturesInterval1s));
  TvyrRequestFields f{{"symbol", aSymbol}, {"interval", Text(BinanceChartIntervalText(aInterval))}, {"limit", Int(aLimit)}};
  return Call(MarketOps().KLines, AddTimes(f, aStartTime, aEndTime));
}

std::string TvyrHTTP_API_Binance_Rest_Base::Get24hrTicker(const std::string& aSymbol) {
  return Call(MarketOps().Ticker24hr, TvyrRequestFields().AddNotEmpty("symbol", aSymbol));  // none: every symbol
}

std::string TvyrHTTP_API_Binance_Rest_Base::GetPriceTicker(const std::string& aSymbol) {
  return Call(MarketOps().PriceTicker, TvyrRequestFields().AddNotEmpty("symbol", aSymbol));
}

std::string TvyrHTTP_API_Binance_Rest_Base::GetBookTicker(const std::string& aSymbol) {
  return Call(MarketOps().BookTicker, TvyrRequestFields().AddNotEmpty("symbol", aSymbol));
}

// ---------------------------------------------------------------------------------------------
// Spot. Values are percent-encoded (ordinary symbols pass unchanged), so no value can add a
// parameter of its own; the signature covers the query as sent.

const TvyrBinanceMarketOps& TvyrHTTP_API_Binance_Rest::MarketOps() const { return cSpotMarket; }
const TvyrBinanceListenKeyOps& TvyrHTTP_API_Binance_Rest::ListenKeyOps() const { return cSpotListenKey; }

std::string TvyrHTTP_API_Binance_Rest::GetPriceTickers(const std::string& aSymbols) {
  return Call(cSpotMarket.PriceTicker, TvyrRequestFields().AddNotEmpty("symbols", aSymbols));
}

std::string TvyrHTTP_API_Binance_Rest::GetAveragePrice(const std::string& aSymbol) {
  return Call(cAveragePrice, {{"symbol", aSymbol}});
}

std::string TvyrHTTP_API_Binance_Rest::GetAllConvertPairs(const std::string& aFromAsset, const std::string& aToAsset) {
  return Call(cConvertPairs, TvyrRequestFields().AddNotEmpty("fromAsset", aFromAsset).AddNotEmpty("toAsset", aToAsset));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletSystemStatus() { return Call(cSystemStatus); }

std::string TvyrHTTP_API_Binance_Rest::GetAccountInformation() {
  TvyrRequestFields f;
  return Call(cAccount, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::GetAccountTradeList(const std::string& aSymbol, std::int64_t aStartTime,
                                                           std::int64_t aEndTime, std::int64_t aFromId, int aLimit) {
  TvyrRequestFields f{{"symbol", aSymbol}};
  AddStamp(f).Add("limit", Int(aLimit));
  AddPositive(f, "fromId", aFromId);
  return Call(cMyTrades, AddTimes(f, aStartTime, aEndTime));
}

std::string TvyrHTTP_API_Binance_Rest::GetAllOCO(std::int64_t aFromId, std::int64_t aStartTime, std::int64_t aEndTime,
                                                 int aLimit) {
  TvyrRequestFields f{{"limit", Int(aLimit)}};
  AddStamp(f);
  AddPositive(f, "fromId", aFromId);
  return Call(cAllOrderList, AddTimes(f, aStartTime, aEndTime));
}

std::string TvyrHTTP_API_Binance_Rest::GetAllOrders(const std::string& aSymbol, std::int64_t aOrderId,
                                                    std::int64_t aStartTime, std::int64_t aEndTime, int aLimit) {
  TvyrRequestFields f{{"symbol", aSymbol}, {"limit", Int(aLimit)}};
  AddStamp(f);
  AddPositive(f, "orderId", aOrderId);
  return Call(cAllOrders, AddTimes(f, aStartTime, aEndTime));
}

std::string TvyrHTTP_API_Binance_Rest::GetOpenOrders(const std::string& aSymbol) {
  TvyrRequestFields f;
  return Call(cOpenOrders, AddStamp(f).AddNotEmpty("symbol", aSymbol));
}

std::string TvyrHTTP_API_Binance_Rest::GetOpenOCO() {
  TvyrRequestFields f;
  return Call(cOpenOrderList, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::QueryOrder(const std::string& aSymbol, std::int64_t aOrderId,
                                                  const std::string& aOrigClientOrderId) {
  TvyrRequestFields f{{"symbol", aSymbol}};
  AddPositive(AddStamp(f), "orderId", aOrderId).AddNotEmpty("origClientOrderId", aOrigClientOrderId);
  return Call(cQueryOrder, f);
}

std::string TvyrHTTP_API_Binance_Rest::QueryOCO(const std::string&, std::int64_t aOrderListId,
                                                const std::string& aOrigClientOrderId) {
  TvyrRequestFields f;  // no symbol: the venue answers an unread item with -1104
  AddPositive(AddStamp(f), "orderListId", aOrderListId).AddNotEmpty("origClientOrderId", aOrigClientOrderId);
  return Call(cQueryOrderList, f);
}

std::string TvyrHTTP_API_Binance_Rest::GetConvertAssetInfo() {
  TvyrRequestFields f;
  return Call(cConvertAssetInfo, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::GetConvertLimitOpenOrders() {
  TvyrRequestFields f;
  return Call(cConvertOpenOrders, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::GetConvertOrderStatus(const std::string& aOrderId, const std::string& aQuoteId) {
  TvyrRequestFields f;
  if (!aOrderId.empty()) f.Add("orderId", aOrderId);
  else f.AddNotEmpty("quoteId", aQuoteId);
  return Call(cConvertOrderStatus, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::GetConvertTradeHistory(TvyrDateTime aStartTime, TvyrDateTime aEndTime,
                                                              int aLimit) {
  TvyrRequestFields f{{"startTime", GetUnixTime(true, aStartTime)}, {"endTime", GetUnixTime(true, aEndTime)}};
  return Call(cConvertTradeFlow, AddPositive(AddStamp(f), "limit", aLimit));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletDepositAddress(const std::string& aCoin, const std::string& aNetwork) {
  TvyrRequestFields f{{"coin", aCoin}};
  return Call(cDepositAddress, AddStamp(f).AddNotEmpty("network", aNetwork));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletAccountAPITradingStatus() {
  TvyrRequestFields f;
  return Call(cApiTradingStatus, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletAccountStatus() {
  TvyrRequestFields f;
  return Call(cAccountStatus, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletAllCoinsInformation() {
  TvyrRequestFields f;
  return Call(cAllCoins, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletApiKeyPermission() {
  TvyrRequestFields f;
  return Call(cApiRestrictions, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletAssetDetail(const std::string& aAsset) {
  TvyrRequestFields f;
  return Call(cAssetDetail, AddStamp(f).AddNotEmpty("asset", aAsset));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletAssetDividendRecord(const std::string& aAsset, std::int64_t aStartTime,
                                                                    std::int64_t aEndTime, int aLimit) {
  TvyrRequestFields f;
  AddTimes(AddStamp(f).AddNotEmpty("asset", aAsset), aStartTime, aEndTime);
  return Call(cAssetDividend, f.AddIf(aLimit != 20, "limit", Int(aLimit)));  // 20 is the venue's default
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletDailyAccountSnapshot(const std::string& aType, std::int64_t aStartTime,
                                                                     std::int64_t aEndTime, int aLimit) {
  TvyrRequestFields f{{"type", aType}};
  AddTimes(AddStamp(f), aStartTime, aEndTime);
  return Call(cAccountSnapshot, f.AddIf(aLimit > 7, "limit", Int(aLimit)));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletDepositHistory(const std::string& aCoin, int aStatus,
                                                               std::int64_t aStartTime, std::int64_t aEndTime,
                                                               int aOffset, int aLimit) {
  TvyrRequestFields f;
  AddStamp(f).AddNotEmpty("coin", aCoin).AddIf(aStatus >= 0, "status", Int(aStatus));
  AddTimes(f, aStartTime, aEndTime);
  return Call(cDepositHistory, AddPositive(f, "offset", aOffset).AddIf(aLimit < 1000, "limit", Int(aLimit)));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletWithdrawHistory(const std::string& aCoin, const std::string& aOrderId,
                                                                int aStatus, std::int64_t aStartTime,
                                                                std::int64_t aEndTime, int aOffset, int aLimit) {
  TvyrRequestFields f;
  AddStamp(f).AddNotEmpty("coin", aCoin).AddNotEmpty("withdrawOrderId", aOrderId).AddIf(aStatus >= 0, "status", Int(aStatus));
  AddTimes(f, aStartTime, aEndTime);
  return Call(cWithdrawHistory, AddPositive(f, "offset", aOffset).AddIf(aLimit < 1000, "limit", Int(aLimit)));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletDustLog(std::int64_t aStartTime, std::int64_t aEndTime) {
  TvyrRequestFields f;
  return Call(cDustLog, AddTimes(AddStamp(f), aStartTime, aEndTime));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletTradeFee(const std::string& aSymbol) {
  TvyrRequestFields f;
  return Call(cTradeFee, AddStamp(f).AddNotEmpty("symbol", aSymbol));
}

std::string TvyrHTTP_API_Binance_Rest::CancelOrder(const std::string& aSymbol, std::int64_t aOrderId,
                                                   const std::string& aOrigClientOrderId) {
  TvyrRequestFields f{{"symbol", aSymbol}};
  AddPositive(AddStamp(f), "orderId", aOrderId).AddNotEmpty("origClientOrderId", aOrigClientOrderId);
  return Call(cCancelOrder, f);
}

std::string TvyrHTTP_API_Binance_Rest::CancelAllOpenOrders(const std::string& aSymbol) {
  TvyrRequestFields f{{"symbol", aSymbol}};
  return Call(cCancelOpenOrders, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::CancelOCO(const std::string& aSymbol, std::int64_t aOrderListId,
                                                 const std::string& aListClientOrderId,
                                                 const std::string& aNewClientOrderId) {
  TvyrRequestFields f{{"symbol", aSymbol}};
  AddPositive(AddStamp(f), "orderListId", aOrderListId)
      .AddNotEmpty("listClientOrderId", aListClientOrderId)
      .AddNotEmpty("newClientOrderId", aNewClientOrderId);
  return Call(cCancelOrderList, f);
}

std::string TvyrHTTP_API_Binance_Rest::SendOrder(const TvyrRestOp& aOp, const std::string& aSymbol,
                                                 TvyrHTTPBinanceOrderSide aSide, const std::string& aType,
                                                 const std::string& aTimeInForce, double aQuantity,
                                                 double aQuoteOrderQty, double aPrice,
                                                 const std::string& aNewClientOrderId, double aStopPrice,
                                                 double aIcebergQty, std::int64_t aTrailingDelta,
                                                 const std::string& aNewOrderRespType) {
  TvyrRequestFields f{{"symbol", aSymbol}, {"side", Text(BinanceOrderSideText(aSide))}, {"type", aType}};
  AddStamp(f)
      .AddNotEmpty("timeInForce", aTimeInForce)
      .AddNotZero("quantity", aQuantity, 8)
      .AddNotZero("quoteOrderQty", aQuoteOrderQty, 8)
      .AddNotZero("price", aPrice, 8)
      .AddNotEmpty("newClientOrderId", aNewClientOrderId)
      .AddNotZero("stopPrice", aStopPrice, 8)
      .AddNotZero("icebergQty", aIcebergQty, 8)
      .AddIf(aTrailingDelta != 0, "trailingDelta", Int(aTrailingDelta))
      .AddNotEmpty("newOrderRespType", aNewOrderRespType);
  return Call(aOp, f);
}

std::string TvyrHTTP_API_Binance_Rest::NewOrder(const std::string& aSymbol, TvyrHTTPBinanceOrderSide aSide,
                                                const std::string& aType, const std::string& aTimeInForce,
                                                double aQuantity, double aQuoteOrderQty, double aPrice,
                                                const std::string& aNewClientOrderId, double aStopPrice,
                                                double aIcebergQty, std::int64_t aTrailingDelta,
                                                const std::string& aNewOrderRespType) {
  return SendOrder(cNewOrder, aSymbol, aSide, aType, aTimeInForce, aQuantity, aQuoteOrderQty, aPrice, aNewClientOrderId,
                   aStopPrice, aIcebergQty, aTrailingDelta, aNewOrderRespType);
}

std::string TvyrHTTP_API_Binance_Rest::TestNewOrder(const std::string& aSymbol, TvyrHTTPBinanceOrderSide aSide,
                                                    const std::string& aType, const std::string& aTimeInForce,
                                                    double aQuantity, double aQuoteOrderQty, double aPrice,
                                                    const std::string& aNewClientOrderId, double aStopPrice,
                                                    double aIcebergQty, std::int64_t aTrailingDelta,
                                                    const std::string& aNewOrderRespType) {
  return SendOrder(cTestNewOrder, aSymbol, aSide, aType, aTimeInForce, aQuantity, aQuoteOrderQty, aPrice,
                   aNewClientOrderId, aStopPrice, aIcebergQty, aTrailingDelta, aNewOrderRespType);
}

std::string TvyrHTTP_API_Binance_Rest::NewOCO(const std::string& aSymbol, TvyrHTTPBinanceOrderSide aSide,
                                              double aQuantity, double aPrice, double aStopPrice,
                                              const std::string& aListClientOrderId,
                                              const std::string& aLimitClientOrderId, double aLimitIcebergQty,
                                              const std::string& aStopClientOrderId, double aStopLimitPrice,
                                              double aStopIcebergQty, const std::string& aStopLimitTimeInForce,
                                              const std::string& aNewOrderRespType) {
  TvyrRequestFields f{{"symbol", aSymbol},
                      {"side", Text(BinanceOrderSideText(aSide))},
                      {"quantity", FormatNumber(aQuantity)},
                      {"price", FormatNumber(aPrice)},
                      {"stopPrice", FormatNumber(aStopPrice)}};
  AddStamp(f)
      .AddNotEmpty("listClientOrderId", aListClientOrderId)
      .AddNotEmpty("limitClientOrderId", aLimitClientOrderId)
      .AddNotZero("limitIcebergQty", aLimitIcebergQty, 8)
      .AddNotEmpty("stopClientOrderId", aStopClientOrderId)
      .AddNotZero("stopLimitPrice", aStopLimitPrice, 8)
      .AddNotZero("stopIcebergQty", aStopIcebergQty, 8)
      .AddNotEmpty("stopLimitTimeInForce", aStopLimitTimeInForce)
      .AddNotEmpty("newOrderRespType", aNewOrderRespType);
  return Call(cNewOCO, f);
}

std::string TvyrHTTP_API_Binance_Rest::AcceptConvertQuote(const std::string& aQuoteId) {
  TvyrRequestFields f{{"quoteId", aQuoteId}};
  return Call(cAcceptQuote, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::SendConvertQuoteRequest(const std::string& aFromAsset,
                                                               const std::string& aToAsset, double aFromAmount,
                                                               double aToAmount, const std::string& aWalletType,
                                                               const std::string& aValidTime) {
  TvyrRequestFields f{{"fromAsset", aFromAsset}, {"toAsset", aToAsset}};
  AddStamp(f);
  if (aFromAmount != 0) f.Add("fromAmount", FormatNumber(aFromAmount));
  else f.AddNotZero("toAmount", aToAmount, 8);
  return Call(cGetQuote, f.AddNotEmpty("walletType", aWalletType).AddNotEmpty("validTime", aValidTime));
}

std::string TvyrHTTP_API_Binance_Rest::PlaceConvertLimitOrder(const std::string& aBaseAsset,
                                                              const std::string& aQuoteAsset,
                                                              TvyrHTTPBinanceOrderSide aSide, double aLimitPrice,
                                                              double aBaseAmount, double aQuoteAmount,
                                                              TvyrHTTPBinanceConvertOrderExpiredType aExpiredType,
                                                              const std::string& aWalletType) {
  TvyrRequestFields f{{"baseAsset", aBaseAsset},
                      {"quoteAsset", aQuoteAsset},
                      {"side", Text(BinanceOrderSideText(aSide))},
                      {"limitPrice", FormatNumber(aLimitPrice)},
                      {"expiredType", Text(BinanceExpiredTypeText(aExpiredType))}};
  AddStamp(f);
  if (aBaseAmount != 0) f.Add("baseAmount", FormatNumber(aBaseAmount));
  else f.AddNotZero("quoteAmount", aQuoteAmount, 8);
  return Call(cConvertPlaceOrder, f.AddNotEmpty("walletType", aWalletType));
}

std::string TvyrHTTP_API_Binance_Rest::CancelConvertLimitOrder(std::int64_t aOrderId) {
  TvyrRequestFields f{{"orderId", Int(aOrderId)}};
  return Call(cConvertCancelOrder, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletAssetsConvertedBNB() {
  TvyrRequestFields f;
  return Call(cDustBTC, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::WalletDustTransfer(const std::string& aAsset) {
  TvyrRequestFields f{{"asset", aAsset}};
  return Call(cDust, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletUserAsset(const std::string& aAsset, bool aNeetBTCValuation) {
  TvyrRequestFields f;
  return Call(cUserAsset, AddStamp(f).AddNotEmpty("asset", aAsset).AddIf(aNeetBTCValuation, "needBtcValuation", "true"));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletFundingWallet(const std::string& aAsset, bool aNeetBTCValuation) {
  TvyrRequestFields f;
  return Call(cFundingAsset,
              AddStamp(f).AddNotEmpty("asset", aAsset).AddIf(aNeetBTCValuation, "needBtcValuation", "true"));
}

std::string TvyrHTTP_API_Binance_Rest::SetWalletDisableFastWithdrawSwitch() {
  TvyrRequestFields f;
  return Call(cDisableFastWithdraw, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::SetWalletEnableFastWithdrawSwitch() {
  TvyrRequestFields f;
  return Call(cEnableFastWithdraw, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Rest::WalletWithdraw(const std::string& aCoin, const std::string& aAddress,
                                                      double aAmount, const std::string& aOrderId,
                                                      const std::string& aNetworkd, const std::string& aAddressTag,
                                                      bool aTransactionFeeFlag, const std::string& aName,
                                                      int aWalletType) {
  TvyrRequestFields f{{"coin", aCoin}, {"address", aAddress}, {"amount", FormatNumber(aAmount)}};
  AddStamp(f)
      .AddNotEmpty("withdrawOrderId", aOrderId)
      .AddNotEmpty("network", aNetworkd)
      .AddNotEmpty("addressTag", aAddressTag)
      .AddIf(aTransactionFeeFlag, "transactionFeeFlag", "true")
      .AddNotEmpty("name", aName);
  return Call(cWithdraw, AddPositive(f, "walletType", aWalletType));
}

std::string TvyrHTTP_API_Binance_Rest::WalletUserUniversalTransfer(const std::string& aType, const std::string& aAsset,
                                                                   double aAmount, const std::string& aFromSymbol,
                                                                   const std::string& aToSymbol) {
  TvyrRequestFields f{{"type", aType}, {"asset", aAsset}, {"amount", FormatNumber(aAmount)}};
  return Call(cTransfer, AddStamp(f).AddNotEmpty("fromSymbol", aFromSymbol).AddNotEmpty("toSymbol", aToSymbol));
}

std::string TvyrHTTP_API_Binance_Rest::GetWalletQueryUserUniversalTransferHistory(
    const std::string& aType, std::int64_t aStartTime, std::int64_t aEndTime, int aCurrent, int aSize,
    const std::string& aFromSymbol, const std::string& aToSymbol) {
  TvyrRequestFields f{{"type", aType}};
  AddTimes(AddStamp(f), aStartTime, aEndTime)
      .AddIf(aCurrent > 1, "current", Int(aCurrent))
      .AddIf(aSize != 10, "size", Int(aSize))
      .AddNotEmpty("fromSymbol", aFromSymbol)
      .AddNotEmpty("toSymbol", aToSymbol);
  return Call(cTransferHistory, f);
}

// ---------------------------------------------------------------------------------------------
// Order shortcuts

std::string TvyrHTTP_API_Binance_Rest::PlaceMarketOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                                                        double aQuantity) {
  return NewOrder(aSymbol, aSide, "MARKET", {}, aQuantity, 0, 0, {}, 0, 0, 0, {});
}

std::string TvyrHTTP_API_Binance_Rest::PlaceMarketQuoteOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                                                             double aQuoteOrderQty) {
  return NewOrder(aSymbol, aSide, "MARKET", {}, 0, aQuoteOrderQty, 0, {}, 0, 0, 0, {});
}

std::string TvyrHTTP_API_Binance_Rest::PlaceLimitOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                                                       double aQuantity, double aLimitPrice) {
  return NewOrder(aSymbol, aSide, "LIMIT", "GTC", aQuantity, 0, aLimitPrice, {}, 0, 0, 0, {});
}

std::string TvyrHTTP_API_Binance_Rest::PlaceLimitMakerOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                                                            double aQuantity, double aLimitPrice) {
  return NewOrder(aSymbol, aSide, "LIMIT_MAKER", {}, aQuantity, 0, aLimitPrice, {}, 0, 0, 0, {});
}

std::string TvyrHTTP_API_Binance_Rest::PlaceTriggered(std::string_view aLimitType, std::string_view aMarketType,
                                                      TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                                                      double aQuantity, double aStopPrice, std::int64_t aTrailingDelta,
                                                      double aLimitPrice) {
  const bool limit = aLimitPrice > 0;
  return NewOrder(aSymbol, aSide, Text(limit ? aLimitType : aMarketType), limit ? "GTC" : "", aQuantity, 0,
                  limit ? aLimitPrice : 0, {}, aStopPrice, 0, aTrailingDelta, {});
}

std::string TvyrHTTP_API_Binance_Rest::PlaceStopOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                                                      double aQuantity, double aStopPrice, double aLimitPrice) {
  return PlaceTriggered("STOP_LOSS_LIMIT", "STOP_LOSS", aSide, aSymbol, aQuantity, aStopPrice, 0, aLimitPrice);
}

std::string TvyrHTTP_API_Binance_Rest::PlaceStopTrailingOrder(TvyrHTTPBinanceOrderSide aSide,
                                                              const std::string& aSymbol, double aQuantity,
                                                              std::int64_t aTrailingDelta, double aLimitPrice) {
  return PlaceTriggered("STOP_LOSS_LIMIT", "STOP_LOSS", aSide, aSymbol, aQuantity, 0, aTrailingDelta, aLimitPrice);
}

std::string TvyrHTTP_API_Binance_Rest::PlaceTakeProfitOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                                                            double aQuantity, double aStopPrice, double aLimitPrice) {
  return PlaceTriggered("TAKE_PROFIT_LIMIT", "TAKE_PROFIT", aSide, aSymbol, aQuantity, aStopPrice, 0, aLimitPrice);
}

std::string TvyrHTTP_API_Binance_Rest::PlaceTakeProfitTrailingOrder(TvyrHTTPBinanceOrderSide aSide,
                                                                    const std::string& aSymbol, double aQuantity,
                                                                    std::int64_t aTrailingDelta, double aLimitPrice) {
  return PlaceTriggered("TAKE_PROFIT_LIMIT", "TAKE_PROFIT", aSide, aSymbol, aQuantity, 0, aTrailingDelta, aLimitPrice);
}

// ---------------------------------------------------------------------------------------------
// Futures

TvyrHTTP_API_Binance_Futures_Rest::TvyrHTTP_API_Binance_Futures_Rest() {
  SetEndpoints(std::make_shared<TvyrBinanceFutures_Endpoints>());
}

const TvyrBinanceMarketOps& TvyrHTTP_API_Binance_Futures_Rest::MarketOps() const { return cFuturesMarket; }
const TvyrBinanceListenKeyOps& TvyrHTTP_API_Binance_Futures_Rest::ListenKeyOps() const { return cFuturesListenKey; }

std::string TvyrHTTP_API_Binance_Futures_Rest::GetHostURL() const {
  if (BinanceOptions.BinanceUS) throw TvyrException(std::string(cErrBinanceUSTestNet));
  if (Usdt()) return Endpoints().URL(BinanceOptions.TestNet ? cBinanceFutUsdtRestTestNet : cBinanceFutUsdtRest);
  return Endpoints().URL(BinanceOptions.TestNet ? cBinanceFutCoinRestTestNet : cBinanceFutCoinRest);
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetBaseURL() const { return GetHostURL() + (Usdt() ? "/fapi" : "/dapi"); }

std::string TvyrHTTP_API_Binance_Futures_Rest::BaseURL(const TvyrRestOp& aOp) const {
  // The venue serves statistics under neither "/fapi" nor "/dapi".
  return std::string_view(aOp.Path).starts_with(cStatisticsPrefix) ? GetHostURL() : GetBaseURL();
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetPriceTickers(const std::string& aSymbols) {
  return Call(cFuturesMarket.PriceTicker, TvyrRequestFields().AddNotEmpty("symbols", aSymbols));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetFundingRateHistory(const std::string& aSymbol,
                                                                     std::int64_t aStartTime, std::int64_t aEndTime,
                                                                     int aLimit) {
  TvyrRequestFields f{{"symbol", aSymbol}, {"limit", Int(aLimit)}};
  return Call(cFutFundingRate, AddTimes(f, aStartTime, aEndTime));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetMarkPrice(const std::string& aSymbol) {
  return Call(cFutPremiumIndex, TvyrRequestFields().AddNotEmpty("symbol", aSymbol));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetOpenInterest(const std::string& aSymbol) {
  return Call(cFutOpenInterest, TvyrRequestFields().AddNotEmpty("symbol", aSymbol));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::Statistics(const TvyrRestOp& aOp, const std::string& aSymbol,
                                                          TvyrHTTPBinanceFutOpenInterestPeriods aPeriod, int aLimit,
                                                          std::int64_t aStartTime, std::int64_t aEndTime) {
  TvyrRequestFields f;
  if (Usdt()) {
    f.Add("symbol", aSymbol);
  } else {
    f.Add("pair", CoinPair(aSymbol));
    // Open interest and taker volume are kept per contract type.
    if (&aOp == &cFutOpenInterestHist || &aOp == &cFutTakerVolumeCoin) f.Add("contractType", CoinContractType(aSymbol));
  }
  f.Add("period", Text(BinancePeriodText(aPeriod))).Add("limit", Int(aLimit));
  return Call(aOp, AddTimes(f, aStartTime, aEndTime));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetOpenInterestStatistics(
    const std::string& aSymbol, TvyrHTTPBinanceFutOpenInterestPeriods aPeriod, int aLimit, std::int64_t aStartTime,
    std::int64_t aEndTime) {
  return Statistics(cFutOpenInterestHist, aSymbol, aPeriod, aLimit, aStartTime, aEndTime);
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetTopTraderAccountRatio(
    const std::string& aSymbol, TvyrHTTPBinanceFutOpenInterestPeriods aPeriod, int aLimit, std::int64_t aStartTime,
    std::int64_t aEndTime) {
  return Statistics(cFutTopAccountRatio, aSymbol, aPeriod, aLimit, aStartTime, aEndTime);
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetTopTraderPositionRatio(
    const std::string& aSymbol, TvyrHTTPBinanceFutOpenInterestPeriods aPeriod, int aLimit, std::int64_t aStartTime,
    std::int64_t aEndTime) {
  return Statistics(cFutTopPositionRatio, aSymbol, aPeriod, aLimit, aStartTime, aEndTime);
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetGlobalAccountRatio(
    const std::string& aSymbol, TvyrHTTPBinanceFutOpenInterestPeriods aPeriod, int aLimit, std::int64_t aStartTime,
    std::int64_t aEndTime) {
  return Statistics(cFutGlobalAccountRatio, aSymbol, aPeriod, aLimit, aStartTime, aEndTime);
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetTakerVolume(const std::string& aSymbol,
                                                              TvyrHTTPBinanceFutOpenInterestPeriods aPeriod,
                                                              int aLimit, std::int64_t aStartTime,
                                                              std::int64_t aEndTime) {
  return Statistics(Usdt() ? cFutTakerVolume : cFutTakerVolumeCoin, aSymbol, aPeriod, aLimit, aStartTime, aEndTime);
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetPositionInformation(const std::string& aSymbol) {
  TvyrRequestFields f;
  AddStamp(f);
  if (Usdt()) return Call(cFutPositionRiskUsdt, f.AddNotEmpty("symbol", aSymbol));
  return Call(cFutPositionRiskCoin, f.AddNotEmpty("pair", CoinPair(aSymbol)));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetAccountBalance() {
  TvyrRequestFields f;
  return Call(Usdt() ? cFutBalanceUsdt : cFutBalanceCoin, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetAccountInformation() {
  TvyrRequestFields f;
  return Call(Usdt() ? cFutAccountUsdt : cFutAccountCoin, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetAccountTradeList(const std::string& aSymbol, std::int64_t aStartTime,
                                                                   std::int64_t aEndTime, std::int64_t aFromId,
                                                                   int aLimit) {
  TvyrRequestFields f{{"symbol", aSymbol}};
  AddStamp(f).Add("limit", Int(aLimit));
  AddPositive(f, "fromId", aFromId);
  return Call(cFutUserTrades, AddTimes(f, aStartTime, aEndTime));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetAllOrders(const std::string& aSymbol, std::int64_t aOrderId,
                                                            std::int64_t aStartTime, std::int64_t aEndTime,
                                                            int aLimit) {
  TvyrRequestFields f{{"symbol", aSymbol}, {"limit", Int(aLimit)}};
  AddStamp(f);
  AddPositive(f, "orderId", aOrderId);
  return Call(cFutAllOrders, AddTimes(f, aStartTime, aEndTime));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetCurrentPositionMode() {
  TvyrRequestFields f;
  return Call(cFutPositionMode, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetPositionMarginChangeHistory(const std::string& aSymbol, int aType,
                                                                              std::int64_t aStartTime,
                                                                              std::int64_t aEndTime, int aLimit) {
  TvyrRequestFields f{{"symbol", aSymbol}, {"limit", Int(aLimit)}};
  AddStamp(f).AddIf(aType != 0, "type", Int(aType));
  return Call(cFutMarginHistory, AddTimes(f, aStartTime, aEndTime));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetIncomeHistory(const std::string& aSymbol,
                                                                const std::string& aIncomeType,
                                                                std::int64_t aStartTime, std::int64_t aEndTime,
                                                                int aLimit) {
  TvyrRequestFields f;
  AddStamp(f).Add("limit", Int(aLimit)).AddNotEmpty("symbol", aSymbol).AddNotEmpty("incomeType", aIncomeType);
  return Call(cFutIncome, AddTimes(f, aStartTime, aEndTime));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetOpenOrders(const std::string& aSymbol) {
  TvyrRequestFields f;
  return Call(cFutOpenOrders, AddStamp(f).AddNotEmpty("symbol", aSymbol));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::GetNotionalLeverageBracket(const std::string& aSymbol) {
  TvyrRequestFields f;
  return Call(Usdt() ? cFutLeverageBracket : cFutLeverageBracketCoin, AddStamp(f).AddNotEmpty("symbol", aSymbol));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::QueryOrder(const std::string& aSymbol, std::int64_t aOrderId,
                                                          const std::string& aOrigClientOrderId) {
  TvyrRequestFields f{{"symbol", aSymbol}};
  AddPositive(AddStamp(f), "orderId", aOrderId).AddNotEmpty("origClientOrderId", aOrigClientOrderId);
  return Call(cFutQueryOrder, f);
}

std::string TvyrHTTP_API_Binance_Futures_Rest::QueryCurrentOpenOrder(const std::string& aSymbol, std::int64_t aOrderId,
                                                                     const std::string& aOrigClientOrderId) {
  TvyrRequestFields f{{"symbol", aSymbol}};
  AddPositive(AddStamp(f), "orderId", aOrderId).AddNotEmpty("origClientOrderId", aOrigClientOrderId);
  return Call(cFutQueryOpenOrder, f);
}

std::string TvyrHTTP_API_Binance_Futures_Rest::NewOrder(
    const std::string& aSymbol, TvyrHTTPBinanceOrderSide aSide, const std::string& aPositionSide,
    const std::string& aType, const std::string& aTimeInForce, double aQuantity, const std::string& aReduceOnly,
    double aPrice, const std::string& aNewClientOrderId, double aStopPrice, const std::string& aClosePosition,
    double aActivationPrice, double aCallbackRate, const std::string& aWorkingType,
    const std::string& aNewOrderRespType) {
  // The algo service names three of the items its own way.
  const bool algo = Usdt() && Conditional(aType);
  TvyrRequestFields f;
  f.AddIf(algo, "algoType", "CONDITIONAL").Add("symbol", aSymbol).Add("side", Text(BinanceOrderSideText(aSide))).Add("type", aType);
  AddStamp(f)
      .AddNotEmpty("positionSide", aPositionSide)
      .AddNotEmpty("timeInForce", aTimeInForce)
      .AddNotZero("quantity", aQuantity, 8)
      .AddNotEmpty("reduceOnly", aReduceOnly)
      .AddNotZero("price", aPrice, 8)
      .AddNotEmpty(algo ? "clientAlgoId" : "newClientOrderId", aNewClientOrderId)
      .AddNotZero(algo ? "triggerPrice" : "stopPrice", aStopPrice, 8)
      .AddNotEmpty("closePosition", aClosePosition)
      .AddNotZero(algo ? "activatePrice" : "activationPrice", aActivationPrice, 8)
      .AddNotZero("callbackRate", aCallbackRate, 8)
      .AddNotEmpty("workingType", aWorkingType)
      .AddNotEmpty("newOrderRespType", aNewOrderRespType);
  return Call(algo ? cFutAlgoOrder : cFutNewOrder, f);
}

std::string TvyrHTTP_API_Binance_Futures_Rest::ChangeInitialLeverage(const std::string& aSymbol, int aLeverage) {
  TvyrRequestFields f{{"symbol", aSymbol}, {"leverage", Int(aLeverage)}};
  return Call(cFutLeverage, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::ChangeMarginType(const std::string& aSymbol,
                                                                const std::string& aMarginType) {
  TvyrRequestFields f{{"symbol", aSymbol}, {"marginType", aMarginType}};
  return Call(cFutMarginType, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::ChangePositionMode(bool aDualPosition) {
  TvyrRequestFields f{{"dualSidePosition", aDualPosition ? "true" : "false"}};
  return Call(cFutChangePositionMode, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::AutoCancelAllOpenOrders(const std::string& aSymbol,
                                                                       std::int64_t aCountdownTime) {
  TvyrRequestFields f{{"symbol", aSymbol}, {"countdownTime", Int(aCountdownTime)}};
  return Call(cFutCountdownCancelAll, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::ModifyIsolatedPositionMargin(const std::string& aSymbol,
                                                                            double aAmount, int aType,
                                                                            const std::string& aPositionSide) {
  TvyrRequestFields f{{"symbol", aSymbol}, {"amount", FormatNumber(aAmount)}, {"type", Int(aType)}};
  return Call(cFutPositionMargin, AddStamp(f).AddNotEmpty("positionSide", aPositionSide));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::CancelOrder(const std::string& aSymbol, std::int64_t aOrderId,
                                                           const std::string& aOrigClientOrderId) {
  TvyrRequestFields f{{"symbol", aSymbol}};
  AddPositive(AddStamp(f), "orderId", aOrderId).AddNotEmpty("origClientOrderId", aOrigClientOrderId);
  return Call(cFutCancelOrder, f);
}

std::string TvyrHTTP_API_Binance_Futures_Rest::CancelAllOpenOrders(const std::string& aSymbol) {
  TvyrRequestFields f{{"symbol", aSymbol}};
  return Call(cFutCancelAllOpenOrders, AddStamp(f));
}

std::string TvyrHTTP_API_Binance_Futures_Rest::PlaceMarketOrder(TvyrHTTPBinanceOrderSide aSide,
                                                                const std::string& aSymbol, double aQuantity) {
  return NewOrder(aSymbol, aSide, "BOTH", "MARKET", {}, aQuantity, {}, 0, {}, 0, {}, 0, 0, {}, {});
}

std::string TvyrHTTP_API_Binance_Futures_Rest::PlaceLimitOrder(TvyrHTTPBinanceOrderSide aSide,
                                                               const std::string& aSymbol, double aQuantity,
                                                               double aLimitPrice) {
  return NewOrder(aSymbol, aSide, "BOTH", "LIMIT", "GTC", aQuantity, "false", aLimitPrice, {}, 0, {}, 0, 0, {}, {});
}

std::string TvyrHTTP_API_Binance_Futures_Rest::PlaceStopOrder(TvyrHTTPBinanceOrderSide aSide,
                                                              const std::string& aSymbol, double aQuantity,
                                                              double aStopPrice, double aLimitPrice) {
  if (aLimitPrice > 0)
    return NewOrder(aSymbol, aSide, "BOTH", "STOP", "GTC", aQuantity, "false", aLimitPrice, {}, aStopPrice, {}, 0, 0,
                    {}, {});
  return NewOrder(aSymbol, aSide, "BOTH", "STOP_MARKET", {}, aQuantity, "false", 0, {}, aStopPrice, {}, 0, 0, {}, {});
}

std::string TvyrHTTP_API_Binance_Futures_Rest::PlaceTrailingStopOrder(TvyrHTTPBinanceOrderSide aSide,
                                                                      const std::string& aSymbol, double aQuantity,
                                                                      double aActivationPrice, double aCallbackRate) {
  return NewOrder(aSymbol, aSide, "BOTH", "TRAILING_STOP_MARKET", {}, aQuantity, "false", 0, {}, 0, {},
                  aActivationPrice, aCallbackRate, {}, {});
}

}  // namespace vyr
