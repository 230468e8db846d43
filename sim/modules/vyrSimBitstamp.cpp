// The simulated Bitstamp venue on the simulator kit: the WebSocket API v2 with its private
// channels' tokens, and the REST API v2 with the X-Auth version-2 checks. Every signature is judged
// here with the signing kit, written from the venue's documentation; every text the venue sends,
// and every form a client must send, is a template below. The authentication codes beyond API0005
// and the reasons of refused parameters follow the venue's published tables; the bodies around
// them are illustrative.
#include "vyrSimBitstamp.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "vyrSimKit.h"
#include "vyrSimSigning.h"

namespace vyrsim {

namespace {

using TKind = TJson::TKind;

constexpr long long cTimestampWindowMs = 150000;  // the venue's bound on X-Auth-Timestamp
constexpr std::string_view cFormType = "application/x-www-form-urlencoded";

const std::set<std::string, std::less<>> cPairs = {"btcusd", "btceur", "ethusd", "etheur", "ethbtc", "xrpusd", "ltcusd"};
const std::set<std::string, std::less<>> cCurrencies = {"btc", "eth", "xrp", "ltc", "usd", "eur"};

double BasePrice(std::string_view aPair) {
  if (aPair.starts_with("btc")) return 94018.0;
  if (aPair.starts_with("eth")) return aPair.ends_with("btc") ? 0.036 : 3400.0;
  return 2.1;
}

// "BTC/USD" for "btcusd".
std::string Market(std::string_view aPair) {
  std::string market;
  for (std::size_t i = 0; i < aPair.size(); ++i) {
    if (i == aPair.size() - 3) market += '/';
    market += static_cast<char>(aPair[i] >= 'a' && aPair[i] <= 'z' ? aPair[i] - 'a' + 'A' : aPair[i]);
  }
  return market;
}

// Digits with at most one ".": how the venue takes amounts and prices ("0,002" is not one).
bool Decimal(std::string_view aText) {
  const auto point = aText.find('.');
  const auto digits = [](std::string_view aPart) {
    return !aPart.empty() && std::all_of(aPart.begin(), aPart.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return point == std::string_view::npos ? digits(aText) : digits(aText.substr(0, point)) && digits(aText.substr(point + 1));
}

bool Digits(std::string_view aText) { return !aText.empty() && aText.size() <= 18 && AllDigits(aText); }

// A version 4 UUID in lower case with its hyphens, as the venue's nonces are.
bool LowerUuid(std::string_view aText) {
  if (aText.size() != 36) return false;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The decoded names of a form's items, in order.
std::vector<std::string> FormNames(std::string_view aForm) {
  std::vector<std::string> names;
  while (!aForm.empty()) {
    const auto end = std::min(aForm.find('&'), aForm.size());
    const auto item = aForm.substr(0, end);
    names.push_back(FormDecode(item.substr(0, item.find('='))));
    aForm.remove_prefix(end == aForm.size() ? end : end + 1);
  }
  return names;
}

// ---- state shared by REST and streams ----

struct TOrder {
  std::string Id, Type, Price, Amount, Pair, ClientId;
};

class TBitstampState {
public:
  const std::string Key = RandomHex(16);
  const std::string Secret = RandomHex(16);
  const std::string UserId = std::to_string(100000 + std::stoul(RandomHex(2), nullptr, 16));
  std::atomic<int> Validity{60};

  std::string IssueToken() {
    std::scoped_lock lock(FLock);
    std::string token = RandomHex(16);
    FTokens[token] = UnixMillis() + Validity * 1000LL;
    ++FIssued;
    return token;
  }
  bool ValidToken(const std::string& aToken) const {
    std::scoped_lock lock(FLock);
    const auto at = FTokens.find(aToken);
    return at != FTokens.end() && UnixMillis() < at->second;
  }
  int Issued() const {
    std::scoped_lock lock(FLock);
    return FIssued;
  }
  // A nonce may be used once.
  bool UseNonce(const std::string& aNonce) {
    std::scoped_lock lock(FLock);
    return FNonces.insert(aNonce).second;
  }
  TOrder AddOrder(TOrder aOrder, bool aOpen) {
    std::scoped_lock lock(FLock);
    aOrder.Id = std::to_string(++FNextOrder);
    if (aOpen) FOrders.push_back(aOrder);
    return aOrder;
  }
  std::vector<TOrder> Orders(std::string_view aPair = {}) const {
    std::scoped_lock lock(FLock);
    std::vector<TOrder> orders;
    for (const auto& order : FOrders)
      if (aPair.empty() || order.Pair == aPair) orders.push_back(order);
    return orders;
  }
  std::optional<TOrder> Find(const std::string& aId) const {
    std::scoped_lock lock(FLock);
    for (const auto& order : FOrders)
      if (order.Id == aId) return order;
    return std::nullopt;
  }
  std::vector<TOrder> Cancel(std::string_view aId, std::string_view aPair) {
    std::scoped_lock lock(FLock);
    std::vector<TOrder> canceled;
    std::erase_if(FOrders, [&](const TOrder& aOrder) {
      const bool hit = aId.empty() ? aPair.empty() || aOrder.Pair == aPair : aOrder.Id == aId;
      if (hit) canceled.push_back(aOrder);
      return hit;
    });
    return canceled;
  }

private:
  mutable std::mutex FLock;  // guards the tokens, nonces and orders; the io thread and tests share them
  std::map<std::string, long long> FTokens;  // token -> expiry (ms)
  int FIssued = 0;
  std::set<std::string> FNonces;
  std::vector<TOrder> FOrders;
  unsigned long long FNextOrder = 1752617566863400;
};

// ---- stream ----

// The forms a client must send.
constexpr std::string_view cPublicForm = R"({"event": "${event}","data": {"channel": "${channel}"}})";
constexpr std::string_view cPrivateForm = R"({"event": "${event}","data": {"channel": "${channel}", "auth": "${auth}"}})";

// The venue's answers and data.
constexpr std::string_view cSubscribed = R"({"event":"bts:subscription_succeeded","channel":"${channel}","data":{}})";
constexpr std::string_view cUnsubscribed = R"({"event":"bts:unsubscription_succeeded","channel":"${channel}","data":{}})";
constexpr std::string_view cStreamError = R"({"event":"bts:error","channel":"${channel}","data":{"code":#{code},"message":"${message}"}})";
constexpr std::string_view cTradeData =
    R"({"data":{"id":#{id},"timestamp":"#{seconds}","amount":#{amount},"amount_str":"${amount}","price":#{price},)"
    R"("price_str":"${price}","type":#{side},"microtimestamp":"#{micros}","buy_order_id":#{buy},"sell_order_id":#{sell}},)"
    R"("channel":"${channel}","event":"trade"})";
constexpr std::string_view cOrderData =
    R"({"data":{"id":#{id},"id_str":"#{id}","order_type":#{side},"datetime":"#{seconds}","microtimestamp":"#{micros}",)"
    R"("amount":#{amount},"amount_str":"${amount}","price":#{price},"price_str":"${price}"},"channel":"${channel}","event":"order_created"})";
constexpr std::string_view cMyOrderData =
    R"({"data":{"id":#{id},"id_str":"#{id}","client_order_id":"","amount":#{amount},"amount_str":"${amount}","price":#{price},)"
    R"("price_str":"${price}","order_type":#{side},"datetime":"#{seconds}","microtimestamp":"#{micros}"},)"
    R"("channel":"${channel}","event":"order_created"})";
constexpr std::string_view cMyTradeData =
    R"({"data":{"id":#{id},"order_id":#{buy},"client_order_id":"","amount":"${amount}","price":"${price}","fee":"0.00",)"
    R"("side":"${sidename}","microtimestamp":"#{micros}"},"channel":"${channel}","event":"trade"})";
constexpr std::string_view cBookData =
    R"({"data":{"timestamp":"#{seconds}","microtimestamp":"#{micros}","bids":#{bids},"asks":#{asks}},"channel":"${channel}","event":"data"})";

constexpr std::string_view cIncorrectJson = "Incorrect JSON format.";
constexpr std::string_view cBadChannel = "Bad subscription string.";
constexpr std::string_view cAuthFailed = "Authentication failed.";

enum class TFeedKind { fkTrades, fkOrders, fkBook, fkDetailBook, fkDiffBook, fkMyOrders, fkMyTrades };
struct TChannelPrefix {
  std::string_view Prefix;
  TFeedKind Kind;
  bool Private;
};
constexpr TChannelPrefix cPrefixes[] = {
    {"live_trades_", TFeedKind::fkTrades, false},       {"live_orders_", TFeedKind::fkOrders, false},
    {"order_book_", TFeedKind::fkBook, false},          {"detail_order_book_", TFeedKind::fkDetailBook, false},
    {"diff_order_book_", TFeedKind::fkDiffBook, false}, {"private-my_orders_", TFeedKind::fkMyOrders, true},
    {"private-my_trades_", TFeedKind::fkMyTrades, true},
};

struct TStreamFeed {
  TFeedKind Kind = TFeedKind::fkTrades;
  std::string Pair;
};

class TBitstampStream : public TSimStreamHandler {
public:
  explicit TBitstampStream(TBitstampState& aState) : FState(aState) {}

  void OnText(TSimStream& aStream, const std::string& aText) override {
    FOut = &aStream;
    Handle(aText);
  }
  bool Ticking() const override { return !FFeeds.Empty(); }
  void OnTick(TSimStream& aStream) override {
    FOut = &aStream;
    FFeeds.Tick([this](const std::string& aChannel, TFeeds::TFeed& aFeed) { Emit(aChannel, aFeed); });
  }

private:
  using TFeeds = TSimFeedSet<std::string, TStreamFeed>;

  void Error(const std::string& aChannel, std::string_view aMessage, std::string_view aCode = "null") {
    FOut->SendError(FillTemplate(cStreamError, {{"channel", aChannel}, {"code", std::string(aCode)}, {"message", std::string(aMessage)}}));
  }

  void Handle(const std::string& aText) {
    const auto json = ParseJson(aText);
    const auto event = json && json->IsObject() ? json->String("event") : std::nullopt;
    const auto* data = json && json->IsObject() ? json->Find("data") : nullptr;
    const auto channel = data && data->IsObject() ? data->String("channel") : std::nullopt;
    if (!event || !channel) return Error("", cIncorrectJson);
    const auto auth = data->String("auth");
    const std::string expected =
        auth ? FillTemplate(cPrivateForm, {{"event", *event}, {"channel", *channel}, {"auth", *auth}})
             : FillTemplate(cPublicForm, {{"event", *event}, {"channel", *channel}});
    if (aText != expected || (*event != "bts:subscribe" && *event != "bts:unsubscribe")) return Error(*channel, cIncorrectJson);

    const TChannelPrefix* prefix = nullptr;
    for (const auto& row : cPrefixes)
      if (channel->starts_with(row.Prefix)) prefix = &row;
    if (!prefix) return Error(*channel, cBadChannel);
    std::string pair = channel->substr(prefix->Prefix.size());
    if (prefix->Private) {
      // "<pair>-<user id>", with the token issued for that user.
      const auto dash = pair.rfind('-');
      const std::string user = dash == std::string::npos ? std::string() : pair.substr(dash + 1);
      pair = pair.substr(0, dash);
      if (!cPairs.count(pair)) return Error(*channel, cBadChannel);
      if (!auth || user != FState.UserId || !FState.ValidToken(*auth)) return Error(*channel, cAuthFailed, "4009");
    } else if (auth || !cPairs.count(pair)) {
      return Error(*channel, cBadChannel);
    }

    if (*event == "bts:unsubscribe") {
      FFeeds.Remove(*channel);
      return FOut->Send(FillTemplate(cUnsubscribed, {{"channel", *channel}}));
    }
    FFeeds.Add(*channel, BasePrice(pair), {prefix->Kind, pair});
    FOut->Send(FillTemplate(cSubscribed, {{"channel", *channel}}));
  }

  std::vector<std::string> Levels(double aPrice, double aStep, bool aDetail) {
    std::vector<std::string> levels;
    for (int i = 0; i < 5; ++i) {
      std::string level = "[" + Quote(Fixed(aPrice + aStep * i, 2)) + "," + Quote(Fixed(FFeeds.Uniform(0.01, 2.0), 8));
      if (aDetail) level += "," + Quote(std::to_string(1752617566863000 + FFeeds.Random() % 1000));
      levels.push_back(level + "]");
    }
    return levels;
  }

  void Emit(const std::string& aChannel, TFeeds::TFeed& aFeed) {
    const long long now = UnixMillis();
    const double price = aFeed.Price;
    const bool buy = aFeed.Count % 2 == 1;
    TSimValues values = {{"channel", aChannel},
                         {"id", std::to_string(340436367 + aFeed.Count)},
                         {"seconds", std::to_string(now / 1000)},
                         {"micros", std::to_string(now * 1000)},
                         {"amount", Fixed(FFeeds.Uniform(0.001, 0.5), 8)},
                         {"price", Fixed(price, 2)},
                         {"side", buy ? "0" : "1"},
                         {"sidename", buy ? "buy" : "sell"},
                         {"buy", std::to_string(1752617566863361 + aFeed.Count)},
                         {"sell", std::to_string(1752617560576000 + aFeed.Count)}};
    switch (aFeed.Data.Kind) {
      case TFeedKind::fkTrades: return FOut->Send(FillTemplate(cTradeData, values));
      case TFeedKind::fkOrders: return FOut->Send(FillTemplate(cOrderData, values));
      case TFeedKind::fkMyOrders: return FOut->Send(FillTemplate(cMyOrderData, values));
      case TFeedKind::fkMyTrades: return FOut->Send(FillTemplate(cMyTradeData, values));
      case TFeedKind::fkBook:
      case TFeedKind::fkDetailBook:
      case TFeedKind::fkDiffBook: {
        const bool detail = aFeed.Data.Kind == TFeedKind::fkDetailBook;
        values.emplace_back("bids", JsonArray(Levels(price - 0.01, -10, detail)));
        values.emplace_back("asks", JsonArray(Levels(price + 0.01, 10, detail)));
        return FOut->Send(FillTemplate(cBookData, values));
      }
    }
  }

  TBitstampState& FState;
  TSimStream* FOut = nullptr;  // the connection being served; set on every call
  TFeeds FFeeds;
};

// ---- REST ----

constexpr std::string_view cAuthError = R"({"status":"error","reason":"${reason}","code":"${code}"})";
constexpr std::string_view cParamError = R"({"status":"error","reason":"${reason}","response_code":"${code}"})";
constexpr std::string_view cNotFound = R"({"status":"error","reason":"Not found"})";

TSimAnswer ParamError(std::string_view aReason, std::string_view aCode) {
  return {400, FillTemplate(cParamError, {{"reason", std::string(aReason)}, {"code", std::string(aCode)}})};
}

constexpr std::string_view cTicker =
    R"({"timestamp":"#{seconds}","open":"${open}","high":"${high}","low":"${low}","last":"${last}","volume":"1234.56780000",)"
    R"("vwap":"${last}","bid":"${bid}","ask":"${ask}","side":"0","open_24":"${open}","percent_change_24":"0.66"#{pairitem}})";
constexpr std::string_view cPairItem = R"(,"pair":"${market}")";
constexpr std::string_view cOrderBook = R"({"timestamp":"#{seconds}","microtimestamp":"#{micros}","bids":#{bids},"asks":#{asks}})";
constexpr std::string_view cTransaction = R"({"date":"#{seconds}","tid":"#{tid}","amount":"0.00264000","price":"${last}","type":"0"})";
constexpr std::string_view cCandle =
    R"({"timestamp":"#{time}","open":"${open}","high":"${high}","low":"${low}","close":"${last}","volume":"12.50000000"})";
constexpr std::string_view cOhlc = R"({"data":{"pair":"${market}","ohlc":#{candles}}})";
constexpr std::string_view cMarketInfo =
    R"({"name":"${market}","url_symbol":"${pair}","base_decimals":8,"counter_decimals":2,"instant_order_counter_decimals":2,)"
    R"("minimum_order":"10.00 USD","trading":"Enabled","instant_and_market_orders":"Enabled","description":"${market}"})";
constexpr std::string_view cToken = R"({"token":"${token}","valid_sec":#{valid},"user_id":#{user}})";
constexpr std::string_view cPlaced = R"({"id":"${id}","market":"${market}","datetime":"${datetime}","type":"${type}","price":"${price}","amount":"${amount}"})";
constexpr std::string_view cOpenOrder =
    R"({"id":"${id}","datetime":"${datetime}","type":"${type}","price":"${price}","amount":"${amount}","amount_at_create":"${amount}",)"
    R"("currency_pair":"${market}","market":"${market}","client_order_id":"${client}"})";
constexpr std::string_view cCanceled = R"({"id":#{id},"amount":#{amount},"price":#{price},"type":#{type},"currency_pair":"${market}","market":"${market}"})";
constexpr std::string_view cCanceledAll = R"({"success":true,"canceled":#{canceled}})";
constexpr std::string_view cOrderStatus =
    R"({"id":#{id},"datetime":"${datetime}","type":"${type}","status":"Open","market":"${market}","transactions":[],)"
    R"("amount_remaining":"${amount}","client_order_id":"${client}"})";
constexpr std::string_view cBalance = R"({"currency":"${currency}","total":"1.00000000","available":"0.99800000","reserved":"0.00200000"})";

const TSimCanned cCanned[] = {
    {"GET", "/api/v2/currencies", false,
     R"([{"name":"Bitcoin","currency":"BTC","type":"crypto","decimals":8,"deposit":"Enabled","withdrawal":"Enabled"},)"
     R"({"name":"U.S. dollar","currency":"USD","type":"fiat","decimals":2,"deposit":"Enabled","withdrawal":"Enabled"}])"},
    {"GET", "/api/v2/eur_usd", false, R"({"buy":"1.0850","sell":"1.0810"})"},
    {"POST", "/api/v2/account_balances", true,
     R"([{"currency":"btc","total":"1.00000000","available":"0.99800000","reserved":"0.00200000"},)"
     R"({"currency":"usd","total":"10000.00","available":"9999.80","reserved":"0.20"}])"},
};

// What a route takes: the names it knows, and those that must be there, not empty.
struct TParams {
  std::vector<std::string_view> Required, Optional;
};

class TBitstampRest {
public:
  explicit TBitstampRest(TBitstampState& aState) : FState(aState) {}

  TSimRouter Router() {
    using TCall = const TSimCall&;
    TSimRouter router;
    // Each route first judges its parameters; aHandler answers a call that passed.
    const auto route = [](std::string aMethod, std::string aPattern, TParams aParams, std::function<TSimAnswer(TCall)> aHandler) {
      const bool priv = aMethod == "POST" || aPattern == "/api/v2/my_trading_pairs";
      return TSimRoute{aMethod, aPattern, priv, [aParams, aHandler](TCall aCall) -> TSimAnswer {
                         if (auto refused = Refused(aCall, aParams)) return *refused;
                         return aHandler(aCall);
                       }};
    };
    const auto pub = [&](std::string aPattern, TParams aParams, std::function<TSimAnswer(TCall)> aHandler) {
      return route("GET", std::move(aPattern), std::move(aParams), std::move(aHandler));
    };
    const auto priv = [&](std::string aPattern, TParams aParams, std::function<TSimAnswer(TCall)> aHandler) {
      return route("POST", std::move(aPattern), std::move(aParams), std::move(aHandler));
    };
    const auto byPair = [](std::function<TSimAnswer(TCall, const std::string&)> aHandler) {
      return [aHandler](TCall aCall) -> TSimAnswer {
        const std::string pair = aCall.Param("pair");
        if (!cPairs.count(pair)) return {404, std::string(cNotFound)};
        return aHandler(aCall, pair);
      };
    };
    const TParams none;
    const TParams order{{"amount"}, {"client_order_id"}};
    const TParams limit{{"amount", "price"},
                        {"client_order_id", "limit_price", "daily_order", "ioc_order", "fok_order", "moc_order", "gtd_order",
                         "expire_time"}};
    router.Routes = {
        pub("/api/v2/ticker", none, [](TCall) { return TSimAnswer{200, "[" + Ticker("btcusd", true) + "]"}; }),
        pub("/api/v2/ticker/{pair}", none, byPair([](TCall, const std::string& aPair) { return TSimAnswer{200, Ticker(aPair, false)}; })),
        pub("/api/v2/ticker_hour/{pair}", none, byPair([](TCall, const std::string& aPair) { return TSimAnswer{200, Ticker(aPair, false)}; })),
        pub("/api/v2/trading-pairs-info", none, [](TCall) { return TSimAnswer{200, MarketsInfo()}; }),
        pub("/api/v2/markets", none, [](TCall) { return TSimAnswer{200, MarketsInfo()}; }),
        pub("/api/v2/order_book/{pair}", {{}, {"group"}}, byPair([](TCall aCall, const std::string& aPair) -> TSimAnswer {
              const auto group = aCall.FindParam("group");
              if (group && *group != "0" && *group != "1" && *group != "2") return ParamError("Invalid group parameter.", "400.001");
              return {200, Book(aPair)};
            })),
        pub("/api/v2/transactions/{pair}", {{}, {"time"}}, byPair([](TCall aCall, const std::string& aPair) -> TSimAnswer {
              const auto time = aCall.FindParam("time");
              if (time && *time != "minute" && *time != "hour" && *time != "day") return ParamError("Invalid time parameter.", "400.001");
              return {200, "[" + FillTemplate(cTransaction, {{"seconds", std::to_string(UnixSeconds())}, {"tid", "340436367"},
                                                             {"last", Fixed(BasePrice(aPair), 2)}}) + "]"};
            })),
        pub("/api/v2/ohlc/{pair}", {{"step", "limit"}, {"start", "end", "exclude_current_candle"}},
            byPair([](TCall aCall, const std::string& aPair) { return Ohlc(aCall, aPair); })),
        pub("/api/v2/my_trading_pairs", none, [](TCall) { return TSimAnswer{200, MarketsInfo()}; }),
        priv("/api/v2/account_balances/{currency}", none, [](TCall aCall) -> TSimAnswer {
          const std::string currency = aCall.Param("currency");
          if (!cCurrencies.count(currency)) return {404, std::string(cNotFound)};
          return {200, FillTemplate(cBalance, {{"currency", currency}})};
        }),
        priv("/api/v2/open_orders/all", none, [this](TCall) { return TSimAnswer{200, OpenOrders("")}; }),
        priv("/api/v2/open_orders/{pair}", none, byPair([this](TCall, const std::string& aPair) { return TSimAnswer{200, OpenOrders(aPair)}; })),
        priv("/api/v2/order_status", {{}, {"id", "client_order_id", "omit_transactions"}}, [this](TCall aCall) { return OrderStatus(aCall); }),
        priv("/api/v2/buy/instant/{pair}", order, byPair([this](TCall aCall, const std::string& aPair) { return Place(aCall, aPair, "0", false); })),
        priv("/api/v2/sell/instant/{pair}", order, byPair([this](TCall aCall, const std::string& aPair) { return Place(aCall, aPair, "1", false); })),
        priv("/api/v2/buy/market/{pair}", order, byPair([this](TCall aCall, const std::string& aPair) { return Place(aCall, aPair, "0", false); })),
        priv("/api/v2/sell/market/{pair}", order, byPair([this](TCall aCall, const std::string& aPair) { return Place(aCall, aPair, "1", false); })),
        priv("/api/v2/buy/{pair}", limit, byPair([this](TCall aCall, const std::string& aPair) { return Place(aCall, aPair, "0", true); })),
        priv("/api/v2/sell/{pair}", limit, byPair([this](TCall aCall, const std::string& aPair) { return Place(aCall, aPair, "1", true); })),
        priv("/api/v2/cancel_order", {{"id"}, {}}, [this](TCall aCall) -> TSimAnswer {
          const auto canceled = FState.Cancel(aCall.Param("id"), {});
          if (canceled.empty()) return {404, R"({"status":"error","reason":"Order not found."})"};
          return {200, Canceled(canceled.front())};
        }),
        priv("/api/v2/cancel_all_orders", none, [this](TCall) { return CancelAll(""); }),
        priv("/api/v2/cancel_all_orders/{pair}", none, byPair([this](TCall, const std::string& aPair) { return CancelAll(aPair); })),
        priv("/api/v2/websockets_token", none, [this](TCall) {
          return TSimAnswer{200, FillTemplate(cToken, {{"token", FState.IssueToken()}, {"valid", std::to_string(FState.Validity)}, {"user", FState.UserId}})};
        }),
        priv("/api/v2/ripple_withdrawal", {{"address", "amount"}, {}}, [](TCall aCall) { return Withdrawal(aCall); }),
        priv("/api/v2/withdrawal/open",
             {{"account_currency", "address", "amount", "city", "country", "iban", "name", "postal_code", "type"},
              {"bank_address", "bank_city", "bank_country", "bank_name", "bank_postal_code", "bic", "comment", "currency"}},
             [](TCall aCall) -> TSimAnswer {
               const std::string type = aCall.Param("type");
               if (type != "sepa" && type != "international") return ParamError("POST parameter(s) is malformed: type.", "400.007");
               if (!Decimal(aCall.Param("amount"))) return ParamError("POST parameter(s) is malformed: amount.", "400.026");
               return {200, R"({"withdrawal_id":2051})"};
             }),
        priv("/api/v2/withdrawal/status", {{"id"}, {}}, [](TCall aCall) -> TSimAnswer {
          if (!Digits(aCall.Param("id"))) return ParamError("POST parameter(s) is malformed: id.", "400.007");
          return {200, R"({"status":"Open"})"};
        }),
        priv("/api/v2/withdrawal/cancel", {{"id"}, {}}, [](TCall aCall) -> TSimAnswer {
          if (!Digits(aCall.Param("id"))) return ParamError("POST parameter(s) is malformed: id.", "400.007");
          return {200, R"({"id":)" + aCall.Param("id") + R"(,"amount":"100.00","currency":"EUR","account_currency":"EUR","type":"sepa"})"};
        }),
        priv("/api/v2/withdrawal-requests", {{}, {"id", "limit", "offset", "timedelta"}}, [](TCall aCall) -> TSimAnswer {
          for (const auto* name : {"limit", "offset", "timedelta"})
            if (const auto value = aCall.FindParam(name); value && !value->empty() && !Digits(*value))
              return ParamError("POST parameter(s) is malformed: " + std::string(name) + ".", name == std::string("limit") ? "400.011" : "400.010");
          return {200, "[]"};
        }),
    };
    for (const auto& row : cCanned) router.Routes.push_back(route(row.Method, row.Pattern, none, Canned(row).Handler));
    // "/api/v2/<currency>_withdrawal/": last, as it matches any one segment.
    router.Routes.push_back(priv("/api/v2/{withdrawal}", {{"address", "amount"}, {"destination_tag", "memo_id"}}, [](TCall aCall) -> TSimAnswer {
      const std::string name = aCall.Param("withdrawal");
      const std::string_view suffix = "_withdrawal";
      if (!name.ends_with(suffix) || !cCurrencies.count(name.substr(0, name.size() - suffix.size()))) return {404, std::string(cNotFound)};
      return Withdrawal(aCall);
    }));
    router.Authenticate = [this](TCall aCall) { return Authenticate(aCall); };
    // Authenticate's reason is the venue's whole refusal.
    router.Refuse = [](int aStatus, const std::string& aWhy) {
      return aStatus == 401 ? TSimAnswer{403, aWhy} : TSimAnswer{404, std::string(cNotFound)};
    };
    return router;
  }

private:
  static std::string Ticker(const std::string& aPair, bool aWithPair) {
    const double price = BasePrice(aPair);
    return FillTemplate(cTicker, {{"seconds", std::to_string(UnixSeconds())}, {"open", Fixed(price * 0.995, 2)}, {"high", Fixed(price * 1.005, 2)},
                                  {"low", Fixed(price * 0.99, 2)}, {"last", Fixed(price, 2)}, {"bid", Fixed(price - 0.01, 2)},
                                  {"ask", Fixed(price + 0.01, 2)},
                                  {"pairitem", aWithPair ? FillTemplate(cPairItem, {{"market", Market(aPair)}}) : std::string()}});
  }
  static std::string MarketsInfo() {
    std::vector<std::string> items;
    for (const auto& pair : cPairs) items.push_back(FillTemplate(cMarketInfo, {{"market", Market(pair)}, {"pair", pair}}));
    return JsonArray(items);
  }
  static std::string Book(const std::string& aPair) {
    const double price = BasePrice(aPair);
    std::vector<std::string> bids, asks;
    for (int i = 0; i < 3; ++i) {
      bids.push_back(QuotedArray({Fixed(price - 0.01 - i, 2), "0.50000000"}));
      asks.push_back(QuotedArray({Fixed(price + 0.01 + i, 2), "0.30000000"}));
    }
    const long long now = UnixMillis();
    return FillTemplate(cOrderBook, {{"seconds", std::to_string(now / 1000)}, {"micros", std::to_string(now * 1000)},
                                     {"bids", JsonArray(bids)}, {"asks", JsonArray(asks)}});
  }
  static TSimAnswer Ohlc(const TSimCall& aCall, const std::string& aPair) {
    static const std::set<std::string, std::less<>> cSteps = {"60", "180", "300", "900", "1800", "3600", "7200", "14400",
                                                              "21600", "43200", "86400", "259200"};
    const std::string step = aCall.Param("step");
    const std::string limit = aCall.Param("limit");
    if (!cSteps.count(step)) return ParamError("Invalid step parameter.", "400.001");
    if (!Digits(limit) || std::stoll(limit) < 1 || std::stoll(limit) > 1000) return ParamError("Invalid limit parameter.", "400.011");
    for (const auto* name : {"start", "end"})
      if (const auto value = aCall.FindParam(name); value && !Digits(*value)) return ParamError("Invalid " + std::string(name) + " parameter.", "400.001");
    if (const auto exclude = aCall.FindParam("exclude_current_candle"); exclude && *exclude != "true" && *exclude != "false")
      return ParamError("Invalid exclude_current_candle parameter.", "400.001");
    const long long seconds = std::stoll(step);
    const long long last = UnixSeconds() / seconds * seconds;
    const double price = BasePrice(aPair);
    std::vector<std::string> candles;
    const long long count = std::min<long long>(std::stoll(limit), 5);
    for (long long i = count - 1; i >= 0; --i)
      candles.push_back(FillTemplate(cCandle, {{"time", std::to_string(last - i * seconds)}, {"open", Fixed(price - 5, 2)}, {"high", Fixed(price + 20, 2)},
                                               {"low", Fixed(price - 20, 2)}, {"last", Fixed(price, 2)}}));
    return {200, FillTemplate(cOhlc, {{"market", Market(aPair)}, {"candles", JsonArray(candles)}})};
  }
  static TSimAnswer Withdrawal(const TSimCall& aCall) {
    if (!Decimal(aCall.Param("amount"))) return ParamError("POST parameter(s) is malformed: amount.", "400.026");
    return {200, R"({"id":4091})"};
  }

  // "2026-01-01 00:00:01", as the venue writes an order's time.
  static std::string DateTime() {
    std::string text = IsoTime(std::chrono::system_clock::now()).substr(0, 19);
    text[10] = ' ';
    return text;
  }
  std::string Order(std::string_view aTemplate, const TOrder& aOrder) const {
    return FillTemplate(aTemplate, {{"id", aOrder.Id}, {"datetime", DateTime()},
                                    {"type", aOrder.Type}, {"price", aOrder.Price}, {"amount", aOrder.Amount},
                                    {"market", Market(aOrder.Pair)}, {"client", aOrder.ClientId}});
  }
  std::string OpenOrders(std::string_view aPair) const {
    std::vector<std::string> items;
    for (const auto& order : FState.Orders(aPair)) items.push_back(Order(cOpenOrder, order));
    return JsonArray(items);
  }
  std::string Canceled(const TOrder& aOrder) const {
    return FillTemplate(cCanceled, {{"id", aOrder.Id}, {"amount", aOrder.Amount}, {"price", aOrder.Price}, {"type", aOrder.Type},
                                    {"market", Market(aOrder.Pair)}});
  }
  TSimAnswer CancelAll(std::string_view aPair) {
    std::vector<std::string> items;
    for (const auto& order : FState.Cancel({}, aPair)) items.push_back(Canceled(order));
    return {200, FillTemplate(cCanceledAll, {{"canceled", JsonArray(items)}})};
  }
  TSimAnswer OrderStatus(const TSimCall& aCall) const {
    const auto id = aCall.FindParam("id");
    const auto client = aCall.FindParam("client_order_id");
    if (!id && !client) return ParamError("POST parameter(s) is missing from request: id.", "400.004");
    if (const auto omit = aCall.FindParam("omit_transactions"); omit && *omit != "true" && *omit != "false")
      return ParamError("POST parameter(s) is malformed: omit_transactions.", "400.007");
    for (const auto& order : FState.Orders())
      if ((id && order.Id == *id) || (client && !client->empty() && order.ClientId == *client)) return {200, Order(cOrderStatus, order)};
    return {404, R"({"status":"error","reason":"Order not found."})"};
  }
  TSimAnswer Place(const TSimCall& aCall, const std::string& aPair, const std::string& aType, bool aLimit) {
    const std::string amount = aCall.Param("amount");
    if (!Decimal(amount)) return ParamError("POST parameter(s) is malformed: amount.", "400.026");
    const std::string price = aLimit ? aCall.Param("price") : Fixed(BasePrice(aPair), 2);
    if (!Decimal(price)) return ParamError("POST parameter(s) is malformed: price.", "400.007");
    const TOrder order = FState.AddOrder({{}, aType, price, amount, aPair, aCall.Param("client_order_id")}, aLimit);
    return {200, Order(cPlaced, order)};
  }

  // The parameters of aCall against aParams: the query of a GET, the form of a POST.
  static std::optional<TSimAnswer> Refused(const TSimCall& aCall, const TParams& aParams) {
    const bool post = aCall.Request.Method == "POST";
    if (post && !aCall.Query.empty()) return ParamError("GET parameters not allowed for this request.", "400.018");
    std::set<std::string> seen;
    for (const auto& name : FormNames(post ? aCall.Request.Body : aCall.Query)) {
      const auto known = [&](const std::vector<std::string_view>& aNames) {
        return std::find(aNames.begin(), aNames.end(), name) != aNames.end();
      };
      if (!seen.insert(name).second || (!known(aParams.Required) && !known(aParams.Optional)))
        return post ? ParamError("POST parameter(s) is malformed.", "400.007") : ParamError("GET parameters not allowed for this request.", "400.018");
    }
    for (const auto name : aParams.Required)
      if (aCall.Param(name).empty()) {
        const std::string_view code = name == "amount" ? "400.005" : name == "price" ? "400.006" : "400.004";
        return ParamError("POST parameter(s) is missing from request: " + std::string(name) + ".", code);
      }
    return std::nullopt;
  }

  static std::string AuthError(std::string_view aReason, std::string_view aCode) {
    return FillTemplate(cAuthError, {{"reason", std::string(aReason)}, {"code", std::string(aCode)}});
  }

  // The venue's checks, in its order: the headers, the nonce's form, the timestamp, the version, the
  // content type, the signature over what was received, then the nonce's single use.
  std::string Authenticate(const TSimCall& aCall) {
    const auto& request = aCall.Request;
    const std::string auth = request.Header("X-Auth");
    const std::string signature = request.Header("X-Auth-Signature");
    const std::string nonce = request.Header("X-Auth-Nonce");
    const std::string timestamp = request.Header("X-Auth-Timestamp");
    const std::string version = request.Header("X-Auth-Version");
    if (auth.empty()) return AuthError("X-Auth header is required", "API0012");
    if (signature.empty()) return AuthError("X-Auth-Signature header is required", "API0013");
    if (nonce.empty()) return AuthError("X-Auth-Nonce header is required", "API0014");
    if (timestamp.empty()) return AuthError("X-Auth-Timestamp header is required", "API0015");
    if (version.empty()) return AuthError("X-Auth-Version header is required", "API0016");
    if (auth != "BITSTAMP " + FState.Key) return AuthError("API key not found", "API0001");
    if (!LowerUuid(nonce)) return AuthError("Invalid nonce", "API0004");
    if (!Digits(timestamp)) return AuthError("X-Auth-Timestamp header is invalid", "API0018");
    if (std::llabs(std::stoll(timestamp) - UnixMillis()) > cTimestampWindowMs)
      return AuthError("X-Auth-Timestamp header is out of boundaries", "API0017");
    if (version != "v2") return AuthError("Invalid version", "API0010");
    const std::string contentType = request.Header("Content-Type");
    if (request.Body.empty() && !contentType.empty()) return AuthError("Content-Type header should not be present", "API0020");
    if (!request.Body.empty() && contentType != cFormType) return AuthError("Invalid Content-Type header", "API0021");
    const auto question = request.Target.find('?');
    const std::string path = request.Target.substr(0, question);
    const std::string query = question == std::string::npos ? std::string() : request.Target.substr(question + 1);
    const std::string text = "BITSTAMP " + FState.Key + request.Method + request.Header("Host") + path + query +
                             (request.Body.empty() ? std::string() : std::string(cFormType)) + nonce + timestamp + "v2" + request.Body;
    if (signature != Hex(HmacSha256(FState.Secret, text))) return AuthError("Invalid signature", "API0005");
    if (!FState.UseNonce(nonce)) return AuthError("Invalid nonce", "API0004");
    return {};
  }

  TBitstampState& FState;
};

}  // namespace

class TBitstampSimModule::TImpl {
public:
  TBitstampState FState;
  TBitstampRest FRest{FState};
};

TBitstampSimModule::TBitstampSimModule(const TSimContext& aContext) : TSimModule(aContext), FImpl(std::make_unique<TImpl>()) {
  auto& state = FImpl->FState;
  Kit().AddStream("Stream", [&state](const std::string&) { return std::make_unique<TBitstampStream>(state); });
  Kit().AddRest("Rest", FImpl->FRest.Router());
}

TBitstampSimModule::~TBitstampSimModule() { Stop(); }  // before FImpl dies: the handlers use it

std::vector<std::pair<std::string, std::string>> TBitstampSimModule::CredentialFields() const {
  return {{"txtBistampAPI", ApiKey()}, {"txtBitstampSecret", ApiSecret()}};
}

const std::string& TBitstampSimModule::ApiKey() const { return FImpl->FState.Key; }
const std::string& TBitstampSimModule::ApiSecret() const { return FImpl->FState.Secret; }
const std::string& TBitstampSimModule::UserId() const { return FImpl->FState.UserId; }
int TBitstampSimModule::TokensIssued() const { return FImpl->FState.Issued(); }
void TBitstampSimModule::SetTokenValidity(int aSeconds) { FImpl->FState.Validity = aSeconds; }

}  // namespace vyrsim
