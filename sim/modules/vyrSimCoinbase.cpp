// The simulated Coinbase Advanced Trade venue on the simulator kit: the WebSocket feed (market data
// and user listeners), the brokerage REST routes (production and sandbox listeners) and the venue's
// ES256 token check.
#include "vyrSimCoinbase.h"

#include <map>
#include <mutex>
#include <optional>
#include <random>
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
std::string ExpectedText(const std::string& aType, const std::string& aChannel, const std::string& aProduct,
                         const std::string& aToken, TForm aForm) {
  if (aForm == TForm::fmShort)
    return "{\"type\": \"" + aType + "\", \"channel\":\"" + aChannel + "\", \"jwt\": \"" + aToken + "\"}";
  return "{\"type\": \"" + aType + "\", \"channel\": \"" + aChannel + "\", \"product_ids\":[\"" + aProduct + "\"], \"jwt\": \"" +
         aToken + "\"}";
}

// One subscribed channel and product, with its own running figures.
struct TFeed {
  long Count = 0;  // messages sent so far
  double Price = 0;
};

// One stream connection: its subscribed feeds, each with its own running figures.
class TCoinbaseStream : public TSimStreamHandler {
public:
  TCoinbaseStream(const std::string& aKeyName, EVP_PKEY* aKey) : FKeyName(aKeyName), FKey(aKey), FRandom(std::random_device{}()) {}

  void OnText(TSimStream& aStream, const std::string& aText) override {
    FOut = &aStream;
    Handle(aText);
  }

  bool Ticking() const override { return !FFeeds.empty(); }

  // Every interval, one message per subscribed feed.
  void OnTick(TSimStream& aStream) override {
    FOut = &aStream;
    for (auto& [key, feed] : FFeeds) Emit(key.first, key.second, feed);
  }

private:
  void Send(std::string aText) { FOut->Send(std::move(aText)); }

  void SendError(const std::string& aMessage, const std::string& aReason) {
    FOut->SendError("{\"type\":\"error\",\"message\":" + Quote(aMessage) + ",\"reason\":" + Quote(aReason) + "}");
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
    const std::string expected = ExpectedText(*type, *channel, product, *token, form);
    if (aText != expected) return SendError("invalid message", "the text differs from the documented form " + expected);
    if (IsPrivate(*channel)) {
      const std::string why = CheckToken(*token, {FKeyName, FKey, std::nullopt});
      if (!why.empty()) return SendError("authentication failure", why);
    } else if (!token->empty()) {
      return SendError("authentication failure", "a public channel carries an empty jwt");
    }

    const auto key = std::make_pair(*channel, product);
    if (*type == "subscribe") {
      FFeeds.try_emplace(key, TFeed{0, BasePrice(product)});
    } else {
      FFeeds.erase(key);
    }
    SendSubscriptions();
    if (*type == "subscribe")
      if (const auto found = FFeeds.find(key); found != FFeeds.end()) Emit(found->first.first, found->first.second, found->second);
  }

  std::string Head(const std::string& aChannel) {
    return "{\"channel\":" + Quote(aChannel) + ",\"client_id\":\"\",\"timestamp\":\"" + IsoTime(std::chrono::system_clock::now()) +
           "\",\"sequence_num\":" + std::to_string(FSequence++) + ",\"events\":[";
  }

  void SendSubscriptions() {
    std::map<std::string, std::vector<std::string>> channels;
    for (const auto& [key, feed] : FFeeds) {
      auto& products = channels[key.first];
      if (FormOf(key.first) == TForm::fmWithProducts) products.push_back(key.second);
    }
    std::string list;
    for (const auto& [channel, products] : channels) {
      std::string items;
      for (const auto& product : products) items += (items.empty() ? "" : ",") + Quote(product);
      list += (list.empty() ? "" : ",") + Quote(channel) + ":[" + items + "]";
    }
    Send(Head("subscriptions") + "{\"subscriptions\":{" + list + "}}]}");
  }

  double Walk(TFeed& aFeed) {
    std::uniform_real_distribution<double> step(-0.0005, 0.0005);
    aFeed.Price *= 1.0 + step(FRandom);
    return aFeed.Price;
  }

  std::string Quantity() {
    std::uniform_real_distribution<double> size(0.0001, 2.5);
    return Fixed(size(FRandom), 8);
  }

  void Emit(const std::string& aChannel, const std::string& aProduct, TFeed& aFeed) {
    const bool first = aFeed.Count++ == 0;
    const std::string kind = first ? "snapshot" : "update";
    const std::string now = IsoTime(std::chrono::system_clock::now());
    const std::string product = Quote(aProduct);
    const double price = Walk(aFeed);
    if (aChannel == "heartbeats") {
      const std::string stamp = now.substr(0, 10) + " " + now.substr(11, 18) + " +0000 UTC m=+" + Fixed(static_cast<double>(aFeed.Count), 9);
      return Send(Head("heartbeats") + "{\"current_time\":" + Quote(stamp) + ",\"heartbeat_counter\":\"" +
                  std::to_string(aFeed.Count) + "\"}]}");
    }
    if (aChannel == "ticker" || aChannel == "ticker_batch") {
      return Send(Head(aChannel) + "{\"type\":\"" + kind + "\",\"tickers\":[{\"type\":\"ticker\",\"product_id\":" + product +
                  ",\"price\":\"" + Fixed(price, 2) + "\",\"volume_24_h\":\"16038.28770938\",\"low_24_h\":\"" +
                  Fixed(price * 0.97, 2) + "\",\"high_24_h\":\"" + Fixed(price * 1.02, 2) + "\",\"low_52_w\":\"" +
                  Fixed(price * 0.6, 2) + "\",\"high_52_w\":\"" + Fixed(price * 1.3, 2) +
                  "\",\"price_percent_chg_24_h\":\"-1.25\",\"best_bid\":\"" + Fixed(price - 0.01, 2) +
                  "\",\"best_bid_quantity\":\"" + Quantity() + "\",\"best_ask\":\"" + Fixed(price + 0.01, 2) +
                  "\",\"best_ask_quantity\":\"" + Quantity() + "\"}]}]}");
    }
    if (aChannel == "level2") {
      std::string updates;
      const int levels = first ? 5 : 1;
      for (int i = 0; i < levels; ++i)
        for (const char* side : {"bid", "offer"}) {
          const double level = std::string_view(side) == "bid" ? price - 0.01 * (i + 1) : price + 0.01 * (i + 1);
          updates += std::string(updates.empty() ? "" : ",") + "{\"side\":\"" + side + "\",\"event_time\":\"" +
                     (first ? std::string("1970-01-01T00:00:00Z") : now) + "\",\"price_level\":\"" + Fixed(level, 2) +
                     "\",\"new_quantity\":\"" + Quantity() + "\"}";
        }
      // The feed's own name for level 2 data, and no blank after the brace: clients look at the prefix.
      return Send(Head("l2_data") + "{\"type\":\"" + kind + "\",\"product_id\":" + product + ",\"updates\":[" + updates + "]}]}");
    }
    if (aChannel == "market_trades") {
      return Send(Head(aChannel) + "{\"type\":\"" + kind + "\",\"trades\":[{\"trade_id\":\"" + std::to_string(1000 + aFeed.Count) +
                  "\",\"product_id\":" + product + ",\"price\":\"" + Fixed(price, 2) + "\",\"size\":\"" + Quantity() +
                  "\",\"side\":\"" + (aFeed.Count % 2 ? "BUY" : "SELL") + "\",\"time\":\"" + now + "\"}]}]}");
    }
    if (aChannel == "candles") {
      const long long start = UnixSeconds() / 300 * 300;
      return Send(Head(aChannel) + "{\"type\":\"" + kind + "\",\"candles\":[{\"start\":\"" + std::to_string(start) +
                  "\",\"high\":\"" + Fixed(price * 1.001, 2) + "\",\"low\":\"" + Fixed(price * 0.999, 2) + "\",\"open\":\"" +
                  Fixed(aFeed.Price, 2) + "\",\"close\":\"" + Fixed(price, 2) + "\",\"volume\":\"" + Quantity() +
                  "\",\"product_id\":" + product + "}]}]}");
    }
    if (aChannel == "status") {
      const auto [base, quote] = Currencies(aProduct);
      return Send(Head(aChannel) + "{\"type\":\"" + kind + "\",\"products\":[{\"product_type\":\"SPOT\",\"id\":" + product +
                  ",\"base_currency\":" + Quote(base) + ",\"quote_currency\":" + Quote(quote) +
                  ",\"base_increment\":\"0.00000001\",\"quote_increment\":\"0.01\",\"display_name\":" +
                  Quote(base + "/" + quote) + ",\"status\":\"online\",\"status_message\":\"\",\"min_market_funds\":\"1\"}]}]}");
    }
    if (aChannel == "user") {
      const std::string status = aFeed.Count % 3 == 0 ? "FILLED" : "OPEN";
      return Send(Head(aChannel) + "{\"type\":\"" + kind + "\",\"orders\":[{\"avg_price\":\"0\",\"cancel_reason\":\"\","
                  "\"client_order_id\":\"" + RandomHex(16, true) + "\",\"completion_percentage\":\"0\","
                  "\"contract_expiry_type\":\"UNKNOWN_CONTRACT_EXPIRY_TYPE\",\"cumulative_quantity\":\"0\","
                  "\"filled_value\":\"0\",\"leaves_quantity\":\"" + Quantity() + "\",\"limit_price\":\"" + Fixed(price, 2) +
                  "\",\"number_of_fills\":\"0\",\"order_id\":\"" + RandomUuid() + "\",\"order_side\":\"BUY\","
                  "\"order_type\":\"Limit\",\"outstanding_hold_amount\":\"0\",\"post_only\":\"false\",\"product_id\":" +
                  product + ",\"product_type\":\"SPOT\",\"reject_Reason\":\"\",\"retail_portfolio_id\":\"" + RandomUuid() +
                  "\",\"risk_managed_by\":\"UNKNOWN_RISK_MANAGEMENT_TYPE\",\"status\":\"" + status +
                  "\",\"stop_price\":\"\",\"time_in_force\":\"GOOD_UNTIL_CANCELLED\",\"total_fees\":\"0\","
                  "\"total_value_after_fees\":\"0\",\"trigger_status\":\"INVALID_ORDER_TYPE\",\"creation_time\":\"" + now +
                  "\",\"end_time\":\"0001-01-01T00:00:00Z\",\"start_time\":\"0001-01-01T00:00:00Z\"}]}]}");
    }
    // futures_balance_summary
    return Send(Head(aChannel) + "{\"type\":\"" + kind + "\",\"fcm_balance_summary\":{\"futures_buying_power\":\"1000.00\","
                "\"total_usd_balance\":\"2500.00\",\"cbi_usd_balance\":\"1500.00\",\"cfm_usd_balance\":\"1000.00\","
                "\"total_open_orders_hold_amount\":\"0\",\"unrealized_pnl\":\"" + Fixed(price / 1000.0 - 0.1, 2) +
                "\",\"daily_realized_pnl\":\"0\",\"initial_margin\":\"0\",\"available_margin\":\"1000.00\","
                "\"liquidation_threshold\":\"0\",\"liquidation_buffer_amount\":\"1000.00\","
                "\"liquidation_buffer_percentage\":\"1000\"}}]}");
  }

  std::string FKeyName;
  EVP_PKEY* FKey;
  TSimStream* FOut = nullptr;  // the connection being served; set on every call
  std::mt19937_64 FRandom;
  std::map<std::pair<std::string, std::string>, TFeed> FFeeds;  // by channel and product ("" for the short form)
  long long FSequence = 0;
};

// ---- REST ----

using TAnswer = TSimAnswer;

TAnswer Error(int aStatus, const std::string& aError, const std::string& aMessage) {
  return {aStatus, "{\"error\":" + Quote(aError) + ",\"message\":" + Quote(aMessage) + "}"};
}

bool AllDigits(const std::string& aText) { return !aText.empty() && aText.find_first_not_of("0123456789") == std::string::npos; }

struct TOrder {
  std::string Id, ClientId, Product, Side, Configuration, Type, Time;
};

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
        {"POST", "/orders", true, [this](TCall aCall) { return PlaceOrder(aCall.Request.Body); }},
        {"POST", "/orders/preview", true, [this](TCall aCall) { return PreviewOrder(aCall.Request.Body); }},
        {"POST", "/orders/batch_cancel", true, [this](TCall aCall) { return CancelOrders(aCall.Request.Body); }},
        {"POST", "/orders/edit", true, [this](TCall aCall) { return EditOrder(aCall.Request.Body, true); }},
        {"POST", "/orders/edit_preview", true, [this](TCall aCall) { return EditOrder(aCall.Request.Body, false); }},
        {"POST", "/orders/close_position", true, [this](TCall aCall) { return ClosePosition(aCall.Request.Body); }},
        {"GET", "/orders/historical/batch", true, [this](TCall aCall) { return ListOrders(aCall); }},
        {"GET", "/orders/historical/fills", true, [this](TCall aCall) { return ListFills(aCall); }},
        {"GET", "/orders/historical/{id}", true, [this](TCall aCall) { return GetOrder(aCall.Param("id")); }},
    };
    if (aSandbox) {
      router.NotFound = "the sandbox serves accounts and orders only";
    } else {
      router.Routes.insert(router.Routes.end(), {
          {"GET", "/time", false, [](TCall) { return Time(); }},
          {"GET", "/market/products", false, [](TCall) { return ListProducts(); }},
          {"GET", "/market/products/{id}", false, [](TCall aCall) { return GetProduct(aCall.Param("id")); }},
          {"GET", "/market/products/{id}/candles", false, [](TCall aCall) { return Candles(aCall.Param("id"), aCall); }},
          {"GET", "/market/products/{id}/ticker", false, [](TCall aCall) { return Ticker(aCall.Param("id")); }},
          {"GET", "/market/product_book", false, [](TCall aCall) { return Book(aCall); }},
      });
    }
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

  // The venue's documented account sample, with our figures.
  static constexpr std::string_view cAccountTemplate =
      R"({"uuid":"${id}","name":"${currency} Wallet","currency":"${currency}",)"
      R"("available_balance":{"value":"${amount}","currency":"${currency}"},"default":true,"active":true,)"
      R"("created_at":"2023-01-01T00:00:00Z","updated_at":"2023-01-01T00:00:00Z","deleted_at":null,"type":"${type}",)"
      R"("ready":true,"hold":{"value":"0","currency":"${currency}"},"retail_portfolio_id":"${portfolio}"})";

  std::string AccountJson(const std::string& aId, const std::string& aCurrency) const {
    const std::string amount = aCurrency == "USD" ? "25000.00" : aCurrency == "BTC" ? "0.75000000" : "12.50000000";
    return FillTemplate(cAccountTemplate, {{"id", aId},
                                           {"currency", aCurrency},
                                           {"amount", amount},
                                           {"type", aCurrency == "USD" ? "ACCOUNT_TYPE_FIAT" : "ACCOUNT_TYPE_CRYPTO"},
                                           {"portfolio", FPortfolio}});
  }

  TAnswer ListAccounts() const {
    std::string list;
    for (const auto& [id, currency] : FAccounts) list += (list.empty() ? "" : ",") + AccountJson(id, currency);
    return {200, "{\"accounts\":[" + list + "],\"has_next\":false,\"cursor\":\"\",\"size\":" + std::to_string(FAccounts.size()) + "}"};
  }

  TAnswer GetAccount(const std::string& aId) const {
    for (const auto& [id, currency] : FAccounts)
      if (id == aId) return {200, "{\"account\":" + AccountJson(id, currency) + "}"};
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

  TAnswer PlaceOrder(const std::string& aBody) {
    const auto body = ParseJson(aBody);
    if (const auto why = CheckOrder(body, true); !why.empty()) return Error(400, "INVALID_ARGUMENT", why);
    const auto& configuration = body->Find("order_configuration")->Members[0];
    TOrder order{RandomUuid(), *body->String("client_order_id"), *body->String("product_id"), *body->String("side"),
                 "{" + Quote(configuration.first) + ":" + Serialize(configuration.second) + "}", configuration.first,
                 IsoTime(std::chrono::system_clock::now())};
    {
      std::scoped_lock lock(FOrdersLock);
      FOrders.push_back(order);
    }
    return {200, "{\"success\":true,\"failure_reason\":\"UNKNOWN_FAILURE_REASON\",\"order_id\":" + Quote(order.Id) +
                     ",\"success_response\":{\"order_id\":" + Quote(order.Id) + ",\"product_id\":" + Quote(order.Product) +
                     ",\"side\":" + Quote(order.Side) + ",\"client_order_id\":" + Quote(order.ClientId) +
                     "},\"order_configuration\":" + Serialize(configuration.second) + "}"};
  }

  TAnswer PreviewOrder(const std::string& aBody) const {
    const auto body = ParseJson(aBody);
    if (const auto why = CheckOrder(body, false); !why.empty()) return Error(400, "INVALID_ARGUMENT", why);
    const double price = BasePrice(*body->String("product_id"));
    return {200, "{\"order_total\":\"" + Fixed(price * 0.01 * 1.006, 2) + "\",\"commission_total\":\"" + Fixed(price * 0.01 * 0.006, 2) +
                     "\",\"errs\":[],\"warning\":[],\"quote_size\":\"" + Fixed(price * 0.01, 2) +
                     "\",\"base_size\":\"0.0100000000\",\"best_bid\":\"" + Fixed(price - 0.01, 2) + "\",\"best_ask\":\"" +
                     Fixed(price + 0.01, 2) + "\",\"is_max\":false,\"order_margin_total\":\"0\",\"leverage\":\"1\","
                     "\"long_leverage\":\"1\",\"short_leverage\":\"1\",\"slippage\":\"0\",\"preview_id\":\"" + RandomUuid() + "\"}"};
  }

  TAnswer CancelOrders(const std::string& aBody) const {
    const auto body = ParseJson(aBody);
    const TJson* ids = body && body->IsObject() ? body->Find("order_ids") : nullptr;
    if (!ids || ids->Kind != TJson::TKind::jkArray || ids->Items.empty()) return Error(400, "INVALID_ARGUMENT", "order_ids must be a list of ids");
    std::string results;
    for (const auto& id : ids->Items) {
      if (id.Kind != TJson::TKind::jkString) return Error(400, "INVALID_ARGUMENT", "order_ids must hold strings");
      const bool known = FindOrder(id.Text).has_value();
      results += std::string(results.empty() ? "" : ",") + "{\"success\":" + (known ? "true" : "false") + ",\"failure_reason\":\"" +
                 (known ? "UNKNOWN_CANCEL_FAILURE_REASON" : "UNKNOWN_CANCEL_ORDER") + "\",\"order_id\":" + Quote(id.Text) + "}";
    }
    return {200, "{\"results\":[" + results + "]}"};
  }

  TAnswer EditOrder(const std::string& aBody, bool aEdit) const {
    const auto body = ParseJson(aBody);
    if (!body || !body->IsObject()) return Error(400, "INVALID_ARGUMENT", "the body is not a JSON object");
    for (const char* name : {"order_id", "price", "size"})
      if (body->String(name).value_or("").empty()) return Error(400, "INVALID_ARGUMENT", std::string(name) + " is required");
    if (aEdit) return {200, "{\"success\":true,\"errors\":[]}"};
    return {200, "{\"errors\":[],\"slippage\":\"0\",\"order_total\":\"0\",\"commission_total\":\"0\",\"quote_size\":\"0\","
                 "\"base_size\":" + Quote(*body->String("size")) + ",\"best_bid\":\"0\",\"best_ask\":\"0\",\"average_filled_price\":" +
                 Quote(*body->String("price")) + "}"};
  }

  TAnswer ClosePosition(const std::string& aBody) const {
    const auto body = ParseJson(aBody);
    if (!body || !body->IsObject()) return Error(400, "INVALID_ARGUMENT", "the body is not a JSON object");
    for (const char* name : {"client_order_id", "product_id"})
      if (body->String(name).value_or("").empty()) return Error(400, "INVALID_ARGUMENT", std::string(name) + " is required");
    if (const auto* size = body->Find("size"); size && size->Kind != TJson::TKind::jkString)
      return Error(400, "INVALID_ARGUMENT", "size must be a string");
    const std::string id = RandomUuid();
    return {200, "{\"success\":true,\"success_response\":{\"order_id\":" + Quote(id) + ",\"product_id\":" +
                     Quote(*body->String("product_id")) + ",\"side\":\"SELL\",\"client_order_id\":" +
                     Quote(*body->String("client_order_id")) + "},\"order_configuration\":{\"market_market_ioc\":{}}}"};
  }

  std::optional<TOrder> FindOrder(const std::string& aId) const {
    std::scoped_lock lock(FOrdersLock);
    for (const auto& order : FOrders)
      if (order.Id == aId) return order;
    return std::nullopt;
  }

  static std::string OrderJson(const TOrder& aOrder) {
    return "{\"order_id\":" + Quote(aOrder.Id) + ",\"product_id\":" + Quote(aOrder.Product) + ",\"user_id\":\"sim-user\","
           "\"order_configuration\":" + aOrder.Configuration + ",\"side\":" + Quote(aOrder.Side) + ",\"client_order_id\":" +
           Quote(aOrder.ClientId) + ",\"status\":\"OPEN\",\"time_in_force\":\"GOOD_UNTIL_CANCELLED\",\"created_time\":" +
           Quote(aOrder.Time) + ",\"completion_percentage\":\"0\",\"filled_size\":\"0\",\"average_filled_price\":\"0\","
           "\"fee\":\"\",\"number_of_fills\":\"0\",\"filled_value\":\"0\",\"pending_cancel\":false,\"size_in_quote\":false,"
           "\"total_fees\":\"0\",\"size_inclusive_of_fees\":false,\"total_value_after_fees\":\"0\","
           "\"trigger_status\":\"INVALID_ORDER_TYPE\",\"order_type\":\"" + std::string(aOrder.Type.rfind("market", 0) == 0 ? "MARKET" : "LIMIT") +
           "\",\"reject_reason\":\"\",\"settled\":false,\"product_type\":\"SPOT\",\"reject_message\":\"\","
           "\"cancel_message\":\"\",\"order_placement_source\":\"RETAIL_ADVANCED\",\"outstanding_hold_amount\":\"0\","
           "\"is_liquidation\":false,\"last_fill_time\":null,\"edit_history\":[],\"leverage\":\"\",\"margin_type\":\"UNKNOWN_MARGIN_TYPE\"}";
  }

  TAnswer GetOrder(const std::string& aId) const {
    const auto order = FindOrder(aId);
    if (!order) return Error(404, "NOT_FOUND", "order not found");
    return {200, "{\"order\":" + OrderJson(*order) + "}"};
  }

  TAnswer ListOrders(const TSimCall& aCall) const {
    const auto ids = aCall.QueryValue("order_ids");
    const auto product = aCall.QueryValue("product_ids");
    std::string list;
    {
      std::scoped_lock lock(FOrdersLock);
      for (const auto& order : FOrders)
        if ((!ids || *ids == order.Id) && (!product || *product == order.Product)) list += (list.empty() ? "" : ",") + OrderJson(order);
    }
    return {200, "{\"orders\":[" + list + "],\"sequence\":\"0\",\"has_next\":false,\"cursor\":\"\"}"};
  }

  TAnswer ListFills(const TSimCall& aCall) const {
    const std::string product = aCall.QueryValue("product_ids").value_or("BTC-USD");
    const std::string order = aCall.QueryValue("order_ids").value_or(RandomUuid());
    const std::string trade = aCall.QueryValue("trade_ids").value_or("1001");
    const double price = BasePrice(product);
    return {200, "{\"fills\":[{\"entry_id\":\"" + RandomUuid() + "\",\"trade_id\":" + Quote(trade) + ",\"order_id\":" + Quote(order) +
                     ",\"trade_time\":\"" + IsoTime(std::chrono::system_clock::now()) + "\",\"trade_type\":\"FILL\",\"price\":\"" +
                     Fixed(price, 2) + "\",\"size\":\"0.01\",\"commission\":\"" + Fixed(price * 0.01 * 0.006, 2) +
                     "\",\"product_id\":" + Quote(product) + ",\"sequence_timestamp\":\"" + IsoTime(std::chrono::system_clock::now()) +
                     "\",\"liquidity_indicator\":\"MAKER\",\"size_in_quote\":false,\"user_id\":\"sim-user\",\"side\":\"BUY\","
                     "\"retail_portfolio_id\":\"" + FPortfolio + "\"}],\"cursor\":\"\"}"};
  }

  static TAnswer Time() {
    const auto now = std::chrono::system_clock::now();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return {200, "{\"iso\":\"" + IsoTime(now) + "\",\"epochSeconds\":\"" + std::to_string(millis / 1000) + "\",\"epochMillis\":\"" +
                     std::to_string(millis) + "\"}"};
  }

  static bool PlausibleProduct(const std::string& aId) {
    const auto dash = aId.find('-');
    return dash != std::string::npos && dash > 0 && dash + 1 < aId.size() &&
           aId.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") == std::string::npos;
  }

  static TAnswer ListProducts() {
    std::string list;
    const char* products[] = {"BTC-USD", "ETH-USD", "SOL-USD", "BTC-EUR"};
    for (const char* product : products) list += (list.empty() ? "" : ",") + ProductJson(product, BasePrice(product));
    return {200, "{\"products\":[" + list + "],\"num_products\":" + std::to_string(std::size(products)) + "}"};
  }

  static TAnswer GetProduct(const std::string& aId) {
    if (!PlausibleProduct(aId)) return Error(404, "NOT_FOUND", "product not found");
    return {200, ProductJson(aId, BasePrice(aId))};
  }

  static TAnswer Book(const TSimCall& aCall) {
    const auto product = aCall.QueryValue("product_id");
    if (!product || product->empty()) return Error(400, "INVALID_ARGUMENT", "product_id is required");
    if (!PlausibleProduct(*product)) return Error(404, "NOT_FOUND", "product not found");
    const double price = BasePrice(*product);
    std::string bids, asks;
    for (int i = 1; i <= 5; ++i) {
      bids += std::string(bids.empty() ? "" : ",") + "{\"price\":\"" + Fixed(price - 0.01 * i, 2) + "\",\"size\":\"" + Fixed(0.1 * i, 8) + "\"}";
      asks += std::string(asks.empty() ? "" : ",") + "{\"price\":\"" + Fixed(price + 0.01 * i, 2) + "\",\"size\":\"" + Fixed(0.1 * i, 8) + "\"}";
    }
    return {200, "{\"pricebook\":{\"product_id\":" + Quote(*product) + ",\"bids\":[" + bids + "],\"asks\":[" + asks + "],\"time\":\"" +
                     IsoTime(std::chrono::system_clock::now()) + "\"}}"};
  }

  static TAnswer Candles(const std::string& aProduct, const TSimCall& aCall) {
    if (!PlausibleProduct(aProduct)) return Error(404, "NOT_FOUND", "product not found");
    const auto start = aCall.QueryValue("start");
    const auto end = aCall.QueryValue("end");
    const auto granularity = aCall.QueryValue("granularity");
    static const std::map<std::string, long long, std::less<>> cSeconds = {
        {"ONE_MINUTE", 60},    {"FIVE_MINUTE", 300}, {"FIFTEEN_MINUTE", 900}, {"THIRTY_MINUTE", 1800},
        {"ONE_HOUR", 3600},    {"TWO_HOUR", 7200},   {"SIX_HOUR", 21600},     {"ONE_DAY", 86400}};
    if (!start || !end || !AllDigits(*start) || !AllDigits(*end) || start->size() > 12 || end->size() > 12)
      return Error(400, "INVALID_ARGUMENT", "start and end must be Unix seconds");
    const auto step = granularity ? cSeconds.find(*granularity) : cSeconds.end();
    if (step == cSeconds.end()) return Error(400, "INVALID_ARGUMENT", "unknown granularity");
    const long long from = std::stoll(*start), to = std::stoll(*end);
    if (to < from) return Error(400, "INVALID_ARGUMENT", "end lies before start");
    const double price = BasePrice(aProduct);
    std::string list;
    int count = 0;
    for (long long t = to / step->second * step->second; t >= from && count < 350; t -= step->second, ++count) {
      const double open = price * (1.0 + 0.001 * (count % 7 - 3));
      list += std::string(list.empty() ? "" : ",") + "{\"start\":\"" + std::to_string(t) + "\",\"low\":\"" + Fixed(open * 0.998, 2) +
              "\",\"high\":\"" + Fixed(open * 1.002, 2) + "\",\"open\":\"" + Fixed(open, 2) + "\",\"close\":\"" +
              Fixed(open * 1.0005, 2) + "\",\"volume\":\"" + Fixed(10.0 + count % 5, 8) + "\"}";
    }
    return {200, "{\"candles\":[" + list + "]}"};
  }

  static TAnswer Ticker(const std::string& aProduct) {
    if (!PlausibleProduct(aProduct)) return Error(404, "NOT_FOUND", "product not found");
    const double price = BasePrice(aProduct);
    const std::string now = IsoTime(std::chrono::system_clock::now());
    std::string trades;
    for (int i = 0; i < 3; ++i)
      trades += std::string(trades.empty() ? "" : ",") + "{\"trade_id\":\"" + std::to_string(1000 + i) + "\",\"product_id\":" +
                Quote(aProduct) + ",\"price\":\"" + Fixed(price + 0.01 * i, 2) + "\",\"size\":\"0.01000000\",\"time\":\"" + now +
                "\",\"side\":\"" + (i % 2 ? "SELL" : "BUY") + "\",\"bid\":\"\",\"ask\":\"\",\"exchange\":\"coinbase\"}";
    return {200, "{\"trades\":[" + trades + "],\"best_bid\":\"" + Fixed(price - 0.01, 2) + "\",\"best_ask\":\"" + Fixed(price + 0.01, 2) + "\"}"};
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

std::vector<std::pair<std::string, std::string>> TCoinbaseSimModule::Endpoints() const {
  std::vector<std::pair<std::string, std::string>> endpoints;
  for (const char* name : {"MarketDataStream", "UserStream", "Rest", "RestSandbox"}) endpoints.emplace_back(name, Kit().Url(name));
  return endpoints;
}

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
