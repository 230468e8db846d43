#pragma once
// The venue page modules. Each adds its venue component, its page, fields, commands and attach step
// to the window and returns the page's descriptor; VenuePageModules lists them in the order of the
// page control, and a test builds a window from the one it drives.
#include "uCryptoAPI.h"

namespace vyr {

TvyrPageDescriptor BinancePage(TfrmWebSocketClient& aForm);
TvyrPageDescriptor BitmexPage(TfrmWebSocketClient& aForm);
TvyrPageDescriptor BitstampPage(TfrmWebSocketClient& aForm);
TvyrPageDescriptor CoinbasePage(TfrmWebSocketClient& aForm);
TvyrPageDescriptor KrakenPage(TfrmWebSocketClient& aForm);

}  // namespace vyr
