// The module list: one line per venue module, in start order.
#include "vyrSimBinance.h"
#include "vyrSimCoinbase.h"
#include "vyrSimKraken.h"

namespace vyrsim {

namespace {

template <class TModule> TSimModuleFactory Factory() {
  return [](const TSimContext& aContext) -> std::unique_ptr<TSimModule> { return std::make_unique<TModule>(aContext); };
}

}  // namespace

std::vector<TSimModuleFactory> RegisteredModules() {
  return {
      Factory<TBinanceSimModule>(),
      Factory<TBinanceFuturesSimModule>(),
      Factory<TKrakenSimModule>(),
      Factory<TKrakenFuturesSimModule>(),
      Factory<TCoinbaseSimModule>(),
  };
}

}  // namespace vyrsim
