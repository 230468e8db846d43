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

constexpr std::array<std::string_view, 9> cOrderTypeTexts{
    "market_market_ioc",         "sor_limit_ioc",       "limit_limit_gtc",     "limit_limit_gtd", "limit_limit_fok",
    "stop_limit_stop_limit_gtc", "stop_limit_stop_limit_gtd", "trigger_bracket_gtc", "trigger_bracket_gtd"};
constexpr std::array<std::string_view, 2> cSideTexts{"BUY", "SELL"};
constexpr std::array<std::string_view, 2> cStopDirectionTexts{"STOP_DIRECTION_STOP_UP", "STOP_DIRECTION_STOP_DOWN"};
constexpr std::array<std::string_view, 9> cGranularityTexts{"UNKNOWN_GRANULARITY", "ONE_MINUTE",   "FIVE_MINUTE",
                                                            "FIFTEEN_MINUTE",      "THIRTY_MINUTE", "ONE_HOUR",
                                                            "TWO_HOUR",            "SIX_HOUR",      "ONE_DAY"};

template <class TEnum, std::size_t N>
std::string_view WireText(const std::array<std::string_view, N>& aTexts, TEnum aValue) {
  const auto index = static_cast<std::size_t>(aValue);
  return index < N ? aTexts[index] : std::string_view{};
}

// The stream and REST requests the venue takes carry these fixed forms.
constexpr std::string_view cCancelBody = "{\"order_ids\":[\"%s\"]}";
constexpr std::string_view cEditBody = "{\"order_id\": \"%s\", \"price\": \"%s\", \"size\": \"%s\"}";
constexpr std::string_view cJSONContentType = "content-type: application/json";
constexpr std::string_view cBearer = "Authorization: Bearer ";
constexpr std::int64_t cTokenLifetime = 120;  // seconds

// "name":"value" with the value escaped, so no text can change the body's structure.
std::string Member(std::string_view aName, std::string_view aValue) {
  return "\"" + std::string(aName) + "\":\"" + CoinbaseJSONText(aValue) + "\"";
}

std::string JoinMembers(const std::vector<std::string>& aMembers) {
  std::string out = "{";
  for (std::size_t i = 0; i < aMembers.size(); ++i) {
    if (i) out += ',';
    out += aMembers[i];
  }
  return out + "}";
}

// base_size when set, else quote_size when set, else neither.
void AddSize(std::vector<std::string>& aMembers, const TvyrHTTPCoinbaseOrder& aOrder, bool aQuoteAllowed) {
  if (aOrder.BaseSize != 0) aMembers.push_back(Member("base_size", FormatCoinbaseDecimal(aOrder.BaseSize)));
  else if (aQuoteAllowed && aOrder.QuoteSize != 0)
    aMembers.push_back(Member("quote_size", FormatCoinbaseDecimal(aOrder.QuoteSize)));
}

std::string OrderConfiguration(const TvyrHTTPCoinbaseOrder& aOrder) {
  using enum TvyrHTTPCoinbaseOrderType;
  std::vector<std::string> m;
  const auto limit = [&] { m.push_back(Member("limit_price", FormatCoinbaseDecimal(aOrder.Price))); };
  const auto postOnly = [&] { m.push_back(Member("post_only", aOrder.Post_only ? "true" : "false")); };
  const auto endTime = [&] { m.push_back(Member("end_time", aOrder.EndTime)); };
  const auto stop = [&](std::string_view aName) {
    m.push_back(Member(aName, FormatCoinbaseDecimal(aOrder.Stop_price)));
  };
  const auto direction = [&] {
    m.push_back(Member("stop_direction", CoinbaseStopDirectionText(aOrder.Stop_Direction)));
  };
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
  return "\"" + std::string(CoinbaseOrderTypeText(aOrder.Type)) + "\":" + JoinMembers(m);
}

}  // namespace

std::string_view CoinbaseOrderTypeText(TvyrHTTPCoinbaseOrderType aType) { return WireText(cOrderTypeTexts, aType); }
std::string_view CoinbaseOrderSideText(TvyrHTTPCoinbaseOrderSide aSide) { return WireText(cSideTexts, aSide); }
std::string_view CoinbaseStopDirectionText(TvyrHTTPCoinbaseOrderStopDirection aDirection) {
  return WireText(cStopDirectionTexts, aDirection);
}
std::string_view CoinbaseGranularityText(TvyrHTTPCoinbaseGranularity aGranularity) {
  return WireText(cGranularityTexts, aGranularity);
}

std::string CoinbaseJSONText(std::string_view aText) {
  // Key names ("organizations/.../apiKeys/...") and token URIs keep their slashes as the venue
  // documents them; "\/" would mean the same to a JSON reader but not to a byte comparison. The
  // escaper doubles every backslash of the text, so each "\/" left in its output is an escaped "/".
  return ReplaceAll(EscapeJSONString(aText), "\\/", "/");
}

std::string FormatCoinbaseDecimal(double aValue) {
  if (!std::isfinite(aValue)) aValue = 0;  // no decimal form; the venue would refuse the text anyway
  std::array<char, 512> buffer{};          // room for the largest double in fixed notation
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), aValue, std::chars_format::fixed, 10);
  std::string text(buffer.data(), result.ptr);
  if (text == "-0.0000000000") text.erase(0, 1);  // a negative value that rounds to zero is zero
  return text;
}

std::string CoinbaseOrderBody(TvyrHTTPCoinbaseOrder& aOrder) {
  if (aOrder.Client_oid.empty()) aOrder.Client_oid = NewGUID();
  std::vector<std::string> m{Member("client_order_id", aOrder.Client_oid), Member("product_id", aOrder.Product_id),
                             Member("side", CoinbaseOrderSideText(aOrder.Side)),
                             "\"order_configuration\":{" + OrderConfiguration(aOrder) + "}"};
  if (!aOrder.Leverage.empty()) {
    m.push_back(Member("leverage", aOrder.Leverage));
    if (!aOrder.MarginType.empty()) m.push_back(Member("margin_type", aOrder.MarginType));
  }
  if (!aOrder.PreviewId.empty()) m.push_back(Member("preview_id", aOrder.PreviewId));
  return JoinMembers(m);
}

std::string CoinbaseJWT(const std::string& aApiKey, const std::string& aApiSecret, const std::string& aURI,
                        std::int64_t aNow, TvyrJWTSigner_ES256* aSigner) {
  std::string header = "{\"alg\":\"ES256\",\"typ\":\"JWT\"," + Member("kid", aApiKey);
  std::string payload = "{\"iss\":\"cdp\"," + Member("sub", aApiKey) + ",\"exp\":" +
                        std::to_string(aNow + cTokenLifetime) + ",\"nbf\":" + std::to_string(aNow);
  if (!aURI.empty()) {
    std::array<std::uint8_t, 32> nonce{};
    RandomBytes(nonce);
    header += "," + Member("nonce", BytesToHex(nonce));
    payload += "," + Member("uri", aURI);
  }
  const std::string pem = ReplaceAll(aApiSecret, "\\n", "\r\n");
  return aSigner ? aSigner->Sign(header + "}", payload + "}", pem) : SignJWT_ES256(header + "}", payload + "}", pem);
}

namespace {

std::int64_t UnixNow() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
}

}  // namespace

std::string CoinbaseJWT(const std::string& aApiKey, const std::string& aApiSecret, const std::string& aURI) {
  return CoinbaseJWT(aApiKey, aApiSecret, aURI, UnixNow());
}

std::string CoinbaseJWT(TvyrJWTSigner_ES256& aSigner, const std::string& aApiKey, const std::string& aApiSecret,
                        const std::string& aURI) {
  return CoinbaseJWT(aApiKey, aApiSecret, aURI, UnixNow(), &aSigner);
}

// ---------------------------------------------------------------------------------------------
// Request primitives

std::string TvyrHTTP_API_Coinbase::BaseURL() const {
  return CoinbaseOptions.SandBox ? CoinbaseOptions.Endpoints.RestSandbox : CoinbaseOptions.Endpoints.Rest;
}

void TvyrHTTP_API_Coinbase::Prepare() {
  if (CoinbaseOptions.LogOptions.Enabled != FLog) {
    FLogFileName = CoinbaseOptions.LogOptions.FileName;
    FLog = CoinbaseOptions.LogOptions.Enabled;
  }
  if (!CoinbaseOptions.Endpoints.RootCertFile.empty())
    TLSOptions().RootCertFile = CoinbaseOptions.Endpoints.RootCertFile;
}

std::string TvyrHTTP_API_Coinbase::GetCoinbase(const std::string& aPath, const std::string& aQuery,
                                               const TvyrHeaderLines& aHeaders) {
  Prepare();
  return Get(BaseURL() + aPath + (aQuery.empty() ? "" : "?" + aQuery), aHeaders);
}

std::string TvyrHTTP_API_Coinbase::PostCoinbase(const std::string& aPath, const std::string& aBody,
                                                const TvyrHeaderLines& aHeaders) {
  Prepare();
  return Post(BaseURL() + aPath, aBody, aHeaders);
}

std::string TvyrHTTP_API_Coinbase::DeleteCoinbase(const std::string& aPath, const TvyrHeaderLines& aHeaders) {
  Prepare();
  return Delete(BaseURL() + aPath, aHeaders);
}

void TvyrHTTP_API_Coinbase::AddAuthorization(TvyrHeaderLines& aHeaders, const std::string& aVerb,
                                             const std::string& aPath) {
  std::string host = BaseURL();
  if (const auto scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  aHeaders.emplace_back(cJSONContentType);
  aHeaders.push_back(std::string(cBearer) +
                     CoinbaseJWT(FSigner, CoinbaseOptions.ApiKey, CoinbaseOptions.ApiSecret, aVerb + " " + host + aPath));
}

std::string TvyrHTTP_API_Coinbase::GetSigned(const std::string& aPath, const std::string& aQuery) {
  TvyrHeaderLines headers;
  AddAuthorization(headers, "GET", aPath);
  return GetCoinbase(aPath, aQuery, headers);
}

std::string TvyrHTTP_API_Coinbase::PostSigned(const std::string& aPath, const std::string& aBody) {
  TvyrHeaderLines headers;
  AddAuthorization(headers, "POST", aPath);
  return PostCoinbase(aPath, aBody, headers);
}

std::string TvyrHTTP_API_Coinbase::DeleteSigned(const std::string& aPath) {
  TvyrHeaderLines headers;
  AddAuthorization(headers, "DELETE", aPath);
  return DeleteCoinbase(aPath, headers);
}

// ---------------------------------------------------------------------------------------------
// Catalogue. Ids placed into paths and queries are percent-encoded: ordinary ids pass unchanged,
// and none can add a path segment or a query parameter.

std::string TvyrHTTP_API_Coinbase_Rest::ListAccounts() { return GetSigned("/accounts"); }

std::string TvyrHTTP_API_Coinbase_Rest::GetAccount(const std::string& aAccountId) {
  return GetSigned("/accounts/" + URLEncode(aAccountId));
}

std::string TvyrHTTP_API_Coinbase_Rest::SendPlaceOrder(TvyrHTTPCoinbaseOrder& aOrder) {
  return PostSigned("/orders", CoinbaseOrderBody(aOrder));
}

std::string TvyrHTTP_API_Coinbase_Rest::SendPreviewOrder(TvyrHTTPCoinbaseOrder& aOrder) {
  return PostSigned("/orders/preview", CoinbaseOrderBody(aOrder));
}

std::string TvyrHTTP_API_Coinbase_Rest::PlaceNewOrder(TvyrHTTPCoinbaseOrder& aOrder) { return SendPlaceOrder(aOrder); }

std::string TvyrHTTP_API_Coinbase_Rest::PreviewOrder(TvyrHTTPCoinbaseOrder& aOrder) {
  return SendPreviewOrder(aOrder);
}

std::string TvyrHTTP_API_Coinbase_Rest::PlaceMarketOrder(TvyrHTTPCoinbaseOrderSide aSide, const std::string& aProductId,
                                                         double aQuoteSize, double aBaseSize,
                                                         const std::string& aClient_oid) {
  TvyrHTTPCoinbaseOrder order;
  order.Type = TvyrHTTPCoinbaseOrderType::coioMarket;
  order.Side = aSide;
  order.Product_id = aProductId;
  order.QuoteSize = aQuoteSize;
  order.BaseSize = aBaseSize;
  order.Client_oid = aClient_oid;
  return SendPlaceOrder(order);
}

std::string TvyrHTTP_API_Coinbase_Rest::PlaceLimitOrder(TvyrHTTPCoinbaseOrderSide aSide, const std::string& aProductId,
                                                        double aQuoteSize, double aBaseSize, double aLimitPrice,
                                                        const std::string& aClient_oid) {
  TvyrHTTPCoinbaseOrder order;
  order.Type = TvyrHTTPCoinbaseOrderType::coioLimit_ioc;
  order.Side = aSide;
  order.Product_id = aProductId;
  order.QuoteSize = aQuoteSize;
  order.BaseSize = aBaseSize;
  order.Price = aLimitPrice;
  order.Client_oid = aClient_oid;
  return SendPlaceOrder(order);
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
  return PostSigned("/orders/batch_cancel", FormatText(cCancelBody, {CoinbaseJSONText(aOrderId)}));
}

std::string TvyrHTTP_API_Coinbase_Rest::EditOrder(const std::string& aOrderId, double aPrice, double aSize) {
  return PostSigned("/orders/edit", FormatText(cEditBody, {CoinbaseJSONText(aOrderId), FormatCoinbaseDecimal(aPrice),
                                                           FormatCoinbaseDecimal(aSize)}));
}

std::string TvyrHTTP_API_Coinbase_Rest::EditOrderPreview(const std::string& aOrderId, double aPrice, double aSize) {
  return PostSigned("/orders/edit_preview", FormatText(cEditBody, {CoinbaseJSONText(aOrderId),
                                                                   FormatCoinbaseDecimal(aPrice),
                                                                   FormatCoinbaseDecimal(aSize)}));
}

std::string TvyrHTTP_API_Coinbase_Rest::ClosePosition(const std::string& aOrderId, const std::string& aProductId,
                                                      double aSize) {
  std::vector<std::string> m{Member("client_order_id", aOrderId), Member("product_id", aProductId)};
  if (aSize != 0) m.push_back(Member("size", FormatCoinbaseDecimal(aSize)));
  return PostSigned("/orders/close_position", JoinMembers(m));
}

std::string TvyrHTTP_API_Coinbase_Rest::GetOrder(const std::string& aOrderId) {
  return GetSigned("/orders/historical/" + URLEncode(aOrderId));
}

std::string TvyrHTTP_API_Coinbase_Rest::ListOrders(const std::string& aOrderId, const std::string& aProductId,
                                                   const std::string& aOrderStatus) {
  std::string query;
  const auto add = [&](std::string_view aName, const std::string& aValue) {
    if (aValue.empty()) return;
    if (!query.empty()) query += '&';
    query += std::string(aName) + "=" + URLEncode(aValue);
  };
  add("order_ids", aOrderId);
  add("product_ids", aProductId);
  add("order_status", aOrderStatus);
  return GetSigned("/orders/historical/batch", query);
}

std::string TvyrHTTP_API_Coinbase_Rest::GetFillsByOrderId(const std::string& aOrderId) {
  return GetSigned("/orders/historical/fills", "order_ids=" + URLEncode(aOrderId));
}

std::string TvyrHTTP_API_Coinbase_Rest::GetFillsByProductId(const std::string& aProductId) {
  return GetSigned("/orders/historical/fills", "product_ids=" + URLEncode(aProductId));
}

std::string TvyrHTTP_API_Coinbase_Rest::GetFillsByTradeId(const std::string& aTradeId) {
  return GetSigned("/orders/historical/fills", "trade_ids=" + URLEncode(aTradeId));
}

std::string TvyrHTTP_API_Coinbase_Rest::GetPublicProducts() { return GetCoinbase("/market/products"); }

std::string TvyrHTTP_API_Coinbase_Rest::GetPublicProduct(const std::string& aProductId) {
  return GetCoinbase("/market/products/" + URLEncode(aProductId));
}

std::string TvyrHTTP_API_Coinbase_Rest::GetPublicProductBook(const std::string& aProductId) {
  return GetCoinbase("/market/product_book", "product_id=" + URLEncode(aProductId));
}

std::string TvyrHTTP_API_Coinbase_Rest::GetPublicProductCandles(const std::string& aProductId, TvyrDateTime aStart,
                                                                TvyrDateTime aEnd,
                                                                TvyrHTTPCoinbaseGranularity aGranularity) {
  return GetCoinbase("/market/products/" + URLEncode(aProductId) + "/candles",
                     "start=" + GetUnixTime(false, aStart) + "&end=" + GetUnixTime(false, aEnd) +
                         "&granularity=" + std::string(CoinbaseGranularityText(aGranularity)));
}

std::string TvyrHTTP_API_Coinbase_Rest::GetTrades(const std::string& aProductId) {
  return GetCoinbase("/market/products/" + URLEncode(aProductId) + "/ticker");
}

std::string TvyrHTTP_API_Coinbase_Rest::GetTime() { return GetCoinbase("/time"); }

}  // namespace vyr
