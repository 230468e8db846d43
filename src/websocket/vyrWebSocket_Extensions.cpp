/*
 * Negotiates which compression extension a connection uses and sends each payload through it. A
 * client adds offer lines, then ApplyAnswer reads the server's extension line and fixes which
 * extension is active. RecordInboundHeader must see the first header byte of each incoming data
 * message before InflateMessage runs, because only that byte's RSV1 decides whether the message is
 * decompressed. Outgoing payloads go through DeflatePayload.
 */
#include "vyrWebSocket_Extensions.h"

#include <algorithm>
#include <string_view>

#include "vyrText.h"

namespace vyr {

namespace {

// Case-insensitive substring test, so a name anywhere in an item matches; for example
// "X-WebKit-Deflate-Frame; foo" contains cName.
bool ContainsText(std::string_view aText, std::string_view aPart) {
  return std::search(aText.begin(), aText.end(), aPart.begin(), aPart.end(),
                     [](char a, char b) { return AsciiLower(a) == AsciiLower(b); }) != aText.end();
}

}  // namespace

TvyrWSExtensions::TvyrWSExtensions() = default;
TvyrWSExtensions::~TvyrWSExtensions() = default;

// The flags FExtensionNegotiated and FMessageCompressed are left at false, and each extension copy
// keeps its settings but not FActive or its streams, so the copy starts unnegotiated.
TvyrWSExtensions::TvyrWSExtensions(const TvyrWSExtensions& aOther)
    : Mode(aOther.Mode),
      PerMessage_Deflate(aOther.PerMessage_Deflate),
      DeflateFrame(aOther.DeflateFrame),
      MaxInflatedSize(aOther.MaxInflatedSize) {}

// Leaves FExtensionNegotiated, FMessageCompressed and each extension's FActive as they were.
TvyrWSExtensions& TvyrWSExtensions::operator=(const TvyrWSExtensions& aOther) {
  Mode = aOther.Mode;
  PerMessage_Deflate = aOther.PerMessage_Deflate;
  DeflateFrame = aOther.DeflateFrame;
  MaxInflatedSize = aOther.MaxInflatedSize;
  return *this;
}

void TvyrWSExtensions::AddOfferLines(std::vector<std::string>& aLines) const {
  if (Mode == TwsExtensionMode::appServer) return;  // a server answers; it does not offer
  if (PerMessage_Deflate.Enabled) aLines.push_back("Sec-WebSocket-Extensions: " + PerMessage_Deflate.Offer());
  if (DeflateFrame.Enabled)
    aLines.push_back("Sec-WebSocket-Extensions: " + std::string(TvyrWSExtension_DeflateFrame::cName));
}

void TvyrWSExtensions::ApplyAnswer(const std::string& aAnswer) {
  const std::string_view answer(aAnswer);
  // Splits the answer on commas. Start runs to size()+1, so the last item is still visited once,
  // and an empty answer gives one empty item.
  for (std::size_t start = 0; start <= answer.size();) {
    const std::size_t comma = answer.find(',', start);
    const std::string_view item = answer.substr(start, comma == std::string_view::npos ? comma : comma - start);
    start = comma == std::string_view::npos ? answer.size() + 1 : comma + 1;
    // Only the first permessage-deflate item is taken: Accept sets Active(), so later items naming
    // it are skipped.
    if (PerMessage_Deflate.Enabled && !PerMessage_Deflate.Active() &&
        ContainsText(item, TvyrWSExtension_PerMessage_Deflate::cName))
      PerMessage_Deflate.Accept(item);
    // Once named, deflate-frame stays agreed: a later item about something else does not undo it.
    if (DeflateFrame.Enabled && !PerMessage_Deflate.Active() && ContainsText(item, TvyrWSExtension_DeflateFrame::cName))
      DeflateFrame.FActive = true;
  }
  // Both use RSV1, so only one can be in force; permessage-deflate wins.
  if (PerMessage_Deflate.Active()) DeflateFrame.FActive = false;
  FExtensionNegotiated = CompressionActive();
}

void TvyrWSExtensions::RecordInboundHeader(std::uint8_t aFirstByte) {
  // 0x40 is RSV1. Without an active extension the flag stays false, so InflateMessage leaves the
  // payload alone.
  FMessageCompressed = CompressionActive() && (aFirstByte & 0x40) != 0;
}

void TvyrWSExtensions::InflateMessage(TvyrBytes& aPayload) {
  if (!FMessageCompressed) return;
  if (PerMessage_Deflate.Active())
    PerMessage_Deflate.Inflate(aPayload, Mode, MaxInflatedSize);
  else if (DeflateFrame.Active())
    DeflateFrame.Inflate(aPayload, MaxInflatedSize);
}

void TvyrWSExtensions::DeflatePayload(TvyrBytes& aPayload) {
  if (PerMessage_Deflate.Active())
    PerMessage_Deflate.Deflate(aPayload, Mode);
  else if (DeflateFrame.Active())
    DeflateFrame.Deflate(aPayload);
}

}  // namespace vyr
