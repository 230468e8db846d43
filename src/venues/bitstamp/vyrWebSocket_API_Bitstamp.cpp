#include "vyrWebSocket_API_Bitstamp.h"

#include <charconv>
#include <utility>

#include "vyrJSON.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrText.h"

namespace vyr {

namespace {

// The venue's message forms, byte for byte (the spaces are this client's, the venue reads JSON):
// event, channel; and event, channel, user id, token.
constexpr std::string_view cPublicForm = R"({"event": "%s","data": {"channel": "%s"}})";
constexpr std::string_view cPrivateForm = R"({"event": "%s","data": {"channel": "%s-%s", "auth": "%s"}})";

// The channels: the name the pair completes, its form, private when it starts with "private".
enum TChannel : std::size_t { chTrades, chOrders, chBook, chDetailBook, chDiffBook, chMyOrders, chMyTrades };
constexpr TvyrStreamChannel cChannels[] = {
    {"live_trades_", cPublicForm, true, false},         {"live_orders_", cPublicForm, true, false},
    {"order_book_", cPublicForm, true, false},          {"detail_order_book_", cPublicForm, true, false},
    {"diff_order_book_", cPublicForm, true, false},     {"private-my_orders_", cPrivateForm, true, true},
    {"private-my_trades_", cPrivateForm, true, true},
};

std::string_view Event(bool aSubscribe) { return aSubscribe ? "bts:subscribe" : "bts:unsubscribe"; }

// A member of the token answer as text ("" when absent): the token and user id are kept as written.
std::string MemberText(const TvyrJSON& aJSON, std::string_view aName, bool& aFound) {
  const auto node = aJSON.Node(aName);
  aFound = node != nullptr;
  return node ? node->ValueText() : std::string();
}

}  // namespace

TvyrWS_API_Bitstamp::TvyrWS_API_Bitstamp() : FEndpoints(std::make_shared<TvyrBitstamp_Endpoints>()) {}

TvyrWS_API_Bitstamp::~TvyrWS_API_Bitstamp() { Detach(); }  // no message may reach a half-destroyed venue

std::string TvyrWS_API_Bitstamp::GetURL() { return FEndpoints->URL(cBitstampStream); }

TvyrHTTP_API_Bitstamp_Rest& TvyrWS_API_Bitstamp::REST_API() {
  return FREST.Read(
      *this, OnBitstampHTTPException,
      [&](TvyrHTTP_API_Bitstamp_Rest& aRest) {
        CopyCredentials(Bitstamp, aRest.BitstampOptions);
        CopyHTTPLog(Bitstamp.HTTPLogOptions, aRest.BitstampOptions.LogOptions);
      },
      // The TLS version and handler kind follow the client; the peer is verified either way.
      [&](TvyrHTTP_API_Bitstamp_Rest& aRest) {
        CopyClientTLS(aRest.TLSOptions());
        aRest.SetEndpoints(FEndpoints);
      });
}

bool TvyrWS_API_Bitstamp::TokenAtHand() {
  if (Clock() < FExpiry) return true;
  FToken = "";
  FUserId.clear();
  const std::string answer = REST_API().GetWebSocketsToken();
  if (answer.empty()) return false;  // OnBitstampHTTPException has heard why
  TvyrJSON json;
  try {
    json.Read(answer);
  } catch (const std::exception&) {
    throw TvyrException(answer);  // not the venue's JSON: the whole answer is the report
  }
  bool found = false;
  std::string token = MemberText(json, "token", found);
  if (!found || token.empty()) throw TvyrException(answer);
  FToken = std::move(token);
  FUserId = MemberText(json, "user_id", found);
  if (!found) return true;
  const std::string seconds = MemberText(json, "valid_sec", found);
  long long valid = 0;
  const auto [end, error] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), valid);
  // A partial answer leaves the expiry as it was, so the next private request fetches again.
  if (found && error == std::errc() && end == seconds.data() + seconds.size())
    FExpiry = Clock() + (valid - 1) * 1000;
  return true;
}

void TvyrWS_API_Bitstamp::SendSubscription(bool aSubscribe, const TvyrStreamChannel& aChannel,
                                           const std::string& aCurrencyPair) {
  if (!Client()) return;
  const std::string channel = std::string(aChannel.Name) + aCurrencyPair;
  std::string text;
  if (aChannel.Private) {
    if (!TokenAtHand()) return;
    text = FormatText(aChannel.Form, {Event(aSubscribe), JSONText(channel), JSONText(FUserId), JSONText(FToken.Value())});
  } else {
    text = FormatText(aChannel.Form, {Event(aSubscribe), JSONText(channel)});
  }
  TvyrWebSocketClient* client = Client();  // the token request may have taken a while
  if (!client) return;
  client->WriteData(text);
  if (!aSubscribe) return ForgetSubscription(channel);
  // The call is kept, not the text: a private channel takes the token valid when it is made again.
  RememberSubscription(channel, channel,
                       [this, row = aChannel, aCurrencyPair] { SendSubscription(true, row, aCurrencyPair); });
}

void TvyrWS_API_Bitstamp::SubscribeLiveTicker(const std::string& aCurrencyPair) {
  SendSubscription(true, cChannels[chTrades], aCurrencyPair);
}
void TvyrWS_API_Bitstamp::UnSubscribeLiveTicker(const std::string& aCurrencyPair) {
  SendSubscription(false, cChannels[chTrades], aCurrencyPair);
}
void TvyrWS_API_Bitstamp::SubscribeLiveOrders(const std::string& aCurrencyPair) {
  SendSubscription(true, cChannels[chOrders], aCurrencyPair);
}
void TvyrWS_API_Bitstamp::UnSubscribeLiveOrders(const std::string& aCurrencyPair) {
  SendSubscription(false, cChannels[chOrders], aCurrencyPair);
}
void TvyrWS_API_Bitstamp::SubscribeLiveOrderBook(const std::string& aCurrencyPair) {
  SendSubscription(true, cChannels[chBook], aCurrencyPair);
}
void TvyrWS_API_Bitstamp::UnSubscribeLiveOrderBook(const std::string& aCurrencyPair) {
  SendSubscription(false, cChannels[chBook], aCurrencyPair);
}
void TvyrWS_API_Bitstamp::SubscribeLiveDetailOrderBook(const std::string& aCurrencyPair) {
  SendSubscription(true, cChannels[chDetailBook], aCurrencyPair);
}
void TvyrWS_API_Bitstamp::UnSubscribeLiveDetailOrderBook(const std::string& aCurrencyPair) {
  SendSubscription(false, cChannels[chDetailBook], aCurrencyPair);
}
void TvyrWS_API_Bitstamp::SubscribeLiveFullOrderBook(const std::string& aCurrencyPair) {
  SendSubscription(true, cChannels[chDiffBook], aCurrencyPair);
}
void TvyrWS_API_Bitstamp::UnSubscribeLiveFullOrderBook(const std::string& aCurrencyPair) {
  SendSubscription(false, cChannels[chDiffBook], aCurrencyPair);
}
void TvyrWS_API_Bitstamp::SubscribeMyOrders(const std::string& aCurrencyPair) {
  SendSubscription(true, cChannels[chMyOrders], aCurrencyPair);
}
void TvyrWS_API_Bitstamp::UnSubscribeMyOrders(const std::string& aCurrencyPair) {
  SendSubscription(false, cChannels[chMyOrders], aCurrencyPair);
}
void TvyrWS_API_Bitstamp::SubscribeMyTrades(const std::string& aCurrencyPair) {
  SendSubscription(true, cChannels[chMyTrades], aCurrencyPair);
}
void TvyrWS_API_Bitstamp::UnSubscribeMyTrades(const std::string& aCurrencyPair) {
  SendSubscription(false, cChannels[chMyTrades], aCurrencyPair);
}

}  // namespace vyr
