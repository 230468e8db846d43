// The KRAKEN page: spot streams and REST ("Stocks") and futures ("Futures"), each with inner pages
// for public and private streams and REST. The components pick their stream host when they connect
// (authenticated or beta for spot, live or demo for futures).
#include <chrono>
#include <functional>
#include <string>

#include "uCryptoAPI.h"
#include "uCryptoAPI_PageKit.h"
#include "uCryptoAPI_Pages.h"
#include "vyrBase_Helpers.h"
#include "vyrWebSocket_Venues.h"

namespace vyr {

namespace {

constexpr std::string_view cFuturesNote =
    "Kraken retires the futures REST and WebSocket interfaces used here on 2027-03-01; the demo "
    "environment was reported retired on 2026-07-14 and the fee-schedule requests are deprecated.";
constexpr std::string_view cStocksNote =
    "The spot WebSocket used here is Kraken's version 1: maintained for existing clients, its features "
    "frozen; version 2 is the current one.";
constexpr auto cHistorySpan = std::chrono::hours(720);  // "Since" of the history buttons

constexpr TvyrSides cSides{TvyrHTTPKrakenFuturesOrderSide::kosfBuy, TvyrHTTPKrakenFuturesOrderSide::kosfSell};

void LogSpotEvents(TfrmWebSocketClient& aForm, TvyrWSAPI_Kraken& aKraken) {
  aKraken.OnConnect = [&aForm](TvyrWSConnection&) { aForm.Log("#connected"); };
  aKraken.OnDisconnect = [&aForm](TvyrWSConnection&, int) { aForm.Log("#disconnected"); };
  aKraken.OnKrakenConnect = [&aForm](TvyrWS_API_Kraken&, const std::string&, const std::string&, const std::string&) {
    aForm.Log("#connected to KRAKEN server");
  };
  aKraken.OnKrakenSystemStatus = [&aForm](TvyrWS_API_Kraken&, const std::string&, const std::string& aStatus,
                                          const std::string&) { aForm.Log("#system status: " + aStatus); };
  aKraken.OnKrakenSubscribed = [&aForm](TvyrWS_API_Kraken&, std::int64_t, const std::string& aPair,
                                        const std::string& aSubscription, const std::string& aChannelName, int) {
    aForm.Log("#subscribed: " + aSubscription + " " + aPair + " " + aChannelName);
  };
  aKraken.OnKrakenUnSubscribed = [&aForm](TvyrWS_API_Kraken&, std::int64_t, const std::string& aPair,
                                          const std::string& aSubscription, int) {
    aForm.Log("#unsubscribed: " + aSubscription + " " + aPair);
  };
  aKraken.OnKrakenSubscriptionError = [&aForm](TvyrWS_API_Kraken&, const std::string& aError, const std::string&,
                                               const std::string&, int) { aForm.Log("#subscription error: " + aError); };
  aKraken.OnKrakenData = [&aForm](TvyrWS_API_Kraken_Base&, const std::string& aData) { aForm.Log(aData); };
  aKraken.OnKrakenHTTPException = [&aForm](TvyrWSAPI_client&, const std::exception& E) {
    aForm.Log(std::string("#HTTP Exception: ") + E.what());
  };
}

void LogFuturesEvents(TfrmWebSocketClient& aForm, TvyrWSAPI_Kraken_Futures& aFutures) {
  aFutures.OnConnect = [&aForm](TvyrWSConnection&) { aForm.Log("#connected"); };
  aFutures.OnDisconnect = [&aForm](TvyrWSConnection&, int) { aForm.Log("#disconnected"); };
  aFutures.OnKrakenFuturesConnect = [&aForm](TvyrWS_API_Kraken_Futures&, const std::string&) {
    aForm.Log("#connected Kraken Futures");
  };
  aFutures.OnKrakenFuturesSubscribed = [&aForm](TvyrWS_API_Kraken_Futures&, const std::string& aFeed,
                                                const std::string& aProductId) {
    aForm.Log("#subscribed: " + aFeed + " " + aProductId);
  };
  aFutures.OnKrakenFuturesUnSubscribed = [&aForm](TvyrWS_API_Kraken_Futures&, const std::string& aFeed,
                                                  const std::string& aProductId) {
    aForm.Log("#unsubscribed: " + aFeed + " " + aProductId);
  };
  aFutures.OnKrakenFuturesError = [&aForm](TvyrWS_API_Kraken_Futures&, const std::string& aError) {
    aForm.Log("#error: " + aError);
  };
  aFutures.OnKrakenData = [&aForm](TvyrWS_API_Kraken_Base&, const std::string& aData) { aForm.Log(aData); };
  aFutures.OnKrakenHTTPException = [&aForm](TvyrWSAPI_client&, const std::exception& E) {
    aForm.Log(std::string("#exception: ") + E.what());
  };
}

// The symbol of the stream tables, a one-item list; the REST buttons take the REST one.
const TvyrStreamArg cPairs = TvyrStreamArg::Field("txtKrakenPair");

std::function<std::string()> RestPair(TfrmWebSocketClient& aForm) {
  return [&aForm] { return aForm.Text("txtKrakenRESTPair"); };
}

void KrakenStocks(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, TvyrWSAPI_Kraken& aSpot) {
  auto& stocks = aForm.AddSubPage(aPage, "tabKrakenStocks", "Stocks");
  aForm.AddNote(stocks, "txtKrakenStocksNote", "Note", std::string(cStocksNote));
  auto& wsPublic = aForm.AddSubPage(stocks, "tabKrakenWSPublic", "WebSockets Public API");
  aForm.AddChoice(wsPublic, "cboKrakenDepth", "Depth", {"depth 10", "depth 25", "depth 100", "depth 500", "depth 1000"});
  aForm.AddChoice(wsPublic, "cboKrakenInterval", "Interval",
                  {"1 Min", "5 Min", "15 Min", "30 Min", "60 Min", "240 Min", "1440 Min", "10080 Min", "21600 Min"});
  const auto depth = TvyrStreamArg::Field("cboKrakenDepth");
  const auto interval = TvyrStreamArg::Field("cboKrakenInterval");
  using TSpot = TvyrWS_API_Kraken;
  const TvyrStreamNaming naming{"Kraken", true};
  // The last argument of each is the request id, which the page leaves at 0.
  AddStreamRows(aForm, wsPublic, aSpot, naming,
                {
                    {"All", "All", &TSpot::SubscribeAll, &TSpot::UnSubscribeAll, {cPairs, 0}},
                    {"Book", "Book", &TSpot::SubscribeBook, &TSpot::UnSubscribeBook, {cPairs, depth, 0}},
                    {"OHLC", "OHLC", &TSpot::SubscribeOHLC, &TSpot::UnSubscribeOHLC, {cPairs, interval, 0}},
                    {"Spread", "Spread", &TSpot::SubscribeSpread, &TSpot::UnSubscribeSpread, {cPairs, 0}},
                    {"Ticker", "Ticker", &TSpot::SubscribeTicker, &TSpot::UnSubscribeTicker, {cPairs, 0}},
                    {"Trade", "Trade", &TSpot::SubscribeTrade, &TSpot::UnSubscribeTrade, {cPairs, 0}},
                });

  auto& wsPrivate = aForm.AddSubPage(stocks, "tabKrakenWSPrivate", "WebSockets Private API");
  AddStreamRows(aForm, wsPrivate, aSpot, naming,
                {
                    {"OwnTrades", "OwnTrades", &TSpot::SubscribeOwnTrades, &TSpot::UnSubscribeOwnTrades, {0}},
                    {"OpenOrders", "OpenOrders", &TSpot::SubscribeOpenOrders, &TSpot::UnSubscribeOpenOrders, {0}},
                });
  aForm.AddText(wsPrivate, "txtKrakenOrderId", "Order Id", "0");
  aForm.AddCommand(
      wsPrivate, "btnKrakenCancelOrder", "Cancel Order",
      [&aForm, &aSpot] { aSpot.CancelOrder(aForm.Text("txtKrakenOrderId"), 0); }, {"txtKrakenOrderId"});

  const auto restPair = RestPair(aForm);
  const auto rest = [&aSpot]() -> TvyrHTTP_API_Kraken_Rest& { return aSpot.REST_API(); };
  auto& restPublic = aForm.AddSubPage(stocks, "tabKrakenRESTPublic", "REST Public API");
  aForm.AddRestCommand(restPublic, "btnKrakenGetServerTime", "Get ServerTime", [rest] { return rest().GetServerTime(); });
  aForm.AddRestCommand(restPublic, "btnKrakenGetAssets", "Get Assets", [rest] { return rest().GetAssets("", "", ""); });
  aForm.AddRestCommand(restPublic, "btnKrakenGetAssetPairs", "Get Assets Pairs",
                       [rest, restPair] { return rest().GetAssetPairs({restPair()}, "", "", "", ""); });
  aForm.AddRestCommand(restPublic, "btnKrakenGetTicker", "Get Ticker", [rest, restPair] { return rest().GetTicker({restPair()}); });
  aForm.AddRestCommand(restPublic, "btnKrakenGetOHLC", "Get OHLC",
                       [rest, restPair] { return rest().GetOHLC(restPair(), TvyrHTTPKrakenInterval::kinh1min, ""); });
  aForm.AddRestCommand(restPublic, "btnKrakenGetOrderBook", "Get OrderBook",
                       [rest, restPair] { return rest().GetOrderBook(restPair(), 0); });
  aForm.AddRestCommand(restPublic, "btnKrakenGetTrades", "Get Trades", [rest, restPair] { return rest().GetTrades(restPair(), ""); });
  aForm.AddRestCommand(restPublic, "btnKrakenGetSpread", "Get Spread", [rest, restPair] { return rest().GetSpread(restPair(), ""); });

  auto& restPrivate = aForm.AddSubPage(stocks, "tabKrakenRESTPrivate", "REST Private API");
  aForm.AddRestCommand(restPrivate, "btnKrakenGetAccountBalance", "Get AccountBalance",
                       [rest] { return rest().GetAccountBalance(); });
  aForm.AddRestCommand(restPrivate, "btnKrakenGetTradeBalance", "Get TradeBalance",
                       [rest] { return rest().GetTradeBalance("", ""); });
  aForm.AddRestCommand(restPrivate, "btnKrakenGetOpenOrders", "Get OpenOrders", [rest] { return rest().GetOpenOrders(false, ""); });
  aForm.AddRestCommand(restPrivate, "btnKrakenGetClosedOrders", "Get ClosedOrders",
                       [rest] { return rest().GetClosedOrders(false, "", "", "", "", ""); });
  aForm.AddRestCommand(restPrivate, "btnKrakenGetTradesHistory", "Get TradesHistory",
                       [rest] { return rest().GetTradesHistory("all", false, "", "", ""); });
  aForm.AddRestCommand(restPrivate, "btnKrakenGetLedgers", "Get Ledgers",
                       [rest] { return rest().GetLedgers("", "", "all", "", "", ""); });
  aForm.AddRestCommand(restPrivate, "btnKrakenGetTradeVolume", "Get TradeVolume",
                       [rest] { return rest().GetTradeVolume("", ""); });

  auto& restTrading = aForm.AddSubPage(stocks, "tabKrakenRESTTrading", "REST Private Trading");
  aForm.AddText(restTrading, "txtKrakenRESTOrderId", "Order Id", "0");
  aForm.AddRestCommand(
      restTrading, "btnKrakenRESTCancelOrder", "Cancel Order",
      [&aForm, rest] { return rest().CancelOrder(aForm.Text("txtKrakenRESTOrderId")); }, {"txtKrakenRESTOrderId"});
}

void KrakenFutures(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, TvyrWSAPI_Kraken_Futures& aFutures) {
  auto& fut = aForm.AddSubPage(aPage, "tabKrakenFutures", "Futures");
  aForm.AddNote(fut, "txtKrakenFuturesNote", "Note", std::string(cFuturesNote));

  using TFut = TvyrWS_API_Kraken_Futures;
  const TvyrStreamNaming naming{"KrakenFut", true};
  auto& futPublic = aForm.AddSubPage(fut, "tabKrakenFutWSPublic", "WebSockets Public API Futures");
  AddStreamRows(aForm, futPublic, aFutures, naming,
                {
                    {"Book", "Book", &TFut::SubscribeBook, &TFut::UnSubscribeBook, {cPairs}},
                    // The first caption is written as it has always been.
                    {"Heartbeat", "Hearbeat", &TFut::SubscribeHeartbeat, &TFut::UnSubscribeHeartbeat, {}, "Heartbeat"},
                    {"TickerLite", "Ticker Lite", &TFut::SubscribeTickerLite, &TFut::UnSubscribeTickerLite, {cPairs}},
                    {"Ticker", "Ticker", &TFut::SubscribeTicker, &TFut::UnSubscribeTicker, {cPairs}},
                    {"Trade", "Trade", &TFut::SubscribeTrade, &TFut::UnSubscribeTrade, {cPairs}},
                });
  auto& futPrivate = aForm.AddSubPage(fut, "tabKrakenFutWSPrivate", "WebSockets Private API Futures");
  AddStreamRows(aForm, futPrivate, aFutures, naming,
                {
                    {"OpenOrdersVerbose", "OpenOrders V.", &TFut::SubscribeOpenOrdersVerbose,
                     &TFut::UnSubscribeOpenOrdersVerbose},
                    {"OpenPositions", "OpenPositions", &TFut::SubscribeOpenPositions, &TFut::UnSubscribeOpenPositions},
                    {"AccountLog", "Account Log", &TFut::SubscribeAccountLog, &TFut::UnSubscribeAccountLog},
                    {"Fills", "Fills", &TFut::SubscribeFills, &TFut::UnSubscribeFills},
                    {"OpenOrders", "OpenOrders", &TFut::SubscribeOpenOrders, &TFut::UnSubscribeOpenOrders},
                    {"AccountBalance", "Account Balance", &TFut::SubscribeAccountBalanceAndMargins,
                     &TFut::UnSubscribeAccountBalanceAndMargins},
                    {"Notifications", "Notifications", &TFut::SubscribeNotifications, &TFut::UnSubscribeNotifications},
                });

  const auto restPair = RestPair(aForm);
  const auto futRest = [&aFutures]() -> TvyrHTTP_API_Kraken_Futures_Rest& { return aFutures.REST_API(); };
  const auto since = [] { return LocalNow() - cHistorySpan; };
  auto& futRestPublic = aForm.AddSubPage(fut, "tabKrakenFutRESTPublic", "REST Public API Futures");
  aForm.AddRestCommand(futRestPublic, "btnKrakenFutGetFeeSchedules", "Get Fee Schedules",
                       [futRest] { return futRest().GetFeeSchedules(); });
  aForm.AddRestCommand(futRestPublic, "btnKrakenFutGetInstruments", "Get Instruments",
                       [futRest] { return futRest().GetInstruments(); });
  aForm.AddRestCommand(futRestPublic, "btnKrakenFutGetOrderBook", "Get OrderBook",
                       [futRest, restPair] { return futRest().GetOrderBook(restPair()); });
  aForm.AddRestCommand(futRestPublic, "btnKrakenFutGetHistory", "Get History",
                       [futRest, restPair] { return futRest().GetHistory(restPair(), ""); });
  aForm.AddRestCommand(futRestPublic, "btnKrakenFutGetTickers", "Get Tickers", [futRest] { return futRest().GetTickers(); });

  auto& futRestPrivate = aForm.AddSubPage(fut, "tabKrakenFutRESTPrivate", "REST Private API Futures");
  aForm.AddRestCommand(futRestPrivate, "btnKrakenFutGetAccounts", "Get Accounts", [futRest] { return futRest().GetAccounts(); });
  aForm.AddRestCommand(futRestPrivate, "btnKrakenFutGetNotifications", "Get Notifications",
                       [futRest] { return futRest().GetNotifications(); });
  aForm.AddRestCommand(futRestPrivate, "btnKrakenFutCancelAllOrders", "Cancel All Orders",
                       [futRest, restPair] { return futRest().CancelAllOrders(restPair()); });
  aForm.AddRestCommand(futRestPrivate, "btnKrakenFutGetOpenOrders", "Get OpenOrders",
                       [futRest] { return futRest().GetOpenOrders(); });
  aForm.AddRestCommand(futRestPrivate, "btnKrakenFutGetHistoricalExecutions", "Get Historical Executions",
                       [futRest, since] { return futRest().GetHistoricalExecutions(since(), {}, "desc", ""); });
  aForm.AddRestCommand(futRestPrivate, "btnKrakenFutGetHistoricalOrders", "Get Historical Orders",
                       [futRest, since] { return futRest().GetHistoricalOrders(since(), {}, "desc", ""); });
  aForm.AddRestCommand(futRestPrivate, "btnKrakenFutGetHistoricalTriggers", "Get Historical Triggers",
                       [futRest, since] { return futRest().GetHistoricalTriggers(since(), {}, "desc", ""); });
  aForm.AddRestCommand(futRestPrivate, "btnKrakenFutGetOpenPositions", "Get OpenPositions",
                       [futRest] { return futRest().GetOpenPositions(); });
  aForm.AddRestCommand(futRestPrivate, "btnKrakenFutGetFills", "Get Fills", [futRest] { return futRest().GetFills(""); });
  aForm.AddSide(futRestPrivate, "cboKrakenFuturesMarketOrderSide");
  aForm.AddText(futRestPrivate, "txtKrakenFuturesMarketOrderSize", "Size", "1");
  aForm.AddRestCommand(
      futRestPrivate, "btnKrakenFutMarketOrder", "Market Order",
      [&aForm, futRest, restPair] {
        const double size = aForm.FloatOf("txtKrakenFuturesMarketOrderSize");  // before anything is sent
        return futRest().SendMarketOrder(cSides.Of(aForm, "cboKrakenFuturesMarketOrderSide"), restPair(), size);
      },
      {"cboKrakenFuturesMarketOrderSide", "txtKrakenFuturesMarketOrderSize"});
  aForm.AddSide(futRestPrivate, "cboKrakenFuturesLimitOrderSide");
  aForm.AddText(futRestPrivate, "txtKrakenFuturesLimitOrderSize", "Size", "1");
  aForm.AddText(futRestPrivate, "txtKrakenFuturesLimitOrderPrice", "Limit Price", "10000.00");
  aForm.AddRestCommand(
      futRestPrivate, "btnKrakenFutLimitOrder", "Limit Order",
      [&aForm, futRest, restPair] {
        const double size = aForm.FloatOf("txtKrakenFuturesLimitOrderSize");
        const double price = aForm.FloatOf("txtKrakenFuturesLimitOrderPrice");
        return futRest().SendLimitOrder(cSides.Of(aForm, "cboKrakenFuturesLimitOrderSide"), restPair(), size, price);
      },
      {"cboKrakenFuturesLimitOrderSide", "txtKrakenFuturesLimitOrderSize", "txtKrakenFuturesLimitOrderPrice"});
}

}  // namespace

TvyrPageDescriptor KrakenPage(TfrmWebSocketClient& aForm) {
  auto& spot = aForm.AddComponent<TvyrWSAPI_Kraken>("KRAKEN");
  auto& futures = aForm.AddComponent<TvyrWSAPI_Kraken_Futures>("KRAKEN_FUTURES");
  spot.Kraken.Beta = false;
  spot.Kraken.HTTPLogOptions.Enabled = false;
  futures.Kraken.Demo = false;
  futures.Kraken.HTTPLogOptions.Enabled = false;
  LogSpotEvents(aForm, spot);
  LogFuturesEvents(aForm, futures);

  auto& page = aForm.AddPage("tabKRAKEN", "KRAKEN");
  aForm.AddText(page, "txtKrakenPair", "WebSocket Symbol", "XBT/USD");
  aForm.AddText(page, "txtKrakenRESTPair", "REST Symbol", "XBTUSD");
  const auto credentials = AddCredentialFields(aForm, page, "Kraken", {&spot.Kraken, &futures.Kraken});
  aForm.AddCheck(page, "chkKrakenFuturesDemo", "Futures Demo").OnChange = [&aForm, &futures] {
    futures.Kraken.Demo = aForm.Checked("chkKrakenFuturesDemo");
    // The panel shows the endpoint the attached component connects to; the client reads it.
    TvyrWebSocketClient& client = aForm.WSClient();
    if (futures.Client() != &client) return;
    client.SetURL(futures.URL());
    aForm.SetText("txtHost", client.Host);
    aForm.SetText("txtPort", std::to_string(client.Port));
  };

  KrakenStocks(aForm, page, spot);
  KrakenFutures(aForm, page, futures);

  // Each sub-page shows its symbols; the credentials are copied again whenever a component is attached.
  TvyrAttachStep attachSpot;
  attachSpot.Component = &spot;
  attachSpot.AfterRegistration = credentials.Copy;
  attachSpot.ParametersSlash = true;
  attachSpot.FieldDefaults = {{"txtKrakenPair", "XBT/USD"}, {"txtKrakenRESTPair", "XBTUSD"}};
  aForm.AddAttachStep("AttachKraken", std::move(attachSpot));
  TvyrAttachStep attachFutures;
  attachFutures.Component = &futures;
  attachFutures.AfterRegistration = credentials.Copy;
  attachFutures.FieldDefaults = {{"txtKrakenPair", "PI_XBTUSD"}, {"txtKrakenRESTPair", "PI_XBTUSD"}};
  aForm.AddAttachStep("AttachKrakenFutures", std::move(attachFutures));
  AttachBySubPage(aForm, page, {"AttachKraken", "AttachKrakenFutures"});

  return {"tabKRAKEN",
          {{"KRAKEN", &spot, &spot.Kraken.HTTPLogOptions}, {"KRAKEN_FUTURES", &futures, &futures.Kraken.HTTPLogOptions}},
          credentials.Fields,
          false};
}

}  // namespace vyr
