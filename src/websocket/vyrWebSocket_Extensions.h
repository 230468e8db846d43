#pragma once
// The compression extensions a connection may negotiate. The client holds the settings; each
// connection takes a copy, and with it its own compression state, so history never crosses
// connections. The frame codec calls in at four points: header bits in, header bits out,
// inflate a completed message, deflate an outgoing payload.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vyrExport.h"
#include "vyrTCP_Client.h"
#include "vyrWebSocket_Extension_Base.h"
#include "vyrWebSocket_Extension_DeflateFrame.h"
#include "vyrWebSocket_Extension_PerMessage_Deflate.h"

VYR_PUBLIC_BEGIN
namespace vyr {

class TvyrWSExtensions {
public:
  TvyrWSExtensions();
  ~TvyrWSExtensions();
  // Copies the mode and every setting; negotiated state and compression history are not copied.
  TvyrWSExtensions(const TvyrWSExtensions& aOther);
  TvyrWSExtensions& operator=(const TvyrWSExtensions& aOther);

  TwsExtensionMode Mode = TwsExtensionMode::appNone;
  TvyrWSExtension_PerMessage_Deflate PerMessage_Deflate;  // takes precedence when both are answered
  TvyrWSExtension_DeflateFrame DeflateFrame;
  // A received message that inflates to more bytes than this fails the connection with close
  // code 1009, so a small compressed frame cannot claim unbounded memory.
  std::size_t MaxInflatedSize = std::size_t{64} << 20;

  // Handshake: the offer lines (without CR LF) and the text of the answer's extension line. An
  // invalid window size in the answer throws "Invalid Value for WindowBits %d".
  void AddOfferLines(std::vector<std::string>& aLines) const;
  void ApplyAnswer(const std::string& aAnswer);

  bool ExtensionNegotiated() const { return FExtensionNegotiated; }
  bool CompressionActive() const { return PerMessage_Deflate.Active() || DeflateFrame.Active(); }

  // RSV1 of the first frame of an incoming data message.
  void RecordInboundHeader(std::uint8_t aFirstByte);
  bool MessageCompressed() const { return FMessageCompressed; }
  // Header bits for the first frame of an outgoing data message whose payload was (not) compressed.
  std::uint8_t OutboundHeaderBits(bool aCompressed) const { return aCompressed && CompressionActive() ? 0x40 : 0; }

  // Inflate a completed message in place when it was compressed; deflate an outgoing payload in
  // place. Both throw TvyrException with the compressor's message; inflating past MaxInflatedSize
  // throws TvyrWSInflateLimitException.
  void InflateMessage(TvyrBytes& aPayload);
  void DeflatePayload(TvyrBytes& aPayload);

private:
  bool FExtensionNegotiated = false;
  bool FMessageCompressed = false;
};

}  // namespace vyr
VYR_PUBLIC_END
