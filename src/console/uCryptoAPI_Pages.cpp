#include "uCryptoAPI_Pages.h"

namespace vyr {

void RegisterVenuePages(TfrmWebSocketClient& aForm) {
  // Page control order; a venue's page module adds its line here.
  RegisterCoinbasePages(aForm);
}

}  // namespace vyr
