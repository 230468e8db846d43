#pragma once
// A fake trading venue on loopback, for tests and for the console's simulated mode. It is an
// independent peer: it shares no code with the product and checks what clients send with OpenSSL
// directly. At construction it makes a private test CA and a server certificate (EC P-256, for
// localhost and 127.0.0.1) in a temporary directory of its own (mode 0700, removed on destruction),
// generates venue credentials, and starts its listeners on ports the OS chooses.
//
// Coinbase Advanced Trade:
//   - two TLS WebSocket listeners (market data, user), path "/": every subscribe/unsubscribe text is
//     compared byte for byte with the venue's two documented message forms; private channels ("user",
//     "futures_balance_summary") must carry an ES256 token signed with the generated key, public ones
//     an empty "jwt". Each (un)subscribe is answered with a "subscriptions" message, then every
//     subscribed channel streams plausible messages until it is unsubscribed. Errors are answered
//     with {"type":"error","message":...,"reason":...}.
//   - two HTTPS listeners (production, sandbox) with base path "/api/v3/brokerage": private routes
//     need "Authorization: Bearer <token>" whose "uri" is the verb, a space, the Host the client
//     connected to and the path without its query; failures answer 401 with a JSON body.
// Everything received is recorded; tests can read the records, wait for them, push texts to the
// connected stream clients and drop connections.
// This header exposes no Boost type.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyrtest {

struct TCoinbaseSimEndpoints {
  std::string MarketDataStream;  // wss://127.0.0.1:PORT
  std::string UserStream;        // wss://127.0.0.1:PORT
  std::string Rest;              // https://127.0.0.1:PORT/api/v3/brokerage
  std::string RestSandbox;       // https://127.0.0.1:PORT/api/v3/brokerage
};

// One REST request as it arrived, with the status the simulator answered.
struct TSimRequest {
  std::string Method;
  std::string Target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> Headers;  // in the order sent
  std::string Body;
  bool Sandbox = false;  // arrived on the sandbox listener
  int Status = 0;        // of the answer
  std::string Answer;    // body of the answer
  // The value of the first header named aName (any letter case); "" when there is none.
  std::string Header(std::string_view aName) const;
};

// One text a stream client sent.
struct TSimStreamText {
  bool User = false;   // arrived on the user stream listener (else market data)
  int Connection = 0;  // 1 for the first stream connection accepted (both listeners count)
  std::string Text;
};

struct TVenueSimulatorOptions {
  // Interval between two data messages of one subscribed channel.
  std::chrono::milliseconds StreamInterval{250};
};

class TVenueSimulator {
public:
  explicit TVenueSimulator(TVenueSimulatorOptions aOptions = {});
  ~TVenueSimulator();  // stops the listeners and connections within a bound, removes the temporary files
  TVenueSimulator(const TVenueSimulator&) = delete;
  TVenueSimulator& operator=(const TVenueSimulator&) = delete;

  // PEM file of the CA that signed the server certificate: what a client must trust.
  const std::string& CAFile() const;

  TCoinbaseSimEndpoints Coinbase() const;
  // "organizations/<uuid>/apiKeys/<uuid>"
  std::string CoinbaseApiKey() const;
  // The EC private key as SEC1 PEM ("-----BEGIN EC PRIVATE KEY-----"); with aOneLine each line break
  // is written as the two characters backslash and n, as a one-line input field holds it.
  std::string CoinbaseApiSecret(bool aOneLine = false) const;

  // All thread-safe.
  std::vector<std::string> CoinbaseStreamTexts() const;  // texts only, in arrival order
  std::vector<TSimStreamText> CoinbaseStreamRecords() const;
  std::vector<TSimRequest> CoinbaseRequests() const;
  int CoinbaseStreamConnections() const;  // stream connections open now
  int CoinbaseErrorsSent() const;         // error messages the stream listeners answered
  // Sends aText to every open stream connection (both listeners), as it is.
  void CoinbasePush(const std::string& aText);
  // Closes every open stream connection at the TCP level, without a close frame.
  void CoinbaseDropConnections();

  // Waits until aCondition() holds (checked whenever something is recorded or a connection opens or
  // ends); false when aTimeout passed first. aCondition may call the queries above.
  bool WaitFor(const std::function<bool()>& aCondition,
               std::chrono::milliseconds aTimeout = std::chrono::milliseconds(5000)) const;

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vyrtest
