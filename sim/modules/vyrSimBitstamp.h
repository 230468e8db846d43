#pragma once
// The simulated Bitstamp venue ("BITSTAMP"), one generated API key and secret:
//   - a TLS WebSocket listener "Stream" (the venue's URL has no path): every text is compared byte
//     for byte with the client's two forms, {"event": "bts:subscribe","data": {"channel": "live_trades_btcusd"}}
//     and {"event": "bts:subscribe","data": {"channel": "private-my_orders_btcusd-ID", "auth": "TOKEN"}};
//     a private channel needs a token this module issued, unexpired, and the user id it was issued
//     for. Each (un)subscription is acknowledged (bts:subscription_succeeded,
//     bts:unsubscription_succeeded) or refused with bts:error; subscribed channels stream trades,
//     orders and books.
//   - an HTTPS listener "Rest" serving /api/v2 (paths with or without their trailing slash): public
//     market data, and the private calls with the X-Auth version-2 checks in the venue's order
//     (headers, a lower-case 36-character nonce used once, a timestamp within 150 s, version v2, a
//     Content-Type with a body and none without, the HMAC-SHA256 over the Host header as sent),
//     refused with 403 {"status":"error","reason":"Invalid signature","code":"API0005"} and the
//     like; unknown, missing or malformed parameters get the venue's response codes.
#include <memory>
#include <string>

#include "vyrSimModule.h"

namespace vyrsim {

class TBitstampSimModule : public TSimModule {
public:
  explicit TBitstampSimModule(const TSimContext& aContext);
  ~TBitstampSimModule() override;

  static constexpr const char* cName = "BITSTAMP";
  std::string Name() const override { return cName; }
  // Endpoints: Stream, Rest. Fields: txtBistampAPI, txtBitstampSecret.
  std::vector<std::pair<std::string, std::string>> CredentialFields() const override;

  const std::string& ApiKey() const;
  const std::string& ApiSecret() const;
  const std::string& UserId() const;  // the account the tokens are issued for
  int TokensIssued() const;
  // Seconds a new token is valid (60, as the venue's samples show).
  void SetTokenValidity(int aSeconds);

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vyrsim
