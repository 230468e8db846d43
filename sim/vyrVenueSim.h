#pragma once
// The local venue simulator: fake trading venues on loopback, for tests and for the console's
// simulated mode. It is an independent peer: it shares no code with the product and checks what
// clients send with OpenSSL directly. At construction it makes a private test CA and a server
// certificate (EC P-256, for localhost and 127.0.0.1) in a temporary directory of its own (mode 0700,
// removed on destruction), then starts every registered venue module on ports the OS chooses.
// A module reports its endpoints under the product's endpoint names, the console fields to fill with
// its generated credentials, and keeps its own records of what arrived.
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

class TSimKit;     // sim/kit/vyrSimKit.h: listeners, sessions, routes and records of one module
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
  // Product endpoint name -> URL, in a fixed order.
  virtual std::vector<std::pair<std::string, std::string>> Endpoints() const = 0;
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

struct TVenueSimulatorOptions {
  // Interval between two data messages of one subscribed channel.
  std::chrono::milliseconds StreamInterval{250};
  bool RegisteredModules = true;               // start every module of the module list
  std::vector<TSimModuleFactory> ExtraModules;  // started after them, e.g. modules a test defines
};

class TVenueSimulator {
public:
  explicit TVenueSimulator(TVenueSimulatorOptions aOptions = {});  // starts the modules
  ~TVenueSimulator();  // stops every module within a bound, removes the temporary files
  TVenueSimulator(const TVenueSimulator&) = delete;
  TVenueSimulator& operator=(const TVenueSimulator&) = delete;

  // PEM file of the CA that signed the server certificate: what a client must trust.
  const std::string& CAFile() const;
  // The module named aName; throws std::out_of_range for a name no module has.
  TSimModule& Module(std::string_view aName) const;
  std::vector<TSimModule*> Modules() const;  // in start order
  // Every module's endpoints plus "RootCertFile", in the --endpoints file format:
  // {"COINBASE":{"MarketDataStream":"wss://127.0.0.1:1234",...,"RootCertFile":"/tmp/.../ca.crt"}}
  std::string EndpointsJSON() const;

  // Waits until aCondition() holds (checked whenever a module records something or a connection
  // opens or ends); false when aTimeout passed first. aCondition may call the module queries.
  bool WaitFor(const std::function<bool()>& aCondition,
               std::chrono::milliseconds aTimeout = std::chrono::milliseconds(5000)) const;

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

// The modules of the module list (sim/modules/vyrSimModules.cpp), in start order.
std::vector<TSimModuleFactory> RegisteredModules();

}  // namespace vyrsim
