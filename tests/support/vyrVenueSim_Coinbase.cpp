// The simulated Coinbase Advanced Trade venue: the WebSocket feed (market data and user listeners)
// and the brokerage REST interface (production and sandbox listeners).
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "vyrHTTPServer.h"
#include "vyrVenueSim_Support.h"

namespace vyrtest::sim {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Bounds only the TCP and TLS handshake. Start clears it with expires_never once the TLS handshake
// succeeds, and from then on the WebSocket's suggested server timeouts apply.
constexpr auto cHandshakeTimeout = std::chrono::seconds(30);
// Send compares before pushing, so the queue never holds more than this many texts, and the text
// that reaches the limit is not queued.
constexpr std::size_t cMaxQueuedWrites = 10000;  // a client that stops reading is dropped past this
// Every REST route must start with this prefix. Answer strips it before splitting the path into
// segments, and Endpoints appends it to the URLs of both HTTP servers.
const std::string cBasePath = "/api/v3/brokerage";

// ---- market figures ----

std::string Fixed(double aValue, int aDecimals) {
  // snprintf truncates to the buffer rather than writing past it. Fixed(65000.0, 2) yields
  // 65000.00 and Fixed(0.5, 8) yields 0.50000000.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", aDecimals, aValue);
  return text;
}

double BasePrice(std::string_view aProduct) {
  // rfind with position 0 matches only at the start, so this is a prefix test. BTC-USD and BTC-EUR
  // both start at 65000, while a product with no listed prefix, such as DOGE-USD, falls through to
  // 100.
  if (aProduct.rfind("BTC-", 0) == 0) return 65000.0;
  if (aProduct.rfind("ETH-", 0) == 0) return 3400.0;
  if (aProduct.rfind("SOL-", 0) == 0) return 150.0;
  return 100.0;
}

std::pair<std::string, std::string> Currencies(std::string_view aProduct) {
  const auto dash = aProduct.find('-');
  // A product without a dash is taken as its own base with quote USD, so ABC gives {ABC, USD}.
  // Only the first dash splits, so BTC-EUR gives {BTC, EUR} and A-B-C gives {A, B-C}.
  if (dash == std::string_view::npos) return {std::string(aProduct), "USD"};
  return {std::string(aProduct.substr(0, dash)), std::string(aProduct.substr(dash + 1))};
}

// Only the id, the price and the currencies derived from the id vary; every other market statistic
// is fixed. The same price fills both price and mid_market_price.
std::string ProductJson(const std::string& aProduct, double aPrice) {
  const auto [base, quote] = Currencies(aProduct);
  return "{\"product_id\":" + Quote(aProduct) + ",\"price\":\"" + Fixed(aPrice, 2) +
         "\",\"price_percentage_change_24h\":\"-1.25\",\"volume_24h\":\"16038.28770938\","
         "\"volume_percentage_change_24h\":\"3.1\",\"base_increment\":\"0.00000001\",\"quote_increment\":\"0.01\","
         "\"quote_min_size\":\"1\",\"quote_max_size\":\"150000000\",\"base_min_size\":\"0.00000001\","
         "\"base_max_size\":\"3400\",\"base_name\":" + Quote(base) + ",\"quote_name\":" + Quote(quote) +
         ",\"watched\":false,\"is_disabled\":false,\"new\":false,\"status\":\"online\",\"cancel_only\":false,"
         "\"limit_only\":false,\"post_only\":false,\"trading_disabled\":false,\"auction_mode\":false,"
         "\"product_type\":\"SPOT\",\"quote_currency_id\":" + Quote(quote) + ",\"base_currency_id\":" + Quote(base) +
         ",\"mid_market_price\":\"" + Fixed(aPrice, 2) + "\",\"base_display_symbol\":" + Quote(base) +
         ",\"quote_display_symbol\":" + Quote(quote) + "}";
}

// ---- the stream ----

enum class TForm { fmNone, fmWithProducts, fmShort };

// Classifies a channel by the subscribe text it must arrive in. fmWithProducts needs a one-element
// product_ids list, fmShort carries none, and Handle rejects fmNone outright.
TForm FormOf(std::string_view aChannel) {
  for (const char* name : {"candles", "market_trades", "status", "ticker", "ticker_batch", "level2", "user"})
    if (aChannel == name) return TForm::fmWithProducts;
  if (aChannel == "heartbeats" || aChannel == "futures_balance_summary") return TForm::fmShort;
  return TForm::fmNone;
}

// Handle requires a valid signed token for these channels and an empty jwt value for every other
// known channel.
bool IsPrivate(std::string_view aChannel) { return aChannel == "user" || aChannel == "futures_balance_summary"; }

// The two documented message forms, rebuilt from the values a text carried.
std::string ExpectedText(const std::string& aType, const std::string& aChannel, const std::string& aProduct,
                         const std::string& aToken, TForm aForm) {
  // The short form has no blank after channel's colon and the product form has one. Handle
  // compares the client's text byte for byte against this result, so any change in spacing, key
  // order or members makes it differ. A heartbeats subscribe with token t must read {"type":
  // "subscribe", "channel":"heartbeats", "jwt": "t"}.
  if (aForm == TForm::fmShort)
    return "{\"type\": \"" + aType + "\", \"channel\":\"" + aChannel + "\", \"jwt\": \"" + aToken + "\"}";
  return "{\"type\": \"" + aType + "\", \"channel\": \"" + aChannel + "\", \"product_ids\":[\"" + aProduct + "\"], \"jwt\": \"" +
         aToken + "\"}";
}

// One subscribed channel and product, with its own running figures.
struct TFeed {
  // Emit tests Count before incrementing it, so a feed's first message is a snapshot and later
  // ones are updates. Count also numbers heartbeats and trade ids.
  long Count = 0;  // messages sent so far
  // Starts at the product's BasePrice, and Walk moves it before each message. It persists across
  // ticks as a random walk.
  double Price = 0;
};

class TStreamSession;
using TSessions = std::vector<std::weak_ptr<TStreamSession>>;

// Every stream session holds this by reference. Records must outlive all sessions, and the key
// pointer is not freed here.
struct TStreamSetup {
  TRecords& Records;
  std::string KeyName;
  EVP_PKEY* Key = nullptr;
  // The delay between ticks; each subscribed feed of a session emits once per interval.
  std::chrono::milliseconds Interval;
};

// One WebSocket connection: a TLS handshake, then the WebSocket accept, then a read loop that
// checks subscribe texts, a write queue that sends one frame at a time, and a timer that emits
// feed messages. Every handler captures shared_from_this, so the session lives while any of its
// operations is pending. All of its members run on the single stream thread.
class TStreamSession : public std::enable_shared_from_this<TStreamSession> {
public:
  // The timer uses the stream's executor, so its handlers run on the same thread as reads and
  // writes. The generator is seeded from random_device, so prices differ from run to run.
  TStreamSession(const TStreamSetup& aSetup, bool aUser, tcp::socket aSocket, ssl::context& aSsl)
      : FSetup(aSetup), FUser(aUser), FWs(std::move(aSocket), aSsl), FTimer(FWs.get_executor()),
        FRandom(std::random_device{}()) {}

  // Only sessions that completed the WebSocket accept counted themselves in OpenStreams, so FOpen
  // keeps that tally balanced for sessions that failed earlier.
  ~TStreamSession() {
    if (FOpen) FSetup.Records.Update([](TRecords& r) { --r.OpenStreams; });
  }

  void Start() {
    // The deadline covers the TLS handshake. A silent client makes the handshake fail after
    // cHandshakeTimeout, and the session ends when its last handler returns.
    beast::get_lowest_layer(FWs).expires_after(cHandshakeTimeout);
    FWs.next_layer().async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code aError) {
      // After a failed handshake nothing else holds the session, so returning lets it be
      // destroyed.
      if (aError) return;
      beast::get_lowest_layer(self->FWs).expires_never();  // the WebSocket timeouts take over
      self->FWs.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      self->FWs.async_accept([self](beast::error_code aAcceptError) {
        if (aAcceptError) return;
        // FOpen is set together with the increment, so the destructor decrements exactly what was
        // counted here.
        self->FOpen = true;
        self->FSetup.Records.Update([&](TRecords& r) {
          // Connection ids start at 1 and rise across both listeners, so each recorded text can be
          // traced to its connection.
          self->FId = ++r.StreamConnections;
          ++r.OpenStreams;
        });
        self->Read();
      });
    });
  }

  // Must run on the stream thread. Only the call that makes the queue non-empty starts a write,
  // and later texts wait for WriteFront's completion handler to pick them up. This keeps at most
  // one async_write outstanding.
  void Send(std::string aText) {
    if (FClosed) return;
    // The text that hits the limit is discarded along with the connection.
    if (FQueue.size() >= cMaxQueuedWrites) return Drop();
    FQueue.push_back(std::move(aText));
    if (FQueue.size() == 1) WriteFront();
  }

  // Setting FClosed stops further sends and ticks, and cancelling the timer ends a pending tick.
  // Closing the socket fails the pending read and write, so their handlers release the session. A
  // second call only hits ignored errors.
  void Drop() {
    FClosed = true;
    FTimer.cancel();
    beast::error_code ignored;  // the point is to vanish; a failing shutdown changes nothing
    beast::get_lowest_layer(FWs).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(FWs).socket().close(ignored);
  }

private:
  void Read() {
    // Cleared before each read so the buffer holds exactly one message.
    FBuffer.clear();
    FWs.async_read(FBuffer, [self = shared_from_this()](beast::error_code aError, std::size_t) {
      // Any read error ends the loop without reissuing a read, including the error that a Drop or
      // a peer close causes. The timer is cancelled so the tick handler stops holding the session.
      if (aError) {
        self->FClosed = true;
        self->FTimer.cancel();
        return;
      }
      // Binary frames are read and ignored. Only text frames are recorded, with the listener kind
      // and connection id, and then handled.
      if (self->FWs.got_text()) {
        std::string text = beast::buffers_to_string(self->FBuffer.data());
        self->FSetup.Records.Update([&](TRecords& r) { r.StreamTexts.push_back({self->FUser, self->FId, text}); });
        self->Handle(text);
      }
      // Re-arming only after handling means texts are processed one at a time, in arrival order.
      self->Read();
    });
  }

  void WriteFront() {
    // Every frame goes out as text, since all messages here are JSON.
    FWs.text(true);
    FWs.async_write(net::buffer(FQueue.front()), [self = shared_from_this()](beast::error_code aError, std::size_t) {
      // A failed write drops the connection, and the text at the front is never retried.
      if (aError) return self->Drop();
      self->FQueue.pop_front();
      // After a Drop the remaining texts are abandoned. Otherwise the next queued text is written,
      // which keeps the single-write chain going.
      if (!self->FQueue.empty() && !self->FClosed) self->WriteFront();
    });
  }

  // The error is counted in the shared records even when Send discards it because the session is
  // closed or over its queue limit.
  void SendError(const std::string& aMessage, const std::string& aReason) {
    FSetup.Records.Update([](TRecords& r) { ++r.ErrorsSent; });
    Send("{\"type\":\"error\",\"message\":" + Quote(aMessage) + ",\"reason\":" + Quote(aReason) + "}");
  }

  // Checks run in a fixed order and stop at the first failure, which is answered with one error
  // text. The order is: JSON object, type, channel, known channel, jwt present, product_ids shape,
  // exact documented text, then token. A valid text updates the feeds and is always answered with
  // the full subscription list.
  void Handle(const std::string& aText) {
    const auto json = ParseJson(aText);
    if (!json || !json->IsObject()) return SendError("invalid message", "the text is not a JSON object");
    const auto type = json->String("type");
    const auto channel = json->String("channel");
    const auto token = json->String("jwt");
    // type is checked before channel, so a text lacking both reports the type problem.
    if (!type || (*type != "subscribe" && *type != "unsubscribe"))
      return SendError("invalid message", "type must be subscribe or unsubscribe");
    if (!channel) return SendError("invalid message", "channel is missing");
    const TForm form = FormOf(*channel);
    if (form == TForm::fmNone) return SendError("invalid message", "unknown channel " + *channel);
    if (!token) return SendError("invalid message", "jwt is missing");
    std::string product;
    // Only product channels read product_ids. Short channels keep product empty, and that empty
    // string becomes the second part of their feed key.
    if (form == TForm::fmWithProducts) {
      const auto* ids = json->Find("product_ids");
      // Exactly one string id is accepted, so subscribing to two products takes two texts.
      // Checking the shape here makes the error name product_ids rather than the text form.
      if (!ids || ids->Kind != TJson::TKind::jkArray || ids->Items.size() != 1 || ids->Items[0].Kind != TJson::TKind::jkString)
        return SendError("invalid message", "product_ids must hold one product id");
      product = ids->Items[0].Text;
    }
    const std::string expected = ExpectedText(*type, *channel, product, *token, form);
    // The comparison rejects anything beyond the two forms, such as extra members or other
    // whitespace. The error carries the expected text, so a failing test shows what was wanted.
    if (aText != expected) return SendError("invalid message", "the text differs from the documented form " + expected);
    if (IsPrivate(*channel)) {
      // The third element is nullopt here, where the REST check passes the verb, host and path. An
      // empty result means the token passed.
      const std::string why = CheckToken(*token, {FSetup.KeyName, FSetup.Key, std::nullopt});
      if (!why.empty()) return SendError("authentication failure", why);
    } else if (!token->empty()) {
      return SendError("authentication failure", "a public channel carries an empty jwt");
    }

    // Feeds are keyed by channel and product. The same product on two channels, or two products on
    // one channel, are separate feeds with their own prices and counts.
    const auto key = std::make_pair(*channel, product);
    if (*type == "subscribe") {
      // try_emplace leaves an existing feed untouched, so a repeated subscribe neither resets the
      // price nor restarts the snapshot.
      FFeeds.try_emplace(key, TFeed{0, BasePrice(product)});
    } else {
      // Unsubscribing a feed that is not subscribed erases nothing but is still answered with the
      // subscription list.
      FFeeds.erase(key);
    }
    SendSubscriptions();
    if (*type == "subscribe") {
      // A subscribed feed gets a message at once rather than after a full interval; for a fresh
      // feed this is the snapshot.
      if (const auto found = FFeeds.find(key); found != FFeeds.end()) Emit(found->first.first, found->first.second, found->second);
      // Only one tick chain runs per session. FTicking stays true from arming until the handler
      // fires, so a second subscribe does not start another timer.
      if (!FTicking) Tick();
    }
  }

  // Every outgoing message starts with this envelope, and the caller appends the events and closes
  // the array and object. sequence_num counts every message of the session from 0, across all
  // channels and including subscription lists.
  std::string Head(const std::string& aChannel) {
    return "{\"channel\":" + Quote(aChannel) + ",\"client_id\":\"\",\"timestamp\":\"" + IsoTime(std::chrono::system_clock::now()) +
           "\",\"sequence_num\":" + std::to_string(FSequence++) + ",\"events\":[";
  }

  void SendSubscriptions() {
    // std::map sorts channels by name, so the listing order stays the same whatever order the
    // feeds were subscribed in.
    std::map<std::string, std::vector<std::string>> channels;
    for (const auto& [key, feed] : FFeeds) {
      auto& products = channels[key.first];
      // Short-form channels still get an entry, as an empty list, because their feed key carries
      // an empty product.
      if (FormOf(key.first) == TForm::fmWithProducts) products.push_back(key.second);
    }
    std::string list;
    for (const auto& [channel, products] : channels) {
      std::string items;
      for (const auto& product : products) items += (items.empty() ? "" : ",") + Quote(product);
      list += (list.empty() ? "" : ",") + Quote(channel) + ":[" + items + "]";
    }
    // With ticker for BTC-USD and ETH-USD and heartbeats subscribed, the event is
    // {"subscriptions":{"heartbeats":[],"ticker":["BTC-USD","ETH-USD"]}}. With nothing subscribed
    // the object is empty.
    Send(Head("subscriptions") + "{\"subscriptions\":{" + list + "}}]}");
  }

  // Every interval, one message per subscribed feed, for as long as any is subscribed.
  void Tick() {
    // Recomputed on each call, so the chain stops by itself once the last feed is unsubscribed or
    // the session closes. The next subscribe then starts it again.
    FTicking = !FFeeds.empty() && !FClosed;
    if (!FTicking) return;
    FTimer.expires_after(FSetup.Interval);
    FTimer.async_wait([self = shared_from_this()](beast::error_code aError) {
      // Cleared first, so an early return leaves the flag false and a later subscribe can restart
      // ticking.
      self->FTicking = false;
      // Cancellation from Drop or a read error arrives here as an error and ends the chain.
      if (aError || self->FClosed) return;
      // Every feed emits once per tick, in key order, so one tick can queue many messages;
      // cMaxQueuedWrites bounds this.
      for (auto& [key, feed] : self->FFeeds) self->Emit(key.first, key.second, feed);
      self->Tick();
    });
  }

  // Each step moves the price by at most 0.05 percent either way. The step is multiplicative, so
  // the price never crosses zero. From 65000, one step lands between 64967.50 and 65032.50.
  double Walk(TFeed& aFeed) {
    std::uniform_real_distribution<double> step(-0.0005, 0.0005);
    aFeed.Price *= 1.0 + step(FRandom);
    return aFeed.Price;
  }

  // Each call draws a fresh size in [0.0001, 2.5), printed with eight decimals, so the bid and ask
  // sizes in one message differ.
  std::string Quantity() {
    std::uniform_real_distribution<double> size(0.0001, 2.5);
    return Fixed(size(FRandom), 8);
  }

  void Emit(const std::string& aChannel, const std::string& aProduct, TFeed& aFeed) {
    // Count moves before the price does. A feed's first Emit is therefore a snapshot with Count
    // then at 1, and heartbeat counters start at 1.
    const bool first = aFeed.Count++ == 0;
    const std::string kind = first ? "snapshot" : "update";
    const std::string now = IsoTime(std::chrono::system_clock::now());
    const std::string product = Quote(aProduct);
    // The price walks on every channel, including heartbeats, which do not print it.
    const double price = Walk(aFeed);
    if (aChannel == "heartbeats") {
      // Takes the first ten characters of the timestamp, a blank, then up to eighteen characters
      // from position eleven, followed by a zone and a marker equal to the counter. Counter 3 ends
      // the string with m=+3.000000000.
      const std::string stamp = now.substr(0, 10) + " " + now.substr(11, 18) + " +0000 UTC m=+" + Fixed(static_cast<double>(aFeed.Count), 9);
      return Send(Head("heartbeats") + "{\"current_time\":" + Quote(stamp) + ",\"heartbeat_counter\":\"" +
                  std::to_string(aFeed.Count) + "\"}]}");
    }
    // ticker and ticker_batch share one body. The best bid and ask sit one cent either side of the
    // walked price, and the 24-hour and 52-week extremes are fixed ratios of it.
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
      // A snapshot carries five levels per side and an update one, so the first level2 message has
      // ten entries and later ones have two.
      const int levels = first ? 5 : 1;
      for (int i = 0; i < levels; ++i)
        for (const char* side : {"bid", "offer"}) {
          // Level i+1 sits i+1 cents from the price, with bids below and offers above. At price
          // 100.00 the snapshot's bids run from 99.99 down to 99.95.
          const double level = std::string_view(side) == "bid" ? price - 0.01 * (i + 1) : price + 0.01 * (i + 1);
          // Snapshot entries carry the epoch as their event time, and update entries carry the
          // current time.
          updates += std::string(updates.empty() ? "" : ",") + "{\"side\":\"" + side + "\",\"event_time\":\"" +
                     (first ? std::string("1970-01-01T00:00:00Z") : now) + "\",\"price_level\":\"" + Fixed(level, 2) +
                     "\",\"new_quantity\":\"" + Quantity() + "\"}";
        }
      // The feed's own name for level 2 data, and no blank after the brace: clients look at the prefix.
      return Send(Head("l2_data") + "{\"type\":\"" + kind + "\",\"product_id\":" + product + ",\"updates\":[" + updates + "]}]}");
    }
    if (aChannel == "market_trades") {
      // Count has already moved, so trade ids run 1001, 1002 and on per feed. Odd counts are BUY
      // and even counts SELL, so the snapshot trade is a BUY.
      return Send(Head(aChannel) + "{\"type\":\"" + kind + "\",\"trades\":[{\"trade_id\":\"" + std::to_string(1000 + aFeed.Count) +
                  "\",\"product_id\":" + product + ",\"price\":\"" + Fixed(price, 2) + "\",\"size\":\"" + Quantity() +
                  "\",\"side\":\"" + (aFeed.Count % 2 ? "BUY" : "SELL") + "\",\"time\":\"" + now + "\"}]}]}");
    }
    if (aChannel == "candles") {
      // Integer division aligns the time to the start of its five-minute bucket; 1000 seconds
      // gives 900.
      const long long start = UnixSeconds() / 300 * 300;
      return Send(Head(aChannel) + "{\"type\":\"" + kind + "\",\"candles\":[{\"start\":\"" + std::to_string(start) +
                  "\",\"high\":\"" + Fixed(price * 1.001, 2) + "\",\"low\":\"" + Fixed(price * 0.999, 2) + "\",\"open\":\"" +
                  Fixed(aFeed.Price, 2) + "\",\"close\":\"" + Fixed(price, 2) + "\",\"volume\":\"" + Quantity() +
                  "\",\"product_id\":" + product + "}]}]}");
    }
    if (aChannel == "status") {
      // Base and quote come from the product id, so BTC-USD is displayed as BTC/USD.
      const auto [base, quote] = Currencies(aProduct);
      return Send(Head(aChannel) + "{\"type\":\"" + kind + "\",\"products\":[{\"product_type\":\"SPOT\",\"id\":" + product +
                  ",\"base_currency\":" + Quote(base) + ",\"quote_currency\":" + Quote(quote) +
                  ",\"base_increment\":\"0.00000001\",\"quote_increment\":\"0.01\",\"display_name\":" +
                  Quote(base + "/" + quote) + ",\"status\":\"online\",\"status_message\":\"\",\"min_market_funds\":\"1\"}]}]}");
    }
    if (aChannel == "user") {
      // Count has already moved, so every third message reports FILLED and the rest OPEN; the
      // snapshot is OPEN.
      const std::string status = aFeed.Count % 3 == 0 ? "FILLED" : "OPEN";
      // Apart from the size, limit price and creation time, the order figures are fixed. Ids come
      // from RandomHex and RandomUuid on every call, so a message does not refer to orders placed
      // over REST.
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

  // Refers to TImpl's FStreamSetup, which is declared before FIo. It is therefore destroyed after
  // FIo has released any sessions its handlers held.
  const TStreamSetup& FSetup;
  // True for sessions from the user listener. It is recorded with each received text; Handle
  // accepts the same channels on both listeners.
  bool FUser;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> FWs;
  net::steady_timer FTimer;
  std::mt19937_64 FRandom;
  beast::flat_buffer FBuffer;
  std::deque<std::string> FQueue;  // texts to send; the front one is being written
  std::map<std::pair<std::string, std::string>, TFeed> FFeeds;  // by channel and product ("" for the short form)
  // The next sequence_num, shared by all channels of this session.
  long long FSequence = 0;
  // Stays zero until the WebSocket accept completes, and reads start only after that, so every
  // recorded text carries a real id.
  int FId = 0;
  // FOpen means counted in OpenStreams, FClosed means no further sends or ticks, and FTicking
  // means a tick timer is armed.
  bool FOpen = false, FClosed = false, FTicking = false;
};

// ---- REST ----

struct TAnswer {
  // Defaults to 200, so handlers return success as {200, body} and failures through Error.
  int Status = 200;
  std::string Body;
};

// Every REST failure uses this body shape. Error(404, "NOT_FOUND", "no such route") gives
// {"error":"NOT_FOUND","message":"no such route"} with status 404.
TAnswer Error(int aStatus, const std::string& aError, const std::string& aMessage) {
  return {aStatus, "{\"error\":" + Quote(aError) + ",\"message\":" + Quote(aMessage) + "}"};
}

// Empty segments are skipped, so /accounts//x/ and accounts/x both give {accounts, x}, and a path
// of only slashes gives none.
std::vector<std::string> Segments(std::string_view aPath) {
  std::vector<std::string> parts;
  while (!aPath.empty()) {
    if (aPath.front() == '/') {
      aPath.remove_prefix(1);
      continue;
    }
    // find returns npos when no slash remains, and min turns that into the rest of the view.
    const auto end = std::min(aPath.find('/'), aPath.size());
    parts.emplace_back(aPath.substr(0, end));
    aPath.remove_prefix(end);
  }
  return parts;
}

// The value of aName in a query string ("a=1&b=2"); nullopt when it is not there.
std::optional<std::string> QueryValue(std::string_view aQuery, std::string_view aName) {
  // Only the first item with the name counts, and values are returned as written, without
  // percent-decoding. A bare name with no equals sign yields an empty string, so b in a=1&b gives
  // "" rather than nullopt.
  while (!aQuery.empty()) {
    const auto end = std::min(aQuery.find('&'), aQuery.size());
    const auto item = aQuery.substr(0, end);
    const auto equals = item.find('=');
    if (item.substr(0, equals) == aName) return std::string(equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1));
    // Skips the ampersand too, except on the last item, where end already equals the size.
    aQuery.remove_prefix(end == aQuery.size() ? end : end + 1);
  }
  return std::nullopt;
}

// Rejects empty text and anything other than ASCII digits, signs included, so std::stoll only ever
// sees non-negative numbers.
bool AllDigits(const std::string& aText) { return !aText.empty() && aText.find_first_not_of("0123456789") == std::string::npos; }

// What PlaceOrder keeps of an order. Configuration is the order_configuration object serialized
// again, and Type is its single key, from which OrderJson decides MARKET or LIMIT.
struct TOrder {
  std::string Id, ClientId, Product, Side, Configuration, Type, Time;
};

// One REST handler per HTTPS listener. The production instance serves the market, time, accounts
// and orders routes; the sandbox instance serves only accounts and orders. Accounts and the
// portfolio id are fixed at construction, only the order list changes, and every access to it
// holds FOrdersLock.
class TRest {
public:
  // Each instance calls RandomUuid for its own account ids, so production and sandbox report
  // different ids.
  TRest(const TCoinbaseSetup& aSetup, bool aSandbox) : FSetup(aSetup), FSandbox(aSandbox) {
    FAccounts = {{RandomUuid(), "USD"}, {RandomUuid(), "BTC"}, {RandomUuid(), "ETH"}};
  }

  TAnswer Answer(const THTTPRequest& aRequest) {
    const std::string path = aRequest.Path();
    // Everything after the path plus one separator character is the query. A target whose path is
    // followed by ?product_id=BTC-USD gives product_id=BTC-USD, and a target with no query gives
    // an empty string.
    const std::string query = aRequest.Target.size() > path.size() ? aRequest.Target.substr(path.size() + 1) : std::string();
    // Because the test includes the trailing slash, the bare base path is not a route.
    if (path.rfind(cBasePath + "/", 0) != 0) return Error(404, "NOT_FOUND", "no such route");
    const auto parts = Segments(std::string_view(path).substr(cBasePath.size()));
    const bool get = aRequest.Method == "GET", post = aRequest.Method == "POST";
    if (parts.empty()) return Error(404, "NOT_FOUND", "no such route");
    const std::string& area = parts[0];
    // Only accounts and orders need a signed token; market and time routes are answered without
    // one.
    const bool isPrivate = area == "accounts" || area == "orders";
    // This check comes before authentication, so a public route on the sandbox gets 404 even
    // without a token.
    if (FSandbox && !isPrivate) return Error(404, "NOT_FOUND", "the sandbox serves accounts and orders only");
    if (isPrivate) {
      const std::string why = Authenticate(aRequest, path);
      // Authentication runs before route matching, so an unsigned request to an unknown accounts
      // or orders path gets 401 rather than 404.
      if (!why.empty()) return Error(401, "UNAUTHENTICATED", why);
      if (area == "accounts") {
        if (get && parts.size() == 1) return ListAccounts();
        if (get && parts.size() == 2) return GetAccount(parts[1]);
      } else {
        if (post && parts.size() == 1) return PlaceOrder(aRequest.Body);
        if (post && parts.size() == 2 && parts[1] == "preview") return PreviewOrder(aRequest.Body);
        if (post && parts.size() == 2 && parts[1] == "batch_cancel") return CancelOrders(aRequest.Body);
        if (post && parts.size() == 2 && (parts[1] == "edit" || parts[1] == "edit_preview")) return EditOrder(aRequest.Body, parts[1] == "edit");
        if (post && parts.size() == 2 && parts[1] == "close_position") return ClosePosition(aRequest.Body);
        // Under historical, the third segment is batch, fills or else an order id, so those two
        // words are never looked up as ids.
        if (get && parts.size() == 3 && parts[1] == "historical") {
          if (parts[2] == "batch") return ListOrders(query);
          if (parts[2] == "fills") return ListFills(query);
          return GetOrder(parts[2]);
        }
      }
      return Error(404, "NOT_FOUND", "no such route");
    }
    if (get && area == "time" && parts.size() == 1) return Time();
    // Market routes need at least two segments, and any combination not matched below falls
    // through to 404.
    if (get && area == "market" && parts.size() >= 2) {
      if (parts[1] == "products" && parts.size() == 2) return ListProducts();
      if (parts[1] == "products" && parts.size() == 3) return GetProduct(parts[2]);
      if (parts[1] == "products" && parts.size() == 4 && parts[3] == "candles") return Candles(parts[2], query);
      if (parts[1] == "products" && parts.size() == 4 && parts[3] == "ticker") return Ticker(parts[2]);
      if (parts[1] == "product_book" && parts.size() == 2) return Book(query);
    }
    return Error(404, "NOT_FOUND", "no such route");
  }

private:
  // Returns an empty string on success, and otherwise a reason that Answer puts into a 401 body.
  std::string Authenticate(const THTTPRequest& aRequest, const std::string& aPath) const {
    const std::string authorization = aRequest.Header("Authorization");
    static const std::string cBearer = "Bearer ";
    if (authorization.rfind(cBearer, 0) != 0) return "Authorization: Bearer <token> is missing";
    const std::string host = aRequest.Header("Host");
    if (host.empty()) return "the request has no Host header";
    // The token names the verb, the host the client connected to and the path without its query.
    return CheckToken(std::string_view(authorization).substr(cBearer.size()), {FSetup.KeyName, FSetup.Key, aRequest.Method + " " + host + aPath});
  }

  // USD holds 25000.00, BTC 0.75 and any other currency 12.5. USD accounts are typed as fiat and
  // the rest as crypto.
  std::string AccountJson(const std::string& aId, const std::string& aCurrency) const {
    const std::string amount = aCurrency == "USD" ? "25000.00" : aCurrency == "BTC" ? "0.75000000" : "12.50000000";
    return "{\"uuid\":" + Quote(aId) + ",\"name\":" + Quote(aCurrency + " Wallet") + ",\"currency\":" + Quote(aCurrency) +
           ",\"available_balance\":{\"value\":\"" + amount + "\",\"currency\":" + Quote(aCurrency) +
           "},\"default\":true,\"active\":true,\"created_at\":\"2023-01-01T00:00:00Z\",\"updated_at\":\"2023-01-01T00:00:00Z\","
           "\"deleted_at\":null,\"type\":\"" + std::string(aCurrency == "USD" ? "ACCOUNT_TYPE_FIAT" : "ACCOUNT_TYPE_CRYPTO") +
           "\",\"ready\":true,\"hold\":{\"value\":\"0\",\"currency\":" + Quote(aCurrency) + "},\"retail_portfolio_id\":\"" +
           FPortfolio + "\"}";
  }

  TAnswer ListAccounts() const {
    std::string list;
    // Accounts are listed in construction order: USD, BTC, ETH.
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
    // Returns the first problem found, or an empty string. PlaceOrder passes true to require
    // client_order_id, and PreviewOrder passes false.
    if (!aBody || !aBody->IsObject()) return "the body is not a JSON object";
    if (aNeedClientId && aBody->String("client_order_id").value_or("").empty()) return "client_order_id is required";
    if (aBody->String("product_id").value_or("").empty()) return "product_id is required";
    const auto side = aBody->String("side");
    // A missing side is nullopt, which equals neither value, so it fails here as well.
    if (side != "BUY" && side != "SELL") return "side must be BUY or SELL";
    const auto* configuration = aBody->Find("order_configuration");
    // Exactly one member, the order type key, is required; a configuration naming two types is
    // rejected.
    if (!configuration || !configuration->IsObject() || configuration->Members.size() != 1)
      return "order_configuration must be an object with one order type";
    // The size check above guarantees this member exists.
    const auto& [type, settings] = configuration->Members[0];
    static const std::set<std::string, std::less<>> cTypes = {
        "market_market_ioc", "sor_limit_ioc", "limit_limit_gtc", "limit_limit_gtd", "limit_limit_fok",
        "stop_limit_stop_limit_gtc", "stop_limit_stop_limit_gtd", "trigger_bracket_gtc", "trigger_bracket_gtd"};
    if (!cTypes.contains(type)) return "unknown order type " + type;
    if (!settings.IsObject()) return type + " must be an object";
    // Every setting must be a string. {"limit_limit_gtc":{"base_size":"0.01","limit_price":"100"}}
    // passes, while a numeric limit_price fails.
    for (const auto& [name, value] : settings.Members)
      if (value.Kind != TJson::TKind::jkString) return type + "." + name + " must be a string";
    // These members are optional and fail only when present with a value that is not a string.
    for (const char* name : {"leverage", "margin_type", "preview_id"})
      if (const auto* value = aBody->Find(name); value && value->Kind != TJson::TKind::jkString) return std::string(name) + " must be a string";
    return {};
  }

  // Stores the order under a new id and echoes it back. CheckOrder guarantees that every value
  // dereferenced below exists.
  TAnswer PlaceOrder(const std::string& aBody) {
    const auto body = ParseJson(aBody);
    if (const auto why = CheckOrder(body, true); !why.empty()) return Error(400, "INVALID_ARGUMENT", why);
    const auto& configuration = body->Find("order_configuration")->Members[0];
    // The configuration is serialized again as a one-member object, so OrderJson can embed it
    // verbatim later.
    TOrder order{RandomUuid(), *body->String("client_order_id"), *body->String("product_id"), *body->String("side"),
                 "{" + Quote(configuration.first) + ":" + Serialize(configuration.second) + "}", configuration.first,
                 IsoTime(std::chrono::system_clock::now())};
    {
      // Only the push is locked; the response is built from the local copy.
      std::scoped_lock lock(FOrdersLock);
      FOrders.push_back(order);
    }
    return {200, "{\"success\":true,\"failure_reason\":\"UNKNOWN_FAILURE_REASON\",\"order_id\":" + Quote(order.Id) +
                     ",\"success_response\":{\"order_id\":" + Quote(order.Id) + ",\"product_id\":" + Quote(order.Product) +
                     ",\"side\":" + Quote(order.Side) + ",\"client_order_id\":" + Quote(order.ClientId) +
                     "},\"order_configuration\":" + Serialize(configuration.second) + "}"};
  }

  // Quotes a fixed base size of 0.01 at the product's base price, with a 0.6 percent commission.
  // For BTC-USD the quote is 650.00, the commission 3.90 and the total 653.90.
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

  // Reports a result per id without removing any order, so cancelled orders stay listed. Known ids
  // report success and unknown ids failure.
  TAnswer CancelOrders(const std::string& aBody) const {
    const auto body = ParseJson(aBody);
    const TJson* ids = body && body->IsObject() ? body->Find("order_ids") : nullptr;
    if (!ids || ids->Kind != TJson::TKind::jkArray || ids->Items.empty()) return Error(400, "INVALID_ARGUMENT", "order_ids must be a list of ids");
    std::string results;
    for (const auto& id : ids->Items) {
      // A non-string id fails the whole request, even when earlier ids were already evaluated.
      if (id.Kind != TJson::TKind::jkString) return Error(400, "INVALID_ARGUMENT", "order_ids must hold strings");
      const bool known = FindOrder(id.Text).has_value();
      results += std::string(results.empty() ? "" : ",") + "{\"success\":" + (known ? "true" : "false") + ",\"failure_reason\":\"" +
                 (known ? "UNKNOWN_CANCEL_FAILURE_REASON" : "UNKNOWN_CANCEL_ORDER") + "\",\"order_id\":" + Quote(id.Text) + "}";
    }
    return {200, "{\"results\":[" + results + "]}"};
  }

  // edit and edit_preview share the same checks, and only aEdit decides the answer. No stored
  // order is looked up or changed, so any order_id passes.
  TAnswer EditOrder(const std::string& aBody, bool aEdit) const {
    const auto body = ParseJson(aBody);
    if (!body || !body->IsObject()) return Error(400, "INVALID_ARGUMENT", "the body is not a JSON object");
    for (const char* name : {"order_id", "price", "size"})
      if (body->String(name).value_or("").empty()) return Error(400, "INVALID_ARGUMENT", std::string(name) + " is required");
    if (aEdit) return {200, "{\"success\":true,\"errors\":[]}"};
    // The preview echoes size and price and reports every other figure as zero.
    return {200, "{\"errors\":[],\"slippage\":\"0\",\"order_total\":\"0\",\"commission_total\":\"0\",\"quote_size\":\"0\","
                 "\"base_size\":" + Quote(*body->String("size")) + ",\"best_bid\":\"0\",\"best_ask\":\"0\",\"average_filled_price\":" +
                 Quote(*body->String("price")) + "}"};
  }

  // Answers with a new market sell order id but stores nothing, so GetOrder will not find that id
  // later.
  TAnswer ClosePosition(const std::string& aBody) const {
    const auto body = ParseJson(aBody);
    if (!body || !body->IsObject()) return Error(400, "INVALID_ARGUMENT", "the body is not a JSON object");
    for (const char* name : {"client_order_id", "product_id"})
      if (body->String(name).value_or("").empty()) return Error(400, "INVALID_ARGUMENT", std::string(name) + " is required");
    // size is optional, but if present it must be a string.
    if (const auto* size = body->Find("size"); size && size->Kind != TJson::TKind::jkString)
      return Error(400, "INVALID_ARGUMENT", "size must be a string");
    const std::string id = RandomUuid();
    return {200, "{\"success\":true,\"success_response\":{\"order_id\":" + Quote(id) + ",\"product_id\":" +
                     Quote(*body->String("product_id")) + ",\"side\":\"SELL\",\"client_order_id\":" +
                     Quote(*body->String("client_order_id")) + "},\"order_configuration\":{\"market_market_ioc\":{}}}"};
  }

  // Returns a copy so the caller can use it after the lock is released. Orders are searched in
  // placement order.
  std::optional<TOrder> FindOrder(const std::string& aId) const {
    std::scoped_lock lock(FOrdersLock);
    for (const auto& order : FOrders)
      if (order.Id == aId) return order;
    return std::nullopt;
  }

  // Orders always appear OPEN and unfilled. order_type is MARKET only for types starting with
  // market, so sor_limit_ioc and all others are LIMIT.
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

  TAnswer ListOrders(const std::string& aQuery) const {
    // Each filter value is compared whole, not split on commas. When both filters are given, an
    // order must match both.
    const auto ids = QueryValue(aQuery, "order_ids");
    const auto product = QueryValue(aQuery, "product_ids");
    std::string list;
    {
      std::scoped_lock lock(FOrdersLock);
      for (const auto& order : FOrders)
        if ((!ids || *ids == order.Id) && (!product || *product == order.Product)) list += (list.empty() ? "" : ",") + OrderJson(order);
    }
    return {200, "{\"orders\":[" + list + "],\"sequence\":\"0\",\"has_next\":false,\"cursor\":\"\"}"};
  }

  TAnswer ListFills(const std::string& aQuery) const {
    // Builds one fill from the query alone, without consulting stored orders. The defaults are
    // BTC-USD, an id from RandomUuid and trade 1001.
    const std::string product = QueryValue(aQuery, "product_ids").value_or("BTC-USD");
    const std::string order = QueryValue(aQuery, "order_ids").value_or(RandomUuid());
    const std::string trade = QueryValue(aQuery, "trade_ids").value_or("1001");
    const double price = BasePrice(product);
    // The commission is 0.6 percent of a 0.01 size at the base price, which is 3.90 for BTC-USD.
    return {200, "{\"fills\":[{\"entry_id\":\"" + RandomUuid() + "\",\"trade_id\":" + Quote(trade) + ",\"order_id\":" + Quote(order) +
                     ",\"trade_time\":\"" + IsoTime(std::chrono::system_clock::now()) + "\",\"trade_type\":\"FILL\",\"price\":\"" +
                     Fixed(price, 2) + "\",\"size\":\"0.01\",\"commission\":\"" + Fixed(price * 0.01 * 0.006, 2) +
                     "\",\"product_id\":" + Quote(product) + ",\"sequence_timestamp\":\"" + IsoTime(std::chrono::system_clock::now()) +
                     "\",\"liquidity_indicator\":\"MAKER\",\"size_in_quote\":false,\"user_id\":\"sim-user\",\"side\":\"BUY\","
                     "\"retail_portfolio_id\":\"" + FPortfolio + "\"}],\"cursor\":\"\"}"};
  }

  // Both epoch fields come from one clock reading, so epochSeconds is epochMillis truncated to
  // whole seconds; 12345 ms gives 12.
  static TAnswer Time() {
    const auto now = std::chrono::system_clock::now();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return {200, "{\"iso\":\"" + IsoTime(now) + "\",\"epochSeconds\":\"" + std::to_string(millis / 1000) + "\",\"epochMillis\":\"" +
                     std::to_string(millis) + "\"}"};
  }

  // Requires a dash with text on both sides, and only uppercase letters, digits and dashes.
  // BTC-USD passes, while btc-usd, -USD and BTC- fail.
  static bool PlausibleProduct(const std::string& aId) {
    const auto dash = aId.find('-');
    return dash != std::string::npos && dash > 0 && dash + 1 < aId.size() &&
           aId.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") == std::string::npos;
  }

  // Lists four fixed products at their base prices; num_products follows the array size.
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

  // Builds five levels per side, one cent apart, with sizes from 0.1 to 0.5. An absent product_id
  // gives 400, while an implausible one gives 404.
  static TAnswer Book(const std::string& aQuery) {
    const auto product = QueryValue(aQuery, "product_id");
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

  static TAnswer Candles(const std::string& aProduct, const std::string& aQuery) {
    if (!PlausibleProduct(aProduct)) return Error(404, "NOT_FOUND", "product not found");
    const auto start = QueryValue(aQuery, "start");
    const auto end = QueryValue(aQuery, "end");
    const auto granularity = QueryValue(aQuery, "granularity");
    static const std::map<std::string, long long, std::less<>> cSeconds = {
        {"ONE_MINUTE", 60},    {"FIVE_MINUTE", 300}, {"FIFTEEN_MINUTE", 900}, {"THIRTY_MINUTE", 1800},
        {"ONE_HOUR", 3600},    {"TWO_HOUR", 7200},   {"SIX_HOUR", 21600},     {"ONE_DAY", 86400}};
    // Limiting the digits to twelve keeps std::stoll from overflowing.
    if (!start || !end || !AllDigits(*start) || !AllDigits(*end) || start->size() > 12 || end->size() > 12)
      return Error(400, "INVALID_ARGUMENT", "start and end must be Unix seconds");
    // A missing granularity is treated like an unknown one.
    const auto step = granularity ? cSeconds.find(*granularity) : cSeconds.end();
    if (step == cSeconds.end()) return Error(400, "INVALID_ARGUMENT", "unknown granularity");
    const long long from = std::stoll(*start), to = std::stoll(*end);
    if (to < from) return Error(400, "INVALID_ARGUMENT", "end lies before start");
    const double price = BasePrice(aProduct);
    std::string list;
    int count = 0;
    // Starts at the last bucket boundary at or before end and steps back to start, newest first,
    // stopping at 350 candles. With start 0, end 650 and ONE_MINUTE, this yields 600, 540 and so
    // on down to 0, eleven candles in all.
    for (long long t = to / step->second * step->second; t >= from && count < 350; t -= step->second, ++count) {
      // As count goes from 0 to 6, the open cycles through seven offsets from -0.3 to +0.3 percent
      // of the base price.
      const double open = price * (1.0 + 0.001 * (count % 7 - 3));
      list += std::string(list.empty() ? "" : ",") + "{\"start\":\"" + std::to_string(t) + "\",\"low\":\"" + Fixed(open * 0.998, 2) +
              "\",\"high\":\"" + Fixed(open * 1.002, 2) + "\",\"open\":\"" + Fixed(open, 2) + "\",\"close\":\"" +
              Fixed(open * 1.0005, 2) + "\",\"volume\":\"" + Fixed(10.0 + count % 5, 8) + "\"}";
    }
    return {200, "{\"candles\":[" + list + "]}"};
  }

  // Three trades one cent apart, starting at the base price, with sides alternating BUY, SELL, BUY
  // and one shared timestamp.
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

  // Refers to TImpl's FSetup, which is declared before both TRest members.
  const TCoinbaseSetup& FSetup;
  bool FSandbox;
  std::string FPortfolio = RandomUuid();
  std::vector<std::pair<std::string, std::string>> FAccounts;  // id, currency; fixed after construction
  // mutable so that const handlers such as FindOrder and ListOrders can lock it.
  mutable std::mutex FOrdersLock;  // guards FOrders
  std::vector<TOrder> FOrders;
};

}  // namespace

// Owns everything: two TLS WebSocket listeners on loopback ports chosen at bind time, served by
// one io_context thread, and two HTTPS servers over the production and sandbox TRest instances.
// Public calls reach sessions only through ForEachSession posts.
class TCoinbaseSim::TImpl {
public:
  // Members are initialized in declaration order, and that order matters. FStreamSetup and the
  // TRest members refer into FSetup, and the HTTP servers refer to the TRest members.
  explicit TImpl(TCoinbaseSetup aSetup)
      : FSetup(std::move(aSetup)),
        FStreamSetup{FSetup.Records, FSetup.KeyName, FSetup.Key, FSetup.StreamInterval},
        FRest(FSetup, false),
        FRestSandbox(FSetup, true),
        FHttp(HttpOptions(FRest, false)),
        FHttpSandbox(HttpOptions(FRestSandbox, true)) {
    // The certificate and key are loaded before any accept starts, so every session's TLS
    // handshake uses a configured context.
    FSsl.use_certificate_chain_file(FSetup.Pki.CertFile);
    FSsl.use_private_key_file(FSetup.Pki.KeyFile, ssl::context::pem);
    for (auto* acceptor : {&FMarket, &FUser}) {
      // Port 0 lets the system pick a free port, and Endpoints reads it back from the bound
      // acceptor.
      const tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
      acceptor->open(endpoint.protocol());
      acceptor->bind(endpoint);
      acceptor->listen();
    }
    Accept(FMarket, false);
    Accept(FUser, true);
    // The thread starts after the first accepts are queued, so run has pending work and does not
    // return at once.
    FThread = std::jthread([this] { FIo.run(); });
  }

  ~TImpl() {
    FIo.stop();  // pending handlers (and the sessions they hold) die with FIo, after the join
    // stop makes run return after the current handler, and joining here, before members are
    // destroyed, keeps the thread away from them.
    if (FThread.joinable()) FThread.join();
  }

  TCoinbaseSimEndpoints Endpoints() const {
    // Both stream URLs use the loopback address the acceptors are bound to, and the REST URLs
    // include the base path.
    return {"wss://127.0.0.1:" + std::to_string(FMarket.local_endpoint().port()),
            "wss://127.0.0.1:" + std::to_string(FUser.local_endpoint().port()), FHttp.Url(cBasePath), FHttpSandbox.Url(cBasePath)};
  }

  // Runs aCall on every open stream session, on the stream thread.
  template <class TCall> void ForEachSession(TCall aCall) {
    // Posting puts the cleanup and the calls on the stream thread, where FSessions and session
    // state are touched. The caller returns before aCall has run.
    net::post(FIo, [this, aCall = std::move(aCall)] {
      // Entries of sessions already destroyed are pruned here, the only place FSessions shrinks.
      std::erase_if(FSessions, [](const auto& aSession) { return aSession.expired(); });
      for (const auto& weak : FSessions)
        if (const auto session = weak.lock()) aCall(*session);
    });
  }

private:
  THTTPServerOptions HttpOptions(TRest& aRest, bool aSandbox) {
    THTTPServerOptions options;
    options.Tls = true;
    options.CertChainFile = FSetup.Pki.CertFile;
    options.PrivateKeyFile = FSetup.Pki.KeyFile;
    // Each request reaching the fallback is answered by aRest, then recorded with the listener
    // kind and the answer before the response is built.
    options.Fallback = [this, &aRest, aSandbox](const THTTPRequest& aRequest) {
      const TAnswer answer = aRest.Answer(aRequest);
      // The record is built before the update so it keeps the answer's status and body alongside
      // the request.
      TSimRequest record{aRequest.Method, aRequest.Target, aRequest.Headers, aRequest.Body, aSandbox, answer.Status, answer.Body};
      FSetup.Records.Update([&](TRecords& r) { r.Requests.push_back(std::move(record)); });
      THTTPResponse response;
      response.Status = answer.Status;
      // Every answer, errors included, is sent as JSON.
      response.Headers = {{"Content-Type", "application/json; charset=utf-8"}};
      response.Body = answer.Body;
      return response;
    };
    return options;
  }

  void Accept(tcp::acceptor& aAcceptor, bool aUser) {
    // Each successful accept re-arms itself, so one listener serves connection after connection
    // until the io_context stops.
    aAcceptor.async_accept(FIo, [this, &aAcceptor, aUser](beast::error_code aError, tcp::socket aSocket) {
      if (aError) return;  // the acceptor was closed
      beast::error_code ignored;  // latency only; not fatal
      aSocket.set_option(tcp::no_delay(true), ignored);
      // The session takes the socket and uses FSsl and FStreamSetup by reference. FSessions keeps
      // only a weak pointer, so the session's own pending handlers decide how long it lives.
      auto session = std::make_shared<TStreamSession>(FStreamSetup, aUser, std::move(aSocket), FSsl);
      FSessions.push_back(session);
      session->Start();
      // Re-arming after Start lets the next client connect while this one is still handshaking.
      Accept(aAcceptor, aUser);
    });
  }

  TCoinbaseSetup FSetup;
  TStreamSetup FStreamSetup;
  TRest FRest, FRestSandbox;
  THTTPServer FHttp, FHttpSandbox;  // after the REST state their handlers use
  ssl::context FSsl{ssl::context::tls_server};  // before FIo: TLS sessions use it until they die
  // The hint of 1 tells the io_context that a single thread runs it.
  net::io_context FIo{1};
  tcp::acceptor FMarket{FIo}, FUser{FIo};
  TSessions FSessions;  // stream thread only
  std::jthread FThread;  // last: starts after the fields it uses, joined before they die
};

// The listeners are bound and listening once construction returns, so Endpoints can be read at
// once.
TCoinbaseSim::TCoinbaseSim(TCoinbaseSetup aSetup) : FImpl(std::make_unique<TImpl>(std::move(aSetup))) {}
TCoinbaseSim::~TCoinbaseSim() = default;
TCoinbaseSimEndpoints TCoinbaseSim::Endpoints() const { return FImpl->Endpoints(); }

// Sends aText verbatim to every open session on both listeners, asynchronously. aText is captured
// by value, so the caller's string may go away before the post runs.
void TCoinbaseSim::Push(const std::string& aText) {
  FImpl->ForEachSession([aText](TStreamSession& aSession) { aSession.Send(aText); });
}

// Closes every open stream connection from the stream thread. Drop shuts the socket down without a
// WebSocket close frame.
void TCoinbaseSim::DropConnections() {
  FImpl->ForEachSession([](TStreamSession& aSession) { aSession.Drop(); });
}

}  // namespace vyrtest::sim
