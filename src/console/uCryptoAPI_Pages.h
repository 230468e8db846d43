#pragma once
// The venue page modules. Each adds its venue component, its page, fields, commands and attach step
// to the window; RegisterVenuePages calls them in the order of the page control.
namespace vyr {

class TfrmWebSocketClient;

void RegisterCoinbasePages(TfrmWebSocketClient& aForm);

void RegisterVenuePages(TfrmWebSocketClient& aForm);

}  // namespace vyr
