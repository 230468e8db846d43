// The module list: one line per venue module, sorted by class name. The simulator starts them in
// this order; each is also reachable by its component name, so that a test starts only some.
#include <stdexcept>

#include "vyrSimBinance.h"
#include "vyrSimBitmex.h"
#include "vyrSimBitstamp.h"
#include "vyrSimCoinbase.h"
#include "vyrSimKraken.h"
#include "vyrVenueSim.h"

namespace vyrsim {

namespace {

struct TEntry {
  std::string_view Name;  // the module's component name
  TSimModuleFactory Factory;
};

template <class TModule> TEntry Entry() {
  return {TModule::cName, [](const TSimContext& aContext) -> std::unique_ptr<TSimModule> { return std::make_unique<TModule>(aContext); }};
}

std::vector<TEntry> Entries() {
  return {
      Entry<TBinanceFuturesSimModule>(),
      Entry<TBinanceSimModule>(),
      Entry<TBitmexSimModule>(),
      Entry<TBitstampSimModule>(),
      Entry<TCoinbaseSimModule>(),
      Entry<TKrakenFuturesSimModule>(),
      Entry<TKrakenSimModule>(),
  };
}

}  // namespace

std::vector<TSimModuleFactory> RegisteredModules() {
  std::vector<TSimModuleFactory> factories;
  for (auto& entry : Entries()) factories.push_back(std::move(entry.Factory));
  return factories;
}

std::vector<std::string> RegisteredModuleNames() {
  std::vector<std::string> names;
  for (const auto& entry : Entries()) names.emplace_back(entry.Name);
  return names;
}

TSimModuleFactory ModuleFactory(std::string_view aName) {
  for (auto& entry : Entries())
    if (entry.Name == aName) return std::move(entry.Factory);
  throw std::out_of_range("venue simulator: no module named " + std::string(aName) + " in the module list");
}

}  // namespace vyrsim
