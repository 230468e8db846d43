#include "vyrWebSocket_Extensions.h"

namespace vyr {

TvyrWSExtensions::TvyrWSExtensions() = default;
TvyrWSExtensions::~TvyrWSExtensions() = default;

TvyrWSExtensions::TvyrWSExtensions(const TvyrWSExtensions& aOther) : Mode(aOther.Mode) {}

TvyrWSExtensions& TvyrWSExtensions::operator=(const TvyrWSExtensions& aOther) {
  Mode = aOther.Mode;
  return *this;
}

void TvyrWSExtensions::AddOfferLines(std::vector<std::string>&) const {}

void TvyrWSExtensions::ApplyAnswer(const std::string&) { FExtensionNegotiated = CompressionActive(); }

bool TvyrWSExtensions::CompressionActive() const { return false; }

void TvyrWSExtensions::RecordInboundHeader(std::uint8_t aFirstByte) {
  FMessageCompressed = CompressionActive() && (aFirstByte & 0x40) != 0;
}

void TvyrWSExtensions::InflateMessage(TvyrBytes&) {}

void TvyrWSExtensions::DeflatePayload(TvyrBytes&) {}

}  // namespace vyr
