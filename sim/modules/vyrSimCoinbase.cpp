// The simulated Coinbase Advanced Trade venue on the simulator kit: the WebSocket feed (market data
// and user listeners), the brokerage REST routes (production and sandbox listeners) and the venue's
// ES256 token check.
#include "vyrSimCoinbase.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "vyrSimKit.h"
#include "vyrSimSigning.h"

namespace vyrsim {

namespace {

const std::string cBasePath = "/api/v3/brokerage";

// ---- tokens ----

struct TTokenRules {
  std::string KeyName;             // expected kid and sub
  EVP_PKEY* Key = nullptr;         // whose public half verifies the signature
  std::optional<std::string> Uri;  // REST: the expected uri (and a nonce); stream: none of both
};

bool HasExactly(const TJson& aObject, std::vector<std::string_view> aNames, std::string& aWhy, const char* aPart) {
  if (aObject.Members.size() != aNames.size()) {
    aWhy = std::string(aPart) + " has " + std::to_string(aObject.Members.size()) + " members, expected " + std::to_string(aNames.size());
    return false;
  }
  for (const auto name : aNames)
    if (!aObject.Find(name)) {
      aWhy = std::string(aPart) + " lacks " + std::string(name);
      return false;
    }
  return true;
}

// Why aToken fails the venue's ES256 token rules; "" when it passes.
std::string CheckToken(std::string_view aToken, const TTokenRules& aRules) {
  const auto dot1 = aToken.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : aToken.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || aToken.find('.', dot2 + 1) != std::string_view::npos)
    return "the token is not three dot-separated parts";
  const auto headerText = FromBase64Url(aToken.substr(0, dot1));
  const auto payloadText = FromBase64Url(aToken.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto signature = FromBase64Url(aToken.substr(dot2 + 1));
  if (!headerText || !payloadText || !signature) return "a token part is not unpadded base64url";
  const auto header = ParseJson(*headerText);
  const auto payload = ParseJson(*payloadText);
  if (!header || !header->IsObject()) return "the token header is not a JSON object";
  if (!payload || !payload->IsObject()) return "the token payload is not a JSON object";

  std::string why;
  const bool rest = aRules.Uri.has_value();
  if (!HasExactly(*header, rest ? std::vector<std::string_view>{"alg", "typ", "kid", "nonce"} : std::vector<std::string_view>{"alg", "typ", "kid"},
                  why, "the token header"))
    return why;
  if (header->String("alg") != "ES256") return "alg is not ES256";
  if (header->String("typ") != "JWT") return "typ is not JWT";
  if (header->String("kid") != aRules.KeyName) return "kid is not the API key name";
  if (rest) {
    const auto nonce = header->String("nonce");
    if (!nonce || nonce->size() != 64 || nonce->find_first_not_of("0123456789ABCDEF") != std::string::npos)
      return "nonce is not 64 upper-case hexadecimal digits";
  }
  if (!HasExactly(*payload, rest ? std::vector<std::string_view>{"iss", "sub", "exp", "nbf", "uri"} : std::vector<std::string_view>{"iss", "sub", "exp", "nbf"},
                  why, "the token payload"))
    return why;
  if (payload->String("iss") != "cdp") return "iss is not cdp";
  if (payload->String("sub") != aRules.KeyName) return "sub is not the API key name";
  const auto exp = payload->Integer("exp");
  const auto nbf = payload->Integer("nbf");
  if (!exp || !nbf) return "exp and nbf must be integer numbers";
  if (*exp != *nbf + 120) return "exp is not nbf + 120";
  const long long now = UnixSeconds();
  if (*nbf > now + 5) return "nbf lies in the future";
  if (*exp <= now) return "the token has expired";
  if (rest && payload->String("uri") != *aRules.Uri) return "uri is not " + *aRules.Uri;
  if (signature->size() != 64) return "the signature is not 64 bytes (R||S)";
  if (!Es256Verify(aRules.Key, aToken.substr(0, dot2), *signature)) return "the signature does not verify";
  return {};
}

// ---- market figures ----

double BasePrice(std::string_view aProduct) {
  if (aProduct.rfind("BTC-", 0) == 0) return 65000.0;
  if (aProduct.rfind("ETH-", 0) == 0) return 3400.0;
  if (aProduct.rfind("SOL-", 0) == 0) return 150.0;
  return 100.0;
}

std::pair<std::string, std::string> Currencies(std::string_view aProduct) {
  const auto dash = aProduct.find('-');
  if (dash == std::string_view::npos) return {std::string(aProduct), "USD"};
  return {std::string(aProduct.substr(0, dash)), std::string(aProduct.substr(dash + 1))};
}

// The venue's documented product sample, with our figures.
constexpr std::string_view cProductTemplate = R"({"product_id":"${id}","price":"${price}","price_percentage_change_24h":"-1.25",)"
    R"("volume_24h":"16038.28770938","volume_percentage_change_24h":"3.1","base_increment":"0.00000001","quote_increment":"0.01",)"
    R"("quote_min_size":"1","quote_max_size":"150000000","base_min_size":"0.00000001","base_max_size":"3400",)"
    R"("base_name":"${base}","quote_name":"${quote}","watched":false,"is_disabled":false,"new":false,"status":"online",)"
    R"("cancel_only":false,"limit_only":false,"post_only":false,"trading_disabled":false,"auction_mode":false,)"
    R"("product_type":"SPOT","quote_currency_id":"${quote}","base_currency_id":"${base}","mid_market_price":"${price}",)"
    R"("base_display_symbol":"${base}","quote_display_symbol":"${quote}"})";

std::string ProductJson(const std::string& aProduct, double aPrice) {
  const auto [base, quote] = Currencies(aProduct);
  return FillTemplate(cProductTemplate, {{"id", aProduct}, {"price", Fixed(aPrice, 2)}, {"base", base}, {"quote", quote}});
}

// ---- the stream ----

enum class TForm { fmNone, fmWithProducts, fmShort };

TForm FormOf(std::string_view aChannel) {
  for (const char* name : {"candles", "market_trades", "status", "ticker", "ticker_batch", "level2", "user"})
    if (aChannel == name) return TForm::fmWithProducts;
  if (aChannel == "heartbeats" || aChannel == "futures_balance_summary") return TForm::fmShort;
  return TForm::fmNone;
}

bool IsPrivate(std::string_view aChannel) { return aChannel == "user" || aChannel == "futures_balance_summary"; }

// The two documented message forms, rebuilt from the values a text carried.
constexpr std::string_view cWithProductsForm =
    R"({"type": "${type}", "channel": "${channel}", "product_ids":["${product}"], "jwt": "${jwt}"})";
constexpr std::string_view cShortForm = R"({"type": "${type}", "channel":"${channel}", "jwt": "${jwt}"})";

// Every message: the envelope around one event.
constexpr std::string_view cEnvelope =
    R"({"channel":"${channel}","client_id":"","timestamp":"${now}","sequence_num":#{sequence},"events":[#{event}]})";
constexpr std::string_view cStreamError = R"({"type":"error","message":"${message}","reason":"${reason}"})";
constexpr std::string_view cSubscriptions = R"({"subscriptions":#{channels}})";

// Channel events. ${kind} is "snapshot" for a feed's first message, then "update"; ${product},
// ${price}, ${now} and a random ${quantity} are filled for every one.
constexpr std::string_view cHeartbeat = R"({"current_time":"${stamp}","heartbeat_counter":"${count}"})";
constexpr std::string_view cTicker =
    R"({"type":"${kind}","tickers":[{"type":"ticker","product_id":"${product}","price":"${price}","volume_24_h":"16038.28770938",)"
    R"("low_24_h":"${low}","high_24_h":"${high}","low_52_w":"${low52}","high_52_w":"${high52}","price_percent_chg_24_h":"-1.25",)"
    R"("best_bid":"${bid}","best_bid_quantity":"${quantity}","best_ask":"${ask}","best_ask_quantity":"${quantity2}"}]})";
constexpr std::string_view cLevel2 = R"({"type":"${kind}","product_id":"${product}","updates":#{updates}})";
constexpr std::string_view cLevel2Update = R"({"side":"${side}","event_time":"${time}","price_level":"${level}","new_quantity":"${quantity}"})";
constexpr std::string_view cMarketTrades =
    R"({"type":"${kind}","trades":[{"trade_id":"${trade}","product_id":"${product}","price":"${price}","size":"${quantity}",)"
    R"("side":"${side}","time":"${now}"}]})";
constexpr std::string_view cCandles =
    R"({"type":"${kind}","candles":[{"start":"${start}","high":"${high}","low":"${low}","open":"${price}","close":"${price}",)"
    R"("volume":"${quantity}","product_id":"${product}"}]})";
constexpr std::string_view cStatus =
    R"({"type":"${kind}","products":[{"product_type":"SPOT","id":"${product}","base_currency":"${base}","quote_currency":"${quote}",)"
    R"("base_increment":"0.00000001","quote_increment":"0.01","display_name":"${base}/${quote}","status":"online",)"
    R"("status_message":"","min_market_funds":"1"}]})";
constexpr std::string_view cUser =
    R"({"type":"${kind}","orders":[{"avg_price":"0","cancel_reason":"","client_order_id":"${client}","completion_percentage":"0",)"
    R"("contract_expiry_type":"UNKNOWN_CONTRACT_EXPIRY_TYPE","cumulative_quantity":"0","filled_value":"0",)"
    R"("leaves_quantity":"${quantity}","limit_price":"${price}","number_of_fills":"0","order_id":"${order}","order_side":"BUY",)"
    R"("order_type":"Limit","outstanding_hold_amount":"0","post_only":"false","product_id":"${product}","product_type":"SPOT",)"
    R"("reject_Reason":"","retail_portfolio_id":"${portfolio}","risk_managed_by":"UNKNOWN_RISK_MANAGEMENT_TYPE","status":"${status}",)"
    R"("stop_price":"","time_in_force":"GOOD_UNTIL_CANCELLED","total_fees":"0","total_value_after_fees":"0",)"
    R"("trigger_status":"INVALID_ORDER_TYPE","creation_time":"${now}","end_time":"0001-01-01T00:00:00Z",)"
    R"("start_time":"0001-01-01T00:00:00Z"}]})";
constexpr std::string_view cBalanceSummary =
    R"({"type":"${kind}","fcm_balance_summary":{"futures_buying_power":"1000.00","total_usd_balance":"2500.00",)"
    R"("cbi_usd_balance":"1500.00","cfm_usd_balance":"1000.00","total_open_orders_hold_amount":"0","unrealized_pnl":"${pnl}",)"
    R"("daily_realized_pnl":"0","initial_margin":"0","available_margin":"1000.00","liquidation_threshold":"0",)"
    R"("liquidation_buffer_amount":"1000.00","liquidation_buffer_percentage":"1000"}})";

// One stream connection: its subscribed feeds, each with its own running figures.
class TCoinbaseStream : public TSimStreamHandler {
public:
  TCoinbaseStream(const std::string& aKeyName, EVP_PKEY* aKey) : FKeyName(aKeyName), FKey(aKey) {}

  void OnText(TSimStream& aStream, const std::string& aText) override {
    FOut = &aStream;
    Handle(aText);
  }

  bool Ticking() const override { return !FFeeds.Empty(); }

  // Every interval, one message per subscribed feed.
  void OnTick(TSimStream& aStream) override {
    FOut = &aStream;
    FFeeds.Tick([this](const TFeedKey& aKey, TFeeds::TFeed& aFeed) { Emit(aKey.first, aKey.second, aFeed); });
  }

private:
  using TFeedKey = std::pair<std::string, std::string>;  // channel and product ("" for the short form)
  using TFeeds = TSimFeedSet<TFeedKey>;

  void Send(std::string aText) { FOut->Send(std::move(aText)); }

  void SendError(const std::string& aMessage, const std::string& aReason) {
    FOut->SendError(FillTemplate(cStreamError, {{"message", aMessage}, {"reason", aReason}}));
  }

  void Handle(const std::string& aText) {
    const auto json = ParseJson(aText);
    if (!json || !json->IsObject()) return SendError("invalid message", "the text is not a JSON object");
    const auto type = json->String("type");
    const auto channel = json->String("channel");
    const auto token = json->String("jwt");
    if (!type || (*type != "subscribe" && *type != "unsubscribe"))
      return SendError("invalid message", "type must be subscribe or unsubscribe");
    if (!channel) return SendError("invalid message", "channel is missing");
    const TForm form = FormOf(*channel);
    if (form == TForm::fmNone) return SendError("invalid message", "unknown channel " + *channel);
    if (!token) return SendError("invalid message", "jwt is missing");
    std::string product;
    if (form == TForm::fmWithProducts) {
      const auto* ids = json->Find("product_ids");
      if (!ids || ids->Kind != TJson::TKind::jkArray || ids->Items.size() != 1 || ids->Items[0].Kind != TJson::TKind::jkString)
        return SendError("invalid message", "product_ids must hold one product id");
      product = ids->Items[0].Text;
    }
    const std::string expected = FillTemplate(form == TForm::fmShort ? cShortForm : cWithProductsForm,
                                              {{"type", *type}, {"channel", *channel}, {"product", product}, {"jwt", *token}});
    if (aText != expected) return SendError("invalid message", "the text differs from the documented form " + expected);
    if (IsPrivate(*channel)) {
      const std::string why = CheckToken(*token, {FKeyName, FKey, std::nullopt});
      if (!why.empty()) return SendError("authentication failure", why);
    } else if (!token->empty()) {
      return SendError("authentication failure", "a public channel carries an empty jwt");
    }

    const TFeedKey key(*channel, product);
    if (*type == "subscribe") FFeeds.Add(key, BasePrice(product));  // a second subscribe keeps the feed's figures
    else FFeeds.Remove(key);
    SendSubscriptions();
    if (*type == "subscribe") FFeeds.Emit(key, [this](const TFeedKey& aKey, TFeeds::TFeed& aFeed) { Emit(aKey.first, aKey.second, aFeed); });
  }

  void SendEvent(const std::string& aChannel, const std::string& aEvent) {
    Send(FillTemplate(cEnvelope, {{"channel", aChannel},
                                  {"now", IsoTime(std::chrono::system_clock::now())},
                                  {"sequence", std::to_string(FSequence++)},
                                  {"event", aEvent}}));
  }

  void SendSubscriptions() {
    std::map<std::string, std::vector<std::string>> channels;
    for (const auto& [key, feed] : FFeeds.Feeds()) {
      auto& products = channels[key.first];
      if (FormOf(key.first) == TForm::fmWithProducts) products.push_back(key.second);
    }
    TSimValues members;
    for (const auto& [channel, products] : channels) members.emplace_back(channel, QuotedArray(products));
    SendEvent("subscriptions", FillTemplate(cSubscriptions, {{"channels", JsonObject(members)}}));
  }

  std::string Quantity() { return Fixed(FFeeds.Uniform(0.0001, 2.5), 8); }

  void Emit(const std::string& aChannel, const std::string& aProduct, TFeeds::TFeed& aFeed) {
    const std::string now = IsoTime(std::chrono::system_clock::now());
    const double price = aFeed.Price;
    TSimValues values = {{"kind", aFeed.First() ? "snapshot" : "update"},
                         {"product", aProduct},
                         {"price", Fixed(price, 2)},
                         {"now", now},
                         {"quantity", Quantity()}};
    const auto event = [&](std::string_view aTemplate, const TSimValues& aMore) {
      values.insert(values.end(), aMore.begin(), aMore.end());
      return FillTemplate(aTemplate, values);
    };
    if (aChannel == "heartbeats") {
      const std::string stamp = now.substr(0, 10) + " " + now.substr(11, 18) + " +0000 UTC m=+" + Fixed(static_cast<double>(aFeed.Count), 9);
      return SendEvent(aChannel, event(cHeartbeat, {{"stamp", stamp}, {"count", std::to_string(aFeed.Count)}}));
    }
    if (aChannel == "ticker" || aChannel == "ticker_batch")
      return SendEvent(aChannel, event(cTicker, {{"low", Fixed(price * 0.97, 2)},
                                                 {"high", Fixed(price * 1.02, 2)},
                                                 {"low52", Fixed(price * 0.6, 2)},
                                                 {"high52", Fixed(price * 1.3, 2)},
                                                 {"bid", Fixed(price - 0.01, 2)},
                                                 {"ask", Fixed(price + 0.01, 2)},
                                                 {"quantity2", Quantity()}}));
    if (aChannel == "level2") {
      std::vector<std::string> updates;
      const int levels = aFeed.First() ? 5 : 1;
      for (int i = 0; i < levels; ++i)
        for (const char* side : {"bid", "offer"}) {
          const double level = std::string_view(side) == "bid" ? price - 0.01 * (i + 1) : price + 0.01 * (i + 1);
          updates.push_back(FillTemplate(cLevel2Update, {{"side", side},
                                                         {"time", aFeed.First() ? std::string("1970-01-01T00:00:00Z") : now},
                                                         {"level", Fixed(level, 2)},
                                                         {"quantity", Quantity()}}));
        }
      // The feed's own name for level 2 data, and no blank after the brace: clients look at the prefix.
      return SendEvent("l2_data", event(cLevel2, {{"updates", JsonArray(updates)}}));
    }
    if (aChannel == "market_trades")
      return SendEvent(aChannel, event(cMarketTrades, {{"trade", std::to_string(1000 + aFeed.Count)}, {"side", aFeed.Count % 2 ? "BUY" : "SELL"}}));
    if (aChannel == "candles")
      return SendEvent(aChannel, event(cCandles, {{"start", std::to_string(UnixSeconds() / 300 * 300)},
                                                  {"high", Fixed(price * 1.001, 2)},
                                                  {"low", Fixed(price * 0.999, 2)}}));
    if (aChannel == "status") {
      const auto [base, quote] = Currencies(aProduct);
      return SendEvent(aChannel, event(cStatus, {{"base", base}, {"quote", quote}}));
    }
    if (aChannel == "user")
      return SendEvent(aChannel, event(cUser, {{"client", RandomHex(16, true)},
                                               {"order", RandomUuid()},
                                               {"portfolio", RandomUuid()},
                                               {"status", aFeed.Count % 3 == 0 ? "FILLED" : "OPEN"}}));
    SendEvent(aChannel, event(cBalanceSummary, {{"pnl", Fixed(price / 1000.0 - 0.1, 2)}}));  // futures_balance_summary
  }

  std::string FKeyName;
  EVP_PKEY* FKey;
  TSimStream* FOut = nullptr;  // the connection being served; set on every call
  TFeeds FFeeds;
  long long FSequence = 0;
};

// ---- REST ----

using TAnswer = TSimAnswer;

constexpr std::string_view cError = R"({"error":"${error}","message":"${message}"})";

TAnswer Error(int aStatus, const std::string& aError, const std::string& aMessage) {
  return {aStatus, FillTemplate(cError, {{"error", aError}, {"message", aMessage}})};
}

struct TOrder {
  std::string Id, ClientId, Product, Side, Configuration, Type, Time;
};

// The venue's documented samples, with our figures.
constexpr std::string_view cAccount =
    R"({"uuid":"${id}","name":"${currency} Wallet","currency":"${currency}",)"
    R"("available_balance":{"value":"${amount}","currency":"${currency}"},"default":true,"active":true,)"
    R"("created_at":"2023-01-01T00:00:00Z","updated_at":"2023-01-01T00:00:00Z","deleted_at":null,"type":"${type}",)"
    R"("ready":true,"hold":{"value":"0","currency":"${currency}"},"retail_portfolio_id":"${portfolio}"})";
constexpr std::string_view cAccounts = R"({"accounts":#{accounts},"has_next":false,"cursor":"","size":#{size}})";
constexpr std::string_view cOneAccount = R"({"account":#{account}})";
constexpr std::string_view cOrderPlaced =
    R"({"success":true,"failure_reason":"UNKNOWN_FAILURE_REASON","order_id":"${id}","success_response":{"order_id":"${id}",)"
    R"("product_id":"${product}","side":"${side}","client_order_id":"${client}"},"order_configuration":#{configuration}})";
constexpr std::string_view cOrderPreview =
    R"({"order_total":"${total}","commission_total":"${commission}","errs":[],"warning":[],"quote_size":"${quote}",)"
    R"("base_size":"0.0100000000","best_bid":"${bid}","best_ask":"${ask}","is_max":false,"order_margin_total":"0","leverage":"1",)"
    R"("long_leverage":"1","short_leverage":"1","slippage":"0","preview_id":"${preview}"})";
constexpr std::string_view cCancelResult = R"({"success":#{success},"failure_reason":"${reason}","order_id":"${id}"})";
constexpr std::string_view cCancelResults = R"({"results":#{results}})";
constexpr std::string_view cEdited = R"({"success":true,"errors":[]})";
constexpr std::string_view cEditPreview =
    R"({"errors":[],"slippage":"0","order_total":"0","commission_total":"0","quote_size":"0","base_size":"${size}","best_bid":"0",)"
    R"("best_ask":"0","average_filled_price":"${price}"})";
constexpr std::string_view cPositionClosed =
    R"({"success":true,"success_response":{"order_id":"${id}","product_id":"${product_id}","side":"SELL",)"
    R"("client_order_id":"${client_order_id}"},"order_configuration":{"market_market_ioc":{}}})";
constexpr std::string_view cOrder =
    R"({"order_id":"${id}","product_id":"${product}","user_id":"sim-user","order_configuration":#{configuration},"side":"${side}",)"
    R"("client_order_id":"${client}","status":"OPEN","time_in_force":"GOOD_UNTIL_CANCELLED","created_time":"${time}",)"
    R"("completion_percentage":"0","filled_size":"0","average_filled_price":"0","fee":"","number_of_fills":"0","filled_value":"0",)"
    R"("pending_cancel":false,"size_in_quote":false,"total_fees":"0","size_inclusive_of_fees":false,"total_value_after_fees":"0",)"
    R"("trigger_status":"INVALID_ORDER_TYPE","order_type":"${type}","reject_reason":"","settled":false,"product_type":"SPOT",)"
    R"("reject_message":"","cancel_message":"","order_placement_source":"RETAIL_ADVANCED","outstanding_hold_amount":"0",)"
    R"("is_liquidation":false,"last_fill_time":null,"edit_history":[],"leverage":"","margin_type":"UNKNOWN_MARGIN_TYPE"})";
constexpr std::string_view cOneOrder = R"({"order":#{order}})";
constexpr std::string_view cOrders = R"({"orders":#{orders},"sequence":"0","has_next":false,"cursor":""})";
constexpr std::string_view cFills =
    R"({"fills":[{"entry_id":"${entry}","trade_id":"${trade_ids}","order_id":"${order_ids}","trade_time":"${now}","trade_type":"FILL",)"
    R"("price":"${price}","size":"0.01","commission":"${commission}","product_id":"${product_ids}","sequence_timestamp":"${now}",)"
    R"("liquidity_indicator":"MAKER","size_in_quote":false,"user_id":"sim-user","side":"BUY","retail_portfolio_id":"${portfolio}"}],)"
    R"("cursor":""})";
constexpr std::string_view cTime = R"({"iso":"${now}","epochSeconds":"${seconds}","epochMillis":"${millis}"})";
constexpr std::string_view cProducts = R"({"products":#{products},"num_products":#{count}})";
constexpr std::string_view cBookLevel = R"({"price":"${price}","size":"${size}"})";
constexpr std::string_view cBook = R"({"pricebook":{"product_id":"${product_id}","bids":#{bids},"asks":#{asks},"time":"${now}"}})";
constexpr std::string_view cCandle =
    R"({"start":"${start}","low":"${low}","high":"${high}","open":"${open}","close":"${close}","volume":"${volume}"})";
constexpr std::string_view cCandleList = R"({"candles":#{candles}})";
constexpr std::string_view cTrade =
    R"({"trade_id":"${id}","product_id":"${product}","price":"${price}","size":"0.01000000","time":"${now}","side":"${side}","bid":"",)"
    R"("ask":"","exchange":"coinbase"})";
constexpr std::string_view cTrades = R"({"trades":#{trades},"best_bid":"${bid}","best_ask":"${ask}"})";

// The brokerage routes of one listener, with the accounts and orders it keeps.
class TRest {
public:
  TRest(const std::string& aKeyName, EVP_PKEY* aKey) : FKeyName(aKeyName), FKey(aKey) {
    FAccounts = {{RandomUuid(), "USD"}, {RandomUuid(), "BTC"}, {RandomUuid(), "ETH"}};
  }

  // The rows in the venue's documentation order; the sandbox serves accounts and orders only.
  TSimRouter Router(bool aSandbox) {
    using TCall = const TSimCall&;
    TSimRouter router;
    router.BasePath = cBasePath;
    router.Routes = {
        {"GET", "/accounts", true, [this](TCall) { return ListAccounts(); }},
        {"GET", "/accounts/{id}", true, [this](TCall aCall) { return GetAccount(aCall.Param("id")); }},
        {"POST", "/orders", true, [this](TCall aCall) { return PlaceOrder(aCall); }},
        {"POST", "/orders/preview", true, [](TCall aCall) { return PreviewOrder(aCall); }},
        {"POST", "/orders/batch_cancel", true, [this](TCall aCall) { return CancelOrders(aCall.Request.Body); }},
        {"POST", "/orders/edit", true, [](TCall aCall) { return EditOrder(aCall, cEdited); }},
        {"POST", "/orders/edit_preview", true, [](TCall aCall) { return EditOrder(aCall, cEditPreview); }},
        {"POST", "/orders/close_position", true, [](TCall aCall) { return ClosePosition(aCall); }},
        {"GET", "/orders/historical/batch", true, [this](TCall aCall) { return ListOrders(aCall); }},
        {"GET", "/orders/historical/fills", true, [this](TCall aCall) { return ListFills(aCall); }},
        {"GET", "/orders/historical/{id}", true, [this](TCall aCall) { return GetOrder(aCall.Param("id")); }},
    };
    if (aSandbox) {
      router.NotFound = "the sandbox serves accounts and orders only";
    } else {
      router.Routes.insert(router.Routes.end(), {
          {"GET", "/market/products", false, [](TCall) { return ListProducts(); }},
          {"GET", "/market/products/{id}", false, [](TCall aCall) { return GetProduct(aCall.Param("id")); }},
          {"GET", "/market/products/{id}/candles", false, [](TCall aCall) { return Candles(aCall); }},
          {"GET", "/market/products/{id}/ticker", false, [](TCall aCall) { return Ticker(aCall); }},
          {"GET", "/market/product_book", false, [](TCall aCall) { return Book(aCall); }},
      });
      router.Routes.push_back(Canned({"GET", "/time", false, cTime}));
    }
    // One instant per answer, in the forms the answers write it.
    router.Values = [portfolio = FPortfolio](TCall) -> TSimValues {
      const auto now = std::chrono::system_clock::now();
      const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
      return {{"now", IsoTime(now)}, {"seconds", std::to_string(millis / 1000)}, {"millis", std::to_string(millis)}, {"portfolio", portfolio}};
    };
    router.Authenticate = [this](TCall aCall) { return Authenticate(aCall); };
    router.Refuse = [](int aStatus, const std::string& aWhy) {
      return Error(aStatus, aStatus == 401 ? "UNAUTHENTICATED" : "NOT_FOUND", aWhy);
    };
    return router;
  }

private:
  std::string Authenticate(const TSimCall& aCall) const {
    const std::string authorization = aCall.Request.Header("Authorization");
    static const std::string cBearer = "Bearer ";
    if (authorization.rfind(cBearer, 0) != 0) return "Authorization: Bearer <token> is missing";
    const std::string host = aCall.Request.Header("Host");
    if (host.empty()) return "the request has no Host header";
    // The token names the verb, the host the client connected to and the path without its query.
    return CheckToken(std::string_view(authorization).substr(cBearer.size()),
                      {FKeyName, FKey, aCall.Request.Method + " " + host + cBasePath + aCall.Path});
  }

  std::string AccountJson(const std::string& aId, const std::string& aCurrency) const {
    const std::string amount = aCurrency == "USD" ? "25000.00" : aCurrency == "BTC" ? "0.75000000" : "12.50000000";
    return FillTemplate(cAccount, {{"id", aId},
                                   {"currency", aCurrency},
                                   {"amount", amount},
                                   {"type", aCurrency == "USD" ? "ACCOUNT_TYPE_FIAT" : "ACCOUNT_TYPE_CRYPTO"},
                                   {"portfolio", FPortfolio}});
  }

  TAnswer ListAccounts() const {
    std::vector<std::string> accounts;
    for (const auto& [id, currency] : FAccounts) accounts.push_back(AccountJson(id, currency));
    return {200, FillTemplate(cAccounts, {{"accounts", JsonArray(accounts)}, {"size", std::to_string(FAccounts.size())}})};
  }

  TAnswer GetAccount(const std::string& aId) const {
    for (const auto& [id, currency] : FAccounts)
      if (id == aId) return {200, FillTemplate(cOneAccount, {{"account", AccountJson(id, currency)}})};
    return Error(404, "NOT_FOUND", "account not found");
  }

  // The order body's shape: the members a venue needs, each of the type it expects.
  static std::string CheckOrder(const std::optional<TJson>& aBody, bool aNeedClientId) {
    if (!aBody || !aBody->IsObject()) return "the body is not a JSON object";
    if (aNeedClientId && aBody->String("client_order_id").value_or("").empty()) return "client_order_id is required";
    if (aBody->String("product_id").value_or("").empty()) return "product_id is required";
    const auto side = aBody->String("side");
    if (side != "BUY" && side != "SELL") return "side must be BUY or SELL";
    const auto* configuration = aBody->Find("order_configuration");
    if (!configuration || !configuration->IsObject() || configuration->Members.size() != 1)
      return "order_configuration must be an object with one order type";
    const auto& [type, settings] = configuration->Members[0];
    static const std::set<std::string, std::less<>> cTypes = {
        "market_market_ioc", "sor_limit_ioc", "limit_limit_gtc", "limit_limit_gtd", "limit_limit_fok",
        "stop_limit_stop_limit_gtc", "stop_limit_stop_limit_gtd", "trigger_bracket_gtc", "trigger_bracket_gtd"};
    if (!cTypes.contains(type)) return "unknown order type " + type;
    if (!settings.IsObject()) return type + " must be an object";
    for (const auto& [name, value] : settings.Members)
      if (value.Kind != TJson::TKind::jkString) return type + "." + name + " must be a string";
    for (const char* name : {"leverage", "margin_type", "preview_id"})
      if (const auto* value = aBody->Find(name); value && value->Kind != TJson::TKind::jkString) return std::string(name) + " must be a string";
    return {};
  }

  // The JSON body's members that are strings, as template values.
  static TSimValues Strings(const TJson& aBody) {
    TSimValues values;
    for (const auto& [name, value] : aBody.Members)
      if (value.Kind == TJson::TKind::jkString) values.emplace_back(name, value.Text);
    return values;
  }

  TAnswer PlaceOrder(const TSimCall& aCall) {
    const auto body = ParseJson(aCall.Request.Body);
    if (const auto why = CheckOrder(body, true); !why.empty()) return Error(400, "INVALID_ARGUMENT", why);
    const auto& [type, settings] = body->Find("order_configuration")->Members[0];
    TOrder order{RandomUuid(), *body->String("client_order_id"), *body->String("product_id"), *body->String("side"),
                 JsonObject({{type, Serialize(settings)}}), type, IsoTime(std::chrono::system_clock::now())};
    {
      std::scoped_lock lock(FOrdersLock);
      FOrders.push_back(order);
    }
    return {200, FillTemplate(cOrderPlaced, {{"id", order.Id},
                                             {"product", order.Product},
                                             {"side", order.Side},
                                             {"client", order.ClientId},
                                             {"configuration", Serialize(settings)}})};
  }

  static TAnswer PreviewOrder(const TSimCall& aCall) {
    const auto body = ParseJson(aCall.Request.Body);
    if (const auto why = CheckOrder(body, false); !why.empty()) return Error(400, "INVALID_ARGUMENT", why);
    const double price = BasePrice(*body->String("product_id"));
    return {200, FillTemplate(cOrderPreview, {{"total", Fixed(price * 0.01 * 1.006, 2)},
                                              {"commission", Fixed(price * 0.01 * 0.006, 2)},
                                              {"quote", Fixed(price * 0.01, 2)},
                                              {"bid", Fixed(price - 0.01, 2)},
                                              {"ask", Fixed(price + 0.01, 2)},
                                              {"preview", RandomUuid()}})};
  }

  TAnswer CancelOrders(const std::string& aBody) const {
    const auto body = ParseJson(aBody);
    const TJson* ids = body && body->IsObject() ? body->Find("order_ids") : nullptr;
    if (!ids || ids->Kind != TJson::TKind::jkArray || ids->Items.empty()) return Error(400, "INVALID_ARGUMENT", "order_ids must be a list of ids");
    std::vector<std::string> results;
    for (const auto& id : ids->Items) {
      if (id.Kind != TJson::TKind::jkString) return Error(400, "INVALID_ARGUMENT", "order_ids must hold strings");
      const bool known = FindOrder(id.Text).has_value();
      results.push_back(FillTemplate(cCancelResult, {{"success", known ? "true" : "false"},
                                                     {"reason", known ? "UNKNOWN_CANCEL_FAILURE_REASON" : "UNKNOWN_CANCEL_ORDER"},
                                                     {"id", id.Text}}));
    }
    return {200, FillTemplate(cCancelResults, {{"results", JsonArray(results)}})};
  }

  // Edit and its preview: the order id, price and size must be there; the answer echoes them.
  static TAnswer EditOrder(const TSimCall& aCall, std::string_view aAnswer) {
    const auto body = ParseJson(aCall.Request.Body);
    if (!body || !body->IsObject()) return Error(400, "INVALID_ARGUMENT", "the body is not a JSON object");
    for (const char* name : {"order_id", "price", "size"})
      if (body->String(name).value_or("").empty()) return Error(400, "INVALID_ARGUMENT", std::string(name) + " is required");
    return {200, FillTemplate(aAnswer, Strings(*body))};
  }

  static TAnswer ClosePosition(const TSimCall& aCall) {
    const auto body = ParseJson(aCall.Request.Body);
    if (!body || !body->IsObject()) return Error(400, "INVALID_ARGUMENT", "the body is not a JSON object");
    for (const char* name : {"client_order_id", "product_id"})
      if (body->String(name).value_or("").empty()) return Error(400, "INVALID_ARGUMENT", std::string(name) + " is required");
    if (const auto* size = body->Find("size"); size && size->Kind != TJson::TKind::jkString)
      return Error(400, "INVALID_ARGUMENT", "size must be a string");
    auto values = Strings(*body);
    values.emplace_back("id", RandomUuid());
    return {200, FillTemplate(cPositionClosed, values)};
  }

  std::optional<TOrder> FindOrder(const std::string& aId) const {
    std::scoped_lock lock(FOrdersLock);
    for (const auto& order : FOrders)
      if (order.Id == aId) return order;
    return std::nullopt;
  }

  static std::string OrderJson(const TOrder& aOrder) {
    return FillTemplate(cOrder, {{"id", aOrder.Id},
                                 {"product", aOrder.Product},
                                 {"configuration", aOrder.Configuration},
                                 {"side", aOrder.Side},
                                 {"client", aOrder.ClientId},
                                 {"time", aOrder.Time},
                                 {"type", aOrder.Type.starts_with("market") ? "MARKET" : "LIMIT"}});
  }

  TAnswer GetOrder(const std::string& aId) const {
    const auto order = FindOrder(aId);
    if (!order) return Error(404, "NOT_FOUND", "order not found");
    return {200, FillTemplate(cOneOrder, {{"order", OrderJson(*order)}})};
  }

  TAnswer ListOrders(const TSimCall& aCall) const {
    const auto ids = aCall.FindParam("order_ids");
    const auto product = aCall.FindParam("product_ids");
    std::vector<std::string> orders;
    {
      std::scoped_lock lock(FOrdersLock);
      for (const auto& order : FOrders)
        if ((!ids || *ids == order.Id) && (!product || *product == order.Product)) orders.push_back(OrderJson(order));
    }
    return {200, FillTemplate(cOrders, {{"orders", JsonArray(orders)}})};
  }

  static TAnswer ListFills(const TSimCall& aCall) {
    const std::string product = aCall.Param("product_ids", "BTC-USD");
    const double price = BasePrice(product);
    return {200, aCall.Fill(cFills, {{"entry", RandomUuid()},
                                     {"trade_ids", aCall.Param("trade_ids", "1001")},
                                     {"order_ids", aCall.Param("order_ids", RandomUuid())},
                                     {"price", Fixed(price, 2)},
                                     {"commission", Fixed(price * 0.01 * 0.006, 2)},
                                     {"product_ids", product}})};
  }

  static bool PlausibleProduct(const std::string& aId) {
    const auto dash = aId.find('-');
    return dash != std::string::npos && dash > 0 && dash + 1 < aId.size() &&
           aId.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") == std::string::npos;
  }

  static TAnswer ListProducts() {
    std::vector<std::string> products;
    for (const char* product : {"BTC-USD", "ETH-USD", "SOL-USD", "BTC-EUR"}) products.push_back(ProductJson(product, BasePrice(product)));
    return {200, FillTemplate(cProducts, {{"products", JsonArray(products)}, {"count", std::to_string(products.size())}})};
  }

  static TAnswer GetProduct(const std::string& aId) {
    if (!PlausibleProduct(aId)) return Error(404, "NOT_FOUND", "product not found");
    return {200, ProductJson(aId, BasePrice(aId))};
  }

  static TAnswer Book(const TSimCall& aCall) {
    const auto product = aCall.FindParam("product_id");
    if (!product || product->empty()) return Error(400, "INVALID_ARGUMENT", "product_id is required");
    if (!PlausibleProduct(*product)) return Error(404, "NOT_FOUND", "product not found");
    const double price = BasePrice(*product);
    std::vector<std::string> bids, asks;
    for (int i = 1; i <= 5; ++i) {
      bids.push_back(FillTemplate(cBookLevel, {{"price", Fixed(price - 0.01 * i, 2)}, {"size", Fixed(0.1 * i, 8)}}));
      asks.push_back(FillTemplate(cBookLevel, {{"price", Fixed(price + 0.01 * i, 2)}, {"size", Fixed(0.1 * i, 8)}}));
    }
    return {200, aCall.Fill(cBook, {{"bids", JsonArray(bids)}, {"asks", JsonArray(asks)}})};
  }

  static TAnswer Candles(const TSimCall& aCall) {
    const std::string product = aCall.Param("id");
    if (!PlausibleProduct(product)) return Error(404, "NOT_FOUND", "product not found");
    const auto start = aCall.FindParam("start");
    const auto end = aCall.FindParam("end");
    const auto granularity = aCall.FindParam("granularity");
    static const std::map<std::string, long long, std::less<>> cSeconds = {
        {"ONE_MINUTE", 60},    {"FIVE_MINUTE", 300}, {"FIFTEEN_MINUTE", 900}, {"THIRTY_MINUTE", 1800},
        {"ONE_HOUR", 3600},    {"TWO_HOUR", 7200},   {"SIX_HOUR", 21600},     {"ONE_DAY", 86400}};
    if (!start || !end || !AllDigits(*start) || !AllDigits(*end) || start->size() > 12 || end->size() > 12)
      return Error(400, "INVALID_ARGUMENT", "start and end must be Unix seconds");
    const auto step = granularity ? cSeconds.find(*granularity) : cSeconds.end();
    if (step == cSeconds.end()) return Error(400, "INVALID_ARGUMENT", "unknown granularity");
    const long long from = std::stoll(*start), to = std::stoll(*end);
    if (to < from) return Error(400, "INVALID_ARGUMENT", "end lies before start");
    const double price = BasePrice(product);
    std::vector<std::string> candles;
    for (long long t = to / step->second * step->second; t >= from && candles.size() < 350; t -= step->second) {
      const int count = static_cast<int>(candles.size());
      const double open = price * (1.0 + 0.001 * (count % 7 - 3));
      candles.push_back(FillTemplate(cCandle, {{"start", std::to_string(t)},
                                               {"low", Fixed(open * 0.998, 2)},
                                               {"high", Fixed(open * 1.002, 2)},
                                               {"open", Fixed(open, 2)},
                                               {"close", Fixed(open * 1.0005, 2)},
                                               {"volume", Fixed(10.0 + count % 5, 8)}}));
    }
    return {200, FillTemplate(cCandleList, {{"candles", JsonArray(candles)}})};
  }

  static TAnswer Ticker(const TSimCall& aCall) {
    const std::string product = aCall.Param("id");
    if (!PlausibleProduct(product)) return Error(404, "NOT_FOUND", "product not found");
    const double price = BasePrice(product);
    const std::string now = IsoTime(std::chrono::system_clock::now());
    std::vector<std::string> trades;
    for (int i = 0; i < 3; ++i)
      trades.push_back(FillTemplate(cTrade, {{"id", std::to_string(1000 + i)},
                                             {"product", product},
                                             {"price", Fixed(price + 0.01 * i, 2)},
                                             {"now", now},
                                             {"side", i % 2 ? "SELL" : "BUY"}}));
    return {200, FillTemplate(cTrades, {{"trades", JsonArray(trades)}, {"bid", Fixed(price - 0.01, 2)}, {"ask", Fixed(price + 0.01, 2)}})};
  }

  std::string FKeyName;
  EVP_PKEY* FKey;
  std::string FPortfolio = RandomUuid();
  std::vector<std::pair<std::string, std::string>> FAccounts;  // id, currency; fixed after construction
  mutable std::mutex FOrdersLock;  // guards FOrders
  std::vector<TOrder> FOrders;
};

}  // namespace

class TCoinbaseSimModule::TImpl {
public:
  TSimKey FKey = MakeP256Key();
  std::string FKeyName = "organizations/" + RandomUuid() + "/apiKeys/" + RandomUuid();
  std::string FSecret = Sec1PrivateKeyPem(FKey.get());
  TRest FRest{FKeyName, FKey.get()}, FRestSandbox{FKeyName, FKey.get()};  // each listener keeps its own orders
};

TCoinbaseSimModule::TCoinbaseSimModule(const TSimContext& aContext) : TSimModule(aContext), FImpl(std::make_unique<TImpl>()) {
  auto streams = [impl = FImpl.get()](const std::string&) -> std::unique_ptr<TSimStreamHandler> {
    return std::make_unique<TCoinbaseStream>(impl->FKeyName, impl->FKey.get());
  };
  Kit().AddStream("MarketDataStream", streams);
  Kit().AddStream("UserStream", streams);
  Kit().AddRest("Rest", FImpl->FRest.Router(false));
  Kit().AddRest("RestSandbox", FImpl->FRestSandbox.Router(true));
}

TCoinbaseSimModule::~TCoinbaseSimModule() { Stop(); }  // before FImpl dies: the handlers use it

std::vector<std::pair<std::string, std::string>> TCoinbaseSimModule::CredentialFields() const {
  return {{"txtCoinbaseApiKey", ApiKey()}, {"txtCoinbaseApiSecret", ApiSecret(true)}};
}

const std::string& TCoinbaseSimModule::ApiKey() const { return FImpl->FKeyName; }

std::string TCoinbaseSimModule::ApiSecret(bool aOneLine) const {
  if (!aOneLine) return FImpl->FSecret;
  std::string text;
  for (const char c : FImpl->FSecret) text += c == '\n' ? std::string("\\n") : std::string(1, c);
  return text;
}

}  // namespace vyrsim
