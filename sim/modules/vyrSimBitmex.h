#pragma once
// The simulated Bitmex venue ("BITMEX"), live and test net alike (each listener pair shares one key):
//   - TLS WebSocket listeners "Stream" and "StreamTestNet" at /realtime: the venue's "info" greeting
//     on opening; "ping" answered "pong"; every other text must be the compact form
//     {"op":"…","args":[…]}, byte for byte. authKeyExpires is checked (key, an expiry in Unix
//     seconds not passed and at most an hour ahead, hex HMAC-SHA256 of "GET/realtime" + expires);
//     account topics need it first. Refusals are the venue's {"status":…,"error":…,"meta":{},
//     "request":{…}}; a subscription is acknowledged {"success":true,"subscribe":…,"request":{…}},
//     then its table streams "partial", then "insert" or "update" messages.
//   - HTTPS listeners "Rest" and "RestTestNet" under /api/v1: signed requests carry api-expires
//     (Unix seconds: a passed one and one over an hour ahead, as a milliseconds value is, are
//     refused), api-key and api-signature over verb, path with the query as received, expiry and
//     body; refusals are 401 {"error":{"message":…,"name":"HTTPError"}}. Public routes take signed
//     requests too. Unknown, missing or empty parameters and unknown values are answered 400
//     {"error":{"message":…,"name":"ValidationError"}}.
#include <memory>
#include <string>

#include "vyrSimModule.h"

namespace vyrsim {

class TBitmexSimModule : public TSimModule {
public:
  explicit TBitmexSimModule(const TSimContext& aContext);
  ~TBitmexSimModule() override;

  static constexpr const char* cName = "BITMEX";
  std::string Name() const override { return cName; }
  // Endpoints: Stream, StreamTestNet, Rest, RestTestNet.
  // txtBitmexApiKey, txtBitmexApiSecret.
  std::vector<std::pair<std::string, std::string>> CredentialFields() const override;

  const std::string& ApiKey() const;
  const std::string& ApiSecret() const;
  int Logins() const;  // stream logins accepted so far

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vyrsim
