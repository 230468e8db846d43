// The BITMEX page: the login above two sub-pages, "WebSocket" (a topic list with Subscribe and
// Unsubscribe) and "REST" (nine buttons with fixed arguments). REST failures reach the default error
// report: the page does not handle the component's HTTP exception event.
#include <string>
#include <vector>

#include "uCryptoAPI.h"
#include "uCryptoAPI_PageKit.h"
#include "uCryptoAPI_Pages.h"
#include "vyrWebSocket_Venues.h"

namespace vyr {

namespace {

constexpr TvyrSides cSides{TvyrHTTPBitmexOrderSide::bmosBuy, TvyrHTTPBitmexOrderSide::bmosSell};
constexpr int cQuantityDigits = 6;  // what the order body writes: an amount rounding to zero is refused here

void LogEvents(TfrmWebSocketClient& aForm, TvyrWSAPI_Bitmex& aBitmex) {
  aBitmex.OnConnect = [&aForm](TvyrWSConnection&) { aForm.Log("#connected"); };
  aBitmex.OnDisconnect = [&aForm](TvyrWSConnection&, int) { aForm.Log("#disconnected"); };
  aBitmex.OnBitmexConnect = [&aForm](TvyrWS_API_Bitmex&, const std::string& aMessage) {
    aForm.Log("#Bitmex Connected: " + aMessage);
  };
  aBitmex.OnBitmexAuthenticated = [&aForm](TvyrWS_API_Bitmex&) { aForm.Log("#Bitmex Authenticated"); };
  aBitmex.OnBitmexSubscribed = [&aForm](TvyrWS_API_Bitmex&, const std::string& aChannel) {
    aForm.Log("Bitmex Subscribed: " + aChannel);
  };
  aBitmex.OnBitmexUnsubscribed = [&aForm](TvyrWS_API_Bitmex&, const std::string& aChannel) {
    aForm.Log("Bitmex Unsubscribed: " + aChannel);
  };
  aBitmex.OnBitmexMessage = [&aForm](TvyrWS_API_Bitmex&, TwsBitmexTopics, const std::string& aMessage) {
    aForm.Log("Bitmex Message: " + aMessage);
  };
  aBitmex.OnBitmexError = [&aForm](TvyrWS_API_Bitmex&, const std::string& aMessage) {
    aForm.Log("Bitmex Error: " + aMessage);
  };
}

void WebSocketPage(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, TvyrWSAPI_Bitmex& aBitmex) {
  auto& ws = aForm.AddSubPage(aPage, "tabBitmexWebSocket", "WebSocket");
  std::vector<std::string> topics;
  for (int i = 0; i < cBitmexTopicCount; ++i) topics.emplace_back(BitmexTopicText(static_cast<TwsBitmexTopics>(i)));
  aForm.AddChoice(ws, "cboBitmexTopics", "Topics", std::move(topics),
                  static_cast<int>(TwsBitmexTopics::btmOrderBookL2_25));
  const auto topic = [&aForm] { return static_cast<TwsBitmexTopics>(aForm.ItemIndex("cboBitmexTopics")); };
  const auto symbol = [&aForm] { return aForm.Text("txtBitmexSymbol"); };
  aForm.AddStreamCommands(ws, {{"btnBitmexSubscribe", "Subscribe", [&aBitmex, topic, symbol] { aBitmex.Subscribe(topic(), symbol()); },
                                "btnBitmexUnsubscribe", "Unsubscribe",
                                [&aBitmex, topic, symbol] { aBitmex.Unsubscribe(topic(), symbol()); }}});
}

void RestPage(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, TvyrWSAPI_Bitmex& aBitmex) {
  auto& rest = aForm.AddSubPage(aPage, "tabBitmexREST", "REST");
  const auto api = [&aBitmex]() -> TvyrHTTP_API_Bitmex_Rest& { return aBitmex.REST_API(); };
  const auto symbol = [&aForm] { return aForm.Text("txtBitmexSymbol"); };
  aForm.AddRestCommand(rest, "btnBitmexGetExecutions", "Get Executions",
                       [api] { return api().GetExecutions("", "", "", 100, 0, false, 0, 0); });
  aForm.AddRestCommand(rest, "btnBitmexGetOrderBook", "Get Order Book",
                       [api, symbol] { return api().GetOrderBook(symbol(), 25); });
  aForm.AddRestCommand(rest, "btnBitmexGetPosition", "Get Position", [api] { return api().GetPosition("", 100); });
  aForm.AddRestCommand(rest, "btnBitmexGetQuote", "Get Quote",
                       [api, symbol] { return api().GetQuotes(symbol(), "", "", 100, 0, false, 0, 0); });
  aForm.AddRestCommand(rest, "btnBitmexGetInstrument", "Get Instrument",
                       [api, symbol] { return api().GetInstruments(symbol(), "", "", 100, 0, false, 0, 0); });
  aForm.AddRestCommand(rest, "btnBitmexGetOrders", "Get Orders",
                       [api, symbol] { return api().GetOrders(symbol(), "", "", 100, 0, false, 0, 0); });

  aForm.AddSide(rest, "cboBitmexMarketOrderSide");
  aForm.AddText(rest, "txtBitmexMarketOrderSize", "Amount", "100.00");
  aForm.AddRestCommand(
      rest, "btnBitmexMarketOrder", "Market Order",
      [&aForm, api, symbol] {
        const double quantity = aForm.AmountOf("txtBitmexMarketOrderSize", cQuantityDigits);  // before anything is sent
        return api().PlaceMarketOrder(cSides.Of(aForm, "cboBitmexMarketOrderSide"), symbol(), quantity);
      },
      {"cboBitmexMarketOrderSide", "txtBitmexMarketOrderSize"});
  aForm.AddSide(rest, "cboBitmexLimitOrderSide");
  aForm.AddText(rest, "txtBitmexLimitOrderSize", "Amount", "100.00");
  aForm.AddText(rest, "txtBitmexLimitOrderPrice", "Limit Price", "4500.00");
  aForm.AddRestCommand(
      rest, "btnBitmexLimitOrder", "Limit Order",
      [&aForm, api, symbol] {
        const double quantity = aForm.AmountOf("txtBitmexLimitOrderSize", cQuantityDigits);
        const double price = aForm.AmountOf("txtBitmexLimitOrderPrice", cQuantityDigits);
        // Always hidden: the page places no visible limit order.
        return api().PlaceLimitOrder(cSides.Of(aForm, "cboBitmexLimitOrderSide"), symbol(), quantity, price, true);
      },
      {"cboBitmexLimitOrderSide", "txtBitmexLimitOrderSize", "txtBitmexLimitOrderPrice"});
  aForm.AddRestCommand(rest, "btnBitmexCancelAllOrders", "Cancel All Orders",
                       [api, symbol] { return api().CancelAllOrders(symbol(), "", ""); });
}

}  // namespace

TvyrPageDescriptor BitmexPage(TfrmWebSocketClient& aForm) {
  auto& bitmex = aForm.AddComponent<TvyrWSAPI_Bitmex>("BITMEX");
  bitmex.Bitmex.TestNet = false;
  bitmex.Bitmex.HTTPLogOptions.Enabled = false;
  LogEvents(aForm, bitmex);

  auto& page = aForm.AddPage("tabBITMEX", "BITMEX");
  aForm.AddText(page, "txtBitmexSymbol", "Symbol", "XBTUSD");
  // The secret is masked like every other.
  const auto credentials = AddCredentialFields(aForm, page, "Bitmex", {&bitmex.Bitmex});
  aForm.AddCheck(page, "chkBitmexTestNet", "TestNet").OnChange = [&aForm, &bitmex] {
    bitmex.Bitmex.TestNet = aForm.Checked("chkBitmexTestNet");
    aForm.Attach("AttachBitmex");
  };
  aForm.AddCommand(page, "btnBitmexAuthenticate", "Authenticate", [credentials, &bitmex] {
    credentials.Copy();
    bitmex.Authenticate();
  });

  WebSocketPage(aForm, page, bitmex);
  RestPage(aForm, page, bitmex);

  TvyrAttachStep attach;
  attach.Component = &bitmex;
  // Only an empty option is filled from its field: a key set elsewhere stays.
  attach.AfterRegistration = [&aForm, &bitmex, fields = credentials.Fields] {
    if (bitmex.Bitmex.ApiKey.empty()) bitmex.Bitmex.ApiKey = aForm.Text(fields[0]);
    if (bitmex.Bitmex.ApiSecret.empty()) bitmex.Bitmex.ApiSecret = aForm.Text(fields[1]);
  };
  attach.ForceOverWebSocket = true;
  aForm.AddAttachStep("AttachBitmex", std::move(attach));
  AttachBySubPage(aForm, page, {"AttachBitmex"});

  return {"tabBITMEX", {{"BITMEX", &bitmex, &bitmex.Bitmex.HTTPLogOptions}}, credentials.Fields, false};
}

}  // namespace vyr
