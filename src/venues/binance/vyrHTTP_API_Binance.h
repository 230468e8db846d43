#pragma once
// Binance spot, wallet and convert REST. TvyrHTTP_API_Binance chooses the host and signs;
// TvyrHTTP_API_Binance_Rest_Base holds the market-data operations spot and futures share, with
// their paths left to the subclass; TvyrHTTP_API_Binance_Rest is the spot catalogue. Every
// operation returns the answer's body; a failure goes to OnHTTPAPIException when that is set (the
// result is then empty) and up to the caller otherwise.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyrBase_Helpers.h"
#include "vyrCredential.h"
#include "vyrEndpoints.h"
#include "vyrExport.h"
#include "vyrHTTP_API.h"
#include "vyrRequest_Helpers.h"

VYR_PUBLIC_BEGIN
namespace vyr {

// Where the venue lives: "BINANCE" with a stream and a REST endpoint for spot, Binance US and the
// spot test net (whose stream and REST hosts differ).
inline constexpr std::string_view cBinanceStream = "Stream";
inline constexpr std::string_view cBinanceStreamUS = "StreamUS";
inline constexpr std::string_view cBinanceStreamTestNet = "StreamTestNet";
inline constexpr std::string_view cBinanceRest = "Rest";
inline constexpr std::string_view cBinanceRestUS = "RestUS";
inline constexpr std::string_view cBinanceRestTestNet = "RestTestNet";
// The WebSocket API (requests and the spot user data subscription) and its test-net twin.
inline constexpr std::string_view cBinanceWsApi = "WsApi";
inline constexpr std::string_view cBinanceWsApiTestNet = "WsApiTestNet";

class TvyrBinance_Endpoints : public TvyrEndpointTable {
public:
  TvyrBinance_Endpoints();  // the production endpoints
};

// "BINANCEFUT": USDT- and COIN-margined futures, live and test net, stream and REST (the two
// test-net REST entries name the same host, each paired with its market's test-net stream).
inline constexpr std::string_view cBinanceFutUsdtStream = "UsdtStream";
inline constexpr std::string_view cBinanceFutUsdtStreamTestNet = "UsdtStreamTestNet";
inline constexpr std::string_view cBinanceFutCoinStream = "CoinStream";
inline constexpr std::string_view cBinanceFutCoinStreamTestNet = "CoinStreamTestNet";
inline constexpr std::string_view cBinanceFutUsdtRest = "UsdtRest";
inline constexpr std::string_view cBinanceFutUsdtRestTestNet = "UsdtRestTestNet";
inline constexpr std::string_view cBinanceFutCoinRest = "CoinRest";
inline constexpr std::string_view cBinanceFutCoinRestTestNet = "CoinRestTestNet";

class TvyrBinanceFutures_Endpoints : public TvyrEndpointTable {
public:
  TvyrBinanceFutures_Endpoints();  // the production endpoints
};

inline constexpr std::string_view cErrBinanceUSTestNet = "Method Not supported by Binance.US";
inline constexpr std::string_view cErrFuturesInterval1s = "Interval 1s is not supported by Binance Futures";
// A wallet, convert or other "/sapi" row asked of the spot test network, which does not serve them.
inline constexpr std::string_view cErrBinanceTestNetSapi = " is not served by the test network.";

enum class TvyrHTTPBinanceOrderSide { bosNone, bosBuy, bosSell };
enum class TvyrHTTPBinanceChartIntervals {
  bcih1s, bcih1m, bcih3m, bcih5m, bcih15m, bcih30m, bcih1h, bcih2h,
  bcih4h, bcih6h, bcih8h, bcih12h, bcih1d, bcih3d, bcih1w, bcih1Mo,
};
enum class TvyrHTTPBinanceConvertOrderExpiredType { bcoet1D, bcoet3D, bcoet7D, bcoet30D };
enum class TvyrHTTPBinanceFuturesContracts { bfchUSDT, bfchCOIN };
enum class TvyrHTTPBinanceFutOpenInterestPeriods { oip5m, oip15m, oip30m, oip1h, oip2h, oip4h, oip6h, oip12h, oip1d };

// Wire texts: "", "BUY", "SELL"; "1s" … "1M"; "1_D" … "30_D".
std::string_view BinanceOrderSideText(TvyrHTTPBinanceOrderSide aSide);
std::string_view BinanceChartIntervalText(TvyrHTTPBinanceChartIntervals aInterval);
std::string_view BinanceExpiredTypeText(TvyrHTTPBinanceConvertOrderExpiredType aType);
// "5m" … "1d"; empty for a value outside the enumeration.
std::string_view BinancePeriodText(TvyrHTTPBinanceFutOpenInterestPeriods aPeriod);

// HMAC-SHA256 of aPayload keyed with aSecret, as lower-case hexadecimal: the venue's signature.
std::string BinanceSignature(std::string_view aPayload, std::string_view aSecret);
// What the WebSocket API signs: the request's parameters sorted by name, "name=value" joined with
// "&", values as they are.
std::string BinanceWsApiPayload(std::vector<std::pair<std::string, std::string>> aParams);

using TvyrHTTPBinanceLog_Options = TvyrHTTPLog_Options;

struct TvyrHTTPBinance_Options : TvyrVenue_Options {
  bool BinanceUS = false;
  TvyrHTTPBinanceLog_Options LogOptions;
  int RecvWindow = 5000;  // ms the venue accepts a signed request after its timestamp
  bool TestNet = false;
};

// The request side: the host choice, the log switch and the signature of signed rows.
class TvyrHTTP_API_Binance : public TvyrHTTPAPI_client {
public:
  TvyrHTTP_API_Binance();
  TvyrHTTPBinance_Options BinanceOptions;

  // Rest, RestUS or RestTestNet; BinanceUS with TestNet raises "Method Not supported by Binance.US".
  virtual std::string GetBaseURL() const;
  // GetBaseURL; a "/sapi" row with TestNet raises "<path> is not served by the test network.".

protected:
  std::string BaseURL(const TvyrRestOp& aOp) const override;
  const TvyrHTTPLog_Options* LogSwitch() const override { return &BinanceOptions.LogOptions; }
  // "X-MBX-APIKEY: " + key; for signed rows the signature of query and body as sent goes last, and
  // a form body says so in its content type.
  void Sign(TvyrRestRequest& aRequest) override;
  // timestamp (one reading of Clock per operation) and recvWindow, in that order.
  TvyrRequestFields& AddStamp(TvyrRequestFields& aFields) const;
};

// The market-data operations spot and futures share; each market names its own paths.
struct TvyrBinanceMarketOps {
  TvyrRestOp Ping, ServerTime, ExchangeInformation, OrderBook, Trades, AggregateTrades, KLines, Ticker24hr,
      PriceTicker, BookTicker, HistoricalTrades;
};

// The user data stream's listen key: opened, kept alive, closed (keyed, not signed). NamesKey: the
// keep-alive and the close name the key in their query (spot); futures take none.
struct TvyrBinanceListenKeyOps {
  TvyrRestOp Create, KeepAlive, Close;
  bool NamesKey = true;
};

class TvyrHTTP_API_Binance_Rest_Base : public TvyrHTTP_API_Binance {
public:
  // Eight decimals, "." whatever the locale, no grouping: 0.001 -> "0.00100000".
  virtual std::string FormatNumber(double aValue) const { return FormatDecimal(aValue, 8); }

  bool Ping();  // true only for the answer "{}"
  std::string GetServerTime();
  std::string GetExchangeInformation();
  std::string GetOrderBook(const std::string& aSymbol, int aLimit);
  std::string GetTrades(const std::string& aSymbol, int aLimit);  // the latest: symbol and limit only
  // Older trades, from aFromId when it is 1 or more; keyed with the API key.
  std::string GetHistoricalTrades(const std::string& aSymbol, int aLimit, std::int64_t aFromId);
  std::string GetAggregateTrades(const std::string& aSymbol, std::int64_t aFromId, std::int64_t aStartTime,
                                 std::int64_t aEndTime, int aLimit);
  std::string GetKLines(const std::string& aSymbol, TvyrHTTPBinanceChartIntervals aInterval, std::int64_t aStartTime,
                        std::int64_t aEndTime, int aLimit);
  std::string Get24hrTicker(const std::string& aSymbol);
  std::string GetPriceTicker(const std::string& aSymbol);
  std::string GetBookTicker(const std::string& aSymbol);

  // The listen key of a user data stream: the venue's answer ({"listenKey":"…"}, {} for the other two).
  std::string CreateListenKey();
  std::string KeepAliveListenKey(const std::string& aListenKey);
  std::string CloseListenKey(const std::string& aListenKey);

protected:
  virtual const TvyrBinanceMarketOps& MarketOps() const = 0;
  virtual const TvyrBinanceListenKeyOps& ListenKeyOps() const = 0;
  // Klines at 1s: spot serves them, futures raise cErrFuturesInterval1s before anything is sent.
  virtual bool Serves1sKLines() const { return true; }
};

class TvyrHTTP_API_Binance_Rest : public TvyrHTTP_API_Binance_Rest_Base {
public:
  // --- public ---
  std::string GetPriceTickers(const std::string& aSymbols);  // aSymbols: a JSON array text
  std::string GetAveragePrice(const std::string& aSymbol);
  std::string GetAllConvertPairs(const std::string& aFromAsset, const std::string& aToAsset);
  std::string GetWalletSystemStatus();

  // --- signed GET ---
  std::string GetAccountInformation();
  std::string GetAccountTradeList(const std::string& aSymbol, std::int64_t aStartTime, std::int64_t aEndTime,
                                  std::int64_t aFromId, int aLimit);
  std::string GetAllOCO(std::int64_t aFromId, std::int64_t aStartTime, std::int64_t aEndTime, int aLimit);
  std::string GetAllOrders(const std::string& aSymbol, std::int64_t aOrderId, std::int64_t aStartTime,
                           std::int64_t aEndTime, int aLimit);
  std::string GetOpenOrders(const std::string& aSymbol);
  std::string GetOpenOCO();
  std::string QueryOrder(const std::string& aSymbol, std::int64_t aOrderId, const std::string& aOrigClientOrderId);
  // The venue reads the list's id or client id only: aSymbol is not sent.
  std::string QueryOCO(const std::string& aSymbol, std::int64_t aOrderListId, const std::string& aOrigClientOrderId);
  std::string GetConvertAssetInfo();
  std::string GetConvertLimitOpenOrders();
  std::string GetConvertOrderStatus(const std::string& aOrderId, const std::string& aQuoteId);
  std::string GetConvertTradeHistory(TvyrDateTime aStartTime, TvyrDateTime aEndTime, int aLimit);
  std::string GetWalletDepositAddress(const std::string& aCoin, const std::string& aNetwork);
  std::string GetWalletAccountAPITradingStatus();
  std::string GetWalletAccountStatus();
  std::string GetWalletAllCoinsInformation();
  std::string GetWalletApiKeyPermission();
  std::string GetWalletAssetDetail(const std::string& aAsset);
  std::string GetWalletAssetDividendRecord(const std::string& aAsset, std::int64_t aStartTime, std::int64_t aEndTime,
                                           int aLimit);
  std::string GetWalletDailyAccountSnapshot(const std::string& aType, std::int64_t aStartTime, std::int64_t aEndTime,
                                            int aLimit);
  std::string GetWalletDepositHistory(const std::string& aCoin, int aStatus, std::int64_t aStartTime,
                                      std::int64_t aEndTime, int aOffset, int aLimit);
  std::string GetWalletWithdrawHistory(const std::string& aCoin, const std::string& aOrderId, int aStatus,
                                       std::int64_t aStartTime, std::int64_t aEndTime, int aOffset, int aLimit);
  std::string GetWalletDustLog(std::int64_t aStartTime, std::int64_t aEndTime);
  std::string GetWalletTradeFee(const std::string& aSymbol);

  // --- signed DELETE ---
  std::string CancelOrder(const std::string& aSymbol, std::int64_t aOrderId, const std::string& aOrigClientOrderId);
  std::string CancelAllOpenOrders(const std::string& aSymbol);
  std::string CancelOCO(const std::string& aSymbol, std::int64_t aOrderListId, const std::string& aListClientOrderId,
                        const std::string& aNewClientOrderId);

  // --- signed POST, the query in the URL ---
  std::string NewOrder(const std::string& aSymbol, TvyrHTTPBinanceOrderSide aSide, const std::string& aType,
                       const std::string& aTimeInForce, double aQuantity, double aQuoteOrderQty, double aPrice,
                       const std::string& aNewClientOrderId, double aStopPrice, double aIcebergQty,
                       std::int64_t aTrailingDelta, const std::string& aNewOrderRespType);
  std::string TestNewOrder(const std::string& aSymbol, TvyrHTTPBinanceOrderSide aSide, const std::string& aType,
                           const std::string& aTimeInForce, double aQuantity, double aQuoteOrderQty, double aPrice,
                           const std::string& aNewClientOrderId, double aStopPrice, double aIcebergQty,
                           std::int64_t aTrailingDelta, const std::string& aNewOrderRespType);
  std::string NewOCO(const std::string& aSymbol, TvyrHTTPBinanceOrderSide aSide, double aQuantity, double aPrice,
                     double aStopPrice, const std::string& aListClientOrderId, const std::string& aLimitClientOrderId,
                     double aLimitIcebergQty, const std::string& aStopClientOrderId, double aStopLimitPrice,
                     double aStopIcebergQty, const std::string& aStopLimitTimeInForce,
                     const std::string& aNewOrderRespType);
  std::string AcceptConvertQuote(const std::string& aQuoteId);
  std::string SendConvertQuoteRequest(const std::string& aFromAsset, const std::string& aToAsset, double aFromAmount,
                                      double aToAmount, const std::string& aWalletType, const std::string& aValidTime);
  std::string PlaceConvertLimitOrder(const std::string& aBaseAsset, const std::string& aQuoteAsset,
                                     TvyrHTTPBinanceOrderSide aSide, double aLimitPrice, double aBaseAmount,
                                     double aQuoteAmount, TvyrHTTPBinanceConvertOrderExpiredType aExpiredType,
                                     const std::string& aWalletType);
  std::string CancelConvertLimitOrder(std::int64_t aOrderId);
  std::string GetWalletAssetsConvertedBNB();
  std::string WalletDustTransfer(const std::string& aAsset);
  std::string GetWalletUserAsset(const std::string& aAsset, bool aNeetBTCValuation);
  std::string GetWalletFundingWallet(const std::string& aAsset, bool aNeetBTCValuation);
  std::string SetWalletDisableFastWithdrawSwitch();
  std::string SetWalletEnableFastWithdrawSwitch();
  std::string WalletWithdraw(const std::string& aCoin, const std::string& aAddress, double aAmount,
                             const std::string& aOrderId, const std::string& aNetworkd, const std::string& aAddressTag,
                             bool aTransactionFeeFlag, const std::string& aName, int aWalletType);
  std::string WalletUserUniversalTransfer(const std::string& aType, const std::string& aAsset, double aAmount,
                                          const std::string& aFromSymbol, const std::string& aToSymbol);
  std::string GetWalletQueryUserUniversalTransferHistory(const std::string& aType, std::int64_t aStartTime,
                                                         std::int64_t aEndTime, int aCurrent, int aSize,
                                                         const std::string& aFromSymbol, const std::string& aToSymbol);

  // --- order shortcuts: NewOrder with the type and the arguments each names ---
  std::string PlaceMarketOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol, double aQuantity);
  std::string PlaceMarketQuoteOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol, double aQuoteOrderQty);
  std::string PlaceLimitOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol, double aQuantity,
                              double aLimitPrice);
  // A post-only limit order: its price, no time in force.
  std::string PlaceLimitMakerOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol, double aQuantity,
                                   double aLimitPrice);
  std::string PlaceStopOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol, double aQuantity,
                             double aStopPrice, double aLimitPrice);
  std::string PlaceStopTrailingOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol, double aQuantity,
                                     std::int64_t aTrailingDelta, double aLimitPrice);
  std::string PlaceTakeProfitOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol, double aQuantity,
                                   double aStopPrice, double aLimitPrice);
  std::string PlaceTakeProfitTrailingOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol,
                                           double aQuantity, std::int64_t aTrailingDelta, double aLimitPrice);

protected:
  const TvyrBinanceMarketOps& MarketOps() const override;
  const TvyrBinanceListenKeyOps& ListenKeyOps() const override;

private:
  std::string SendOrder(const TvyrRestOp& aOp, const std::string& aSymbol, TvyrHTTPBinanceOrderSide aSide,
                        const std::string& aType, const std::string& aTimeInForce, double aQuantity,
                        double aQuoteOrderQty, double aPrice, const std::string& aNewClientOrderId, double aStopPrice,
                        double aIcebergQty, std::int64_t aTrailingDelta, const std::string& aNewOrderRespType);
  // The stop and take-profit shortcuts: aLimitType with a limit price, else aMarketType.
  std::string PlaceTriggered(std::string_view aLimitType, std::string_view aMarketType, TvyrHTTPBinanceOrderSide aSide,
                             const std::string& aSymbol, double aQuantity, double aStopPrice,
                             std::int64_t aTrailingDelta, double aLimitPrice);
};

// USDT- or COIN-margined futures: the shared market data under "/fapi" or "/dapi" and the futures
// catalogue. Statistics ("/futures/data/…") sit right after the host; COIN-M reads them, and the
// position risk, by pair: the part of aSymbol before "_" ("BTCUSD_PERP" -> "BTCUSD"), with the
// contract type ALL, or PERPETUAL for a "_PERP" symbol, where the venue asks for one.
class TvyrHTTP_API_Binance_Futures_Rest : public TvyrHTTP_API_Binance_Rest_Base {
public:
  TvyrHTTP_API_Binance_Futures_Rest();
  TvyrHTTPBinanceFuturesContracts FuturesContracts = TvyrHTTPBinanceFuturesContracts::bfchUSDT;

  // BinanceUS raises "Method Not supported by Binance.US"; the host, then "/fapi" or "/dapi".
  std::string GetBaseURL() const override;
  // The host alone.
  std::string GetHostURL() const;

  // --- public ---
  std::string GetPriceTickers(const std::string& aSymbols);
  std::string GetFundingRateHistory(const std::string& aSymbol, std::int64_t aStartTime, std::int64_t aEndTime,
                                    int aLimit);
  std::string GetMarkPrice(const std::string& aSymbol);
  std::string GetOpenInterest(const std::string& aSymbol);
  std::string GetOpenInterestStatistics(const std::string& aSymbol, TvyrHTTPBinanceFutOpenInterestPeriods aPeriod,
                                        int aLimit, std::int64_t aStartTime, std::int64_t aEndTime);
  std::string GetTopTraderAccountRatio(const std::string& aSymbol, TvyrHTTPBinanceFutOpenInterestPeriods aPeriod,
                                       int aLimit, std::int64_t aStartTime, std::int64_t aEndTime);
  std::string GetTopTraderPositionRatio(const std::string& aSymbol, TvyrHTTPBinanceFutOpenInterestPeriods aPeriod,
                                        int aLimit, std::int64_t aStartTime, std::int64_t aEndTime);
  std::string GetGlobalAccountRatio(const std::string& aSymbol, TvyrHTTPBinanceFutOpenInterestPeriods aPeriod,
                                    int aLimit, std::int64_t aStartTime, std::int64_t aEndTime);
  std::string GetTakerVolume(const std::string& aSymbol, TvyrHTTPBinanceFutOpenInterestPeriods aPeriod, int aLimit,
                             std::int64_t aStartTime, std::int64_t aEndTime);

  // --- signed GET ---
  std::string GetPositionInformation(const std::string& aSymbol);
  std::string GetAccountBalance();
  std::string GetAccountInformation();
  std::string GetAccountTradeList(const std::string& aSymbol, std::int64_t aStartTime, std::int64_t aEndTime,
                                  std::int64_t aFromId, int aLimit);
  std::string GetAllOrders(const std::string& aSymbol, std::int64_t aOrderId, std::int64_t aStartTime,
                           std::int64_t aEndTime, int aLimit);
  std::string GetCurrentPositionMode();
  std::string GetPositionMarginChangeHistory(const std::string& aSymbol, int aType, std::int64_t aStartTime,
                                             std::int64_t aEndTime, int aLimit);
  std::string GetIncomeHistory(const std::string& aSymbol, const std::string& aIncomeType, std::int64_t aStartTime,
                               std::int64_t aEndTime, int aLimit);
  std::string GetOpenOrders(const std::string& aSymbol);
  std::string GetNotionalLeverageBracket(const std::string& aSymbol);
  std::string QueryOrder(const std::string& aSymbol, std::int64_t aOrderId, const std::string& aOrigClientOrderId);
  std::string QueryCurrentOpenOrder(const std::string& aSymbol, std::int64_t aOrderId,
                                    const std::string& aOrigClientOrderId);

  // --- signed POST: the query in the URL, except the two whose rows send a form body ---
  // USDT-M conditional types (STOP, STOP_MARKET, TAKE_PROFIT, TAKE_PROFIT_MARKET,
  // TRAILING_STOP_MARKET) go to the venue's algo service (algoType CONDITIONAL, the stop price as
  // triggerPrice, the activation price as activatePrice, the client id as clientAlgoId); COIN-M and
  // the other types to the order row.
  std::string NewOrder(const std::string& aSymbol, TvyrHTTPBinanceOrderSide aSide, const std::string& aPositionSide,
                       const std::string& aType, const std::string& aTimeInForce, double aQuantity,
                       const std::string& aReduceOnly, double aPrice, const std::string& aNewClientOrderId,
                       double aStopPrice, const std::string& aClosePosition, double aActivationPrice,
                       double aCallbackRate, const std::string& aWorkingType, const std::string& aNewOrderRespType);
  std::string ChangeInitialLeverage(const std::string& aSymbol, int aLeverage);
  std::string ChangeMarginType(const std::string& aSymbol, const std::string& aMarginType);
  std::string ChangePositionMode(bool aDualPosition);
  // The venue's dead-man switch (countdownCancelAll): cancels all of aSymbol's orders after
  // aCountdownTime ms unless called again; 0 switches it off.
  std::string AutoCancelAllOpenOrders(const std::string& aSymbol, std::int64_t aCountdownTime);
  std::string ModifyIsolatedPositionMargin(const std::string& aSymbol, double aAmount, int aType,
                                           const std::string& aPositionSide);

  // --- signed DELETE ---
  std::string CancelOrder(const std::string& aSymbol, std::int64_t aOrderId, const std::string& aOrigClientOrderId);
  std::string CancelAllOpenOrders(const std::string& aSymbol);

  // --- order shortcuts: NewOrder with positionSide "BOTH", so for an account in one-way mode only
  // (hedge mode needs LONG or SHORT through NewOrder) ---
  std::string PlaceMarketOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol, double aQuantity);
  std::string PlaceLimitOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol, double aQuantity,
                              double aLimitPrice);
  // STOP with a limit price above zero, else STOP_MARKET.
  std::string PlaceStopOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol, double aQuantity,
                             double aStopPrice, double aLimitPrice);
  std::string PlaceTrailingStopOrder(TvyrHTTPBinanceOrderSide aSide, const std::string& aSymbol, double aQuantity,
                                     double aActivationPrice, double aCallbackRate);

protected:
  const TvyrBinanceMarketOps& MarketOps() const override;
  const TvyrBinanceListenKeyOps& ListenKeyOps() const override;
  std::string BaseURL(const TvyrRestOp& aOp) const override;
  bool Serves1sKLines() const override { return false; }

private:
  // The statistics operations share one query.
  std::string Statistics(const TvyrRestOp& aOp, const std::string& aSymbol,
                         TvyrHTTPBinanceFutOpenInterestPeriods aPeriod, int aLimit, std::int64_t aStartTime,
                         std::int64_t aEndTime);
  bool Usdt() const { return FuturesContracts == TvyrHTTPBinanceFuturesContracts::bfchUSDT; }
};

}  // namespace vyr
VYR_PUBLIC_END
