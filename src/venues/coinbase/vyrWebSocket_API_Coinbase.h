#pragma once
// Coinbase Advanced Trade streams: subscribing to the market-data and user channels over one
// connection, and the venue's messages turned into events. The REST client comes through REST_API.
#include <functional>
#include <memory>
#include <string>

#include "vyrExport.h"
#include "vyrHTTP_API_Coinbase.h"
#include "vyrJSON.h"
#include "vyrWebSocket_APIs.h"

VYR_PUBLIC_BEGIN
namespace vyr {

using TvyrWSCoinbaseLog_Options = TvyrHTTPLog_Options;

// ApiKey: the key name (the token's kid and sub); ApiSecret: the EC private key in PEM, where a
// literal "\n" stands for a line break.
struct TvyrWSCoinbase_Options : TvyrVenue_Options {
  TvyrWSCoinbaseLog_Options HTTPLogOptions;
  bool SandBox = false;       // REST only: the stream endpoint stays as it is
  bool UserEndpoint = false;  // the user stream instead of the market-data stream
};

// The venue's channels, in the order of their names in cCoinbaseChannels.
enum class TvyrWSCoinbaseChannel {
  ccHeartbeats,
  ccCandles,
  ccMarketTrades,
  ccStatus,
  ccTicker,
  ccTickerBatch,
  ccLevel2,
  ccUser,
  ccFuturesBalanceSummary,
};

class TvyrWS_API_Coinbase;
using TvyrWSCoinbaseSubscriptionsEvent =
    std::function<void(TvyrWS_API_Coinbase& aSender, const std::string& aSubscription)>;
using TvyrWSCoinbaseHeartbeatsEvent = std::function<void(TvyrWS_API_Coinbase& aSender, const std::string& aHeartbeat)>;
using TvyrWSCoinbaseMessageEvent =
    std::function<void(TvyrWS_API_Coinbase& aSender, const std::string& aType, const std::string& aRawMessage)>;
using TvyrWSCoinbaseErrorEvent = std::function<void(TvyrWS_API_Coinbase& aSender, const std::string& aError,
                                                    const std::string& aReason, const std::string& aRawMessage)>;
// The sender is the stream component.
using TvyrWSCoinbaseHTTPExceptionEvent = TvyrWSAPIHTTPExceptionEvent;

class TvyrWS_API_Coinbase : public TvyrWSAPI_client {
public:
  TvyrWS_API_Coinbase() = default;
  ~TvyrWS_API_Coinbase() override;
  std::string ClassName() const override { return "TvyrWS_API_Coinbase"; }

  TvyrWSCoinbase_Options Coinbase;

  // The venue's endpoints, shared with the REST client.
  TvyrEndpointTable& Endpoints() const { return *FEndpoints; }
  TvyrEndpointTablePtr EndpointTable() const override { return FEndpoints; }

  // The REST client, created on the first read; every read copies the credentials, SandBox, the
  // endpoints and the log switch into it and routes its failures to OnCoinbaseHTTPException when
  // that has a handler.
  TvyrHTTP_API_Coinbase_Rest& REST_API();

  // Each sends one message through the attached client (nothing without one). User and futures
  // balance summary carry a freshly signed token and throw when it cannot be built.
  void SubscribeHeartBeat();
  void UnSubscribeHeartBeat();
  void SubscribeCandles(const std::string& aProductId);
  void UnSubscribeCandles(const std::string& aProductId);
  void SubscribeMarketTrades(const std::string& aProductId);
  void UnSubscribeMarketTrades(const std::string& aProductId);
  void SubscribeStatus(const std::string& aProductId);
  void UnSubscribeStatus(const std::string& aProductId);
  void SubscribeTicker(const std::string& aProductId);
  void UnSubscribeTicker(const std::string& aProductId);
  void SubscribeTickerBatch(const std::string& aProductId);
  void UnSubscribeTickerBatch(const std::string& aProductId);
  void SubscribeLevel2(const std::string& aProductId);
  void UnSubscribeLevel2(const std::string& aProductId);
  void SubscribeUser(const std::string& aProductId);
  void UnSubscribeUser(const std::string& aProductId);
  void SubscribeFuturesBalanceSummary();
  void UnSubscribeFuturesBalanceSummary();

  TvyrWSCoinbaseSubscriptionsEvent OnCoinbaseSubscriptions;
  TvyrWSCoinbaseHeartbeatsEvent OnCoinbaseHeartbeats;
  TvyrWSCoinbaseMessageEvent OnCoinbaseMessage;  // aType: the channel ("l2_data", "ticker", ...)
  TvyrWSCoinbaseErrorEvent OnCoinbaseError;      // a message of type "error": its message and reason
  TvyrWSCoinbaseHTTPExceptionEvent OnCoinbaseHTTPException;

protected:
  // The user stream when Coinbase.UserEndpoint is set, else the market-data stream.
  std::string GetURL() override;
  // The venue drops idle connections: a disabled heartbeat is switched on at 30 seconds.
  int DefaultHeartBeat() const override { return 30; }
  void FireMessage(TvyrWSConnection& aConnection, const std::string& aText) override;
  // The one message every Subscribe/UnSubscribe operation sends.
  virtual void SendSubscription(bool aSubscribe, TvyrWSCoinbaseChannel aChannel, const std::string& aProductId);

private:
  void FireSubscriptions(const std::string& aChannel, const std::string& aText);
  void FireHeartbeats(const std::string& aChannel, const std::string& aText);
  TvyrEndpointTablePtr FEndpoints = std::make_shared<TvyrCoinbase_Endpoints>();
  TvyrWSAPI_REST<TvyrHTTP_API_Coinbase_Rest> FREST;
  TvyrJWTSigner_ES256 FSigner;  // keeps the key read for the previous token
};

}  // namespace vyr
VYR_PUBLIC_END
