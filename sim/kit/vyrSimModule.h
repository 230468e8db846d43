#pragma once
// The face of one venue module: what the simulator hands it (TSimContext), what it reports (its
// name, endpoints and credential fields) and the records it keeps (requests, stream texts). A module
// derives from TSimModule and builds itself from the kit (vyrSimKit.h); the simulator
// (vyrVenueSim.h) starts and stops it through this interface only.
// This header exposes no Boost type.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyrsim {

// One REST request as it arrived, with the status the module answered.
struct TSimRequest {
  std::string Listener;  // endpoint name it arrived on: "Rest", "RestSandbox", ...
  std::string Method;
  std::string Target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> Headers;  // in the order sent
  std::string Body;
  int Status = 0;      // of the answer
  std::string Answer;  // body of the answer
  // The value of the first header named aName (any letter case); "" when there is none.
  std::string Header(std::string_view aName) const;
};

// One text a stream client sent.
struct TSimStreamText {
  std::string Listener;  // endpoint name: "MarketDataStream", "UserStream", ...
  int Connection = 0;    // 1 for the first stream connection the module accepted (all its listeners count)
  std::string Text;
};

class TSimKit;     // vyrSimKit.h: listeners, sessions, routes and records of one module
class TSimSignal;  // wakes TVenueSimulator::WaitFor whenever any module records something

// What the simulator hands every module it starts.
struct TSimContext {
  std::string CAFile, CertFile, KeyFile;  // PEM files of the simulator's PKI
  std::chrono::milliseconds StreamInterval{250};
  std::shared_ptr<TSimSignal> Signal;
};

// One venue module. A module adds its listeners and routes to Kit() in its constructor; the
// simulator starts it after construction and stops it before destroying it.
class TSimModule {
public:
  virtual ~TSimModule();
  TSimModule(const TSimModule&) = delete;
  TSimModule& operator=(const TSimModule&) = delete;

  virtual std::string Name() const = 0;  // the product's component name: "COINBASE"
  // Product endpoint name -> URL, in the order the listeners and aliases were added to Kit().
  virtual std::vector<std::pair<std::string, std::string>> Endpoints() const;
  // Console field name -> the value to type into it.
  virtual std::vector<std::pair<std::string, std::string>> CredentialFields() const = 0;

  // Records of this module only; all thread-safe.
  std::vector<TSimRequest> Requests() const;
  std::vector<TSimStreamText> StreamRecords() const;
  std::vector<std::string> StreamTexts() const;  // texts only, in arrival order
  int StreamConnections() const;  // stream connections open now
  int ErrorsSent() const;         // error messages the stream handlers answered
  // Sends aText, as it is, to every open stream connection of this module.
  void Push(const std::string& aText);
  // Closes every open stream connection of this module at the TCP level, without a close frame.
  void Drop();

  void Start();  // the io thread starts serving the listeners added so far
  void Stop();   // ends listeners, connections and the io thread within a bound; idempotent

protected:
  explicit TSimModule(const TSimContext& aContext);
  TSimKit& Kit() const { return *FKit; }

private:
  std::unique_ptr<TSimKit> FKit;
};

using TSimModuleFactory = std::function<std::unique_ptr<TSimModule>(const TSimContext& aContext)>;

}  // namespace vyrsim
