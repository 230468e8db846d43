// The KRAKEN page: spot streams and REST ("Stocks") and futures ("Futures"), each with inner pages
// for public and private streams and REST. The host of the stream is picked at Start from the
// endpoint table (authenticated or beta for spot, live or demo for futures).
#include <chrono>
#include <string>

#include "uCryptoAPI.h"
#include "uCryptoAPI_Pages.h"
#include "vyrBase_Helpers.h"
#include "vyrWebSocket_Venues.h"

namespace vyr {

namespace {

constexpr std::string_view cFuturesNote =
    "Kraken retires the futures REST and WebSocket interfaces used here on 2027-03-01; the demo "
    "environment was reported retired on 2026-07-14 and the fee-schedule requests are deprecated.";
constexpr auto cHistorySpan = std::chrono::hours(720);  // "Since" of the history buttons

TvyrHTTPKrakenFuturesOrderSide SideOf(int aItemIndex) {
  return aItemIndex == 1 ? TvyrHTTPKrakenFuturesOrderSide::kosfSell : TvyrHTTPKrakenFuturesOrderSide::kosfBuy;
}

// Host and port of an endpoint URL ("wss://host:port/path"); the scheme's port when none is given.
std::pair<std::string, int> HostAndPort(const std::string& aURL) {
  const auto scheme = aURL.find("://");
  const auto start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto end = aURL.find_first_of("/?", start);
  const std::string authority = aURL.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const auto colon = authority.rfind(':');
  const bool secure = aURL.rfind("wss:", 0) == 0 || aURL.rfind("https:", 0) == 0;
  if (colon == std::string::npos) return {authority, secure ? 443 : 80};
  return {authority.substr(0, colon), std::stoi(authority.substr(colon + 1))};
}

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

// "Subscribe <caption>" / "UnSubscribe <caption>" pairs; aUnCaption when the second differs.
TvyrStreamCommand Pair(const std::string& aName, const std::string& aCaption, std::function<void()> aSubscribe,
                       std::function<void()> aUnSubscribe, const std::string& aUnCaption = {}) {
  return {"btn" + aName + "Subscribe",   "Subscribe " + aCaption, std::move(aSubscribe),
          "btn" + aName + "UnSubscribe", "UnSubscribe " + (aUnCaption.empty() ? aCaption : aUnCaption),
          std::move(aUnSubscribe)};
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

  const auto copyCredentials = [&aForm](TvyrWSKraken_Options_Base& aOptions) {
    aOptions.ApiKey = aForm.Text("txtKrakenApiKey");
    aOptions.ApiSecret = aForm.Text("txtKrakenApiSecret");
  };
  TvyrAttachStep attachSpot;
  attachSpot.Component = &spot;
  attachSpot.AfterRegistration = [&spot, copyCredentials] { copyCredentials(spot.Kraken); };
  attachSpot.ParametersSlash = true;
  aForm.AddAttachStep("AttachKraken", std::move(attachSpot));
  TvyrAttachStep attachFutures;
  attachFutures.Component = &futures;
  attachFutures.AfterRegistration = [&futures, copyCredentials] { copyCredentials(futures.Kraken); };
  aForm.AddAttachStep("AttachKrakenFutures", std::move(attachFutures));

  auto& page = aForm.AddPage("tabKRAKEN", "KRAKEN");
  page.OnShow = [&aForm, &page] { aForm.Attach(page.ActiveSubPage == 1 ? "AttachKrakenFutures" : "AttachKraken"); };
  aForm.AddText(page, "txtKrakenPair", "WebSocket Symbol", "XBT/USD");
  aForm.AddText(page, "txtKrakenRESTPair", "REST Symbol", "XBTUSD");
  aForm.AddText(page, "txtKrakenApiKey", "ApiKey").OnChange = [&aForm, &spot, &futures] {
    spot.Kraken.ApiKey = aForm.Text("txtKrakenApiKey");
    futures.Kraken.ApiKey = aForm.Text("txtKrakenApiKey");
  };
  aForm.AddMasked(page, "txtKrakenApiSecret", "ApiSecret").OnChange = [&aForm, &spot, &futures] {
    spot.Kraken.ApiSecret = aForm.Text("txtKrakenApiSecret");
    futures.Kraken.ApiSecret = aForm.Text("txtKrakenApiSecret");
  };
  // The whole endpoint of the table entry, so a simulator's port comes along with its host.
  const auto showEndpoint = [&aForm](const TvyrEndpointTable& aTable, std::string_view aName) {
    const auto [host, port] = HostAndPort(aTable.URL(aName));
    aForm.SetText("txtHost", host);
    aForm.SetText("txtPort", std::to_string(port));
  };
  aForm.AddCheck(page, "chkKrakenFuturesDemo", "Futures Demo").OnChange = [&aForm, &futures, showEndpoint] {
    futures.Kraken.Demo = aForm.Checked("chkKrakenFuturesDemo");
    showEndpoint(futures.Endpoints(), futures.Kraken.Demo ? cKrakenFuturesDemoStream : cKrakenFuturesStream);
  };

  // Start points the client at the venue's host for the key and switches in force: the panel may
  // show another (a key typed after the page was shown).
  aForm.AddBeforeActivate([&aForm, &page, &spot, &futures] {
    if (aForm.ActivePage() != &page) return;
    std::string_view entry;
    const TvyrEndpointTable* table = &spot.Endpoints();
    if (page.ActiveSubPage == 1) {
      table = &futures.Endpoints();
      entry = futures.Kraken.Demo ? cKrakenFuturesDemoStream : cKrakenFuturesStream;
    } else if (spot.Kraken.Beta) {
      entry = aForm.Text("txtKrakenApiKey").empty() ? cKrakenBetaStream : cKrakenBetaAuthStream;
    } else if (!aForm.Text("txtKrakenApiKey").empty()) {
      entry = cKrakenAuthStream;
    } else {
      return;
    }
    const auto [host, port] = HostAndPort(table->URL(entry));
    aForm.WSClient().Host = host;
    aForm.WSClient().Port = port;
  });

  const auto pairs = [&aForm] { return std::vector<std::string>{aForm.Text("txtKrakenPair")}; };
  const auto restPair = [&aForm] { return aForm.Text("txtKrakenRESTPair"); };

  // --- Stocks ---
  auto& stocks = aForm.AddSubPage(page, "tabKrakenStocks", "Stocks");
  stocks.OnShow = [&aForm] {
    aForm.SetText("txtKrakenPair", "XBT/USD");
    aForm.SetText("txtKrakenRESTPair", "XBTUSD");
    aForm.Attach("AttachKraken");
  };
  auto& wsPublic = aForm.AddSubPage(stocks, "tabKrakenWSPublic", "WebSockets Public API");
  aForm.AddChoice(wsPublic, "cboKrakenDepth", "Depth", {"depth 10", "depth 25", "depth 100", "depth 500", "depth 1000"});
  aForm.AddChoice(wsPublic, "cboKrakenInterval", "Interval",
                  {"1 Min", "5 Min", "15 Min", "30 Min", "60 Min", "240 Min", "1440 Min", "10080 Min", "21600 Min"});
  const auto depth = [&aForm] { return static_cast<TvyrWSKrakenDepth>(aForm.ItemIndex("cboKrakenDepth")); };
  const auto interval = [&aForm] { return static_cast<TvyrWSKrakenInterval>(aForm.ItemIndex("cboKrakenInterval")); };
  aForm.AddStreamCommands(
      wsPublic,
      {
          Pair("KrakenAll", "All", [&spot, pairs] { spot.SubscribeAll(pairs(), 0); },
               [&spot, pairs] { spot.UnSubscribeAll(pairs(), 0); }),
          Pair("KrakenBook", "Book", [&spot, pairs, depth] { spot.SubscribeBook(pairs(), depth(), 0); },
               [&spot, pairs, depth] { spot.UnSubscribeBook(pairs(), depth(), 0); }),
          Pair("KrakenOHLC", "OHLC", [&spot, pairs, interval] { spot.SubscribeOHLC(pairs(), interval(), 0); },
               [&spot, pairs, interval] { spot.UnSubscribeOHLC(pairs(), interval(), 0); }),
          Pair("KrakenSpread", "Spread", [&spot, pairs] { spot.SubscribeSpread(pairs(), 0); },
               [&spot, pairs] { spot.UnSubscribeSpread(pairs(), 0); }),
          Pair("KrakenTicker", "Ticker", [&spot, pairs] { spot.SubscribeTicker(pairs(), 0); },
               [&spot, pairs] { spot.UnSubscribeTicker(pairs(), 0); }),
          Pair("KrakenTrade", "Trade", [&spot, pairs] { spot.SubscribeTrade(pairs(), 0); },
               [&spot, pairs] { spot.UnSubscribeTrade(pairs(), 0); }),
      });

  auto& wsPrivate = aForm.AddSubPage(stocks, "tabKrakenWSPrivate", "WebSockets Private API");
  aForm.AddStreamCommands(wsPrivate,
                          {
                              Pair("KrakenOwnTrades", "OwnTrades", [&spot] { spot.SubscribeOwnTrades(0); },
                                   [&spot] { spot.UnSubscribeOwnTrades(0); }),
                              Pair("KrakenOpenOrders", "OpenOrders", [&spot] { spot.SubscribeOpenOrders(0); },
                                   [&spot] { spot.UnSubscribeOpenOrders(0); }),
                          });
  aForm.AddText(wsPrivate, "txtKrakenOrderId", "Order Id", "0");
  aForm.AddCommand(
      wsPrivate, "btnKrakenCancelOrder", "Cancel Order",
      [&aForm, &spot] { spot.CancelOrder(aForm.Text("txtKrakenOrderId"), 0); }, {"txtKrakenOrderId"});

  const auto rest = [&spot]() -> TvyrHTTP_API_Kraken_Rest& { return spot.REST_API(); };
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

  // --- Futures ---
  auto& fut = aForm.AddSubPage(page, "tabKrakenFutures", "Futures");
  fut.OnShow = [&aForm] {
    aForm.SetText("txtKrakenPair", "PI_XBTUSD");
    aForm.SetText("txtKrakenRESTPair", "PI_XBTUSD");
    aForm.Attach("AttachKrakenFutures");
  };
  aForm.AddNote(fut, "txtKrakenFuturesNote", "Note", std::string(cFuturesNote));

  auto& futPublic = aForm.AddSubPage(fut, "tabKrakenFutWSPublic", "WebSockets Public API Futures");
  aForm.AddStreamCommands(
      futPublic,
      {
          Pair("KrakenFutBook", "Book", [&futures, pairs] { futures.SubscribeBook(pairs()); },
               [&futures, pairs] { futures.UnSubscribeBook(pairs()); }),
          // The first caption is written as it has always been.
          Pair("KrakenFutHeartbeat", "Hearbeat", [&futures] { futures.SubscribeHeartbeat(); },
               [&futures] { futures.UnSubscribeHeartbeat(); }, "Heartbeat"),
          Pair("KrakenFutTickerLite", "Ticker Lite", [&futures, pairs] { futures.SubscribeTickerLite(pairs()); },
               [&futures, pairs] { futures.UnSubscribeTickerLite(pairs()); }),
          Pair("KrakenFutTicker", "Ticker", [&futures, pairs] { futures.SubscribeTicker(pairs()); },
               [&futures, pairs] { futures.UnSubscribeTicker(pairs()); }),
          Pair("KrakenFutTrade", "Trade", [&futures, pairs] { futures.SubscribeTrade(pairs()); },
               [&futures, pairs] { futures.UnSubscribeTrade(pairs()); }),
      });
  auto& futPrivate = aForm.AddSubPage(fut, "tabKrakenFutWSPrivate", "WebSockets Private API Futures");
  aForm.AddStreamCommands(
      futPrivate,
      {
          Pair("KrakenFutOpenOrdersVerbose", "OpenOrders V.", [&futures] { futures.SubscribeOpenOrdersVerbose(); },
               [&futures] { futures.UnSubscribeOpenOrdersVerbose(); }),
          Pair("KrakenFutOpenPositions", "OpenPositions", [&futures] { futures.SubscribeOpenPositions(); },
               [&futures] { futures.UnSubscribeOpenPositions(); }),
          Pair("KrakenFutAccountLog", "Account Log", [&futures] { futures.SubscribeAccountLog(); },
               [&futures] { futures.UnSubscribeAccountLog(); }),
          Pair("KrakenFutFills", "Fills", [&futures] { futures.SubscribeFills(); }, [&futures] { futures.UnSubscribeFills(); }),
          Pair("KrakenFutOpenOrders", "OpenOrders", [&futures] { futures.SubscribeOpenOrders(); },
               [&futures] { futures.UnSubscribeOpenOrders(); }),
          Pair("KrakenFutAccountBalance", "Account Balance", [&futures] { futures.SubscribeAccountBalanceAndMargins(); },
               [&futures] { futures.UnSubscribeAccountBalanceAndMargins(); }),
          Pair("KrakenFutNotifications", "Notifications", [&futures] { futures.SubscribeNotifications(); },
               [&futures] { futures.UnSubscribeNotifications(); }),
      });

  const auto futRest = [&futures]() -> TvyrHTTP_API_Kraken_Futures_Rest& { return futures.REST_API(); };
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
        const int size = aForm.IntegerOf("txtKrakenFuturesMarketOrderSize");  // before anything is sent
        return futRest().SendMarketOrder(SideOf(aForm.ItemIndex("cboKrakenFuturesMarketOrderSide")), restPair(), size);
      },
      {"cboKrakenFuturesMarketOrderSide", "txtKrakenFuturesMarketOrderSize"});
  aForm.AddSide(futRestPrivate, "cboKrakenFuturesLimitOrderSide");
  aForm.AddText(futRestPrivate, "txtKrakenFuturesLimitOrderSize", "Size", "1");
  aForm.AddText(futRestPrivate, "txtKrakenFuturesLimitOrderPrice", "Limit Price", "10000.00");
  aForm.AddRestCommand(
      futRestPrivate, "btnKrakenFutLimitOrder", "Limit Order",
      [&aForm, futRest, restPair] {
        const int size = aForm.IntegerOf("txtKrakenFuturesLimitOrderSize");
        const double price = aForm.FloatOf("txtKrakenFuturesLimitOrderPrice");
        return futRest().SendLimitOrder(SideOf(aForm.ItemIndex("cboKrakenFuturesLimitOrderSide")), restPair(), size, price);
      },
      {"cboKrakenFuturesLimitOrderSide", "txtKrakenFuturesLimitOrderSize", "txtKrakenFuturesLimitOrderPrice"});

  return {"tabKRAKEN",
          {{"KRAKEN", &spot, &spot.Kraken.HTTPLogOptions}, {"KRAKEN_FUTURES", &futures, &futures.Kraken.HTTPLogOptions}},
          {"txtKrakenApiKey", "txtKrakenApiSecret"},
          false};
}

}  // namespace vyr
