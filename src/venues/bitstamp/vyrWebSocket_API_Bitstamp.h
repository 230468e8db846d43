#pragma once
// Bitstamp's stream (WebSocket API v2): public channels by currency pair and the user's private
// channels, authorised with a token fetched over REST and kept until it expires, across
// connections. The venue's messages are not interpreted: they reach OnMessage.
#include <cstdint>
#include <string>
#include <string_view>

#include "vyrExport.h"
#include "vyrHTTP_API_Bitstamp.h"
#include "vyrCredential.h"
#include "vyrWebSocket_APIs.h"

VYR_PUBLIC_BEGIN
namespace vyr {

using TvyrWSBitstampLog_Options = TvyrHTTPLog_Options;

struct TvyrWSBitstamp_Options : TvyrVenue_Options {
  TvyrWSBitstampLog_Options HTTPLogOptions;  // handed to the REST client
};

using TvyrWSBitstampHTTPExceptionEvent = TvyrWSAPIHTTPExceptionEvent;

class TvyrWS_API_Bitstamp : public TvyrWSAPI_client {
public:
  TvyrWS_API_Bitstamp();
  ~TvyrWS_API_Bitstamp() override;
  std::string ClassName() const override { return "TvyrWS_API_Bitstamp"; }

  TvyrWSBitstamp_Options Bitstamp;

  // The REST client, created on the first read; every read copies the credentials and the log
  // switch into it and routes its failures to OnBitstampHTTPException when that has a handler.
  TvyrHTTP_API_Bitstamp_Rest& REST_API();

  // The venue's endpoints, shared with the REST client.
  TvyrEndpointTable& Endpoints() const { return *FEndpoints; }
  TvyrEndpointTablePtr EndpointTable() const override { return FEndpoints; }

  // Each takes the currency pair ("btcusd") and (un)subscribes the channel named after it:
  // {"event": "bts:subscribe","data": {"channel": "live_trades_btcusd"}}. The private ones carry
  // the user id and the token: {"event": …,"data": {"channel": "private-my_orders_btcusd-ID",
  // "auth": "TOKEN"}}. Texts are JSON-escaped; nothing is sent without an attached client.
  void SubscribeLiveTicker(const std::string& aCurrencyPair);  // live_trades_ (trades, not a ticker)
  void UnSubscribeLiveTicker(const std::string& aCurrencyPair);
  void SubscribeLiveOrders(const std::string& aCurrencyPair);  // live_orders_
  void UnSubscribeLiveOrders(const std::string& aCurrencyPair);
  void SubscribeLiveOrderBook(const std::string& aCurrencyPair);  // order_book_
  void UnSubscribeLiveOrderBook(const std::string& aCurrencyPair);
  void SubscribeLiveDetailOrderBook(const std::string& aCurrencyPair);  // detail_order_book_
  void UnSubscribeLiveDetailOrderBook(const std::string& aCurrencyPair);
  void SubscribeLiveFullOrderBook(const std::string& aCurrencyPair);  // diff_order_book_
  void UnSubscribeLiveFullOrderBook(const std::string& aCurrencyPair);
  void SubscribeMyOrders(const std::string& aCurrencyPair);  // private-my_orders_
  void UnSubscribeMyOrders(const std::string& aCurrencyPair);
  void SubscribeMyTrades(const std::string& aCurrencyPair);  // private-my_trades_
  void UnSubscribeMyTrades(const std::string& aCurrencyPair);

  // The private channels' token, its user id and when it expires (Clock's milliseconds): reused
  // while Clock reads less, fetched again afterwards. Empty and 0 before the first fetch.
  const std::string& Token() const { return FToken.Value(); }
  const std::string& UserId() const { return FUserId; }
  std::int64_t Expiry() const { return FExpiry; }

  TvyrWSBitstampHTTPExceptionEvent OnBitstampHTTPException;

protected:
  std::string GetURL() override;
  // aChannel: a row of the venue's channels, its name the prefix the pair completes. A private
  // one goes out only with a token at hand; a failed fetch sends nothing.
  virtual void SendSubscription(bool aSubscribe, const TvyrStreamChannel& aChannel, const std::string& aCurrencyPair);

private:
  // The cached token while it is valid, else a new one through REST_API. False when the fetch
  // failed and OnBitstampHTTPException heard it; any other failure is raised.
  bool TokenAtHand();

  // Token fields are used from the thread that subscribes, as the console does.
  TvyrCredential FToken;  // registered for redaction: no log shows it while it is kept
  std::string FUserId;
  std::int64_t FExpiry = 0;
  TvyrWSAPI_REST<TvyrHTTP_API_Bitstamp_Rest> FREST;
  TvyrEndpointTablePtr FEndpoints;
};

}  // namespace vyr
VYR_PUBLIC_END
