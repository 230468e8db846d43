// The COINBASE page: the window's start page.
#include <chrono>

#include "uCryptoAPI.h"
#include "uCryptoAPI_PageKit.h"
#include "uCryptoAPI_Pages.h"
#include "vyrBase_Helpers.h"
#include "vyrWebSocket_Venues.h"

namespace vyr {

namespace {

constexpr int cDigits = 10;  // the venue's decimals for sizes and prices

constexpr TvyrSides cSides{TvyrHTTPCoinbaseOrderSide::coisBuy, TvyrHTTPCoinbaseOrderSide::coisSell};

void LogEvents(TfrmWebSocketClient& aForm, TvyrWSAPI_Coinbase& aCoinbase) {
  aCoinbase.OnConnect = [&aForm](TvyrWSConnection&) { aForm.Log("#connected coinbase"); };
  aCoinbase.OnDisconnect = [&aForm](TvyrWSConnection&, int) { aForm.Log("#disconnected coinbase"); };
  aCoinbase.OnCoinbaseSubscriptions = [&aForm](TvyrWS_API_Coinbase&, const std::string& aSubscription) {
    aForm.Log("#coinbase subscriptions: " + aSubscription);
  };
  aCoinbase.OnCoinbaseMessage = [&aForm](TvyrWS_API_Coinbase&, const std::string&, const std::string& aRawMessage) {
    aForm.Log("#coinbase message: " + aRawMessage);
  };
  aCoinbase.OnCoinbaseError = [&aForm](TvyrWS_API_Coinbase&, const std::string& aError, const std::string& aReason,
                                        const std::string&) { aForm.Log("#coinbase error: " + aError + " " + aReason); };
  aCoinbase.OnCoinbaseHTTPException = [&aForm](TvyrWSAPI_client&, const std::exception& E) {
    aForm.Log(std::string("#coinbase HTTP exception: ") + E.what());
  };
}

}  // namespace

TvyrPageDescriptor CoinbasePage(TfrmWebSocketClient& aForm) {
  auto& coinbase = aForm.AddComponent<TvyrWSAPI_Coinbase>("COINBASE");
  // Both start off, as their boxes do: the user stream and the sandbox serve no market data.
  coinbase.Coinbase.SandBox = false;
  coinbase.Coinbase.UserEndpoint = false;
  coinbase.Coinbase.HTTPLogOptions.Enabled = false;
  LogEvents(aForm, coinbase);

  TvyrAttachStep attach;
  attach.Component = &coinbase;
  attach.ParametersSlash = true;
  aForm.AddAttachStep("AttachCoinbase", std::move(attach));

  auto& page = aForm.AddPage("tabCOINBASE", "COINBASE");
  aForm.AddText(page, "txtCoinbaseProductId", "Product Id", "BTC-USD");
  const auto credentials = AddCredentialFields(aForm, page, "Coinbase", {&coinbase.Coinbase});
  aForm.AddCheck(page, "chkCoinbaseSandbox", "REST SandBox").OnChange = [&aForm, &coinbase] {
    coinbase.Coinbase.SandBox = aForm.Checked("chkCoinbaseSandbox");
    aForm.Attach("AttachCoinbase");
  };
  aForm.AddCheck(page, "chkCoinbaseWebSocketUser", "WebSocket Private User").OnChange = [&aForm, &coinbase] {
    coinbase.Coinbase.UserEndpoint = aForm.Checked("chkCoinbaseWebSocketUser");
    aForm.Attach("AttachCoinbase");
  };

  const auto product = [&aForm] { return aForm.Text("txtCoinbaseProductId"); };
  const auto productId = TvyrStreamArg::Field("txtCoinbaseProductId");
  using TStream = TvyrWS_API_Coinbase;
  auto& stream = aForm.AddSubPage(page, "tabCoinbaseWebSocket", "WebSocket API");
  AddStreamRows(aForm, stream, coinbase, {"Coinbase"},
                {
                    {"HeartBeat", "HeartBeat", &TStream::SubscribeHeartBeat, &TStream::UnSubscribeHeartBeat},
                    {"Level2", "Level2", &TStream::SubscribeLevel2, &TStream::UnSubscribeLevel2, {productId}},
                    {"Status", "Status", &TStream::SubscribeStatus, &TStream::UnSubscribeStatus, {productId}},
                    {"Ticker", "Ticker", &TStream::SubscribeTicker, &TStream::UnSubscribeTicker, {productId}},
                    {"User", "User", &TStream::SubscribeUser, &TStream::UnSubscribeUser, {productId}},
                });

  const auto rest = [&coinbase]() -> TvyrHTTP_API_Coinbase_Rest& { return coinbase.REST_API(); };
  auto& market = aForm.AddSubPage(page, "tabCoinbaseRESTPublic", "REST Public API");
  aForm.AddRestCommand(market, "btnCoinbaseGetProducts", "Get Products", [rest] { return rest().GetPublicProducts(); });
  aForm.AddRestCommand(market, "btnCoinbaseGetProduct", "Get Product",
                       [rest, product] { return rest().GetPublicProduct(product()); });
  aForm.AddRestCommand(market, "btnCoinbaseGetOrderBook", "Get Order Book",
                       [rest, product] { return rest().GetPublicProductBook(product()); });
  aForm.AddRestCommand(market, "btnCoinbaseGetCandles", "Get Candles", [rest, product] {
    // The current local day, from midnight to now, in five-minute candles.
    const auto now = LocalNow();
    const auto midnight = std::chrono::floor<std::chrono::days>(now);
    return rest().GetPublicProductCandles(product(), TvyrDateTime(midnight), now, TvyrHTTPCoinbaseGranularity::cgr5m);
  });
  aForm.AddRestCommand(market, "btnCoinbaseGetTrades", "Get Trades",
                       [rest, product] { return rest().GetTrades(product()); });
  aForm.AddRestCommand(market, "btnCoinbaseGetTime", "Get Time", [rest] { return rest().GetTime(); });

  auto& trading = aForm.AddSubPage(page, "tabCoinbaseRESTPrivate", "REST Private API");
  aForm.AddRestCommand(trading, "btnCoinbaseListAccounts", "List Accounts", [rest] { return rest().ListAccounts(); });
  aForm.AddRestCommand(trading, "btnCoinbaseListOrders", "List Orders", [rest] { return rest().ListOrders("", "", ""); });
  aForm.AddSide(trading, "cboCoinbaseMarketOrderSide");
  aForm.AddText(trading, "txtCoinbaseMarketOrderAmount", "Amount", "0.002");
  aForm.AddRestCommand(
      trading, "btnCoinbaseMarketOrder", "Market Order",
      [&aForm, rest, product] {
        const auto amount = aForm.AmountOf("txtCoinbaseMarketOrderAmount", cDigits);  // before anything is sent
        // The venue sizes a market buy in the quote currency and a market sell in the base one.
        const auto side = cSides.Of(aForm, "cboCoinbaseMarketOrderSide");
        const bool sell = side == TvyrHTTPCoinbaseOrderSide::coisSell;
        return rest().PlaceMarketOrder(side, product(), sell ? 0 : amount, sell ? amount : 0, "");
      },
      {"cboCoinbaseMarketOrderSide", "txtCoinbaseMarketOrderAmount"});
  aForm.AddSide(trading, "cboCoinbaseLimitOrderSide");
  aForm.AddText(trading, "txtCoinbaseLimitOrderAmount", "Amount", "0.002");
  aForm.AddText(trading, "txtCoinbaseLimitOrderPrice", "Limit Price", "100.00");
  aForm.AddRestCommand(
      trading, "btnCoinbaseLimitOrder", "Limit Order",
      [&aForm, rest, product] {
        const auto amount = aForm.AmountOf("txtCoinbaseLimitOrderAmount", cDigits);
        const auto price = aForm.AmountOf("txtCoinbaseLimitOrderPrice", cDigits);
        return rest().PlaceLimitOrder(cSides.Of(aForm, "cboCoinbaseLimitOrderSide"), product(), amount, 0, price, "");
      },
      {"cboCoinbaseLimitOrderSide", "txtCoinbaseLimitOrderAmount", "txtCoinbaseLimitOrderPrice"});

  AttachBySubPage(aForm, page, {"AttachCoinbase"});
  return {"tabCOINBASE",
          {{"COINBASE", &coinbase, &coinbase.Coinbase.HTTPLogOptions}},
          credentials.Fields,
          true};
}

}  // namespace vyr
