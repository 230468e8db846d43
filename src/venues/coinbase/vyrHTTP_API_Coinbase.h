#pragma once
// Coinbase Advanced Trade REST: the request primitives (public and ES256-signed GET, POST, DELETE),
// the order model with its wire texts, and the brokerage catalogue. Every operation returns the
// answer's body; a failure goes to OnHTTPAPIException when that is set (the result is then empty)
// and up to the caller otherwise.
#include <cstdint>
#include <string>
#include <string_view>

#include "vyrBase_Helpers.h"
#include "vyrCredential.h"
#include "vyrEndpoints.h"
#include "vyrExport.h"
#include "vyrHTTP_API.h"
#include "vyrJWT.h"
#include "vyrRequest_Helpers.h"

VYR_PUBLIC_BEGIN
namespace vyr {

// Where the venue lives: "COINBASE" with MarketDataStream, UserStream, Rest and RestSandbox.
// Tests, --endpoints and the simulator point these at other servers.
inline constexpr std::string_view cCoinbaseMarketDataStream = "MarketDataStream";
inline constexpr std::string_view cCoinbaseUserStream = "UserStream";
inline constexpr std::string_view cCoinbaseRest = "Rest";
inline constexpr std::string_view cCoinbaseRestSandbox = "RestSandbox";

class TvyrCoinbase_Endpoints : public TvyrEndpointTable {
public:
  TvyrCoinbase_Endpoints();  // the production endpoints
};

enum class TvyrHTTPCoinbaseOrderType {
  coioMarket,
  coioLimit_ioc,
  coioLimit_gtc,
  coioLimit_gtd,
  coioLimit_fok,
  coioStopLimit_gtc,
  coioStopLimit_gtd,
  coioTriggerBracket_gtc,
  coioTriggerBracket_gtd,
};
enum class TvyrHTTPCoinbaseOrderSide { coisBuy, coisSell };
enum class TvyrHTTPCoinbaseOrderStopDirection { coosdUp, coosdDown };
enum class TvyrHTTPCoinbaseGranularity { cgrUnknown, cgr1m, cgr5m, cgr15m, cgr30m, cgr1h, cgr2h, cgr6h, cgr1d };

// Wire texts: "market_market_ioc", "BUY", "STOP_DIRECTION_STOP_UP", "FIVE_MINUTE", ...
std::string_view CoinbaseOrderTypeText(TvyrHTTPCoinbaseOrderType aType);
std::string_view CoinbaseOrderSideText(TvyrHTTPCoinbaseOrderSide aSide);
std::string_view CoinbaseStopDirectionText(TvyrHTTPCoinbaseOrderStopDirection aDirection);
std::string_view CoinbaseGranularityText(TvyrHTTPCoinbaseGranularity aGranularity);

// Text for inside a JSON string of a request body or stream message (JSONText).
inline std::string CoinbaseJSONText(std::string_view aText) { return JSONText(aText); }

// Sizes and prices as the venue takes them: ten fractional digits from the shortest decimal of the
// value, "." whatever the locale, no grouping (1.5 -> "1.5000000000").
inline std::string FormatCoinbaseDecimal(double aValue) { return FormatDecimal(aValue, 10); }

// An order as PlaceNewOrder and PreviewOrder send it. Zero sizes and prices count as absent.
struct TvyrHTTPCoinbaseOrder {
  std::string Client_oid;  // empty: a fresh 32-digit id is generated and stored here on sending
  bool Post_only = false;
  double Price = 0;  // limit price
  std::string Product_id;
  TvyrHTTPCoinbaseOrderSide Side = TvyrHTTPCoinbaseOrderSide::coisBuy;
  double QuoteSize = 0;
  double BaseSize = 0;
  std::string EndTime;  // sent unchanged
  TvyrHTTPCoinbaseOrderStopDirection Stop_Direction = TvyrHTTPCoinbaseOrderStopDirection::coosdUp;
  double Stop_price = 0;
  TvyrHTTPCoinbaseOrderType Type = TvyrHTTPCoinbaseOrderType::coioMarket;
  std::string Leverage;
  std::string MarginType;  // sent only together with Leverage
  std::string PreviewId;
};

// The JSON body of an order; sets aOrder.Client_oid first when it is empty.
std::string CoinbaseOrderBody(TvyrHTTPCoinbaseOrder& aOrder);

// The ES256 token of a Coinbase API key. aURI empty: a stream token (no nonce, no uri); otherwise
// "VERB host/path" of a REST request, which also carries aNonce (64 hex digits; empty: a fresh
// one). Valid from aNow (Unix seconds) for 120 seconds. The secret's literal "\n" pairs stand for
// line breaks. With aSigner, the key read for the previous token serves again while the secret is
// the same.
std::string CoinbaseJWT(const std::string& aApiKey, const std::string& aApiSecret, const std::string& aURI,
                        std::int64_t aNow, TvyrJWTSigner_ES256* aSigner = nullptr, const std::string& aNonce = {});
// The same at the current time.
std::string CoinbaseJWT(const std::string& aApiKey, const std::string& aApiSecret, const std::string& aURI = {});
std::string CoinbaseJWT(TvyrJWTSigner_ES256& aSigner, const std::string& aApiKey, const std::string& aApiSecret,
                        const std::string& aURI = {});

using TvyrHTTPCoinbaseLog_Options = TvyrHTTPLog_Options;

struct TvyrHTTPCoinbase_Options : TvyrVenue_Options {  // ApiKey: the key name (kid, sub); ApiSecret: EC key in PEM
  TvyrHTTPCoinbaseLog_Options LogOptions;
  bool SandBox = false;
};

// The request side: the endpoint choice, the log switch and the bearer token of signed rows.
class TvyrHTTP_API_Coinbase : public TvyrHTTPAPI_client {
public:
  TvyrHTTP_API_Coinbase();
  TvyrHTTPCoinbase_Options CoinbaseOptions;

  // Endpoints' Rest, or RestSandbox when SandBox is set.
  std::string BaseURL() const;

protected:
  std::string BaseURL(const TvyrRestOp& aOp) const override;
  const TvyrHTTPLog_Options* LogSwitch() const override { return &CoinbaseOptions.LogOptions; }
  // "content-type: application/json", then "Authorization: Bearer " + a fresh token for the verb,
  // the host with its base path and the path without its query (the query travels in the URL only).
  void Sign(TvyrRestRequest& aRequest) override;

private:
  TvyrJWTSigner_ES256 FSigner;  // keeps the key read for the previous token
};

class TvyrHTTP_API_Coinbase_Rest : public TvyrHTTP_API_Coinbase {
public:
  std::string ListAccounts();
  std::string GetAccount(const std::string& aAccountId);
  std::string PlaceNewOrder(TvyrHTTPCoinbaseOrder& aOrder);
  std::string PlaceMarketOrder(TvyrHTTPCoinbaseOrderSide aSide, const std::string& aProductId, double aQuoteSize,
                               double aBaseSize, const std::string& aClient_oid);
  std::string PlaceLimitOrder(TvyrHTTPCoinbaseOrderSide aSide, const std::string& aProductId, double aQuoteSize,
                              double aBaseSize, double aLimitPrice, const std::string& aClient_oid);
  std::string PlaceStopOrder(TvyrHTTPCoinbaseOrderSide aSide, const std::string& aProductId, double aBaseSize,
                             double aStopPrice, double aLimitPrice, TvyrHTTPCoinbaseOrderStopDirection aStopDirection,
                             const std::string& aClient_oid);
  std::string PreviewOrder(TvyrHTTPCoinbaseOrder& aOrder);
  std::string CancelOrder(const std::string& aOrderId);
  std::string EditOrder(const std::string& aOrderId, double aPrice, double aSize);
  std::string EditOrderPreview(const std::string& aOrderId, double aPrice, double aSize);
  // aSize 0: the whole position (no size member).
  std::string ClosePosition(const std::string& aOrderId, const std::string& aProductId, double aSize);
  std::string GetOrder(const std::string& aOrderId);
  // Empty filters are left out of the query.
  std::string ListOrders(const std::string& aOrderId, const std::string& aProductId, const std::string& aOrderStatus);
  std::string GetFillsByOrderId(const std::string& aOrderId);
  std::string GetFillsByProductId(const std::string& aProductId);
  std::string GetFillsByTradeId(const std::string& aTradeId);
  std::string GetPublicProducts();
  std::string GetPublicProduct(const std::string& aProductId);
  std::string GetPublicProductBook(const std::string& aProductId);
  // aStart and aEnd are local times, sent as Unix seconds.
  std::string GetPublicProductCandles(const std::string& aProductId, TvyrDateTime aStart, TvyrDateTime aEnd,
                                      TvyrHTTPCoinbaseGranularity aGranularity);
  std::string GetTrades(const std::string& aProductId);
  std::string GetTime();

protected:
  virtual std::string SendPlaceOrder(TvyrHTTPCoinbaseOrder& aOrder);
  virtual std::string SendPreviewOrder(TvyrHTTPCoinbaseOrder& aOrder);

private:
  std::string PlaceOrder(TvyrHTTPCoinbaseOrderType aType, TvyrHTTPCoinbaseOrderSide aSide, const std::string& aProductId,
                         double aQuoteSize, double aBaseSize, double aLimitPrice, const std::string& aClient_oid);
};

}  // namespace vyr
VYR_PUBLIC_END
