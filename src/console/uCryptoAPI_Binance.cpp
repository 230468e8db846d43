// The BINANCE page: spot streams and REST ("Stocks"), USDT or COIN futures ("Futures") and the
// wallet ("Wallet"). Both components run raw: the client's own lines show their traffic.
#include <string>

#include "uCryptoAPI.h"
#include "uCryptoAPI_Pages.h"
#include "vyrWebSocket_Venues.h"

namespace vyr {

namespace {

constexpr std::size_t cExchangeInformationShown = 2000;  // the whole answer would flood the log

void Defaults(TvyrWS_API_Binance_Base& aComponent) {
  aComponent.Binance.UserStream = true;
  aComponent.Binance.ListenKeyOnDisconnect = TvyrWSBinanceListenKeyOnDisconnect::blkodDeleteListenKey;
  aComponent.Binance.TestNet = false;
  aComponent.Binance.BinanceUS = false;
  aComponent.Binance.UseCombinedStreams = false;
  aComponent.Binance.HTTPLogOptions.Enabled = false;
}

void LogEvents(TfrmWebSocketClient& aForm, TvyrWS_API_Binance_Base& aComponent) {
  aComponent.OnBinanceHTTPException = [&aForm](TvyrWSAPI_client&, const std::exception& E) {
    aForm.Log(std::string("#Binance Exception: ") + E.what());
  };
}

// "Subscribe <caption>" / "UnSubscribe <caption>" on aComponent.
template <class TComponent>
TvyrStreamCommand Pair(const std::string& aPrefix, const std::string& aName, const std::string& aCaption,
                       std::function<void(TComponent&)> aSubscribe, std::function<void(TComponent&)> aUnSubscribe,
                       TComponent& aComponent) {
  return {"btn" + aPrefix + "Subscribe" + aName,   "Subscribe " + aCaption,
          [&aComponent, aSubscribe] { aSubscribe(aComponent); },
          "btn" + aPrefix + "UnSubscribe" + aName, "UnSubscribe " + aCaption,
          [&aComponent, aUnSubscribe] { aUnSubscribe(aComponent); }};
}

// Ping logs a verdict rather than the answer.
template <class TRest>
void AddPing(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, const std::string& aName, std::function<TRest&()> aRest) {
  aForm.AddCommand(aPage, aName, "Ping", [&aForm, aRest] { aForm.Log(aRest().Ping() ? "Ping ok" : "Ping error"); });
}

}  // namespace

TvyrPageDescriptor BinancePage(TfrmWebSocketClient& aForm) {
  auto& spot = aForm.AddComponent<TvyrWSAPI_Binance>("BINANCE");
  auto& futures = aForm.AddComponent<TvyrWSAPI_Binance_Futures>("BINANCEFUT");
  Defaults(spot);
  Defaults(futures);
  futures.FuturesContracts = TvyrWSBinanceFuturesContracts::bfcUSDT;
  LogEvents(aForm, spot);
  LogEvents(aForm, futures);

  TvyrAttachStep attachSpot;
  attachSpot.Component = &spot;
  attachSpot.FieldDefaults = {{"txtBinanceSymbol", "bnbbtc"}, {"txtBinanceRestSymbol", "BNBBTC"}};
  aForm.AddAttachStep("AttachBinance", std::move(attachSpot));
  TvyrAttachStep attachFutures;
  attachFutures.Component = &futures;
  attachFutures.BeforeRegistration = [&aForm, &futures] {
    futures.Route = aForm.ItemIndex("cboBinanceFutRoute") == 1 ? TvyrWSBinanceFuturesRoute::bfrPublic
                                                               : TvyrWSBinanceFuturesRoute::bfrMarket;
  };
  attachFutures.FieldDefaults = {{"txtBinanceSymbol", "btcusdt"}, {"txtBinanceRestSymbol", "BTCUSDT"}};
  aForm.AddAttachStep("AttachBinanceFutures", std::move(attachFutures));

  auto& page = aForm.AddPage("tabBINANCE", "BINANCE");
  // Attached after the sub-pages exist; the Futures sub-page is the second.
  const auto showAction = [&aForm, &page] {
    aForm.Attach(page.ActiveSubPage == 1 ? "AttachBinanceFutures" : "AttachBinance");
  };
  page.OnShow = showAction;
  aForm.AddText(page, "txtBinanceSymbol", "WebSocket Symbol:", "bnbbtc");
  aForm.AddText(page, "txtBinanceRestSymbol", "REST API Symbol:", "BNBBTC");
  aForm.AddText(page, "txtBinanceApiKey", "ApiKey").OnChange = [&aForm, &spot, &futures] {
    spot.Binance.ApiKey = aForm.Text("txtBinanceApiKey");
    futures.Binance.ApiKey = aForm.Text("txtBinanceApiKey");
  };
  aForm.AddMasked(page, "txtBinanceApiSecret", "ApiSecret").OnChange = [&aForm, &spot, &futures] {
    spot.Binance.ApiSecret = aForm.Text("txtBinanceApiSecret");
    futures.Binance.ApiSecret = aForm.Text("txtBinanceApiSecret");
  };
  aForm.AddCheck(page, "chkTestNet", "TestNet (Demo Account)").OnChange = [&aForm, &spot, &futures, showAction] {
    spot.Binance.TestNet = aForm.Checked("chkTestNet");
    futures.Binance.TestNet = aForm.Checked("chkTestNet");
    showAction();
  };
  aForm.AddCheck(page, "chkBinanceUS", "Binance.US").OnChange = [&aForm, &spot, showAction] {
    spot.Binance.BinanceUS = aForm.Checked("chkBinanceUS");
    showAction();
  };
  // A key typed for the signed buttons need not open the user data stream (the venue retired the
  // spot one), nor take USDT futures to the private route.
  aForm.AddCheck(page, "chkBinanceUserStream", "User Data Stream", true).OnChange = [&aForm, &spot, &futures,
                                                                                      showAction] {
    spot.Binance.UserStream = aForm.Checked("chkBinanceUserStream");
    futures.Binance.UserStream = aForm.Checked("chkBinanceUserStream");
    showAction();
  };

  const auto symbol = [&aForm] { return aForm.Text("txtBinanceSymbol"); };
  const auto restSymbol = [&aForm] { return aForm.Text("txtBinanceRestSymbol"); };
  using enum TvyrWSBinanceChartIntervals;
  using enum TvyrWSBinanceDepthLevels;

  // --- Stocks ---
  auto& stocks = aForm.AddSubPage(page, "tabBinanceStocks", "Stocks");
  stocks.OnShow = [&aForm] { aForm.Attach("AttachBinance"); };
  aForm.AddNote(stocks, "lblBinanceUserStreamRetired", "Note",
                "Binance retired the spot listen-key user data stream on 2026-02-20: it works against the "
                "simulator only; live, clear User Data Stream to Start with a key.");
  using TSpot = TvyrWS_API_Binance;
  aForm.AddStreamCommands(
      stocks,
      {
          Pair<TSpot>("Binance", "AggregateTrade", "Aggregate Trade",
                      [symbol](TSpot& b) { b.SubscribeAggregateTrades(symbol()); },
                      [symbol](TSpot& b) { b.UnSubscribeAggregateTrades(symbol()); }, spot),
          Pair<TSpot>("Binance", "Trade", "Trade", [symbol](TSpot& b) { b.SubscribeTrades(symbol()); },
                      [symbol](TSpot& b) { b.UnSubscribeTrades(symbol()); }, spot),
          Pair<TSpot>("Binance", "KLine", "KLine", [symbol](TSpot& b) { b.SubscribeKLine(symbol(), bci5m); },
                      [symbol](TSpot& b) { b.UnSubscribeKLine(symbol(), bci5m); }, spot),
          Pair<TSpot>("Binance", "Ticker", "Ticker", [symbol](TSpot& b) { b.SubscribeTicker(symbol()); },
                      [symbol](TSpot& b) { b.UnSubscribeTicker(symbol()); }, spot),
          Pair<TSpot>("Binance", "AllMarketTicker", "All Market Ticker",
                      [](TSpot& b) { b.SubscribeAllMarketTickers(); },
                      [](TSpot& b) { b.UnSubscribeAllMarketTickers(); }, spot),
          Pair<TSpot>("Binance", "PartialBookDepth", "Partial Book Depth",
                      [symbol](TSpot& b) { b.SubscribePartialBookDepth(symbol(), bde5, ""); },
                      [symbol](TSpot& b) { b.UnSubscribePartialBookDepth(symbol(), bde5); }, spot),
          Pair<TSpot>("Binance", "DiffDepth", "Diff Depth", [symbol](TSpot& b) { b.SubscribeDiffDepth(symbol()); },
                      [symbol](TSpot& b) { b.UnSubscribeDiffDepth(symbol()); }, spot),
      });

  const std::function<TvyrHTTP_API_Binance_Rest&()> rest = [&spot]() -> TvyrHTTP_API_Binance_Rest& {
    return spot.REST_API();
  };
  AddPing(aForm, stocks, "btnBinancePing", rest);
  aForm.AddRestCommand(stocks, "btnBinanceServerTime", "Server Time", [rest] { return rest().GetServerTime(); });
  aForm.AddRestCommand(stocks, "btnBinanceExchangeInformation", "Exchange Information",
                       [rest] { return rest().GetExchangeInformation().substr(0, cExchangeInformationShown); });
  aForm.AddRestCommand(stocks, "btnBinanceOrderBook", "Order Book",
                       [rest, restSymbol] { return rest().GetOrderBook(restSymbol(), 100); });
  aForm.AddRestCommand(stocks, "btnBinanceTrades", "Trades",
                       [rest, restSymbol] { return rest().GetTrades(restSymbol(), 500); });
  aForm.AddRestCommand(stocks, "btnBinanceHistoricalTrades", "Historical Trades",
                       [rest, restSymbol] { return rest().GetHistoricalTrades(restSymbol(), 500, 0); });
  aForm.AddRestCommand(stocks, "btnBinanceAggTrades", "Agg Trades",
                       [rest, restSymbol] { return rest().GetAggregateTrades(restSymbol(), 0, 0, 0, 500); });
  aForm.AddRestCommand(stocks, "btnBinanceKLines", "KLines", [rest, restSymbol] {
    return rest().GetKLines(restSymbol(), TvyrHTTPBinanceChartIntervals::bcih5m, 0, 0, 500);
  });
  aForm.AddRestCommand(stocks, "btnBinanceAveragePrice", "Average Price",
                       [rest, restSymbol] { return rest().GetAveragePrice(restSymbol()); });
  aForm.AddRestCommand(stocks, "btnBinance24hrTicker", "24hr Ticker",
                       [rest, restSymbol] { return rest().Get24hrTicker(restSymbol()); });
  aForm.AddRestCommand(stocks, "btnBinancePriceTicker", "Price Ticker",
                       [rest, restSymbol] { return rest().GetPriceTicker(restSymbol()); });
  aForm.AddRestCommand(stocks, "btnBinanceBookTicker", "Book Ticker",
                       [rest, restSymbol] { return rest().GetBookTicker(restSymbol()); });
  aForm.AddRestCommand(stocks, "btnBinanceAllOrders", "All Orders",
                       [rest, restSymbol] { return rest().GetAllOrders(restSymbol(), 0, 0, 0, 500); });
  aForm.AddRestCommand(stocks, "btnBinanceAccountInformation", "Account Information",
                       [rest] { return rest().GetAccountInformation(); });
  aForm.AddRestCommand(stocks, "btnBinanceAccountTrades", "Account Trades",
                       [rest, restSymbol] { return rest().GetAccountTradeList(restSymbol(), 0, 0, 0, 500); });
  aForm.AddRestCommand(stocks, "btnBinanceOpenOrders", "Open Orders", [rest] { return rest().GetOpenOrders(""); });

  // --- Futures ---
  auto& fut = aForm.AddSubPage(page, "tabBinanceFutures", "Futures");
  fut.OnShow = [&aForm] { aForm.Attach("AttachBinanceFutures"); };
  aForm.AddRadio(fut, "optBINANCEFUTUSDT", "USDT", "BinanceFutContracts", true).OnChange = [&aForm, &futures] {
    futures.FuturesContracts = aForm.Checked("optBINANCEFUTUSDT") ? TvyrWSBinanceFuturesContracts::bfcUSDT
                                                                  : TvyrWSBinanceFuturesContracts::bfcCOIN;
    aForm.Attach("AttachBinanceFutures");
  };
  aForm.AddRadio(fut, "optBINANCEFUTCOIN", "COIN", "BinanceFutContracts").OnChange = [&aForm, &futures] {
    futures.FuturesContracts = aForm.Checked("optBINANCEFUTCOIN") ? TvyrWSBinanceFuturesContracts::bfcCOIN
                                                                  : TvyrWSBinanceFuturesContracts::bfcUSDT;
    aForm.Attach("AttachBinanceFutures");
  };
  // The USDT host gives a connection only its route's streams: trades, klines, tickers and mark
  // prices on "Market", depth and book tickers on "Public".
  aForm.AddChoice(fut, "cboBinanceFutRoute", "Route", {"Market", "Public"}).OnChange = [&aForm] {
    aForm.Attach("AttachBinanceFutures");
  };
  using TFut = TvyrWS_API_Binance_Futures;
  aForm.AddStreamCommands(
      fut,
      {
          Pair<TFut>("BinanceFut", "AggregateTrade", "Aggregate Trade",
                     [symbol](TFut& b) { b.SubscribeAggregateTrades(symbol()); },
                     [symbol](TFut& b) { b.UnSubscribeAggregateTrades(symbol()); }, futures),
          Pair<TFut>("BinanceFut", "MarkPrice", "Mark Price",
                     [symbol](TFut& b) { b.SubscribeMarkPrice(symbol(), "@1s"); },
                     [symbol](TFut& b) { b.UnSubscribeMarkPrice(symbol()); }, futures),
          Pair<TFut>("BinanceFut", "KLine", "KLine", [symbol](TFut& b) { b.SubscribeKLine(symbol(), bci5m); },
                     [symbol](TFut& b) { b.UnSubscribeKLine(symbol(), bci5m); }, futures),
          Pair<TFut>("BinanceFut", "Ticker", "Ticker", [symbol](TFut& b) { b.SubscribeTicker(symbol()); },
                     [symbol](TFut& b) { b.UnSubscribeTicker(symbol()); }, futures),
          Pair<TFut>("BinanceFut", "AllMarketTicker", "All Market Ticker",
                     [](TFut& b) { b.SubscribeAllMarketTickers(); }, [](TFut& b) { b.UnSubscribeAllMarketTickers(); },
                     futures),
          Pair<TFut>("BinanceFut", "PartialBookDepth", "Partial Book Depth",
                     [symbol](TFut& b) { b.SubscribePartialBookDepth(symbol(), bde5, ""); },
                     [symbol](TFut& b) { b.UnSubscribePartialBookDepth(symbol(), bde5); }, futures),
          Pair<TFut>("BinanceFut", "DiffDepth", "Diff Depth", [symbol](TFut& b) { b.SubscribeDiffDepth(symbol(), ""); },
                     [symbol](TFut& b) { b.UnSubscribeDiffDepth(symbol()); }, futures),
      });

  const std::function<TvyrHTTP_API_Binance_Futures_Rest&()> futRest = [&futures]() -> TvyrHTTP_API_Binance_Futures_Rest& {
    return futures.REST_API();
  };
  AddPing(aForm, fut, "btnBinanceFutPing", futRest);
  aForm.AddRestCommand(fut, "btnBinanceFutServerTime", "Server Time",
                       [futRest] { return futRest().GetServerTime(); });
  aForm.AddRestCommand(fut, "btnBinanceFutExchangeInformation", "Exchange Information",
                       [futRest] { return futRest().GetExchangeInformation(); });
  aForm.AddRestCommand(fut, "btnBinanceFutOrderBook", "Order Book",
                       [futRest, restSymbol] { return futRest().GetOrderBook(restSymbol(), 100); });
  aForm.AddRestCommand(fut, "btnBinanceFutTrades", "Trades",
                       [futRest, restSymbol] { return futRest().GetTrades(restSymbol(), 500); });
  aForm.AddRestCommand(fut, "btnBinanceFutHistoricalTrades", "Historical Trades",
                       [futRest, restSymbol] { return futRest().GetHistoricalTrades(restSymbol(), 500, 0); });
  aForm.AddRestCommand(fut, "btnBinanceFutAggTrades", "Agg Trades",
                       [futRest, restSymbol] { return futRest().GetAggregateTrades(restSymbol(), 0, 0, 0, 500); });
  aForm.AddRestCommand(fut, "btnBinanceFutKLines", "KLines", [futRest, restSymbol] {
    return futRest().GetKLines(restSymbol(), TvyrHTTPBinanceChartIntervals::bcih5m, 0, 0, 500);
  });
  aForm.AddRestCommand(fut, "btnBinanceFutMarkPrice", "Mark Price",
                       [futRest, restSymbol] { return futRest().GetMarkPrice(restSymbol()); });
  aForm.AddRestCommand(fut, "btnBinanceFut24hrTicker", "24hr Ticker",
                       [futRest, restSymbol] { return futRest().Get24hrTicker(restSymbol()); });
  aForm.AddRestCommand(fut, "btnBinanceFutPriceTicker", "Price Ticker",
                       [futRest, restSymbol] { return futRest().GetPriceTicker(restSymbol()); });
  aForm.AddRestCommand(fut, "btnBinanceFutBookTicker", "Book Ticker",
                       [futRest, restSymbol] { return futRest().GetBookTicker(restSymbol()); });
  aForm.AddRestCommand(fut, "btnBinanceFutAllOrders", "All Orders",
                       [futRest, restSymbol] { return futRest().GetAllOrders(restSymbol(), 0, 0, 0, 100); });
  aForm.AddRestCommand(fut, "btnBinanceFutAccountInformation", "Account Information",
                       [futRest] { return futRest().GetAccountInformation(); });
  // So captioned, this button asks for the account balance.
  aForm.AddRestCommand(fut, "btnBinanceFutAccountTrades", "Account Trades",
                       [futRest] { return futRest().GetAccountBalance(); });
  aForm.AddRestCommand(fut, "btnBinanceFutOpenOrders", "Open Orders",
                       [futRest, restSymbol] { return futRest().GetOpenOrders(restSymbol()); });
  aForm.AddRestCommand(fut, "btnBinanceFutFundingRateHistory", "Funding Rate History",
                       [futRest, restSymbol] { return futRest().GetFundingRateHistory(restSymbol(), 0, 0, 100); });
  aForm.AddRestCommand(fut, "btnBinanceFutOpenInterest", "Open Interest",
                       [futRest, restSymbol] { return futRest().GetOpenInterest(restSymbol()); });

  // --- Wallet ---
  auto& wallet = aForm.AddSubPage(page, "tabBinanceWallet", "Wallet");
  aForm.AddText(wallet, "txtBinanceWalletCoin", "Coin:", "BTC");
  aForm.AddText(wallet, "txtBinanceWalletAddress", "Address:");
  aForm.AddText(wallet, "txtBinanceWalletAmount", "Amount:", "0.25");
  aForm.AddRestCommand(wallet, "btnBinanceWalletSystemStatus", "System Status",
                       [rest] { return rest().GetWalletSystemStatus(); });
  aForm.AddRestCommand(wallet, "btnBinanceWalletAllCoins", "All Coins",
                       [rest] { return rest().GetWalletAllCoinsInformation(); });
  aForm.AddRestCommand(wallet, "btnBinanceWalletDailySnapshot", "Daily Snapshot",
                       [rest] { return rest().GetWalletDailyAccountSnapshot("SPOT", 0, 0, 7); });
  aForm.AddRestCommand(
      wallet, "btnBinanceWalletWithdraw", "Withdraw",
      [&aForm, rest] {
        const double amount = aForm.FloatOf("txtBinanceWalletAmount");  // before anything is sent
        return rest().WalletWithdraw(aForm.Text("txtBinanceWalletCoin"), aForm.Text("txtBinanceWalletAddress"), amount,
                                     "", "", "", false, "", 0);
      },
      {"txtBinanceWalletCoin", "txtBinanceWalletAddress", "txtBinanceWalletAmount"});
  aForm.AddRestCommand(wallet, "btnBinanceWalletWithdrawHistory", "Withdraw History",
                       [rest] { return rest().GetWalletWithdrawHistory("", "", -1, 0, 0, 0, 1000); });
  aForm.AddRestCommand(wallet, "btnBinanceWalletDepositHistory", "Deposit History",
                       [rest] { return rest().GetWalletDepositHistory("", -1, 0, 0, 0, 1000); });
  aForm.AddRestCommand(wallet, "btnBinanceWalletAccountStatus", "Account Status",
                       [rest] { return rest().GetWalletAccountStatus(); });
  aForm.AddRestCommand(wallet, "btnBinanceWalletApiKeyPermission", "Api Key Permission",
                       [rest] { return rest().GetWalletApiKeyPermission(); });
  aForm.AddRestCommand(wallet, "btnBinanceWalletTradingStatus", "Trading Status",
                       [rest] { return rest().GetWalletAccountAPITradingStatus(); });

  return {"tabBINANCE",
          {{"BINANCE", &spot, &spot.Binance.HTTPLogOptions.REST},
           {"BINANCEFUT", &futures, &futures.Binance.HTTPLogOptions.REST}},
          {"txtBinanceApiKey", "txtBinanceApiSecret"},
          false};
}

}  // namespace vyr
