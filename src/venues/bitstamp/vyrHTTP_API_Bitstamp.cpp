#include "vyrHTTP_API_Bitstamp.h"

#include <array>
#include <cstdint>

#include "vyrBase_Helpers.h"

namespace vyr {

namespace {

constexpr TvyrWireTexts<TvyrHTTPBitstampOLHC, 12> cStepTexts{
    {"60", "180", "300", "900", "1800", "3600", "7200", "14400", "21600", "43200", "86400", "259200"}};
constexpr TvyrWireTexts<TvyrHTTPBitstampWithdrawalType, 2> cWithdrawalTypeTexts{{"sepa", "international"}};

constexpr std::string_view cFormContentType = "application/x-www-form-urlencoded";

// The catalogue. Public paths without the trailing slash, as this client has always sent them;
// private ones are signed POSTs with a form body, except the trading pairs, a signed GET.
using enum TvyrHTTPMethod;
using enum TvyrRestAuth;
constexpr auto cForm = TvyrRestArgs::raForm;
constexpr TvyrRestOp cCurrencies{hmGet, "/api/v2/currencies"};
constexpr TvyrRestOp cAllTickers{hmGet, "/api/v2/ticker"};
constexpr TvyrRestOp cTicker{hmGet, "/api/v2/ticker/{pair}"};
constexpr TvyrRestOp cHourlyTicker{hmGet, "/api/v2/ticker_hour/{pair}"};
constexpr TvyrRestOp cEurUsd{hmGet, "/api/v2/eur_usd"};
constexpr TvyrRestOp cTradingPairsInfo{hmGet, "/api/v2/trading-pairs-info"};
constexpr TvyrRestOp cOrderBook{hmGet, "/api/v2/order_book/{pair}"};
constexpr TvyrRestOp cTransactions{hmGet, "/api/v2/transactions/{pair}"};
constexpr TvyrRestOp cOHLC{hmGet, "/api/v2/ohlc/{pair}"};
constexpr TvyrRestOp cMyTradingPairs{hmGet, "/api/v2/my_trading_pairs/", raSigned};
constexpr TvyrRestOp cBalances{hmPost, "/api/v2/account_balances/", raSigned, cForm};
constexpr TvyrRestOp cBalance{hmPost, "/api/v2/account_balances/{currency}/", raSigned, cForm};
constexpr TvyrRestOp cAllOpenOrders{hmPost, "/api/v2/open_orders/all/", raSigned, cForm};
constexpr TvyrRestOp cOpenOrders{hmPost, "/api/v2/open_orders/{pair}/", raSigned, cForm};
constexpr TvyrRestOp cOrderStatus{hmPost, "/api/v2/order_status/", raSigned, cForm};
constexpr TvyrRestOp cBuyInstant{hmPost, "/api/v2/buy/instant/{pair}/", raSigned, cForm};
constexpr TvyrRestOp cSellInstant{hmPost, "/api/v2/sell/instant/{pair}/", raSigned, cForm};
constexpr TvyrRestOp cBuyMarket{hmPost, "/api/v2/buy/market/{pair}/", raSigned, cForm};
constexpr TvyrRestOp cSellMarket{hmPost, "/api/v2/sell/market/{pair}/", raSigned, cForm};
constexpr TvyrRestOp cBuyLimit{hmPost, "/api/v2/buy/{pair}/", raSigned, cForm};
constexpr TvyrRestOp cSellLimit{hmPost, "/api/v2/sell/{pair}/", raSigned, cForm};
constexpr TvyrRestOp cCancelOrder{hmPost, "/api/v2/cancel_order/", raSigned, cForm};
constexpr TvyrRestOp cCancelAll{hmPost, "/api/v2/cancel_all_orders/", raSigned, cForm};
constexpr TvyrRestOp cCancelAllPair{hmPost, "/api/v2/cancel_all_orders/{pair}/", raSigned, cForm};
constexpr TvyrRestOp cWebSocketsToken{hmPost, "/api/v2/websockets_token/", raSigned, cForm};
constexpr TvyrRestOp cRippleWithdrawal{hmPost, "/api/v2/ripple_withdrawal/", raSigned, cForm};
constexpr TvyrRestOp cCryptoWithdrawal{hmPost, "/api/v2/{currency}_withdrawal/", raSigned, cForm};
constexpr TvyrRestOp cOpenBankWithdrawal{hmPost, "/api/v2/withdrawal/open/", raSigned, cForm};
constexpr TvyrRestOp cWithdrawalStatus{hmPost, "/api/v2/withdrawal/status/", raSigned, cForm};
constexpr TvyrRestOp cCancelWithdrawal{hmPost, "/api/v2/withdrawal/cancel/", raSigned, cForm};
constexpr TvyrRestOp cWithdrawalRequests{hmPost, "/api/v2/withdrawal-requests/", raSigned, cForm};

// A version 4 UUID in lower case with its hyphens: 36 characters.
std::string Uuid(std::array<std::uint8_t, 16> aBytes) {
  aBytes[6] = static_cast<std::uint8_t>((aBytes[6] & 0x0F) | 0x40);
  aBytes[8] = static_cast<std::uint8_t>((aBytes[8] & 0x3F) | 0x80);
  static constexpr char cDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < aBytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += cDigits[aBytes[i] >> 4];
    text += cDigits[aBytes[i] & 0x0F];
  }
  return text;
}

TvyrRequestFields Pair(const std::string& aCurrencyPair) { return {{"pair", aCurrencyPair}}; }

}  // namespace

TvyrBitstamp_Endpoints::TvyrBitstamp_Endpoints()
    : TvyrEndpointTable("BITSTAMP", {
                                        {"Stream", TvyrEndpointKind::ekStream, "wss://ws.bitstamp.net"},
                                        {"Rest", TvyrEndpointKind::ekRest, "https://www.bitstamp.net"},
                                    }) {}

std::string_view BitstampOLHCText(TvyrHTTPBitstampOLHC aStep) { return cStepTexts(aStep); }

TvyrRequestFields TvyrHTTPBitstampWithdrawal::Fields() const {
  TvyrRequestFields f{{"account_currency", AccountCurrency}, {"address", Address}, {"amount", Amount}};
  f.AddNotEmpty("bank_address", BankAddress)
      .AddNotEmpty("bank_city", BankCity)
      .AddNotEmpty("bank_country", BankCountry)
      .AddNotEmpty("bank_name", BankName)
      .AddNotEmpty("bank_postal_code", BankPostalCode);
  f.Add("bic", BIC).Add("city", City).AddNotEmpty("comment", Comment).Add("country", Country).AddNotEmpty("currency", Currency);
  f.Add("iban", IBAN).Add("name", Name).Add("postal_code", PostalCode);
  return f.Add("type", std::string(cWithdrawalTypeTexts(WithdrawalType)));
}

std::string BitstampSignature(std::string_view aMessage, std::string_view aSecret) {
  return GetHMACSHA256(aMessage, aSecret, false);
}

std::string BitstampSignedText(std::string_view aApiKey, std::string_view aVerb, std::string_view aHost,
                               std::string_view aPath, std::string_view aQuery, std::string_view aNonce,
                               std::string_view aTimestamp, std::string_view aBody) {
  std::string text = "BITSTAMP ";
  text.append(aApiKey).append(aVerb).append(aHost).append(aPath).append(aQuery);
  if (!aBody.empty()) text.append(cFormContentType);
  return text.append(aNonce).append(aTimestamp).append("v2").append(aBody);
}

std::string BitstampHost(std::string_view aBaseURL) {
  const auto scheme = aBaseURL.find("://");
  const std::string_view name = scheme == std::string_view::npos ? std::string_view() : aBaseURL.substr(0, scheme);
  std::string_view host = scheme == std::string_view::npos ? aBaseURL : aBaseURL.substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  const std::string_view defaultPort = name == "http" ? ":80" : ":443";
  if (host.ends_with(defaultPort)) host.remove_suffix(defaultPort.size());
  return std::string(host);
}

// ---------------------------------------------------------------------------------------------
// The request side

TvyrHTTP_API_Bitstamp::TvyrHTTP_API_Bitstamp() { SetEndpoints(std::make_shared<TvyrBitstamp_Endpoints>()); }

std::string TvyrHTTP_API_Bitstamp::BaseURL(const TvyrRestOp&) const { return Endpoints().URL(cBitstampRest); }

void TvyrHTTP_API_Bitstamp::Sign(TvyrRestRequest& aRequest) {
  std::array<std::uint8_t, 16> bytes{};
  NonceSource(bytes);
  const std::string nonce = Uuid(bytes);
  const std::string timestamp = std::to_string(Clock());
  const std::string& key = BitstampOptions.ApiKey.Value();
  const std::string signature = BitstampSignature(
      BitstampSignedText(key, aRequest.Verb(), BitstampHost(aRequest.BaseURL), aRequest.Path, aRequest.Query, nonce,
                         timestamp, aRequest.Body),
      BitstampOptions.ApiSecret.Value());
  aRequest.Secret(signature);
  aRequest.Headers.push_back("X-Auth: BITSTAMP " + key);
  aRequest.Headers.push_back("X-Auth-Signature: " + signature);
  aRequest.Headers.push_back("X-Auth-Nonce: " + nonce);
  aRequest.Headers.push_back("X-Auth-Timestamp: " + timestamp);
  aRequest.Headers.push_back("X-Auth-Version: v2");
  // The venue takes the content type into the signature only with a body, and refuses it without one.
  if (!aRequest.Body.empty()) aRequest.Headers.push_back("Content-Type: " + std::string(cFormContentType));
}

// ---------------------------------------------------------------------------------------------
// The catalogue

std::string TvyrHTTP_API_Bitstamp_Rest::GetCurrencies() { return Call(cCurrencies); }
std::string TvyrHTTP_API_Bitstamp_Rest::GetAllCurrencyPairsTickers() { return Call(cAllTickers); }
std::string TvyrHTTP_API_Bitstamp_Rest::GetCurrencyPairTicker(const std::string& aCurrencyPair) {
  return Call(cTicker, Pair(aCurrencyPair));
}
std::string TvyrHTTP_API_Bitstamp_Rest::GetHourlyTicker(const std::string& aCurrencyPair) {
  return Call(cHourlyTicker, Pair(aCurrencyPair));
}
std::string TvyrHTTP_API_Bitstamp_Rest::GetEURUSDConversionRate() { return Call(cEurUsd); }
std::string TvyrHTTP_API_Bitstamp_Rest::GetTradingPairsInfo() { return Call(cTradingPairsInfo); }

std::string TvyrHTTP_API_Bitstamp_Rest::GetOrderBook(const std::string& aCurrencyPair, int aGroup) {
  return Call(cOrderBook, Pair(aCurrencyPair).AddIf(aGroup != 0, "group", std::to_string(aGroup)));
}

std::string TvyrHTTP_API_Bitstamp_Rest::GetTransactions(const std::string& aCurrencyPair, const std::string& aTime) {
  return Call(cTransactions, Pair(aCurrencyPair).AddIf(aTime != "minute", "time", aTime));
}

std::string TvyrHTTP_API_Bitstamp_Rest::GetOLHCData(const std::string& aCurrencyPair, TvyrHTTPBitstampOLHC aStep,
                                                    int aLimit, std::int64_t aStart, std::int64_t aEnd,
                                                    bool aExcludeCurrentCandle) {
  auto f = Pair(aCurrencyPair);
  f.Add("step", std::string(BitstampOLHCText(aStep))).Add("limit", std::to_string(aLimit));
  f.AddIf(aStart >= 0, "start", std::to_string(aStart)).AddIf(aEnd >= 0, "end", std::to_string(aEnd));
  return Call(cOHLC, f.AddIf(aExcludeCurrentCandle, "exclude_current_candle", "true"));
}

std::string TvyrHTTP_API_Bitstamp_Rest::GetTradingPairs() { return Call(cMyTradingPairs); }
std::string TvyrHTTP_API_Bitstamp_Rest::GetAccountBalances() { return Call(cBalances); }
std::string TvyrHTTP_API_Bitstamp_Rest::GetAccountBalanceForCurrency(const std::string& aCurrency) {
  return Call(cBalance, {{"currency", aCurrency}});
}
std::string TvyrHTTP_API_Bitstamp_Rest::GetAllOpenOrders() { return Call(cAllOpenOrders); }
std::string TvyrHTTP_API_Bitstamp_Rest::GetOpenOrders(const std::string& aCurrencyPair) {
  return Call(cOpenOrders, Pair(aCurrencyPair));
}

std::string TvyrHTTP_API_Bitstamp_Rest::GetOrderStatus(const std::string& aId, const std::string& aClientId,
                                                       bool aOmitTransactions) {
  TvyrRequestFields f;
  f.AddNotEmpty("id", aId).AddNotEmpty("client_order_id", aClientId).AddIf(aOmitTransactions, "omit_transactions", "true");
  return Call(cOrderStatus, f);
}

std::string TvyrHTTP_API_Bitstamp_Rest::Order(const TvyrRestOp& aOp, const std::string& aCurrencyPair,
                                              const std::string& aAmount, const std::string* aPrice,
                                              const std::string& aClientId) {
  auto f = Pair(aCurrencyPair).Add("amount", aAmount);
  if (aPrice) f.Add("price", *aPrice);
  return Call(aOp, f.AddNotEmpty("client_order_id", aClientId));
}

std::string TvyrHTTP_API_Bitstamp_Rest::BuyInstantOrder(const std::string& aCurrencyPair, const std::string& aAmount,
                                                        const std::string& aClientId) {
  return Order(cBuyInstant, aCurrencyPair, aAmount, nullptr, aClientId);
}
std::string TvyrHTTP_API_Bitstamp_Rest::SellInstantOrder(const std::string& aCurrencyPair, const std::string& aAmount,
                                                         const std::string& aClientId) {
  return Order(cSellInstant, aCurrencyPair, aAmount, nullptr, aClientId);
}
std::string TvyrHTTP_API_Bitstamp_Rest::BuyMarketOrder(const std::string& aCurrencyPair, const std::string& aAmount,
                                                       const std::string& aClientId) {
  return Order(cBuyMarket, aCurrencyPair, aAmount, nullptr, aClientId);
}
std::string TvyrHTTP_API_Bitstamp_Rest::SellMarketOrder(const std::string& aCurrencyPair, const std::string& aAmount,
                                                        const std::string& aClientId) {
  return Order(cSellMarket, aCurrencyPair, aAmount, nullptr, aClientId);
}
std::string TvyrHTTP_API_Bitstamp_Rest::BuyLimitOrder(const std::string& aCurrencyPair, const std::string& aAmount,
                                                      const std::string& aPrice, const std::string& aClientId) {
  return Order(cBuyLimit, aCurrencyPair, aAmount, &aPrice, aClientId);
}
std::string TvyrHTTP_API_Bitstamp_Rest::SellLimitOrder(const std::string& aCurrencyPair, const std::string& aAmount,
                                                       const std::string& aPrice, const std::string& aClientId) {
  return Order(cSellLimit, aCurrencyPair, aAmount, &aPrice, aClientId);
}

std::string TvyrHTTP_API_Bitstamp_Rest::CancelOrder(const std::string& aOrderId) { return Call(cCancelOrder, {{"id", aOrderId}}); }
std::string TvyrHTTP_API_Bitstamp_Rest::CancelAllOrders() { return Call(cCancelAll); }
std::string TvyrHTTP_API_Bitstamp_Rest::CancelAllOrdersForCurrencyPair(const std::string& aCurrencyPair) {
  return Call(cCancelAllPair, Pair(aCurrencyPair));
}
std::string TvyrHTTP_API_Bitstamp_Rest::GetWebSocketsToken() { return Call(cWebSocketsToken); }

std::string TvyrHTTP_API_Bitstamp_Rest::RippleIOUWithdrawal(const std::string& aAddress, const std::string& aAmount) {
  return Call(cRippleWithdrawal, {{"address", aAddress}, {"amount", aAmount}});
}

std::string TvyrHTTP_API_Bitstamp_Rest::CryptoWithdrawal(const std::string& aCurrency, const std::string& aAddress,
                                                         const std::string& aAmount, const std::string& aDestinationTag,
                                                         const std::string& aMemoId) {
  TvyrRequestFields f{{"currency", aCurrency}, {"address", aAddress}, {"amount", aAmount}, {"destination_tag", aDestinationTag}};
  return Call(cCryptoWithdrawal, f.AddNotEmpty("memo_id", aMemoId));
}

std::string TvyrHTTP_API_Bitstamp_Rest::OpenBankWithdrawal(const TvyrHTTPBitstampWithdrawal& aWithdrawal) {
  return Call(cOpenBankWithdrawal, aWithdrawal.Fields());
}
std::string TvyrHTTP_API_Bitstamp_Rest::FiatWithdrawalStatus(const std::string& aId) {
  return Call(cWithdrawalStatus, {{"id", aId}});
}
std::string TvyrHTTP_API_Bitstamp_Rest::CancelBankOrCryptoWithdrawal(const std::string& aId) {
  return Call(cCancelWithdrawal, {{"id", aId}});
}

std::string TvyrHTTP_API_Bitstamp_Rest::WithdrawalRequests(const std::string& aId, int aLimit, int aOffset, int aTimeDelta) {
  return Call(cWithdrawalRequests, {{"id", aId},
                                    {"limit", std::to_string(aLimit)},
                                    {"offset", std::to_string(aOffset)},
                                    {"timedelta", std::to_string(aTimeDelta)}});
}

}  // namespace vyr
