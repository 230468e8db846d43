#include "vyrVenueSim.h"

#include <stdexcept>

#include "vyrSimKit.h"

namespace vyrsim {

class TVenueSimulator::TImpl {
public:
  explicit TImpl(const TVenueSimulatorOptions& aOptions) : FPki(MakePki(FDir)) {
    const TSimContext context{FPki.CAFile, FPki.CertFile, FPki.KeyFile, aOptions.StreamInterval, FSignal};
    std::vector<TSimModuleFactory> factories;
    if (aOptions.RegisteredModules) factories = RegisteredModules();
    factories.insert(factories.end(), aOptions.ExtraModules.begin(), aOptions.ExtraModules.end());
    try {
      for (const auto& factory : factories) {
        FModules.push_back(factory(context));
        FModules.back()->Start();
      }
    } catch (...) {
      StopAll();  // the modules that did start must not outlive their state; then report the failure
      throw;
    }
  }

  ~TImpl() { StopAll(); }

  // Every module stops before any dies: a module's handlers use state its derived part owns.
  void StopAll() {
    for (const auto& module : FModules) module->Stop();
  }

  std::shared_ptr<TSimSignal> FSignal = std::make_shared<TSimSignal>();
  TPrivateDir FDir;
  TPki FPki;
  std::vector<std::unique_ptr<TSimModule>> FModules;  // last: stopped, then destroyed before the files go
};

TVenueSimulator::TVenueSimulator(TVenueSimulatorOptions aOptions) : FImpl(std::make_unique<TImpl>(aOptions)) {}
TVenueSimulator::~TVenueSimulator() = default;

const std::string& TVenueSimulator::CAFile() const { return FImpl->FPki.CAFile; }

TSimModule& TVenueSimulator::Module(std::string_view aName) const {
  for (const auto& module : FImpl->FModules)
    if (module->Name() == aName) return *module;
  throw std::out_of_range("venue simulator: no module named " + std::string(aName));
}

std::vector<TSimModule*> TVenueSimulator::Modules() const {
  std::vector<TSimModule*> modules;
  for (const auto& module : FImpl->FModules) modules.push_back(module.get());
  return modules;
}

std::string TVenueSimulator::EndpointsJSON() const {
  std::string out = "{";
  for (const auto& module : FImpl->FModules) {
    out += (out.size() > 1 ? ",\n " : "\n ") + Quote(module->Name()) + ": {";
    for (const auto& [name, url] : module->Endpoints()) out += Quote(name) + ": " + Quote(url) + ", ";
    out += "\"RootCertFile\": " + Quote(CAFile()) + "}";
  }
  return out + "\n}\n";
}

bool TVenueSimulator::WaitFor(const std::function<bool()>& aCondition, std::chrono::milliseconds aTimeout) const {
  return FImpl->FSignal->WaitFor(aCondition, aTimeout);
}

}  // namespace vyrsim
