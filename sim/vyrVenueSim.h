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
#include <vector>

#include "vyrSimModule.h"

namespace vyrsim {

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
// The factory of the listed module named aName ("KRAKEN"), so that a simulator can start only some
// modules; throws std::out_of_range for a name the list lacks.
TSimModuleFactory ModuleFactory(std::string_view aName);
// The names of the listed modules, in start order.
std::vector<std::string> RegisteredModuleNames();

}  // namespace vyrsim
