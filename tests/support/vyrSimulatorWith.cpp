#include "vyrSimulatorWith.h"

#include <utility>

namespace vyrtest {

vyrsim::TVenueSimulator SimulatorWith(const std::vector<std::string>& aNames, vyrsim::TVenueSimulatorOptions aOptions) {
  std::vector<vyrsim::TSimModuleFactory> modules;
  for (const auto& name : aNames) modules.push_back(vyrsim::ModuleFactory(name));
  modules.insert(modules.end(), aOptions.ExtraModules.begin(), aOptions.ExtraModules.end());
  aOptions.RegisteredModules = false;
  aOptions.ExtraModules = std::move(modules);
  return vyrsim::TVenueSimulator(std::move(aOptions));
}

}  // namespace vyrtest
