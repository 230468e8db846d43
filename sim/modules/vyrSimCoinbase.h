#pragma once
// The simulated Coinbase Advanced Trade venue:
//   - two TLS WebSocket listeners (MarketDataStream, UserStream), path "/": every subscribe/unsubscribe
//     text is compared byte for byte with the venue's two documented message forms; private channels
//     ("user", "futures_balance_summary") must carry an ES256 token signed with the generated key,
//     public ones an empty "jwt". Each (un)subscribe is answered with a "subscriptions" message, then
//     every subscribed channel streams plausible messages until it is unsubscribed. Errors are answered
//     with {"type":"error","message":...,"reason":...}.
//   - two HTTPS listeners (Rest, RestSandbox) with base path "/api/v3/brokerage": private routes need
//     "Authorization: Bearer <token>" whose "uri" is the verb, a space, the Host the client connected
//     to and the path without its query; failures answer 401 with a JSON body. The sandbox serves
//     accounts and orders only, with an order book of its own.
#include <memory>
#include <string>

#include "vyrSimModule.h"

namespace vyrsim {

class TCoinbaseSimModule : public TSimModule {
public:
  explicit TCoinbaseSimModule(const TSimContext& aContext);
  ~TCoinbaseSimModule() override;

  static constexpr const char* cName = "COINBASE";
  std::string Name() const override { return cName; }
  // Endpoints: MarketDataStream, UserStream, Rest, RestSandbox.
  // txtCoinbaseApiKey, txtCoinbaseApiSecret (the one-line form of the secret).
  std::vector<std::pair<std::string, std::string>> CredentialFields() const override;

  // "organizations/<uuid>/apiKeys/<uuid>"
  const std::string& ApiKey() const;
  // The EC private key as SEC1 PEM ("-----BEGIN EC PRIVATE KEY-----"); with aOneLine each line break
  // is written as the two characters backslash and n, as a one-line input field holds it.
  std::string ApiSecret(bool aOneLine = false) const;

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vyrsim
