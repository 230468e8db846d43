// Received compressed messages into the inflater: any bytes either inflate within the size limit
// or throw, and whatever inflates comes back unchanged through our own deflate and inflate.
// Byte 0 picks the extension, the window and context takeover; byte 1 is the length of the first
// of two messages, and the rest is the second.
#include <algorithm>
#include <cstdint>
#include <string>

#include "vyrWebSocket_Extensions.h"

namespace {

constexpr std::size_t cLimit = 1 << 20;

vyr::TvyrWSExtensions Negotiated(std::uint8_t aSettings) {
  vyr::TvyrWSExtensions extensions;
  extensions.Mode = vyr::TwsExtensionMode::appClient;
  extensions.MaxInflatedSize = cLimit;
  const int bits = 15 - ((aSettings >> 1) & 7);
  if (aSettings & 1) {
    extensions.DeflateFrame.Enabled = true;
    extensions.DeflateFrame.SetWindowBits(bits);
    extensions.ApplyAnswer("x-webkit-deflate-frame");
  } else {
    extensions.PerMessage_Deflate.Enabled = true;
    std::string answer = "permessage-deflate; client_max_window_bits=" + std::to_string(bits) +
                         "; server_max_window_bits=" + std::to_string(bits);
    if (aSettings & 0x10) answer += "; server_no_context_takeover; client_no_context_takeover";
    extensions.ApplyAnswer(answer);
  }
  extensions.RecordInboundHeader(0xC1);  // FIN, RSV1, text
  return extensions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize < 2) return 0;
  vyr::TvyrWSExtensions receiver = Negotiated(aData[0]);
  vyr::TvyrWSExtensions sender = Negotiated(aData[0]), echo = Negotiated(aData[0]);
  const std::size_t split = std::min<std::size_t>(2 + aData[1], aSize);
  for (const auto& [from, to] : {std::pair{std::size_t{2}, split}, std::pair{split, aSize}}) {
    vyr::TvyrBytes message(aData + from, aData + to);
    try {
      receiver.InflateMessage(message);
    } catch (const vyr::TvyrException&) {
      return 0;  // the connection would end here; rejecting is fine, crashing is not
    }
    if (message.size() > cLimit) __builtin_trap();
    vyr::TvyrBytes copy = message;
    sender.DeflatePayload(copy);
    echo.InflateMessage(copy);
    if (copy != message) __builtin_trap();
  }
  return 0;
}
