#pragma once
// Bitstamp REST (version 2). TvyrHTTP_API_Bitstamp picks the host and signs with the venue's
// "X-Auth" version-2 scheme; TvyrHTTP_API_Bitstamp_Rest is the catalogue. Every operation returns
// the answer's body; a failure goes to OnHTTPAPIException when that is set (the result is then
// empty) and up to the caller otherwise. Path segments and form values are percent-encoded, so no
// pair, currency or value can change the request's structure; the signature covers them as sent.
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

// "BITSTAMP": one stream and one REST endpoint; the venue has no test network.
inline constexpr std::string_view cBitstampStream = "Stream";
inline constexpr std::string_view cBitstampRest = "Rest";

class TvyrBitstamp_Endpoints : public TvyrEndpointTable {
public:
  TvyrBitstamp_Endpoints();  // the production endpoints
};

// Candle steps in seconds: "60" … "259200".
enum class TvyrHTTPBitstampOLHC {
  bsolhc60, bsolhc180, bsolhc300, bsolhc900, bsolhc1800, bsolhc3600, bsolhc7200, bsolhc14400, bsolhc21600,
  bsolhc43200, bsolhc86400, bsolhc259200,
};
std::string_view BitstampOLHCText(TvyrHTTPBitstampOLHC aStep);

enum class TvyrHTTPBitstampWithdrawalType { bswtSEPA, bswtINTERNATIONAL };  // "sepa", "international"

// A bank withdrawal as the venue's form takes it.
struct TvyrHTTPBitstampWithdrawal {
  std::string AccountCurrency, Address, Amount, BankAddress, BankCity, BankCountry, BankName, BankPostalCode, BIC, City,
      Comment, Country, Currency, IBAN, Name, PostalCode;
  TvyrHTTPBitstampWithdrawalType WithdrawalType = TvyrHTTPBitstampWithdrawalType::bswtSEPA;

  // The form's items in the venue's order; the optional bank items, comment and currency only when set.
  TvyrRequestFields Fields() const;
  // Fields() as the body sends them: "account_currency=EUR&address=…&type=sepa".
  std::string AsFormURLEncoded() const { return Fields().EncodedQuery(); }
};

// The venue's signature: lower-case hexadecimal HMAC-SHA256 of aMessage keyed with aSecret.
std::string BitstampSignature(std::string_view aMessage, std::string_view aSecret);
// The text the venue signs: "BITSTAMP " + key, verb, host as the Host header carries it, path,
// query, the form content type when there is a body, nonce, timestamp, "v2", body.
std::string BitstampSignedText(std::string_view aApiKey, std::string_view aVerb, std::string_view aHost,
                               std::string_view aPath, std::string_view aQuery, std::string_view aNonce,
                               std::string_view aTimestamp, std::string_view aBody);
// The host of aBaseURL as the request's Host header carries it: with ":port" unless it is the
// scheme's default ("https://www.bitstamp.net" -> "www.bitstamp.net").
std::string BitstampHost(std::string_view aBaseURL);

using TvyrHTTPBitstampLog_Options = TvyrHTTPLog_Options;

struct TvyrHTTPBitstamp_Options : TvyrVenue_Options {
  TvyrHTTPBitstampLog_Options LogOptions;
};

// The request side: the host, the log switch and the signature of private rows.
class TvyrHTTP_API_Bitstamp : public TvyrHTTPAPI_client {
public:
  TvyrHTTP_API_Bitstamp();
  TvyrHTTPBitstamp_Options BitstampOptions;

protected:
  std::string BaseURL(const TvyrRestOp& aOp) const override;
  const TvyrHTTPLog_Options* LogSwitch() const override { return &BitstampOptions.LogOptions; }
  // The five X-Auth header lines in the venue's order, then the form content type when there is a
  // body. The nonce is a lower-case version 4 UUID from NonceSource, the timestamp Clock's reading.
  void Sign(TvyrRestRequest& aRequest) override;
};

class TvyrHTTP_API_Bitstamp_Rest : public TvyrHTTP_API_Bitstamp {
public:
  // --- public ---
  std::string GetCurrencies();
  std::string GetAllCurrencyPairsTickers();
  std::string GetCurrencyPairTicker(const std::string& aCurrencyPair);
  std::string GetHourlyTicker(const std::string& aCurrencyPair);
  std::string GetEURUSDConversionRate();
  std::string GetTradingPairsInfo();
  std::string GetOrderBook(const std::string& aCurrencyPair, int aGroup);  // group only when not 0
  // "time=" + aTime, except for "minute", which sends no query.
  std::string GetTransactions(const std::string& aCurrencyPair, const std::string& aTime);
  // step and limit always; start and end when >= 0; exclude_current_candle=true when set.
  std::string GetOLHCData(const std::string& aCurrencyPair, TvyrHTTPBitstampOLHC aStep, int aLimit, std::int64_t aStart,
                          std::int64_t aEnd, bool aExcludeCurrentCandle);

  // --- private ---
  std::string GetTradingPairs();
  std::string GetAccountBalances();
  std::string GetAccountBalanceForCurrency(const std::string& aCurrency);
  std::string GetAllOpenOrders();
  std::string GetOpenOrders(const std::string& aCurrencyPair);
  std::string GetOrderStatus(const std::string& aId, const std::string& aClientId, bool aOmitTransactions);
  // Amounts and prices go as given; the client order id only when set.
  std::string BuyInstantOrder(const std::string& aCurrencyPair, const std::string& aAmount, const std::string& aClientId);
  std::string SellInstantOrder(const std::string& aCurrencyPair, const std::string& aAmount, const std::string& aClientId);
  std::string BuyMarketOrder(const std::string& aCurrencyPair, const std::string& aAmount, const std::string& aClientId);
  std::string SellMarketOrder(const std::string& aCurrencyPair, const std::string& aAmount, const std::string& aClientId);
  std::string BuyLimitOrder(const std::string& aCurrencyPair, const std::string& aAmount, const std::string& aPrice,
                            const std::string& aClientId);
  std::string SellLimitOrder(const std::string& aCurrencyPair, const std::string& aAmount, const std::string& aPrice,
                             const std::string& aClientId);
  std::string CancelOrder(const std::string& aOrderId);
  std::string CancelAllOrders();
  std::string CancelAllOrdersForCurrencyPair(const std::string& aCurrencyPair);
  // {"token":…,"valid_sec":…,"user_id":…}: what the private stream channels take.
  std::string GetWebSocketsToken();
  std::string RippleIOUWithdrawal(const std::string& aAddress, const std::string& aAmount);
  // destination_tag always (empty when not given), memo_id when set.
  std::string CryptoWithdrawal(const std::string& aCurrency, const std::string& aAddress, const std::string& aAmount,
                               const std::string& aDestinationTag, const std::string& aMemoId);
  std::string OpenBankWithdrawal(const TvyrHTTPBitstampWithdrawal& aWithdrawal);
  std::string FiatWithdrawalStatus(const std::string& aId);
  std::string CancelBankOrCryptoWithdrawal(const std::string& aId);
  std::string WithdrawalRequests(const std::string& aId, int aLimit, int aOffset, int aTimeDelta);

private:
  std::string Order(const TvyrRestOp& aOp, const std::string& aCurrencyPair, const std::string& aAmount,
                    const std::string* aPrice, const std::string& aClientId);
};

}  // namespace vyr
VYR_PUBLIC_END
