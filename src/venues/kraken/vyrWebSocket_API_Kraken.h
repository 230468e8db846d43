#pragma once
// Kraken streams: the spot WebSocket (version 1 "event" messages, public and private channels with a
// token fetched over REST, orders over the socket) and the futures feed (version 1, private feeds
// with a signed challenge). Spot keeps the connection alive with the venue's own ping message, the
// futures feed (which documents no such message) with WebSocket pings; both turn the venue's event
// messages into events and hand channel data to OnKrakenData as text.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vyrExport.h"
#include "vyrHTTP_API_Kraken.h"
#include "vyrWebSocket_APIs.h"

VYR_PUBLIC_BEGIN
namespace vyr {

inline constexpr std::string_view cErrChallengeEmpty = "Challenge is empty.";

enum class TvyrWSKrakenInterval {
  kin1min, kin5min, kin15min, kin30min, kin60min, kin240min, kin1440min, kin10080min, kin21600min,
};
enum class TvyrWSKrakenDepth { kde10, kde25, kde100, kde500, kde1000 };
enum class TvyrWSKrakenOrderSide { kosNone, kosBuy, kosSell };
enum class TvyrWSKrakenOrderType {
  kotNone, kotMarket, kotLimit, kotStopLoss, kotTakeProfit, kotStopLossProfit, kotStopLossProfitLimit,
  kotStopLossLimit, kotTakeProfitLimit, kotTrailingStop, kotTrailingStopLimit, kotStopLossAndLimit,
};

int KrakenStreamIntervalMinutes(TvyrWSKrakenInterval aInterval);  // 1 … 21600
int KrakenDepthValue(TvyrWSKrakenDepth aDepth);                   // 10 … 1000

// The argument of AddOrder; prices and volume are written as KrakenDecimal with FormatCurrency, the
// types from the table REST shares (KrakenOrderTypeWire).
struct TvyrWSKrakenOrder {
  std::string Pair;
  TvyrWSKrakenOrderSide _Type = TvyrWSKrakenOrderSide::kosNone;
  TvyrWSKrakenOrderType OrderType = TvyrWSKrakenOrderType::kotNone;
  double Price = 0, Price2 = 0, Volume = 0;
  std::string Leverage, OFlags, StartTm, ExpireTm, UserRef;
  bool Validate = false;
  TvyrWSKrakenOrderType Close_OrderType = TvyrWSKrakenOrderType::kotNone;
  double Close_Price = 0, Close_Price2 = 0;
  std::string TradingAgreement;
};

using TvyrWSKrakenLog_Options = TvyrHTTPLog_Options;

// ApiSecret: the Base64 text of the HMAC key; one pair serves spot and futures.
struct TvyrWSKraken_Options_Base : TvyrVenue_Options {
  TvyrWSKrakenLog_Options HTTPLogOptions;
};

struct TvyrWSKraken_Options : TvyrWSKraken_Options_Base {
  bool Beta = false;  // the beta hosts: public, or authenticated when an API key is set
  void Assign(const TvyrWSKraken_Options& aSource) { *this = aSource; }
};

struct TvyrWSKrakenFutures_Options : TvyrWSKraken_Options_Base {
  bool Demo = false;
  void Assign(const TvyrWSKrakenFutures_Options& aSource) { *this = aSource; }
};

class TvyrWS_API_Kraken_Base;
using TvyrWSKrakenDataEvent = std::function<void(TvyrWS_API_Kraken_Base& aSender, const std::string& aData)>;
using TvyrWSKrakenHTTPExceptionEvent = TvyrWSAPIHTTPExceptionEvent;

// True for channel data: a JSON array, which names no event, so it needs no parse.
bool IsKrakenChannelData(std::string_view aText);

// The value of aName in the flat JSON object aText exactly as written (a number's digits, a
// string's contents unescaped only of nothing); "" when absent. Numbers beyond 64 bits stay exact.
std::string KrakenRawMember(std::string_view aText, std::string_view aName);

// What spot and futures share: parsing, sending, the venue's ping as keep-alive, the data event.
class TvyrWS_API_Kraken_Base : public TvyrWSAPI_client {
public:
  std::string ClassName() const override { return "TvyrWS_API_Kraken_Base"; }

  // Prices and volumes of orders go out as the shortest exact decimal, "." always; "0.0000000000"
  // allows at most that many decimals (an order needing more is refused, never rounded), empty any.
  std::string FormatCurrency = "0.0000000000";

  // The venue's endpoints, shared with the REST client.
  TvyrEndpointTable& Endpoints() const { return *FEndpoints; }
  TvyrEndpointTablePtr EndpointTable() const override { return FEndpoints; }

  // Spot: {"event": "ping", "reqid": N}, N the local time as hhnnsszzz; futures: a WebSocket ping.
  void Ping() { SendPing(); }

  TvyrWSKrakenDataEvent OnKrakenData;  // channel data and answers no other event names
  TvyrWSKrakenHTTPExceptionEvent OnKrakenHTTPException;

protected:
  explicit TvyrWS_API_Kraken_Base(TvyrEndpointTablePtr aEndpoints) : FEndpoints(std::move(aEndpoints)) {}

  // The host follows the key and the switches in force when a connection starts.
  void PrepareConnect() override;
  // aEvent: the message's "event" member; the message is parsed (Member, MemberNode).
  virtual void DispatchEvent(const std::string& aEvent, const std::string& aText) = 0;
  // Through the attached client; nothing without one.
  virtual void SendMessage(const std::string& aText);
  virtual void SendPing();
  virtual void DoHTTPException(const std::exception& E);
  virtual void DoKrakenData(const std::string& aText);

  void FireMessage(TvyrWSConnection& aConnection, const std::string& aText) override;
  // The venue's ping instead of a WebSocket ping.
  bool SendKeepAlive(const std::shared_ptr<TvyrWSConnection>& aConnection) override;
  // A price or volume in FormatCurrency.
  std::string Currency(double aValue) const;
  // The route of events that need nothing done (heartbeats, pongs).
  void FireNothing(const std::string& aEvent, const std::string& aText);

  TvyrEndpointTablePtr FEndpoints;
};

class TvyrWS_API_Kraken;
using TvyrWSKrakenStatusEvent = std::function<void(TvyrWS_API_Kraken& aSender, const std::string& aConnectionId,
                                                   const std::string& aStatus, const std::string& aVersion)>;
using TvyrWSKrakenSubscribedEvent =
    std::function<void(TvyrWS_API_Kraken& aSender, std::int64_t aChannelId, const std::string& aPair,
                       const std::string& aSubscription, const std::string& aChannelName, int aReqID)>;
using TvyrWSKrakenSubscriptionErrorEvent =
    std::function<void(TvyrWS_API_Kraken& aSender, const std::string& aErrorMessage, const std::string& aPair,
                       const std::string& aSubscription, int aReqID)>;
using TvyrWSKrakenUnSubscribedEvent = std::function<void(TvyrWS_API_Kraken& aSender, std::int64_t aChannelId,
                                                         const std::string& aPair, const std::string& aSubscription,
                                                         int aReqID)>;

class TvyrWS_API_Kraken : public TvyrWS_API_Kraken_Base {
public:
  TvyrWS_API_Kraken();
  ~TvyrWS_API_Kraken() override;
  std::string ClassName() const override { return "TvyrWS_API_Kraken"; }

  TvyrWSKraken_Options Kraken;

  // The REST client, created on the first read; every read copies the credentials and the log
  // switch into it and routes its failures to OnKrakenHTTPException when that has a handler.
  TvyrHTTP_API_Kraken_Rest& REST_API();

  // The endpoint GetURL picks: Stream, AuthStream with a key, the beta twins with Beta.
  std::string_view StreamEndpoint() const;

  // Pairs are sent in order; a request id goes out only above 0. Texts are JSON-escaped.
  void SubscribeTicker(const std::vector<std::string>& aPairs, int aReqId);
  void UnSubscribeTicker(const std::vector<std::string>& aPairs, int aReqId);
  void SubscribeOHLC(const std::vector<std::string>& aPairs, TvyrWSKrakenInterval aInterval, int aReqId);
  void UnSubscribeOHLC(const std::vector<std::string>& aPairs, TvyrWSKrakenInterval aInterval, int aReqId);
  void SubscribeTrade(const std::vector<std::string>& aPairs, int aReqId);
  void UnSubscribeTrade(const std::vector<std::string>& aPairs, int aReqId);
  void SubscribeBook(const std::vector<std::string>& aPairs, TvyrWSKrakenDepth aDepth, int aReqId);
  void UnSubscribeBook(const std::vector<std::string>& aPairs, TvyrWSKrakenDepth aDepth, int aReqId);
  void SubscribeSpread(const std::vector<std::string>& aPairs, int aReqId);
  void UnSubscribeSpread(const std::vector<std::string>& aPairs, int aReqId);
  void SubscribeAll(const std::vector<std::string>& aPairs, int aReqId);
  void UnSubscribeAll(const std::vector<std::string>& aPairs, int aReqId);
  // Private: each waits for the connection's token (fetched over REST once per connection).
  void SubscribeOpenOrders(int aReqId);
  void UnSubscribeOpenOrders(int aReqId);
  void SubscribeOwnTrades(int aReqId);
  void UnSubscribeOwnTrades(int aReqId);
  void UnSubscribe(std::int64_t aChannelId);  // by channel number (the venue deprecates it)
  // Throws before anything is sent for a type the venue no longer has, a market close or a number
  // FormatCurrency cannot hold.
  void AddOrder(const TvyrWSKrakenOrder& aOrder, int aReqId);
  void CancelOrder(const std::string& aOrderId, int aReqId);  // a request id goes out only above 0

  // The token of this connection, fetched over REST when there is none. After a failure (reported
  // through OnException) it stays empty, so the next private operation asks again.
  std::string GetAuthToken();

  TvyrWSKrakenStatusEvent OnKrakenSystemStatus;
  TvyrWSKrakenStatusEvent OnKrakenConnect;  // the first systemStatus of a connection
  TvyrWSKrakenSubscribedEvent OnKrakenSubscribed;
  TvyrWSKrakenSubscriptionErrorEvent OnKrakenSubscriptionError;
  TvyrWSKrakenUnSubscribedEvent OnKrakenUnSubscribed;

protected:
  std::string GetURL() override;
  // The venue drops idle connections: a disabled heartbeat is switched on at 30 seconds.
  int DefaultHeartBeat() const override { return 30; }
  // The session is the token: fetched through the REST row.
  void OpenSession() override;
  // Through OnException, as any failure of the connection.
  void ReportSessionFailure(const std::exception& E) override;
  void FireConnect(TvyrWSConnection& aConnection) override;
  void DispatchEvent(const std::string& aEvent, const std::string& aText) override;

  // aChannel: a row of the venue's channels. Public channels go out at once; private ones with
  // this connection's token, once there is one.
  virtual void SendSubscription(bool aSubscribe, const TvyrStreamChannel& aChannel, const std::vector<std::string>& aPairs,
                                int aReqId, int aDepth = 0, int aInterval = 0);

private:
  void FirePing(const std::string& aEvent, const std::string& aText);
  void FireSystemStatus(const std::string& aEvent, const std::string& aText);
  void FireSubscriptionStatus(const std::string& aEvent, const std::string& aText);
  std::atomic<bool> FFirstStatus{true};  // the next systemStatus is the connection's first
  TvyrWSAPI_REST<TvyrHTTP_API_Kraken_Rest> FREST;
};

class TvyrWS_API_Kraken_Futures;
using TvyrWSKrakenFuturesConnectEvent = std::function<void(TvyrWS_API_Kraken_Futures& aSender, const std::string& aVersion)>;
using TvyrWSKrakenFuturesSubscribedEvent =
    std::function<void(TvyrWS_API_Kraken_Futures& aSender, const std::string& aFeed, const std::string& aProductId)>;
using TvyrWSKrakenFuturesUnSubscribedEvent = TvyrWSKrakenFuturesSubscribedEvent;
using TvyrWSKrakenFuturesErrorEvent = std::function<void(TvyrWS_API_Kraken_Futures& aSender, const std::string& aError)>;

class TvyrWS_API_Kraken_Futures : public TvyrWS_API_Kraken_Base {
public:
  TvyrWS_API_Kraken_Futures();
  ~TvyrWS_API_Kraken_Futures() override;
  std::string ClassName() const override { return "TvyrWS_API_Kraken_Futures"; }

  TvyrWSKrakenFutures_Options Kraken;

  TvyrHTTP_API_Kraken_Futures_Rest& REST_API();

  // Public feeds take product ids; private feeds carry the key and the signed challenge.
  void SubscribeTicker(const std::vector<std::string>& aProductIds);
  void UnSubscribeTicker(const std::vector<std::string>& aProductIds);
  void SubscribeTickerLite(const std::vector<std::string>& aProductIds);
  void UnSubscribeTickerLite(const std::vector<std::string>& aProductIds);
  void SubscribeTrade(const std::vector<std::string>& aProductIds);
  void UnSubscribeTrade(const std::vector<std::string>& aProductIds);
  void SubscribeBook(const std::vector<std::string>& aProductIds);
  void UnSubscribeBook(const std::vector<std::string>& aProductIds);
  void SubscribeHeartbeat();
  void UnSubscribeHeartbeat();
  void SubscribeOpenOrders();
  void UnSubscribeOpenOrders();
  void SubscribeOpenOrdersVerbose();
  void UnSubscribeOpenOrdersVerbose();
  void SubscribeOpenPositions();
  void UnSubscribeOpenPositions();
  void SubscribeAccountLog();
  void UnSubscribeAccountLog();
  void SubscribeFills();
  void UnSubscribeFills();
  void SubscribeAccountBalanceAndMargins();
  void UnSubscribeAccountBalanceAndMargins();
  void SubscribeNotifications();
  void UnSubscribeNotifications();

  // The challenge of this connection; empty before the venue sent one.
  std::string Challenge() const { return SessionCredential(); }

  TvyrWSKrakenFuturesConnectEvent OnKrakenFuturesConnect;
  TvyrWSKrakenFuturesSubscribedEvent OnKrakenFuturesSubscribed;
  TvyrWSKrakenFuturesUnSubscribedEvent OnKrakenFuturesUnSubscribed;
  TvyrWSKrakenFuturesErrorEvent OnKrakenFuturesError;

protected:
  std::string GetURL() override;
  // The venue drops connections without a ping within 60 s: a disabled heartbeat is switched on
  // at 30 seconds, and its ticks are WebSocket pings.
  int DefaultHeartBeat() const override { return 30; }
  bool SendKeepAlive(const std::shared_ptr<TvyrWSConnection>&) override { return false; }
  void SendPing() override;
  // The session is the challenge: asked for with the key, granted by the venue's answer.
  void OpenSession() override;
  void ReportSessionFailure(const std::exception& E) override { DoError(E.what()); }
  void DispatchEvent(const std::string& aEvent, const std::string& aText) override;

  // aFeed: a row of the venue's feeds. Public feeds go out at once; private ones signed with this
  // connection's challenge, once there is one.
  virtual void SendSubscription(bool aSubscribe, const TvyrStreamChannel& aFeed, const std::vector<std::string>& aProductIds);

private:
  void DoError(const std::string& aError);
  void FireAnswer(const std::string& aEvent, const std::string& aText);
  void FireRefusal(const std::string& aEvent, const std::string& aText);
  void FireVenueError(const std::string& aEvent, const std::string& aText);
  void FireChallenge(const std::string& aEvent, const std::string& aText);
  void FireInfo(const std::string& aEvent, const std::string& aText);
  TvyrWSAPI_REST<TvyrHTTP_API_Kraken_Futures_Rest> FREST;
};

}  // namespace vyr
VYR_PUBLIC_END
