#pragma once
// Bitmex REST. TvyrHTTP_API_Bitmex chooses the host (live or test net), keeps the request
// primitives and signs: api-expires (Unix seconds), api-key and api-signature, the hexadecimal
// HMAC-SHA256 of verb, path with its query as sent, expiry and body. TvyrHTTP_API_Bitmex_Rest is the
// catalogue. Every operation returns the answer's body; a failure goes to OnHTTPAPIException when
// that is set (the result is then empty) and up to the caller otherwise.
#include <cstdint>
#include <string>
#include <string_view>

#include "vyrCredential.h"
#include "vyrEndpoints.h"
#include "vyrExport.h"
#include "vyrHTTP_API.h"
#include "vyrRequest_Helpers.h"

VYR_PUBLIC_BEGIN
namespace vyr {

// "BITMEX": the stream and REST hosts differ, live and test net alike. The REST entries carry the
// base path "/api/v1", which every signed path starts with.
inline constexpr std::string_view cBitmexStream = "Stream";
inline constexpr std::string_view cBitmexStreamTestNet = "StreamTestNet";
inline constexpr std::string_view cBitmexRest = "Rest";
inline constexpr std::string_view cBitmexRestTestNet = "RestTestNet";

class TvyrBitmex_Endpoints : public TvyrEndpointTable {
public:
  TvyrBitmex_Endpoints();  // the production endpoints
};

// Value 0 of each is "none": sent as empty text or left out, as the order body says.
enum class TvyrHTTPBitmexOrderSide { bmosNone, bmosBuy, bmosSell };
enum class TvyrHTTPBitmexOrderType {
  bmotNone, bmotMarket, bmotLimit, bmotStop, bmotStopLimit, bmotMarketIfTouched, bmotLimitIfTouched, bmotPegged,
};
enum class TvyrHTTPBitmexPegPriceType { bmpptNone, bmpptMarketPeg, bmpptPrimaryPeg, bmpptTrailingStopPeg };
enum class TvyrHTTPBitmexTimeInForce { bmtifNone, bmtifDay, bmtifGoodTillCancel, bmtifImmediateOrCancel, bmtifFillOrKill };
enum class TvyrHTTPBitmexExecInst {
  bmeiNone, bmeiParticipateDoNotInitiate, bmeiAllOrNone, bmeiMarkPrice, bmeiIndexPrice, bmeiLastPrice, bmeiClose,
  bmeiReduceOnly, bmeiFixed, bmeiLastWithinMark,
};

// The venue's texts; "" for none.
std::string_view BitmexOrderSideText(TvyrHTTPBitmexOrderSide aSide);
std::string_view BitmexOrderTypeText(TvyrHTTPBitmexOrderType aType);
std::string_view BitmexPegPriceTypeText(TvyrHTTPBitmexPegPriceType aType);
std::string_view BitmexTimeInForceText(TvyrHTTPBitmexTimeInForce aTimeInForce);
std::string_view BitmexExecInstText(TvyrHTTPBitmexExecInst aExecInst);

// Quantities, prices and amounts: six decimals; leverage: two. "." whatever the locale.
std::string BitmexQuantity(double aValue);
std::string BitmexLeverage(double aValue);

// hex(HMAC-SHA256(aSecret, aVerb + aPath + aExpires + aBody)): the venue's signature of a request,
// aPath starting at "/api/v1/" with the query exactly as sent.
std::string BitmexSignature(std::string_view aVerb, std::string_view aPath, std::int64_t aExpires,
                            std::string_view aBody, std::string_view aSecret);

// An order as the caller fills it; Body writes the JSON the venue takes.
struct TvyrHTTPBitmexOrder {
  virtual ~TvyrHTTPBitmexOrder() = default;

  std::string Symbol;
  TvyrHTTPBitmexOrderSide Side = TvyrHTTPBitmexOrderSide::bmosNone;
  double OrderQty = 0, Price = 0, DisplayQty = 0, StopPx = 0, PegOffsetValue = 0;
  std::string ClOrdId;
  TvyrHTTPBitmexPegPriceType PegPriceType = TvyrHTTPBitmexPegPriceType::bmpptNone;
  TvyrHTTPBitmexOrderType OrdType = TvyrHTTPBitmexOrderType::bmotNone;
  TvyrHTTPBitmexTimeInForce TimeInForce = TvyrHTTPBitmexTimeInForce::bmtifNone;
  TvyrHTTPBitmexExecInst ExecInst = TvyrHTTPBitmexExecInst::bmeiNone;
  std::string Text;

  // Members in the venue's order, each only where its type uses it; quantities and prices as
  // six-decimal strings, a hidden order's displayQty as the number 0.
  virtual std::string Body() const;
};

// What an amend changes; the order is named by OrderId (sent as orderID) or OrigClOrdID.
struct TvyrHTTPBitmexAmendOrder {
  virtual ~TvyrHTTPBitmexAmendOrder() = default;

  std::string OrderId, OrigClOrdID, ClOrdId;
  double OrderQty = 0, LeavesQty = 0, Price = 0, StopPx = 0, PegOffsetValue = 0;
  std::string Text;

  virtual std::string Body() const;
};

using TvyrHTTPBitmexLog_Options = TvyrHTTPLog_Options;

struct TvyrHTTPBitmex_Options : TvyrVenue_Options {
  int Expires = 30;  // seconds a signed request stays valid
  TvyrHTTPBitmexLog_Options LogOptions;
  bool TestNet = false;
};

// The request side: host, primitives, signature.
class TvyrHTTP_API_Bitmex : public TvyrHTTPAPI_client {
public:
  TvyrHTTP_API_Bitmex();
  TvyrHTTPBitmex_Options BitmexOptions;

  // Rest or RestTestNet: scheme, host and "/api/v1".
  virtual std::string GetBaseURL() const;

  // aPath below the base ("/order"), aQuery encoded already (without "?"); the caller's headers.
  virtual std::string GetRequest(const std::string& aPath, const std::string& aQuery = {},
                                 const TvyrHeaderLines& aHeaders = {});
  virtual std::string PostRequest(const std::string& aPath, const std::string& aQuery, const std::string& aBody,
                                  const TvyrHeaderLines& aHeaders = {});
  virtual std::string PutRequest(const std::string& aPath, const std::string& aQuery, const std::string& aBody,
                                 const TvyrHeaderLines& aHeaders = {});
  virtual std::string DeleteRequest(const std::string& aPath, const std::string& aQuery = {},
                                    const TvyrHeaderLines& aHeaders = {});
  // The four header lines of a signed request, in order: content-type, api-expires (now plus
  // Expires, whole Unix seconds), api-key, api-signature. aTarget is the path from "/api/v1/" with
  // its query as sent.
  virtual TvyrHeaderLines SignatureHeaders(std::string_view aVerb, std::string_view aTarget, std::string_view aBody);
  virtual std::string SignedGet(const std::string& aPath, const std::string& aQuery = {});
  virtual std::string SignedPost(const std::string& aPath, const std::string& aQuery, const std::string& aBody);
  virtual std::string SignedDelete(const std::string& aPath, const std::string& aQuery = {});

protected:
  std::string BaseURL(const TvyrRestOp& aOp) const override;
  const TvyrHTTPLog_Options* LogSwitch() const override { return &BitmexOptions.LogOptions; }
  void Sign(TvyrRestRequest& aRequest) override;

private:
  // The path of the base URL ("/api/v1"), which the signed path starts with.
  std::string BasePath() const;
  std::string Target(const std::string& aPath, const std::string& aQuery) const;
  // The four lines, with the signature kept masked while aRequest lives.
  TvyrHeaderLines Signed(std::string_view aVerb, std::string_view aTarget, std::string_view aBody,
                         TvyrRestRequest* aRequest);
};

// The catalogue. The list operations share one query: symbol, filter, columns, count (when not
// 100), start, reverse, startTime and endTime, each only when given; every value percent-encoded.
class TvyrHTTP_API_Bitmex_Rest : public TvyrHTTP_API_Bitmex {
public:
  std::string GetExecutions(const std::string& aSymbol, const std::string& aFilter, const std::string& aColumns,
                            int aCount, std::int64_t aStart, bool aReverse, std::int64_t aStartTime,
                            std::int64_t aEndTime);
  std::string GetExecutionsTradeHistory(const std::string& aSymbol, const std::string& aFilter,
                                        const std::string& aColumns, int aCount, std::int64_t aStart, bool aReverse,
                                        std::int64_t aStartTime, std::int64_t aEndTime);
  std::string GetInstruments(const std::string& aSymbol, const std::string& aFilter, const std::string& aColumns,
                             int aCount, std::int64_t aStart, bool aReverse, std::int64_t aStartTime,
                             std::int64_t aEndTime);
  std::string GetOrders(const std::string& aSymbol, const std::string& aFilter, const std::string& aColumns, int aCount,
                        std::int64_t aStart, bool aReverse, std::int64_t aStartTime, std::int64_t aEndTime);
  std::string GetQuotes(const std::string& aSymbol, const std::string& aFilter, const std::string& aColumns, int aCount,
                        std::int64_t aStart, bool aReverse, std::int64_t aStartTime, std::int64_t aEndTime);
  std::string GetTrades(const std::string& aSymbol, const std::string& aFilter, const std::string& aColumns, int aCount,
                        std::int64_t aStart, bool aReverse, std::int64_t aStartTime, std::int64_t aEndTime);
  std::string GetInstrumentsActive();
  std::string GetOrderBook(const std::string& aSymbol, int aDepth);  // depth 25, the venue's default, is left out
  // "/api/v1/position?" keeps its "?" when neither is given.
  std::string GetPosition(const std::string& aColumns, int aCount);

  std::string PlaceOrder(const TvyrHTTPBitmexOrder& aOrder);
  std::string PlaceMarketOrder(TvyrHTTPBitmexOrderSide aSide, const std::string& aSymbol, double aQuantity);
  // A hidden order (displayQty 0) with aHidden, else the whole quantity shown.
  std::string PlaceLimitOrder(TvyrHTTPBitmexOrderSide aSide, const std::string& aSymbol, double aQuantity,
                              double aPrice, bool aHidden);
  std::string PlaceStopOrder(TvyrHTTPBitmexOrderSide aSide, const std::string& aSymbol, double aQuantity,
                             double aStopPrice);
  std::string PlaceStopLimitOrder(TvyrHTTPBitmexOrderSide aSide, const std::string& aSymbol, double aQuantity,
                                  double aStopPrice, double aLimitPrice);
  std::string AmendOrder(const TvyrHTTPBitmexAmendOrder& aOrder);
  // orderID and clOrdID always (either may be empty), text when given.
  std::string CancelOrder(const std::string& aOrderId, const std::string& aClOrderId, const std::string& aText);
  std::string CancelAllOrders(const std::string& aSymbol, const std::string& aFilter, const std::string& aText);
  std::string CancelAllOrdersAfter(int aTimeout);
  std::string ClosePosition(const std::string& aSymbol, double aPrice);  // price only when not 0
  std::string SetPositionIsolate(const std::string& aSymbol, bool aEnabled);
  std::string SetPositionLeverage(const std::string& aSymbol, double aLeverage);
  // The venue counts risk limits and margin in satoshis: whole numbers.
  std::string SetPositionRiskLimit(const std::string& aSymbol, double aRiskLimit);
  std::string SetPositionTransferMargin(const std::string& aSymbol, double aAmount);

private:
  std::string List(const TvyrRestOp& aOp, const std::string& aSymbol, const std::string& aFilter,
                   const std::string& aColumns, int aCount, std::int64_t aStart, bool aReverse, std::int64_t aStartTime,
                   std::int64_t aEndTime);
  std::string Shortcut(TvyrHTTPBitmexOrderType aType, TvyrHTTPBitmexOrderSide aSide, const std::string& aSymbol,
                       double aQuantity, double aPrice, double aStopPrice, double aDisplayQty);
};

}  // namespace vyr
VYR_PUBLIC_END
