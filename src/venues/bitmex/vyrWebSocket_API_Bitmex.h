#pragma once
// The Bitmex realtime stream: thirty topics subscribed and unsubscribed by name (a symbol after ":"
// for those that take one), the authKeyExpires login the application asks for, the venue's "ping"
// text as keep-alive, and the venue's replies as typed events. The REST client is handed out as
// REST_API.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vyrExport.h"
#include "vyrHTTP_API_Bitmex.h"
#include "vyrWebSocket_APIs.h"

VYR_PUBLIC_BEGIN
namespace vyr {

// The topics in the venue's order; public first, then those of the account (from btmAffiliate).
enum class TwsBitmexTopics {
  btmAnnouncement, btmChat, btmConnected, btmFunding, btmInstrument, btmInsurance, btmLiquidation,
  btmOrderBookL2_25, btmOrderBookL2, btmOrderBook10, btmPublicNotifications, btmQuote, btmQuoteBin1m,
  btmQuoteBin5m, btmQuoteBin1h, btmQuoteBin1d, btmSettlement, btmTrade, btmTradeBin1m, btmTradeBin5m,
  btmTradeBin1h, btmTradeBin1d, btmAffiliate, btmExecution, btmOrder, btmMargin, btmPosition,
  btmPrivateNotifications, btmTransact, btmWallet,
};
inline constexpr int cBitmexTopicCount = 30;

std::string_view BitmexTopicText(TwsBitmexTopics aTopic);  // "announcement" … "wallet"; "" outside
bool BitmexTopicTakesSymbol(TwsBitmexTopics aTopic);
bool BitmexTopicIsPrivate(TwsBitmexTopics aTopic);
// The topic a "table" names; the first topic for a name the venue added since.
TwsBitmexTopics BitmexTopicOf(std::string_view aTable);
// The argument of a (un)subscription: the topic text, then ":" and aSymbol when the topic takes one
// and aSymbol is given.
std::string BitmexTopicArgument(TwsBitmexTopics aTopic, const std::string& aSymbol);
// hex(HMAC-SHA256(aSecret, "GET/realtime" + aExpires)): the stream login's signature.
std::string BitmexStreamSignature(std::int64_t aExpires, std::string_view aSecret);

using TvyrWSBitmexLog_Options = TvyrHTTPLog_Options;

struct TvyrWSBitmex_Options : TvyrVenue_Options {
  TvyrWSBitmexLog_Options HTTPLogOptions;  // handed to the REST client
  bool TestNet = false;
};

class TvyrWS_API_Bitmex;
using TvyrWSBitmexConnectEvent = std::function<void(TvyrWS_API_Bitmex& aSender, const std::string& aMessage)>;
using TvyrWSBitmexSubscribedEvent = std::function<void(TvyrWS_API_Bitmex& aSender, const std::string& aChannel)>;
using TvyrWSBitmexUnsubscribedEvent = TvyrWSBitmexSubscribedEvent;
using TvyrWSBitmexMessageEvent =
    std::function<void(TvyrWS_API_Bitmex& aSender, TwsBitmexTopics aTopic, const std::string& aMessage)>;
using TvyrWSBitmexErrorEvent = std::function<void(TvyrWS_API_Bitmex& aSender, const std::string& aMessage)>;
using TvyrWSBitmexAuthenticatedEvent = std::function<void(TvyrWS_API_Bitmex& aSender)>;
using TvyrWSBitmexHTTPExceptionEvent = TvyrWSAPIHTTPExceptionEvent;  // the sender is the stream component

class TvyrWS_API_Bitmex : public TvyrWSAPI_client {
public:
  TvyrWS_API_Bitmex();
  ~TvyrWS_API_Bitmex() override;
  std::string ClassName() const override { return "TvyrWS_API_Bitmex"; }

  TvyrWSBitmex_Options Bitmex;

  // The venue's endpoints, shared with the REST client.
  TvyrEndpointTable& Endpoints() const { return *FEndpoints; }
  TvyrEndpointTablePtr EndpointTable() const override { return FEndpoints; }

  // The REST client, created on the first read; every read copies the credentials, the test-net
  // switch and the log switch into it and routes its failures to OnBitmexHTTPException when that
  // has a handler. On creation it takes the attached client's TLS version and handler kind; peer
  // verification stays on.
  TvyrHTTP_API_Bitmex_Rest& REST_API();

  // {"op":"subscribe","args":["orderBookL2_25:XBTUSD"]}; nothing is sent without a client.
  void Subscribe(TwsBitmexTopics aTopic, const std::string& aSymbol);
  void Unsubscribe(TwsBitmexTopics aTopic, const std::string& aSymbol);
  // {"op":"authKeyExpires","args":[key,expires,signature]}, expires five seconds ahead in whole
  // Unix seconds. Nothing authenticates by itself: after a reconnect the application asks again,
  // and account topics made again by resubscribing wait for it.
  void Authenticate();

  // The texts the operations send.
  static std::string SubscriptionText(bool aSubscribe, TwsBitmexTopics aTopic, const std::string& aSymbol);
  std::string AuthenticationText(std::int64_t aExpires) const;

  TvyrWSBitmexAuthenticatedEvent OnBitmexAuthenticated;
  TvyrWSBitmexConnectEvent OnBitmexConnect;  // the venue's greeting ("info")
  TvyrWSBitmexErrorEvent OnBitmexError;
  TvyrWSBitmexMessageEvent OnBitmexMessage;  // table data
  TvyrWSBitmexSubscribedEvent OnBitmexSubscribed;
  TvyrWSBitmexUnsubscribedEvent OnBitmexUnsubscribed;
  TvyrWSBitmexHTTPExceptionEvent OnBitmexHTTPException;

protected:
  std::string GetURL() override;
  // The host follows TestNet as it stands when a connection starts.
  void PrepareConnect() override;
  // The venue's "ping" text instead of a WebSocket ping; the heartbeat is the application's to switch on.
  bool SendKeepAlive(const std::shared_ptr<TvyrWSConnection>& aConnection) override;
  // Route, and OnMessage for a text it leaves.
  void FireMessage(TvyrWSConnection& aConnection, const std::string& aText) override;
  // "pong" is dropped; otherwise the first of table, subscribe, unsubscribe, error, info, request
  // the message carries picks its event. False for a message with none of them.
  bool Route(const std::string& aText);

private:
  void SendText(const std::string& aText);
  void SendSubscription(bool aSubscribe, TwsBitmexTopics aTopic, const std::string& aSymbol);
  void FireTable(const std::string& aKind, const std::string& aText);
  void FireSubscription(const std::string& aKind, const std::string& aText);
  void FireVenueError(const std::string& aKind, const std::string& aText);
  void FireInfo(const std::string& aKind, const std::string& aText);
  void FireRequest(const std::string& aKind, const std::string& aText);
  bool Succeeded() const;

  TvyrEndpointTablePtr FEndpoints;
  TvyrWSAPI_REST<TvyrHTTP_API_Bitmex_Rest> FREST;
};

}  // namespace vyr
VYR_PUBLIC_END
