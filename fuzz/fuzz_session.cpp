// A connection after a valid handshake, as the connection's read thread runs it: the extension
// answer is read into the negotiated state, then the server's bytes go through the frame decoder,
// completed compressed messages through the inflater, text through the UTF-8 checks, and each
// message back out through the deflater, until the first drop.
// Byte 0 picks the offer (permessage-deflate, deflate-frame, window, takeover) and the fragment
// mode; the text up to the first LF is the answer's Sec-WebSocket-Extensions value; the rest is frames.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vyrWebSocket_Frames.h"
#include "vyrWebSocket_Handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize < 1) return 0;
  const std::uint8_t settings = aData[0];
  const std::string_view rest(reinterpret_cast<const char*>(aData + 1), aSize - 1);
  const std::size_t lf = rest.find('\n');
  const std::string answer(rest.substr(0, lf));
  const std::string_view frames = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);

  vyr::TvyrWSExtensions extensions;
  extensions.Mode = vyr::TwsExtensionMode::appClient;
  extensions.MaxInflatedSize = 1 << 20;
  extensions.PerMessage_Deflate.Enabled = (settings & 1) != 0;
  extensions.DeflateFrame.Enabled = (settings & 2) != 0;
  extensions.PerMessage_Deflate.SetClientMaxWindowBits(8 + (settings >> 2) % 8);
  extensions.PerMessage_Deflate.ServerNoContextTakeOver = (settings & 0x20) != 0;

  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::vector<std::string> lines = {"HTTP/1.1 101 Switching Protocols", "Upgrade: websocket", "Connection: Upgrade",
                                          "Sec-WebSocket-Accept: " + vyr::ComputeAcceptKey(key),
                                          "Sec-WebSocket-Extensions: " + answer};
  try {
    const auto handshake = vyr::ExamineHandshakeAnswer(lines);
    vyr::CheckHandshakeAnswer(handshake, key, "");
    extensions.ApplyAnswer(handshake.FExtensions);
  } catch (const vyr::TvyrException&) {  // an answer the client refuses (a window size out of range)
    return 0;
  }
  // Both use RSV1: never both in force.
  if (extensions.PerMessage_Deflate.Active() && extensions.DeflateFrame.Active()) __builtin_trap();
  if (extensions.ExtensionNegotiated() != extensions.CompressionActive()) __builtin_trap();

  const auto mode = static_cast<vyr::TwsFragmentedMessages>((settings >> 6) % 3);
  vyr::TvyrWSFrameDecoder decoder(mode, &extensions);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(frames.data()), frames.size());
  std::vector<vyr::TvyrWSDecoded> events;
  std::size_t used = 0;
  while (used < bytes.size()) {
    events.clear();
    const std::size_t n = decoder.Step(bytes.subspan(used), events);
    if (n == 0) __builtin_trap();  // every step consumes a byte or ends on a drop
    used += n;
    for (auto& event : events) {
      if (event.Kind == vyr::TvyrWSDecoded::TKind::dkDrop) return 0;
      if (event.Kind != vyr::TvyrWSDecoded::TKind::dkMessage) continue;
      if (event.OpCode != vyr::TOpcode::opText && event.OpCode != vyr::TOpcode::opBinary) continue;
      try {
        if (extensions.MessageCompressed()) extensions.InflateMessage(event.Data);
      } catch (const vyr::TvyrException&) {  // the connection ends here: "Error Deflating Frame" or 1009
        return 0;
      }
      if (event.Data.size() > extensions.MaxInflatedSize && extensions.MessageCompressed()) __builtin_trap();
      if (event.OpCode == vyr::TOpcode::opText && vyr::IsValidUTF8(event.Data) &&
          vyr::DecodeUTF8(event.Data) != std::string(event.Data.begin(), event.Data.end()))
        __builtin_trap();  // well-formed text passes unchanged
      if (extensions.CompressionActive()) extensions.DeflatePayload(event.Data);  // the echo, as the writer sends it
    }
  }
  return 0;
}
