#include "vyrHTTP_API_Coinbase.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

#include "vyrJSON.h"
#include "vyrJWT.h"
#include "vyrRandom.h"
#include "vyrText.h"

namespace vyr {

namespace {

constexpr TvyrWireTexts<TvyrHTTPCoinbaseOrderType, 9> cOrderTypeTexts{
    {"market_market_ioc", "sor_limit_ioc", "limit_limit_gtc", "limit_limit_gtd", "limit_limit_fok",
     "stop_limit_stop_limit_gtc", "stop_limit_stop_limit_gtd", "trigger_bracket_gtc", "trigger_bracket_gtd"}};
constexpr TvyrWireTexts<TvyrHTTPCoinbaseOrderSide, 2> cSideTexts{{"BUY", "SELL"}};
constexpr TvyrWireTexts<TvyrHTTPCoinbaseOrderStopDirection, 2> cStopDirectionTexts{
    {"STOP_DIRECTION_STOP_UP", "STOP_DIRECTION_STOP_DOWN"}};
constexpr TvyrWireTexts<TvyrHTTPCoinbaseGranularity, 9> cGranularityTexts{
    {"UNKNOWN_GRANULARITY", "ONE_MINUTE", "FIVE_MINUTE", "FIFTEEN_MINUTE", "THIRTY_MINUTE", "ONE_HOUR", "TWO_HOUR",
     "SIX_HOUR", "ONE_DAY"}};

// The stream and REST requests the venue takes carry these fixed forms.
constexpr std::string_view cCancelBody = "{\"order_ids\":[\"%s\"]}";
constexpr std::string_view cEditBody = "{\"order_id\": \"%s\", \"price\": \"%s\", \"size\": \"%s\"}";
constexpr std::string_view cJSONContentType = "content-type: application/json";
constexpr std::string_view cBearer = "Authorization: Bearer ";
constexpr std::int64_t cTokenLifetime = 120;  // seconds
constexpr std::size_t cNonceBytes = 32;       // 64 hex digits
constexpr std::string_view cTradesLimit = "100";  // the venue requires a limit on market trades

// The brokerage catalogue, in the venue's documentation order. The base is Rest or RestSandbox.
using enum TvyrHTTPMethod;
using enum TvyrRestAuth;
using enum TvyrRestArgs;
constexpr TvyrRestOp cListAccounts{hmGet, "/accounts", raSigned};
constexpr TvyrRestOp cGetAccount{hmGet, "/accounts/{account_uuid}", raSigned};
constexpr TvyrRestOp cCreateOrder{hmPost, "/orders", raSigned, raJSON};
constexpr TvyrRestOp cCancelOrders{hmPost, "/orders/batch_cancel", raSigned, raJSON};
constexpr TvyrRestOp cEditOrder{hmPost, "/orders/edit", raSigned, raJSON};
constexpr TvyrRestOp cEditOrderPreview{hmPost, "/orders/edit_preview", raSigned, raJSON};
constexpr TvyrRestOp cListOrders{hmGet, "/orders/historical/batch", raSigned};
constexpr TvyrRestOp cListFills{hmGet, "/orders/historical/fills", raSigned};
constexpr TvyrRestOp cGetOrder{hmGet, "/orders/historical/{order_id}", raSigned};
constexpr TvyrRestOp cPreviewOrder{hmPost, "/orders/preview", raSigned, raJSON};
constexpr TvyrRestOp cClosePosition{hmPost, "/orders/close_position", raSigned, raJSON};
constexpr TvyrRestOp cGetPublicProductBook{hmGet, "/market/product_book"};
constexpr TvyrRestOp cListPublicProducts{hmGet, "/market/products"};
constexpr TvyrRestOp cGetPublicProduct{hmGet, "/market/products/{product_id}"};
constexpr TvyrRestOp cGetPublicProductCandles{hmGet, "/market/products/{product_id}/candles"};
constexpr TvyrRestOp cGetPublicMarketTrades{hmGet, "/market/products/{product_id}/ticker"};
constexpr TvyrRestOp cGetServerTime{hmGet, "/time"};

// base_size when set, else quote_size when set, else neither.
void AddSize(TvyrJSONObject& aMembers, const TvyrHTTPCoinbaseOrder& aOrder, bool aQuoteAllowed) {
  if (aOrder.BaseSize != 0) aMembers.Add("base_size", FormatCoinbaseDecimal(aOrder.BaseSize));
  else if (aQuoteAllowed && aOrder.QuoteSize != 0) aMembers.Add("quote_size", FormatCoinbaseDecimal(aOrder.QuoteSize));
}

std::string OrderConfiguration(const TvyrHTTPCoinbaseOrder& aOrder) {
  using enum TvyrHTTPCoinbaseOrderType;
  TvyrJSONObject m;
  const auto limit = [&] { m.Add("limit_price", FormatCoinbaseDecimal(aOrder.Price)); };
  // The venue documents post_only as a JSON boolean.
  const auto postOnly = [&] { m.AddBool("post_only", aOrder.Post_only); };
  const auto endTime = [&] { m.Add("end_time", aOrder.EndTime); };
  const auto stop = [&](std::string_view aName) { m.Add(aName, FormatCoinbaseDecimal(aOrder.Stop_price)); };
  const auto direction = [&] { m.Add("stop_direction", CoinbaseStopDirectionText(aOrder.Stop_Direction)); };
  switch (aOrder.Type) {
    case coioMarket: AddSize(m, aOrder, true); break;
    case coioLimit_ioc:
    case coioLimit_fok:
      AddSize(m, aOrder, true);
      limit();
      break;
    case coioLimit_gtc:
      AddSize(m, aOrder, true);
      limit();
      postOnly();
      break;
    case coioLimit_gtd:
      AddSize(m, aOrder, true);
      limit();
      postOnly();
      endTime();
      break;
    case coioStopLimit_gtc:
      AddSize(m, aOrder, false);
      limit();
      stop("stop_price");
      direction();
      break;
    case coioStopLimit_gtd:
      AddSize(m, aOrder, false);
      limit();
      stop("stop_price");
      endTime();
      direction();
      break;
    case coioTriggerBracket_gtc:
      AddSize(m, aOrder, false);
      limit();
      stop("stop_trigger_price");
      break;
    case coioTriggerBracket_gtd:
      AddSize(m, aOrder, false);
      limit();
      stop("stop_trigger_price");
      endTime();
      break;
  }
  return TvyrJSONObject().AddRaw(CoinbaseOrderTypeText(aOrder.Type), m.Text()).Text();
}

}  // namespace

TvyrCoinbase_Endpoints::TvyrCoinbase_Endpoints()
    : TvyrEndpointTable("COINBASE", {
                                        {"MarketDataStream", TvyrEndpointKind::ekStream, "wss://advanced-trade-ws.coinbase.com"},
                                        {"UserStream", TvyrEndpointKind::ekStream, "wss://advanced-trade-ws-user.coinbase.com"},
                                        {"Rest", TvyrEndpointKind::ekRest, "https://api.coinbase.com/api/v3/brokerage"},
                                        {"RestSandbox", TvyrEndpointKind::ekRest, "https://api-sandbox.coinbase.com/api/v3/brokerage"},
                                    }) {}

std::string_view CoinbaseOrderTypeText(TvyrHTTPCoinbaseOrderType aType) { return cOrderTypeTexts(aType); }
std::string_view CoinbaseOrderSideText(TvyrHTTPCoinbaseOrderSide aSide) { return cSideTexts(aSide); }
std::string_view CoinbaseStopDirectionText(TvyrHTTPCoinbaseOrderStopDirection aDirection) {
  return cStopDirectionTexts(aDirection);
}
std::string_view CoinbaseGranularityText(TvyrHTTPCoinbaseGranularity aGranularity) {
  return cGranularityTexts(aGranularity);
}

std::string CoinbaseOrderBody(TvyrHTTPCoinbaseOrder& aOrder) {
  if (aOrder.Client_oid.empty()) aOrder.Client_oid = NewGUID();
  TvyrJSONObject m;
  m.Add("client_order_id", aOrder.Client_oid)
      .Add("product_id", aOrder.Product_id)
      .Add("side", CoinbaseOrderSideText(aOrder.Side))
      .AddRaw("order_configuration", OrderConfiguration(aOrder));
  if (!aOrder.Leverage.empty()) {
    m.Add("leverage", aOrder.Leverage);
    m.AddIf(!aOrder.MarginType.empty(), "margin_type", aOrder.MarginType);
  }
  m.AddIf(!aOrder.PreviewId.empty(), "preview_id", aOrder.PreviewId);
  return m.Text();
}

std::string CoinbaseJWT(const std::string& aApiKey, const std::string& aApiSecret, const std::string& aURI,
                        std::int64_t aNow, TvyrJWTSigner_ES256* aSigner, const std::string& aNonce) {
  TvyrJSONObject header, payload;
  header.Add("alg", "ES256").Add("typ", "JWT").Add("kid", aApiKey);
  payload.Add("iss", "cdp")
      .Add("sub", aApiKey)
      .AddRaw("exp", std::to_string(aNow + cTokenLifetime))
      .AddRaw("nbf", std::to_string(aNow));
  if (!aURI.empty()) {
    std::string nonce = aNonce;
    if (nonce.empty()) {
      std::array<std::uint8_t, cNonceBytes> bytes{};
      RandomBytes(bytes);
      nonce = BytesToHex(bytes);
    }
    header.Add("nonce", nonce);
    payload.Add("uri", aURI);
  }
  const std::string pem = ReplaceAll(aApiSecret, "\\n", "\r\n");
  return aSigner ? aSigner->Sign(header.Text(), payload.Text(), pem) : SignJWT_ES256(header.Text(), payload.Text(), pem);
}

namespace {

std::int64_t UnixNow() { return SystemClockMilliseconds() / 1000; }

}  // namespace

std::string CoinbaseJWT(const std::string& aApiKey, const std::string& aApiSecret, const std::string& aURI) {
  return CoinbaseJWT(aApiKey, aApiSecret, aURI, UnixNow());
}

std::string CoinbaseJWT(TvyrJWTSigner_ES256& aSigner, const std::string& aApiKey, const std::string& aApiSecret,
                        const std::string& aURI) {
  return CoinbaseJWT(aApiKey, aApiSecret, aURI, UnixNow(), &aSigner);
}

// ---------------------------------------------------------------------------------------------
// The request side

TvyrHTTP_API_Coinbase::TvyrHTTP_API_Coinbase() { SetEndpoints(std::make_shared<TvyrCoinbase_Endpoints>()); }

std::string TvyrHTTP_API_Coinbase::BaseURL() const {
  return Endpoints().URL(CoinbaseOptions.SandBox ? cCoinbaseRestSandbox : cCoinbaseRest);
}

std::string TvyrHTTP_API_Coinbase::BaseURL(const TvyrRestOp&) const { return BaseURL(); }

void TvyrHTTP_API_Coinbase::Sign(TvyrRestRequest& aRequest) {
  const std::string uri = std::string(aRequest.Verb()) + " " + aRequest.HostAndBase() + aRequest.Path;
  const std::string token = CoinbaseJWT(CoinbaseOptions.ApiKey, CoinbaseOptions.ApiSecret, uri, Clock() / 1000,
                                        &FSigner, NonceHex(cNonceBytes));
  aRequest.Secret(token);
  aRequest.Headers.emplace_back(cJSONContentType);
  aRequest.Headers.push_back(std::string(cBearer) + token);
}

// ---------------------------------------------------------------------------------------------
// Catalogue. Ids placed into paths and queries are percent-encoded: ordinary ids pass unchanged,
// and none can add a path segment or a query parameter.

std::string TvyrHTTP_API_Coinbase_Rest::ListAccounts() { return Call(cListAccounts); }

std::string TvyrHTTP_API_Coinbase_Rest::GetAccount(const std::string& aAccountId) {
  return Call(cGetAccount, {{"account_uuid", aAccountId}});
}

std::string TvyrHTTP_API_Coinbase_Rest::SendPlaceOrder(TvyrHTTPCoinbaseOrder& aOrder) {
  return Call(cCreateOrder, {}, CoinbaseOrderBody(aOrder));
}

std::string TvyrHTTP_API_Coinbase_Rest::SendPreviewOrder(TvyrHTTPCoinbaseOrder& aOrder) {
  return Call(cPreviewOrder, {}, CoinbaseOrderBody(aOrder));
}

std::string TvyrHTTP_API_Coinbase_Rest::PlaceNewOrder(TvyrHTTPCoinbaseOrder& aOrder) { return SendPlaceOrder(aOrder); }

std::string TvyrHTTP_API_Coinbase_Rest::PreviewOrder(TvyrHTTPCoinbaseOrder& aOrder) {
  return SendPreviewOrder(aOrder);
}

std::string TvyrHTTP_API_Coinbase_Rest::PlaceOrder(TvyrHTTPCoinbaseOrderType aType, TvyrHTTPCoinbaseOrderSide aSide,
                                                   const std::string& aProductId, double aQuoteSize, double aBaseSize,
                                                   double aLimitPrice, const std::string& aClient_oid) {
  TvyrHTTPCoinbaseOrder order;
  order.Type = aType;
  order.Side = aSide;
  order.Product_id = aProductId;
  order.QuoteSize = aQuoteSize;
  order.BaseSize = aBaseSize;
  order.Price = aLimitPrice;
  order.Client_oid = aClient_oid;
  return SendPlaceOrder(order);
}

std::string TvyrHTTP_API_Coinbase_Rest::PlaceMarketOrder(TvyrHTTPCoinbaseOrderSide aSide, const std::string& aProductId,
                                                         double aQuoteSize, double aBaseSize,
                                                         const std::string& aClient_oid) {
  return PlaceOrder(TvyrHTTPCoinbaseOrderType::coioMarket, aSide, aProductId, aQuoteSize, aBaseSize, 0, aClient_oid);
}

std::string TvyrHTTP_API_Coinbase_Rest::PlaceLimitOrder(TvyrHTTPCoinbaseOrderSide aSide, const std::string& aProductId,
                                                        double aQuoteSize, double aBaseSize, double aLimitPrice,
                                                        const std::string& aClient_oid) {
  return PlaceOrder(TvyrHTTPCoinbaseOrderType::coioLimit_ioc, aSide, aProductId, aQuoteSize, aBaseSize, aLimitPrice,
                    aClient_oid);
}

std::string TvyrHTTP_API_Coinbase_Rest::PlaceStopOrder(TvyrHTTPCoinbaseOrderSide aSide, const std::string& aProductId,
                                                       double aBaseSize, double aStopPrice, double aLimitPrice,
                                                       TvyrHTTPCoinbaseOrderStopDirection aStopDirection,
                                                       const std::string& aClient_oid) {
  TvyrHTTPCoinbaseOrder order;
  order.Type = TvyrHTTPCoinbaseOrderType::coioStopLimit_gtc;
  order.Side = aSide;
  order.Product_id = aProductId;
  order.BaseSize = aBaseSize;
  order.Price = aLimitPrice;
  order.Stop_price = aStopPrice;
  order.Stop_Direction = aStopDirection;
  order.Client_oid = aClient_oid;
  return SendPlaceOrder(order);
}

std::string TvyrHTTP_API_Coinbase_Rest::CancelOrder(const std::string& aOrderId) {
  return Call(cCancelOrders, {}, FormatText(cCancelBody, {CoinbaseJSONText(aOrderId)}));
}

std::string TvyrHTTP_API_Coinbase_Rest::EditOrder(const std::string& aOrderId, double aPrice, double aSize) {
  return Call(cEditOrder, {},
              FormatText(cEditBody, {CoinbaseJSONText(aOrderId), FormatCoinbaseDecimal(aPrice), FormatCoinbaseDecimal(aSize)}));
}

std::string TvyrHTTP_API_Coinbase_Rest::EditOrderPreview(const std::string& aOrderId, double aPrice, double aSize) {
  return Call(cEditOrderPreview, {},
              FormatText(cEditBody, {CoinbaseJSONText(aOrderId), FormatCoinbaseDecimal(aPrice), FormatCoinbaseDecimal(aSize)}));
}

std::string TvyrHTTP_API_Coinbase_Rest::ClosePosition(const std::string& aOrderId, const std::string& aProductId,
                                                      double aSize) {
  return Call(cClosePosition,
              TvyrRequestFields{{"client_order_id", aOrderId}, {"product_id", aProductId}}.AddNotZero("size", aSize, 10));
}

std::string TvyrHTTP_API_Coinbase_Rest::GetOrder(const std::string& aOrderId) {
  return Call(cGetOrder, {{"order_id", aOrderId}});
}

std::string TvyrHTTP_API_Coinbase_Rest::ListOrders(const std::string& aOrderId, const std::string& aProductId,
                                                   const std::string& aOrderStatus) {
  return Call(cListOrders, TvyrRequestFields()
                               .AddNotEmpty("order_ids", aOrderId)
                               .AddNotEmpty("product_ids", aProductId)
                               .AddNotEmpty("order_status", aOrderStatus));
}

std::string TvyrHTTP_API_Coinbase_Rest::GetFillsByOrderId(const std::string& aOrderId) {
  return Call(cListFills, {{"order_ids", aOrderId}});
}

std::string TvyrHTTP_API_Coinbase_Rest::GetFillsByProductId(const std::string& aProductId) {
  return Call(cListFills, {{"product_ids", aProductId}});
}

std::string TvyrHTTP_API_Coinbase_Rest::GetFillsByTradeId(const std::string& aTradeId) {
  return Call(cListFills, {{"trade_ids", aTradeId}});
}

std::string TvyrHTTP_API_Coinbase_Rest::GetPublicProducts() { return Call(cListPublicProducts); }

std::string TvyrHTTP_API_Coinbase_Rest::GetPublicProduct(const std::string& aProductId) {
  return Call(cGetPublicProduct, {{"product_id", aProductId}});
}

std::string TvyrHTTP_API_Coinbase_Rest::GetPublicProductBook(const std::string& aProductId) {
  return Call(cGetPublicProductBook, {{"product_id", aProductId}});
}

std::string TvyrHTTP_API_Coinbase_Rest::GetPublicProductCandles(const std::string& aProductId, TvyrDateTime aStart,
                                                                TvyrDateTime aEnd,
                                                                TvyrHTTPCoinbaseGranularity aGranularity) {
  return Call(cGetPublicProductCandles, {{"product_id", aProductId},
                                         {"start", GetUnixTime(false, aStart)},
                                         {"end", GetUnixTime(false, aEnd)},
                                         {"granularity", std::string(CoinbaseGranularityText(aGranularity))}});
}

std::string TvyrHTTP_API_Coinbase_Rest::GetTrades(const std::string& aProductId) {
  return Call(cGetPublicMarketTrades, {{"product_id", aProductId}, {"limit", std::string(cTradesLimit)}});
}

std::string TvyrHTTP_API_Coinbase_Rest::GetTime() { return Call(cGetServerTime); }

}  // namespace vyr
