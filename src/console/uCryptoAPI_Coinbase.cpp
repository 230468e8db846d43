// The COINBASE page: the window's start page.
#include <chrono>

#include "uCryptoAPI.h"
#include "uCryptoAPI_Pages.h"
#include "vyrBase_Helpers.h"
#include "vyrWebSocket_Venues.h"

namespace vyr {

namespace {

TvyrHTTPCoinbaseOrderSide SideOf(int aItemIndex) {
  return aItemIndex == 1 ? TvyrHTTPCoinbaseOrderSide::coisSell : TvyrHTTPCoinbaseOrderSide::coisBuy;
}

}  // namespace

void RegisterCoinbasePages(TfrmWebSocketClient& aForm) {
  auto& coinbase = aForm.AddComponent<TvyrWSAPI_Coinbase>("COINBASE");
  // Both start off, as their boxes do: the user stream and the sandbox serve no market data.
  coinbase.Coinbase.SandBox = false;
  coinbase.Coinbase.UserEndpoint = false;
  coinbase.Coinbase.HTTPLogOptions.Enabled = false;
  coinbase.OnConnect = [&aForm](TvyrWSConnection&) { aForm.Log("#connected coinbase"); };
  coinbase.OnDisconnect = [&aForm](TvyrWSConnection&, int) { aForm.Log("#disconnected coinbase"); };
  coinbase.OnCoinbaseSubscriptions = [&aForm](TvyrWS_API_Coinbase&, const std::string& aSubscription) {
    aForm.Log("#coinbase subscriptions: " + aSubscription);
  };
  coinbase.OnCoinbaseMessage = [&aForm](TvyrWS_API_Coinbase&, const std::string&, const std::string& aRawMessage) {
    aForm.Log("#coinbase message: " + aRawMessage);
  };
  coinbase.OnCoinbaseError = [&aForm](TvyrWS_API_Coinbase&, const std::string& aError, const std::string& aReason,
                                       const std::string&) {
    aForm.Log("#coinbase error: " + aError + " " + aReason);
  };
  coinbase.OnCoinbaseHTTPException = [&aForm](TvyrWSAPI_client&, const std::exception& E) {
    aForm.Log(std::string("#coinbase HTTP exception: ") + E.what());
  };

  TvyrAttachStep attach;
  attach.Component = &coinbase;
  attach.ParametersSlash = true;
  aForm.AddAttachStep("AttachCoinbase", std::move(attach));

  auto& page = aForm.AddPage("tabCOINBASE", "COINBASE");
  page.OnShow = [&aForm] { aForm.Attach("AttachCoinbase"); };
  aForm.AddText(page, "txtCoinbaseProductId", "Product Id", "BTC-USD");
  aForm.AddText(page, "txtCoinbaseApiKey", "ApiKey").OnChange = [&aForm, &coinbase] {
    coinbase.Coinbase.ApiKey = aForm.Text("txtCoinbaseApiKey");
  };
  aForm.AddMasked(page, "txtCoinbaseApiSecret", "ApiSecret").OnChange = [&aForm, &coinbase] {
    coinbase.Coinbase.ApiSecret = aForm.Text("txtCoinbaseApiSecret");
  };
  aForm.AddCheck(page, "chkCoinbaseSandbox", "REST SandBox").OnChange = [&aForm, &coinbase] {
    coinbase.Coinbase.SandBox = aForm.Checked("chkCoinbaseSandbox");
    aForm.Attach("AttachCoinbase");
  };
  aForm.AddCheck(page, "chkCoinbaseWebSocketUser", "WebSocket Private User").OnChange = [&aForm, &coinbase] {
    coinbase.Coinbase.UserEndpoint = aForm.Checked("chkCoinbaseWebSocketUser");
    aForm.Attach("AttachCoinbase");
  };

  const auto product = [&aForm] { return aForm.Text("txtCoinbaseProductId"); };
  const auto log = [&aForm](const std::string& aResult) { aForm.Log(aResult); };

  // Stream commands log nothing themselves: the answers arrive as events.
  auto& stream = aForm.AddSubPage(page, "tabCoinbaseWebSocket", "WebSocket API");
  struct TStreamPair {
    const char* Name;
    const char* Caption;
    void (TvyrWS_API_Coinbase::*Subscribe)(const std::string&);
    void (TvyrWS_API_Coinbase::*UnSubscribe)(const std::string&);
  };
  aForm.AddCommand(stream, "btnCoinbaseSubscribeHeartBeat", "Subscribe HeartBeat",
                   [&coinbase] { coinbase.SubscribeHeartBeat(); });
  aForm.AddCommand(stream, "btnCoinbaseUnSubscribeHeartBeat", "UnSubscribe HeartBeat",
                   [&coinbase] { coinbase.UnSubscribeHeartBeat(); });
  for (const auto& pair : {
           TStreamPair{"Level2", "Level2", &TvyrWS_API_Coinbase::SubscribeLevel2,
                       &TvyrWS_API_Coinbase::UnSubscribeLevel2},
           TStreamPair{"Status", "Status", &TvyrWS_API_Coinbase::SubscribeStatus,
                       &TvyrWS_API_Coinbase::UnSubscribeStatus},
           TStreamPair{"Ticker", "Ticker", &TvyrWS_API_Coinbase::SubscribeTicker,
                       &TvyrWS_API_Coinbase::UnSubscribeTicker},
           TStreamPair{"User", "User", &TvyrWS_API_Coinbase::SubscribeUser, &TvyrWS_API_Coinbase::UnSubscribeUser},
       }) {
    aForm.AddCommand(stream, std::string("btnCoinbaseSubscribe") + pair.Name,
                     std::string("Subscribe ") + pair.Caption,
                     [&coinbase, product, call = pair.Subscribe] { (coinbase.*call)(product()); });
    aForm.AddCommand(stream, std::string("btnCoinbaseUnSubscribe") + pair.Name,
                     std::string("UnSubscribe ") + pair.Caption,
                     [&coinbase, product, call = pair.UnSubscribe] { (coinbase.*call)(product()); });
  }

  // REST commands log the answer, even when it is empty.
  auto& rest = aForm.AddSubPage(page, "tabCoinbaseRESTPublic", "REST Public API");
  aForm.AddCommand(rest, "btnCoinbaseGetProducts", "Get Products",
                   [&coinbase, log] { log(coinbase.REST_API().GetPublicProducts()); });
  aForm.AddCommand(rest, "btnCoinbaseGetProduct", "Get Product",
                   [&coinbase, log, product] { log(coinbase.REST_API().GetPublicProduct(product())); });
  aForm.AddCommand(rest, "btnCoinbaseGetOrderBook", "Get Order Book",
                   [&coinbase, log, product] { log(coinbase.REST_API().GetPublicProductBook(product())); });
  aForm.AddCommand(rest, "btnCoinbaseGetCandles", "Get Candles", [&coinbase, log, product] {
    // The current local day, from midnight to now, in five-minute candles.
    const auto now = LocalNow();
    const auto midnight = std::chrono::floor<std::chrono::days>(now);
    log(coinbase.REST_API().GetPublicProductCandles(product(), TvyrDateTime(midnight), now,
                                                    TvyrHTTPCoinbaseGranularity::cgr5m));
  });
  aForm.AddCommand(rest, "btnCoinbaseGetTrades", "Get Trades",
                   [&coinbase, log, product] { log(coinbase.REST_API().GetTrades(product())); });
  aForm.AddCommand(rest, "btnCoinbaseGetTime", "Get Time", [&coinbase, log] { log(coinbase.REST_API().GetTime()); });

  auto& trading = aForm.AddSubPage(page, "tabCoinbaseRESTPrivate", "REST Private API");
  aForm.AddCommand(trading, "btnCoinbaseListAccounts", "List Accounts",
                   [&coinbase, log] { log(coinbase.REST_API().ListAccounts()); });
  aForm.AddCommand(trading, "btnCoinbaseListOrders", "List Orders",
                   [&coinbase, log] { log(coinbase.REST_API().ListOrders("", "", "")); });
  aForm.AddSide(trading, "cboCoinbaseMarketOrderSide");
  aForm.AddText(trading, "txtCoinbaseMarketOrderAmount", "Amount", "0.002");
  aForm.AddCommand(trading, "btnCoinbaseMarketOrder", "Market Order", [&aForm, &coinbase, log, product] {
    const auto amount = aForm.FloatOf("txtCoinbaseMarketOrderAmount");  // before anything is sent
    log(coinbase.REST_API().PlaceMarketOrder(SideOf(aForm.ItemIndex("cboCoinbaseMarketOrderSide")), product(),
                                             amount, 0, ""));
  });
  aForm.AddSide(trading, "cboCoinbaseLimitOrderSide");
  aForm.AddText(trading, "txtCoinbaseLimitOrderAmount", "Amount", "0.002");
  aForm.AddText(trading, "txtCoinbaseLimitOrderPrice", "Limit Price", "100.00");
  aForm.AddCommand(trading, "btnCoinbaseLimitOrder", "Limit Order", [&aForm, &coinbase, log, product] {
    const auto amount = aForm.FloatOf("txtCoinbaseLimitOrderAmount");
    const auto price = aForm.FloatOf("txtCoinbaseLimitOrderPrice");
    log(coinbase.REST_API().PlaceLimitOrder(SideOf(aForm.ItemIndex("cboCoinbaseLimitOrderSide")), product(), amount,
                                            0, price, ""));
  });
}

}  // namespace vyr
