#include "vyrWebSocket_Extension_PerMessage_Deflate.h"

#include <zlib.h>

#include <charconv>

#include "vyrText.h"

namespace vyr {

namespace {

std::string_view Trim(std::string_view aText) {
  const auto first = aText.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return aText.substr(first, aText.find_last_not_of(" \t") - first + 1);
}

// A window-bits value of the answer; RFC 6455 9.1 lets it come as a quoted string.
int WindowBitsValue(std::string_view aValue) {
  if (aValue.size() >= 2 && aValue.front() == '"' && aValue.back() == '"') aValue = aValue.substr(1, aValue.size() - 2);
  int bits = 0;
  const auto [end, error] = std::from_chars(aValue.data(), aValue.data() + aValue.size(), bits);
  if (error != std::errc() || end != aValue.data() + aValue.size())
    throw TvyrWSException(FormatText(msg::cErrWindowBits, {aValue}));
  return CheckWindowBits(bits);
}

}  // namespace

std::string TvyrWSExtension_PerMessage_Deflate::Offer() const {
  // RFC 7692 7.1: a parameter may appear once, so a lowered client window replaces the bare
  // client_max_window_bits rather than following it.
  // Appended piece by piece: GCC 12 reports a false -Wrestrict on "literal" + std::to_string at -O2 and up.
  std::string offer = "permessage-deflate; client_max_window_bits";
  if (FClientMaxWindowBits != 15) offer.append("=").append(std::to_string(FClientMaxWindowBits));
  if (ClientNoContextTakeOver) offer += ";client_no_context_takeover";
  if (FServerMaxWindowBits != 15) offer.append(";server_max_window_bits=").append(std::to_string(FServerMaxWindowBits));
  if (ServerNoContextTakeOver) offer += ";server_no_context_takeover";
  return offer;
}

void TvyrWSExtension_PerMessage_Deflate::Accept(std::string_view aItem) {
  FActive = true;
  std::size_t start = aItem.find(';');  // the extension's name comes first
  while (start != std::string_view::npos) {
    const std::size_t end = aItem.find(';', start + 1);
    const std::string_view param = aItem.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    start = end;
    const std::size_t equals = param.find('=');
    const std::string_view name = Trim(param.substr(0, equals));
    const bool valued = equals != std::string_view::npos;
    const std::string_view value = valued ? Trim(param.substr(equals + 1)) : std::string_view();
    if (name == "client_max_window_bits") {
      if (valued) FClientMaxWindowBits = WindowBitsValue(value);  // bare: the server keeps our value
    } else if (name == "client_no_context_takeover") {
      ClientNoContextTakeOver = true;
    } else if (name == "server_max_window_bits" || name == "serv_max_window_bits") {
      // The RFC 7692 name, and an older spelling some servers answer with.
      if (valued) FServerMaxWindowBits = WindowBitsValue(value);
    } else if (name == "server_no_context_takeover") {
      ServerNoContextTakeOver = true;
    }
  }
}

void TvyrWSExtension_PerMessage_Deflate::Deflate(TvyrBytes& aPayload, TwsExtensionMode aMode) {
  const bool server = aMode == TwsExtensionMode::appServer;
  FDefStream.Deflate(aPayload, {Z_BEST_SPEED, server ? FServerMaxWindowBits : FClientMaxWindowBits, MemLevel,
                                !(server ? ServerNoContextTakeOver : ClientNoContextTakeOver)});
}

void TvyrWSExtension_PerMessage_Deflate::Inflate(TvyrBytes& aPayload, TwsExtensionMode aMode, std::size_t aMaxSize) {
  const bool server = aMode == TwsExtensionMode::appServer;
  FInfStream.Inflate(aPayload, {server ? FClientMaxWindowBits : FServerMaxWindowBits,
                                !(server ? ClientNoContextTakeOver : ServerNoContextTakeOver), aMaxSize});
}

}  // namespace vyr
