// The BITSTAMP page: the stream channels ("WebSocket") and REST, public and private. The venue's
// stream messages are logged as they come; REST failures reach the window's error report.
#include <string>

#include "uCryptoAPI.h"
#include "uCryptoAPI_PageKit.h"
#include "uCryptoAPI_Pages.h"
#include "vyrWebSocket_Venues.h"

namespace vyr {

namespace {

using TBitstamp = TvyrWS_API_Bitstamp;
using TRest = TvyrHTTP_API_Bitstamp_Rest;

// The stream buttons: each subscribes one channel of the pair in txtBitstampCurrency. Two carry the
// same caption, as they always have.
struct TStreamButton {
  const char* Name;
  const char* Caption;
  void (TBitstamp::*Subscribe)(const std::string& aCurrencyPair);
};
constexpr TStreamButton cStreamButtons[] = {
    {"btnBitstampLiveTicker", "LIVE TICKER", &TBitstamp::SubscribeLiveTicker},
    {"btnBitstampLiveOrders", "LIVE ORDERS", &TBitstamp::SubscribeLiveOrders},
    {"btnBitstampLiveOrderBook", "LIVE ORDER BOOK", &TBitstamp::SubscribeLiveOrderBook},
    {"btnBitstampLiveDetailOrderBook", "LIVE ORDER BOOK", &TBitstamp::SubscribeLiveDetailOrderBook},
    {"btnBitstampLiveFullOrderBook", "LIVE FULL ORDER BOOK", &TBitstamp::SubscribeLiveFullOrderBook},
    {"btnBitstampPrivateOrders", "PRIVATE ORDERS", &TBitstamp::SubscribeMyOrders},
    {"btnBitstampPrivateTrades", "PRIVATE TRADES", &TBitstamp::SubscribeMyTrades},
};

// An order button's operations: the side field picks one.
using TOrderCall = std::string (TRest::*)(const std::string&, const std::string&, const std::string&);
using TLimitCall = std::string (TRest::*)(const std::string&, const std::string&, const std::string&, const std::string&);

bool Sell(const TfrmWebSocketClient& aForm, std::string_view aSide) { return aForm.ItemIndex(aSide) == 1; }

}  // namespace

TvyrPageDescriptor BitstampPage(TfrmWebSocketClient& aForm) {
  auto& bitstamp = aForm.AddComponent<TvyrWSAPI_Bitstamp>("BITSTAMP");
  bitstamp.Bitstamp.HTTPLogOptions.Enabled = false;
  bitstamp.OnConnect = [&aForm](TvyrWSConnection&) { aForm.Log("#connected"); };
  bitstamp.OnDisconnect = [&aForm](TvyrWSConnection&, int) { aForm.Log("#disconnected"); };
  bitstamp.OnMessage = [&aForm](TvyrWSConnection&, const std::string& aText) { aForm.Log(aText); };

  TvyrAttachStep attach;
  attach.Component = &bitstamp;
  attach.ForceOverWebSocket = true;
  aForm.AddAttachStep("AttachBitstamp", std::move(attach));

  auto& page = aForm.AddPage("tabBITSTAMP", "BITSTAMP");
  aForm.AddText(page, "txtBitstampCurrency", "Currency Pair:", "btcusd");
  // The whole text goes into the option on every edit.
  aForm.AddText(page, "txtBistampAPI", "Bitstamp API:").OnChange = [&aForm, &bitstamp] {
    bitstamp.Bitstamp.ApiKey = aForm.Text("txtBistampAPI");
  };
  aForm.AddMasked(page, "txtBitstampSecret", "API Secret:").OnChange = [&aForm, &bitstamp] {
    bitstamp.Bitstamp.ApiSecret = aForm.Text("txtBitstampSecret");
  };
  const auto pair = [&aForm] { return aForm.Text("txtBitstampCurrency"); };

  auto& stream = aForm.AddSubPage(page, "tabBitstampWebSocket", "WebSocket");
  for (const auto& button : cStreamButtons)
    aForm.AddCommand(
        stream, button.Name, button.Caption, [&bitstamp, pair, call = button.Subscribe] { (bitstamp.*call)(pair()); },
        {"txtBitstampCurrency"});

  const auto rest = [&bitstamp]() -> TRest& { return bitstamp.REST_API(); };
  auto& restPublic = aForm.AddSubPage(page, "tabBitstampRESTPublic", "REST - Public");
  aForm.AddRestCommand(restPublic, "btnBitstampGetCurrencies", "Get Currencies", [rest] { return rest().GetCurrencies(); });
  aForm.AddRestCommand(
      restPublic, "btnBitstampCurrencyPairTicker", "Currency Pair Ticker",
      [rest, pair] { return rest().GetCurrencyPairTicker(pair()); }, {"txtBitstampCurrency"});
  aForm.AddRestCommand(
      restPublic, "btnBitstampGetOrderBook", "Get Order Book", [rest, pair] { return rest().GetOrderBook(pair(), 0); },
      {"txtBitstampCurrency"});
  aForm.AddRestCommand(restPublic, "btnBitstampEURUSDConversion", "EUR USD Conversion",
                       [rest] { return rest().GetEURUSDConversionRate(); });

  // Amounts and prices go as typed: the venue judges them.
  auto& restPrivate = aForm.AddSubPage(page, "tabBitstampRESTPrivate", "REST - Private");
  aForm.AddRestCommand(restPrivate, "btnBitstampAccountBalances", "Account Balances",
                       [rest] { return rest().GetAccountBalances(); });
  aForm.AddSide(restPrivate, "cboBitstampMarketSide");
  aForm.AddText(restPrivate, "txtBitstampMarketAmount", "Amount", "0.002");
  aForm.AddRestCommand(
      restPrivate, "btnBitstampMarketOrder", "Market Order",
      [&aForm, rest, pair] {
        const TOrderCall call = Sell(aForm, "cboBitstampMarketSide") ? &TRest::SellMarketOrder : &TRest::BuyMarketOrder;
        return (rest().*call)(pair(), aForm.Text("txtBitstampMarketAmount"), "");
      },
      {"txtBitstampCurrency", "cboBitstampMarketSide", "txtBitstampMarketAmount"});
  aForm.AddSide(restPrivate, "cboBitstampLimitSide");
  aForm.AddText(restPrivate, "txtBitstampLimitAmount", "Amount", "0.002");
  aForm.AddText(restPrivate, "txtBitstampLimitPrice", "Limit Price", "100.00");
  aForm.AddRestCommand(
      restPrivate, "btnBitstampLimitOrder", "Limit Order",
      [&aForm, rest, pair] {
        const TLimitCall call = Sell(aForm, "cboBitstampLimitSide") ? &TRest::SellLimitOrder : &TRest::BuyLimitOrder;
        return (rest().*call)(pair(), aForm.Text("txtBitstampLimitAmount"), aForm.Text("txtBitstampLimitPrice"), "");
      },
      {"txtBitstampCurrency", "cboBitstampLimitSide", "txtBitstampLimitAmount", "txtBitstampLimitPrice"});
  aForm.AddRestCommand(restPrivate, "btnBitstampAllOpenOrders", "All Open Orders",
                       [rest] { return rest().GetAllOpenOrders(); });
  aForm.AddRestCommand(restPrivate, "btnBitstampCancelAllOrders", "Cancel All Orders",
                       [rest] { return rest().CancelAllOrders(); });

  AttachBySubPage(aForm, page, {"AttachBitstamp"});
  return {"tabBITSTAMP",
          {{"BITSTAMP", &bitstamp, &bitstamp.Bitstamp.HTTPLogOptions}},
          {"txtBistampAPI", "txtBitstampSecret"},
          false};
}

}  // namespace vyr
