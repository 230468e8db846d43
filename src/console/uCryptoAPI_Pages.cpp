#include "uCryptoAPI_Pages.h"

namespace vyr {

namespace {

using TvyrPageModule = TvyrPageDescriptor (*)(TfrmWebSocketClient&);

// Page control order; a venue's page module adds its line here.
constexpr TvyrPageModule cPageModules[] = {
    &BinancePage,
    &KrakenPage,
    &CoinbasePage,
};

}  // namespace

void RegisterVenuePages(TfrmWebSocketClient& aForm) {
  for (const auto module : cPageModules) aForm.AddDescriptor(module(aForm));
}

}  // namespace vyr
