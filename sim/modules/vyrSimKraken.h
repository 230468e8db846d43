#pragma once
// The simulated Kraken venues, spot ("KRAKEN") and futures ("KRAKEN_FUTURES"), sharing one API key
// and one secret (the Base64 text of 64 random bytes), as one account's key pair serves both here.
//
// Spot streams (TLS WebSocket listeners "Stream" and "AuthStream"; the beta entries share them):
//   - a systemStatus on opening, with a connectionID above 2^63;
//   - every text compared byte for byte with the venue's forms, rebuilt from what it carried:
//     {"event": "subscribe","reqid": 7,"pair": ["XBT/USD"],"subscription": {"name": "book","depth": 25}},
//     {"event": "subscribe","subscription": {"name": "ownTrades", "token": "…"}},
//     {"event": "unsubscribe", "channelID": 10001}, {"event": "ping", "reqid": 91512345},
//     {"event": "cancelOrder",["reqid": 4,]"token": "…", "txid": ["…"]} and {"event": "addOrder", "token": "…", …}
//     whose items are the venue's documented ones with its order types ("stop-loss", …), else
//     "EGeneral:Invalid arguments:<name>";
//   - subscriptionStatus per pair (channelID, channelName, pair, reqid when sent), then data arrays
//     on every tick; idle connections hear {"event":"heartbeat"};
//   - private channels and orders only on "AuthStream" with a token GetWebSocketsToken issued, else
//     an error subscriptionStatus (or addOrderStatus / cancelOrderStatus).
// Spot REST ("Rest"): the public and private catalogue with plausible bodies. Every call's items are
// checked against the venue's documented list (names it reads, mandatory ones, enumerated values,
// no empty value): a fault answers {"error":["EGeneral:Invalid arguments:<name>"]}. A private call needs
// the form content type, API-Key with the generated key ({"error":["EAPI:Invalid key"]}), a valid
// API-Sign over the body as received ({"error":["EAPI:Invalid signature"]}) and a nonce above the
// last one accepted ({"error":["EAPI:Invalid nonce"]}); all answers are HTTP 200.
// Futures (live "Stream"/"Rest" and demo "DemoStream"/"DemoRest" listeners, streams at /ws/v1):
//   - {"event":"info","version":1} on opening; {"event":"challenge","api_key":KEY} answered with a
//     UUID; private feeds need the key, that challenge and its signature; subscribed,
//     subscribed_failed or error answers, then feed data; any other request (a JSON "ping") is
//     answered with {"event":"error","message":"Json Error"};
//   - REST under /derivatives/api/v3 and /api/history/v3 with APIKey, Nonce and Authent checked
//     over the query or body as received: {"result":"success",…} or {"result":"error",
//     "error":"authenticationError",…}; items checked against the documented lists as for spot,
//     a fault answering {"result":"error","error":"invalidArgument: <name>",…}; sizes are decimals.
#include <memory>
#include <string>

#include "vyrSimModule.h"

namespace vyrsim {

class TKrakenSimModule : public TSimModule {
public:
  explicit TKrakenSimModule(const TSimContext& aContext);
  ~TKrakenSimModule() override;

  static constexpr const char* cName = "KRAKEN";
  std::string Name() const override { return cName; }
  // Endpoints: Stream, AuthStream, BetaStream, BetaAuthStream, Rest.
  // txtKrakenApiKey, txtKrakenApiSecret.
  std::vector<std::pair<std::string, std::string>> CredentialFields() const override;

  const std::string& ApiKey() const;
  const std::string& ApiSecret() const;  // Base64
  int TokensIssued() const;

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

class TKrakenFuturesSimModule : public TSimModule {
public:
  explicit TKrakenFuturesSimModule(const TSimContext& aContext);
  ~TKrakenFuturesSimModule() override;

  static constexpr const char* cName = "KRAKEN_FUTURES";
  std::string Name() const override { return cName; }
  // Endpoints: Stream, DemoStream, Rest, DemoRest.
  std::vector<std::pair<std::string, std::string>> CredentialFields() const override;
  int ChallengesIssued() const;

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vyrsim
