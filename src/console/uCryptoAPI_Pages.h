#pragma once
// The venue page modules. Each adds its venue component, its page, fields, commands and attach step
// to the window and returns the page's descriptor; RegisterVenuePages runs them in the order of the
// page control.
#include "uCryptoAPI.h"

namespace vyr {

TvyrPageDescriptor BinancePage(TfrmWebSocketClient& aForm);
TvyrPageDescriptor KrakenPage(TfrmWebSocketClient& aForm);
TvyrPageDescriptor CoinbasePage(TfrmWebSocketClient& aForm);

void RegisterVenuePages(TfrmWebSocketClient& aForm);

}  // namespace vyr
