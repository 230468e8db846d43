#include "uCryptoAPI_Pages.h"

namespace vyr {

// One line per page module. The order is the page control's, which is also the order components
// are listed in (--endpoints, the refusals naming the known ones): a venue adds its line where its
// page goes.
std::vector<TvyrPageModule> VenuePageModules() {
  return {
      &BinancePage,
      &BitstampPage,
      &BitmexPage,
      &KrakenPage,
      &CoinbasePage,
  };
}

}  // namespace vyr
