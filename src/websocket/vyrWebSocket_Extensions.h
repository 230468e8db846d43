#pragma once
// The compression extensions a connection may negotiate. The client holds the settings; each
// connection takes a copy, and with it its own compression state, so history never crosses
// connections. The frame codec calls in at four points: header bits in, header bits out,
// inflate a completed message, deflate an outgoing payload.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vyrTCP_Client.h"

namespace vyr {

enum class TwsExtensionMode { appNone, appServer, appClient };

class TvyrWSExtensions {
public:
  TvyrWSExtensions();
  ~TvyrWSExtensions();
  // Copies the mode and every setting; negotiated state and compression history are not copied.
  TvyrWSExtensions(const TvyrWSExtensions& aOther);
  TvyrWSExtensions& operator=(const TvyrWSExtensions& aOther);

  TwsExtensionMode Mode = TwsExtensionMode::appNone;

  // Handshake: the offer lines (without CR LF) and the text of the answer's extension line.
  void AddOfferLines(std::vector<std::string>& aLines) const;
  void ApplyAnswer(const std::string& aAnswer);

  bool ExtensionNegotiated() const { return FExtensionNegotiated; }
  bool CompressionActive() const;

  // RSV1 of the first frame of an incoming data message.
  void RecordInboundHeader(std::uint8_t aFirstByte);
  bool MessageCompressed() const { return FMessageCompressed; }
  // Header bits for the first frame of an outgoing data message whose payload was (not) compressed.
  std::uint8_t OutboundHeaderBits(bool aCompressed) const { return aCompressed && CompressionActive() ? 0x40 : 0; }

  // Inflate a completed message in place when it was compressed; deflate an outgoing payload in
  // place. Both throw TvyrException with the compressor's message.
  void InflateMessage(TvyrBytes& aPayload);
  void DeflatePayload(TvyrBytes& aPayload);

private:
  bool FExtensionNegotiated = false;
  bool FMessageCompressed = false;
};

}  // namespace vyr
