#pragma once
// Kraken spot and futures REST. TvyrHTTP_API_Kraken holds what both share (number format, the
// nonce, the base URL choice); TvyrHTTP_API_Kraken_Rest is the spot catalogue with the API-Key /
// API-Sign signature, TvyrHTTP_API_Kraken_Futures_Rest the futures catalogue with APIKey / Nonce /
// Authent. Every operation returns the answer's body; a failure goes to OnHTTPAPIException when
// that is set (the result is then empty) and up to the caller otherwise. The venue's own error
// answers ({"error":["EAPI:Invalid nonce"]}, {"result":"error",...}) are ordinary results.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vyrExport.h"
#include "vyrBase_Helpers.h"
#include "vyrCredential.h"
#include "vyrEndpoints.h"
#include "vyrHTTP_API.h"
#include "vyrRequest_Helpers.h"

VYR_PUBLIC_BEGIN
namespace vyr {

// "KRAKEN": the public and authenticated spot streams, their beta twins and the REST host.
inline constexpr std::string_view cKrakenStream = "Stream";
inline constexpr std::string_view cKrakenAuthStream = "AuthStream";
inline constexpr std::string_view cKrakenBetaStream = "BetaStream";
inline constexpr std::string_view cKrakenBetaAuthStream = "BetaAuthStream";
inline constexpr std::string_view cKrakenRest = "Rest";

class TvyrKraken_Endpoints : public TvyrEndpointTable {
public:
  TvyrKraken_Endpoints();  // the production endpoints
};

// "KRAKEN_FUTURES": live and demo, stream (path /ws/v1) and REST (host only: the client adds
// "/derivatives" where the venue wants it).
inline constexpr std::string_view cKrakenFuturesStream = "Stream";
inline constexpr std::string_view cKrakenFuturesDemoStream = "DemoStream";
inline constexpr std::string_view cKrakenFuturesRest = "Rest";
inline constexpr std::string_view cKrakenFuturesDemoRest = "DemoRest";

class TvyrKrakenFutures_Endpoints : public TvyrEndpointTable {
public:
  TvyrKrakenFutures_Endpoints();
};

// --- spot enumerations and the order ---

enum class TvyrHTTPKrakenInterval {
  kinh1min, kinh5min, kinh15min, kinh30min, kinh60min, kinh240min, kinh1440min, kinh10080min, kinh21600min,
};
enum class TvyrHTTPKrakenOrderSide { kosNone, koshBuy, koshSell };
enum class TvyrHTTPKrakenOrderType {
  kothNone, kothMarket, kothLimit, kothStopLoss, kothTakeProfit, kothStopLossProfit, kothStopLossProfitLimit,
  kothStopLossLimit, kothTakeProfitLimit, kothTrailingStop, kothTrailingStopLimit, kothStopLossAndLimit,
};

int KrakenIntervalMinutes(TvyrHTTPKrakenInterval aInterval);     // 1 … 21600
std::string_view KrakenOrderSideText(TvyrHTTPKrakenOrderSide aSide);  // "", "buy", "sell"
// The venue's hyphenated text: "", "market", "limit", "stop-loss", … "trailing-stop-limit"; "" for the
// three types the venue no longer has (stop_loss_profit, stop_loss_profit_limit, stop_loss_and_limit).
std::string_view KrakenOrderTypeText(TvyrHTTPKrakenOrderType aType);

// What REST AddOrder and the stream's addOrder write for an order type, by the ordinal both
// enumerations share: the text of KrakenOrderTypeText, "" for none. Throws, before anything is
// sent, for a type the venue no longer has and, as a close order's type (aClose), for market.
std::string KrakenOrderTypeWire(std::size_t aOrdinal, bool aClose);

// A price or volume as the shortest decimal that reads back as aValue ("." always), never rounded.
// aFormat "0.0000000000" allows that many decimals at most: a value that needs more is refused
// (throws) rather than sent as another number; an empty aFormat allows any.
std::string KrakenDecimal(double aValue, std::string_view aFormat);

struct TvyrHTTPKrakenOrder {
  std::string Pair;
  TvyrHTTPKrakenOrderSide _Type = TvyrHTTPKrakenOrderSide::kosNone;
  TvyrHTTPKrakenOrderType OrderType = TvyrHTTPKrakenOrderType::kothNone;
  double Price = 0, Price2 = 0, Volume = 0;
  std::string Leverage, OFlags, StartTm, ExpireTm, UserRef;
  bool Validate = false;
  TvyrHTTPKrakenOrderType Close_OrderType = TvyrHTTPKrakenOrderType::kothNone;
  double Close_Price = 0, Close_Price2 = 0;
};

// --- futures enumerations and the order ---

enum class TvyrHTTPKrakenFuturesOrderType { kotfNone, kotfLMT, kotfPOST, kotfMKT, kotfSTP, kotfTAKE_PROFIT, kotfIOC };
enum class TvyrHTTPKrakenFuturesOrderSide { kosfNone, kosfBuy, kosfSell };
enum class TvyrHTTPKrakenFuturesOrderTriggerSignal { kotsNone, kotsMark, kotsIndex, kotsLast };

std::string_view KrakenFuturesOrderTypeText(TvyrHTTPKrakenFuturesOrderType aType);  // "", "lmt", … "ioc"
std::string_view KrakenFuturesOrderSideText(TvyrHTTPKrakenFuturesOrderSide aSide);  // "", "buy", "sell"
std::string_view KrakenFuturesTriggerSignalText(TvyrHTTPKrakenFuturesOrderTriggerSignal aSignal);  // "", "mark", …

struct TvyrHTTPKrakenFuturesOrder {
  std::string CliOrderId;
  double LimitPrice = 0;  // written only above zero: a stop without one triggers a market order
  TvyrHTTPKrakenFuturesOrderType OrderType = TvyrHTTPKrakenFuturesOrderType::kotfNone;
  bool ReduceOnly = false;
  TvyrHTTPKrakenFuturesOrderSide Side = TvyrHTTPKrakenFuturesOrderSide::kosfNone;
  double Size = 0;  // a decimal: linear contracts trade in base units (0.001)
  double StopPrice = 0;
  std::string Symbol;
  TvyrHTTPKrakenFuturesOrderTriggerSignal TriggerSignal = TvyrHTTPKrakenFuturesOrderTriggerSignal::kotsNone;
};

// --- options ---

using TvyrHTTPKrakenLog_Options = TvyrHTTPLog_Options;

// ApiSecret: the Base64 text of the HMAC key.
struct TvyrHTTPKraken_Options : TvyrVenue_Options {
  TvyrHTTPKrakenLog_Options LogOptions;
};

struct TvyrHTTPKrakenFutures_Options : TvyrHTTPKraken_Options {
  bool Demo = false;
};

// --- signing: pure functions of their inputs ---

// Spot: Base64 of HMAC-SHA512, keyed with the decoded secret, over the path followed by the 32
// bytes of SHA-256(nonce + body). A secret that is not Base64 raises "Invalid Base64 text.".
std::string KrakenSpotSignature(std::string_view aPath, std::string_view aNonce, std::string_view aBody,
                                std::string_view aSecret);
// Futures REST: Base64 of HMAC-SHA512 over SHA-256(postData + nonce + path), path without "/derivatives".
std::string KrakenFuturesSignature(std::string_view aPostData, std::string_view aNonce, std::string_view aPath,
                                   std::string_view aSecret);
// Futures stream: Base64 of HMAC-SHA512 over SHA-256(challenge).
std::string KrakenSignChallenge(std::string_view aChallenge, std::string_view aSecret);

// The next nonce for a clock reading: the reading itself, unless an earlier nonce of this process
// (spot or futures, any client) reached it, then one above that. The venue refuses a nonce that
// does not rise, which equal clock readings within a millisecond or a clock set back would give.
std::int64_t NextKrakenNonce(std::int64_t aClockReading);

// The nonce clock's reading now: milliseconds since 0001-01-01 of the UTC time plus 14 hours (the
// largest zone offset), so that it is never below a reading of any local clock, and does not step
// back when the local time does at a clock change.
std::int64_t KrakenNonceClockReading();

// What spot and futures share: the number format, the nonce's clock and the request side.
class TvyrHTTP_API_Kraken : public TvyrHTTPAPI_client {
public:
  // Prices and amounts go out as the shortest exact decimal; "0.0000000000" allows that many
  // decimals at most (more are refused, never rounded), empty any. "." whatever the locale.
  std::string FormatExtended;
  std::string FormatNumber(double aValue) const;

  // The nonce's clock (KrakenNonceClockReading). Tests fix it.
  TvyrClock NonceClock;

  // The base URL a request for aPath goes to.
  virtual std::string GetBaseURL(std::string_view aPath) const = 0;

protected:
  TvyrHTTP_API_Kraken();
  std::string BaseURL(const TvyrRestOp& aOp) const override { return GetBaseURL(aOp.Path); }
  std::string NextNonce() const { return std::to_string(NextKrakenNonce(NonceClock())); }
};

class TvyrHTTP_API_Kraken_Rest : public TvyrHTTP_API_Kraken {
public:
  TvyrHTTP_API_Kraken_Rest();
  TvyrHTTPKraken_Options KrakenOptions;

  std::string GetBaseURL(std::string_view aPath) const override;

  // --- public ---
  std::string GetServerTime();
  std::string GetAssets(const std::string& aInfo, const std::string& aClass, const std::string& aAsset);
  std::string GetAssetPairs(const std::vector<std::string>& aPairs, const std::string& aInfo,
                            const std::string& aLeverage, const std::string& aFees, const std::string& aMargin);
  std::string GetTicker(const std::vector<std::string>& aPairs);
  std::string GetOHLC(const std::string& aPair, TvyrHTTPKrakenInterval aInterval, const std::string& aSince);
  std::string GetOrderBook(const std::string& aPair, int aCount);
  std::string GetTrades(const std::string& aPair, const std::string& aSince);
  std::string GetSpread(const std::string& aPair, const std::string& aSince);

  // --- private ---
  std::string GetWebSocketsToken();
  std::string GetAccountBalance();
  std::string GetTradeBalance(const std::string& aClass, const std::string& aAsset);
  std::string GetOpenOrders(bool aTrades, const std::string& aUserRef);
  std::string GetClosedOrders(bool aTrades, const std::string& aUserRef, const std::string& aStart,
                              const std::string& aEnd, const std::string& aOfs, const std::string& aCloseTime);
  std::string QueryOrders(const std::string& aTxId, bool aTrades, const std::string& aUserRef);
  std::string GetTradesHistory(const std::string& aType, bool aTrades, const std::string& aStart,
                               const std::string& aEnd, const std::string& aOfs);
  std::string QueryTrades(const std::string& aTxId, bool aTrades);
  std::string GetOpenPositions(const std::string& aTxId, bool aDocalcs, const std::string& aConsolidation);
  std::string GetLedgers(const std::string& aClass, const std::string& aAsset, const std::string& aType,
                         const std::string& aStart, const std::string& aEnd, const std::string& aOfs);
  std::string QueryLedgers(const std::string& aId);
  std::string GetTradeVolume(const std::string& aPair, const std::string& aFeeInfo);
  std::string AddExport(const std::string& aDescription, const std::string& aReport, const std::string& aFormat,
                        const std::string& aFields, const std::string& aAsset, const std::string& aStartTm,
                        const std::string& aEndTm);
  std::string ExportStatus(const std::string& aReport);
  std::string RetrieveExport(const std::string& aId);
  std::string RemoveExport(const std::string& aId, const std::string& aType);
  std::string AddOrder(const TvyrHTTPKrakenOrder& aOrder);
  std::string CancelOrder(const std::string& aTxId);
  std::string GetDepositMethods(const std::string& aAsset);
  std::string GetDepositAddresses(const std::string& aAsset, const std::string& aMethod, bool aNew,
                                  const std::string& aAmount);
  std::string GetStatusOfRecentDeposits(const std::string& aAsset, const std::string& aMethod);
  std::string GetWithdrawalInformation(const std::string& aAsset, const std::string& aKey, const std::string& aAmount);
  std::string WithdrawFunds(const std::string& aAsset, const std::string& aKey, const std::string& aAmount,
                            const std::string& aAddress);
  std::string GetStatusOfRecentWithdraws(const std::string& aAsset, const std::string& aMethod);
  std::string RequestWithdrawalCancelation(const std::string& aAsset, const std::string& aRefId);
  std::string RequestWalletTransfer(const std::string& aAsset, const std::string& aFrom, const std::string& aTo,
                                    const std::string& aAmount);

protected:
  const TvyrHTTPLog_Options* LogSwitch() const override { return &KrakenOptions.LogOptions; }
  // "nonce=N" goes first in the body; API-Key, API-Sign over the body as sent, the form's type.
  void Sign(TvyrRestRequest& aRequest) override;
};

class TvyrHTTP_API_Kraken_Futures_Rest : public TvyrHTTP_API_Kraken {
public:
  TvyrHTTP_API_Kraken_Futures_Rest();
  TvyrHTTPKrakenFutures_Options KrakenOptions;

  // Rest or DemoRest, then "/derivatives" except for paths under "/api/history/" (version 3).
  std::string GetBaseURL(std::string_view aPath) const override;

  // --- public ---
  std::string GetFeeSchedules();  // deprecated by the venue
  std::string GetOrderBook(const std::string& aSymbol);
  std::string GetTickers();
  std::string GetInstruments();
  std::string GetHistory(const std::string& aSymbol, const std::string& aLastTime);

  // --- signed GET ---
  std::string GetAccounts();
  std::string GetOpenPositions();
  std::string GetNotifications();
  std::string GetOpenOrders();
  std::string GetFeeScheduleVolumes();  // deprecated by the venue
  std::string GetAccountLogCSV();
  std::string GetFills(const std::string& aLastFillDate);
  // Since and before in milliseconds (before only when set), the venue's continuation_token.
  std::string GetHistoricalExecutions(TvyrDateTime aSince, TvyrDateTime aBefore, const std::string& aSort,
                                      const std::string& aContinuationToken);
  std::string GetHistoricalOrders(TvyrDateTime aSince, TvyrDateTime aBefore, const std::string& aSort,
                                  const std::string& aContinuationToken);
  std::string GetHistoricalTriggers(TvyrDateTime aSince, TvyrDateTime aBefore, const std::string& aSort,
                                    const std::string& aContinuationToken);

  // --- signed POST ---
  std::string CancelAllOrders(const std::string& aSymbol);
  std::string CancelAllOrdersAfter(int aTimeout);
  std::string SendOrder(const TvyrHTTPKrakenFuturesOrder& aOrder);
  std::string EditOrderByCliOrderId(const std::string& aCliOrderId, double aSize, double aLimitPrice, double aStopPrice);
  std::string EditOrderByOrderId(const std::string& aOrderId, double aSize, double aLimitPrice, double aStopPrice);
  std::string CancelOrderByCliOrderId(const std::string& aCliOrderId);
  std::string CancelOrderByOrderId(const std::string& aOrderId);
  std::string Transfer(const std::string& aFromAccount, const std::string& aToAccount, const std::string& aUnit,
                       double aAmount);
  std::string WalletTransfer(double aAmount, const std::string& aFromAccount, const std::string& aToAccount,
                             const std::string& aUnit);
  std::string SubAccountTransfer(double aAmount, const std::string& aFromAccount, const std::string& aFromUser,
                                 const std::string& aToAccount, const std::string& aToUser, const std::string& aUnit);
  std::string WithdrawalToSpotWallet(const std::string& aCurrency, double aAmount, const std::string& aSourceWallet);

  // --- order shortcuts ---
  // Sizes are decimals; a stop or take-profit with aLimitPrice 0 triggers a market order.
  std::string SendMarketOrder(TvyrHTTPKrakenFuturesOrderSide aSide, const std::string& aSymbol, double aSize);
  std::string SendLimitOrder(TvyrHTTPKrakenFuturesOrderSide aSide, const std::string& aSymbol, double aSize,
                             double aLimitPrice);
  std::string SendStopOrder(TvyrHTTPKrakenFuturesOrderSide aSide, const std::string& aSymbol, double aSize,
                            double aStopPrice, double aLimitPrice);
  std::string SendTakeProfit(TvyrHTTPKrakenFuturesOrderSide aSide, const std::string& aSymbol, double aSize,
                             double aStopPrice, double aLimitPrice);

protected:
  const TvyrHTTPLog_Options* LogSwitch() const override { return &KrakenOptions.LogOptions; }
  // APIKey, Nonce, Authent over the query (GET) or body (POST) as sent, the nonce and the path.
  void Sign(TvyrRestRequest& aRequest) override;

private:
  std::string History(const TvyrRestOp& aOp, TvyrDateTime aSince, TvyrDateTime aBefore, const std::string& aSort,
                      const std::string& aContinuationToken);
  std::string EditOrder(const std::string& aIdName, const std::string& aId, double aSize, double aLimitPrice,
                        double aStopPrice);
};

}  // namespace vyr
VYR_PUBLIC_END
