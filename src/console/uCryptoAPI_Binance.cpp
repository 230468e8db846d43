// The BINANCE page: spot streams and REST ("Stocks"), USDT or COIN futures ("Futures") and the
// wallet ("Wallet"). Both components run raw: the client's own lines show their traffic.
#include <functional>
#include <string>

#include "uCryptoAPI.h"
#include "uCryptoAPI_PageKit.h"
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

// Ping logs a verdict rather than the answer.
template <class TRest>
void AddPing(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, const std::string& aName, std::function<TRest&()> aRest) {
  aForm.AddCommand(aPage, aName, "Ping", [&aForm, aRest] { aForm.Log(aRest().Ping() ? "Ping ok" : "Ping error"); });
}

// Both stream tables take the symbol typed for the streams; the REST buttons take the REST one.
const TvyrStreamArg cSymbol = TvyrStreamArg::Field("txtBinanceSymbol");

std::function<std::string()> RestSymbol(TfrmWebSocketClient& aForm) {
  return [&aForm] { return aForm.Text("txtBinanceRestSymbol"); };
}

void BinanceStocks(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, TvyrWSAPI_Binance& aSpot) {
  auto& stocks = aForm.AddSubPage(aPage, "tabBinanceStocks", "Stocks");
  aForm.AddNote(stocks, "lblBinanceUserStreamRetired", "Note",
                "Binance retired the spot listen-key user data stream on 2026-02-20: User Data Stream now "
                "subscribes through the venue's WebSocket API on a connection of its own (Binance.US keeps the "
                "listen key); a refused subscription is logged and the market streams go on.");
  using TSpot = TvyrWS_API_Binance;
  using enum TvyrWSBinanceChartIntervals;
  using enum TvyrWSBinanceDepthLevels;
  AddStreamRows(
      aForm, stocks, aSpot, {"Binance"},
      {
          {"AggregateTrade", "Aggregate Trade", &TSpot::SubscribeAggregateTrades, &TSpot::UnSubscribeAggregateTrades,
           {cSymbol}},
          {"Trade", "Trade", &TSpot::SubscribeTrades, &TSpot::UnSubscribeTrades, {cSymbol}},
          {"KLine", "KLine", &TSpot::SubscribeKLine, &TSpot::UnSubscribeKLine, {cSymbol, bci5m}},
          {"Ticker", "Ticker", &TSpot::SubscribeTicker, &TSpot::UnSubscribeTicker, {cSymbol}},
          // Spot's all-market tickers are the mini ones now (the full stream is retired there).
          {"AllMarketTicker", "All Market Ticker", &TSpot::SubscribeAllMiniTickers, &TSpot::UnSubscribeAllMiniTickers},
          {"PartialBookDepth", "Partial Book Depth", &TSpot::SubscribePartialBookDepth,
           &TSpot::UnSubscribePartialBookDepth, {cSymbol, bde5, ""}},
          {"DiffDepth", "Diff Depth", &TSpot::SubscribeDiffDepth, &TSpot::UnSubscribeDiffDepth, {cSymbol}},
      });

  const std::function<TvyrHTTP_API_Binance_Rest&()> rest = [&aSpot]() -> TvyrHTTP_API_Binance_Rest& {
    return aSpot.REST_API();
  };
  const auto restSymbol = RestSymbol(aForm);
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
}

void BinanceFutures(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, TvyrWSAPI_Binance_Futures& aFutures) {
  auto& fut = aForm.AddSubPage(aPage, "tabBinanceFutures", "Futures");
  aForm.AddRadio(fut, "optBINANCEFUTUSDT", "USDT", "BinanceFutContracts", true).OnChange = [&aForm, &aFutures] {
    aFutures.FuturesContracts = aForm.Checked("optBINANCEFUTUSDT") ? TvyrWSBinanceFuturesContracts::bfcUSDT
                                                                   : TvyrWSBinanceFuturesContracts::bfcCOIN;
    aForm.Attach("AttachBinanceFutures");
  };
  aForm.AddRadio(fut, "optBINANCEFUTCOIN", "COIN", "BinanceFutContracts").OnChange = [&aForm, &aFutures] {
    aFutures.FuturesContracts = aForm.Checked("optBINANCEFUTCOIN") ? TvyrWSBinanceFuturesContracts::bfcCOIN
                                                                   : TvyrWSBinanceFuturesContracts::bfcUSDT;
    aForm.Attach("AttachBinanceFutures");
  };
  // The USDT host gives a connection only its route's streams: trades, klines, tickers and mark
  // prices on "Market", depth and book tickers on "Public".
  aForm.AddChoice(fut, "cboBinanceFutRoute", "Route", {"Market", "Public"}).OnChange = [&aForm] {
    aForm.Attach("AttachBinanceFutures");
  };
  using TFut = TvyrWS_API_Binance_Futures;
  using enum TvyrWSBinanceChartIntervals;
  using enum TvyrWSBinanceDepthLevels;
  AddStreamRows(
      aForm, fut, aFutures, {"BinanceFut"},
      {
          {"AggregateTrade", "Aggregate Trade", &TFut::SubscribeAggregateTrades, &TFut::UnSubscribeAggregateTrades,
           {cSymbol}},
          {"MarkPrice", "Mark Price", &TFut::SubscribeMarkPrice, &TFut::UnSubscribeMarkPrice, {cSymbol, "@1s"}},
          {"KLine", "KLine", &TFut::SubscribeKLine, &TFut::UnSubscribeKLine, {cSymbol, bci5m}},
          {"Ticker", "Ticker", &TFut::SubscribeTicker, &TFut::UnSubscribeTicker, {cSymbol}},
          {"AllMarketTicker", "All Market Ticker", &TFut::SubscribeAllMarketTickers, &TFut::UnSubscribeAllMarketTickers},
          {"PartialBookDepth", "Partial Book Depth", &TFut::SubscribePartialBookDepth, &TFut::UnSubscribePartialBookDepth,
           {cSymbol, bde5, ""}},
          {"DiffDepth", "Diff Depth", &TFut::SubscribeDiffDepth, &TFut::UnSubscribeDiffDepth, {cSymbol, ""}},
      });

  const std::function<TvyrHTTP_API_Binance_Futures_Rest&()> futRest = [&aFutures]() -> TvyrHTTP_API_Binance_Futures_Rest& {
    return aFutures.REST_API();
  };
  const auto restSymbol = RestSymbol(aForm);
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
}

void BinanceWallet(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, TvyrWSAPI_Binance& aSpot) {
  auto& wallet = aForm.AddSubPage(aPage, "tabBinanceWallet", "Wallet");
  const auto rest = [&aSpot]() -> TvyrHTTP_API_Binance_Rest& { return aSpot.REST_API(); };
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
  // A switch attaches again as showing the page does (for the sub-page shown).
  const auto attachAgain = [&page] { page.OnShow(); };
  aForm.AddText(page, "txtBinanceSymbol", "WebSocket Symbol:", "bnbbtc");
  aForm.AddText(page, "txtBinanceRestSymbol", "REST API Symbol:", "BNBBTC");
  const auto credentials = AddCredentialFields(aForm, page, "Binance", {&spot.Binance, &futures.Binance});
  aForm.AddCheck(page, "chkTestNet", "TestNet (Demo Account)").OnChange = [&aForm, &spot, &futures, attachAgain] {
    spot.Binance.TestNet = aForm.Checked("chkTestNet");
    futures.Binance.TestNet = aForm.Checked("chkTestNet");
    attachAgain();
  };
  aForm.AddCheck(page, "chkBinanceUS", "Binance.US").OnChange = [&aForm, &spot, attachAgain] {
    spot.Binance.BinanceUS = aForm.Checked("chkBinanceUS");
    attachAgain();
  };
  // A key typed for the signed buttons need not open the user data stream; when it does, the user
  // data has a connection of its own (spot, USDT futures) and the market one keeps its streams.
  aForm.AddCheck(page, "chkBinanceUserStream", "User Data Stream", true).OnChange = [&aForm, &spot, &futures,
                                                                                      attachAgain] {
    spot.Binance.UserStream = aForm.Checked("chkBinanceUserStream");
    futures.Binance.UserStream = aForm.Checked("chkBinanceUserStream");
    attachAgain();
  };

  BinanceStocks(aForm, page, spot);
  BinanceFutures(aForm, page, futures);
  BinanceWallet(aForm, page, spot);
  AttachBySubPage(aForm, page, {"AttachBinance", "AttachBinanceFutures"});

  return {"tabBINANCE",
          {{"BINANCE", &spot, &spot.Binance.HTTPLogOptions.REST},
           {"BINANCEFUT", &futures, &futures.Binance.HTTPLogOptions.REST}},
          credentials.Fields,
          false};
}

}  // namespace vyr
