#pragma once
// The frame codec without sockets: a byte-driven decoder that assembles server frames into
// fragments and messages, the client frame writer with masking, and UTF-8 checks. The connection
// feeds it bytes from the transport; tests and fuzzers feed it memory.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vyrExport.h"
#include "vyrWebSocket_Extensions.h"
#include "vyrWebSocket_Types.h"

VYR_PUBLIC_BEGIN
namespace vyr {

// One message being assembled: the data record (text and binary messages, across fragments) or
// the control record (one close, ping or pong frame).
struct TvyrWSMsg {
  int FState = 0;  // 0 frame start, 1 length, 2 extended length, 3 mask, 4 payload
  TOpcode FOpCode = TOpcode::opNone;
  bool FFragmented = false;    // the current frame had FIN = 0
  bool FContinuation = false;  // the current frame is a continuation frame
  bool FReadMasked = false;
  std::array<std::uint8_t, 4> Mask{};
  int FMaskIndex = 0;
  int FPayLoad = 0;  // 0: 7-bit length, 1: 16-bit, 2: 64-bit
  int FPLState = 0;  // extended-length bytes read so far
  std::uint64_t FPayLoadLength = 0;  // payload bytes of the current frame still to come
  TvyrBytes FReadBuffer;             // payload bytes of the current frame read so far
  TvyrBytes FStream;                 // the message content so far

  void Clear();
  void ClearStream() { TvyrBytes().swap(FStream); }
};

// What one decoder step produced.
struct TvyrWSDecoded {
  enum class TKind { dkNone, dkFragment, dkMessage, dkDrop };
  TKind Kind = TKind::dkNone;
  TOpcode OpCode = TOpcode::opNone;  // fragment: the message's opcode; message: text/binary/close/ping/pong
  bool Continuation = false;         // fragment: this frame had FIN = 0
  TvyrBytes Data;                    // fragment or message payload (close: the reason bytes)
  const char* DropText = nullptr;    // drop: the message to report, nullptr for none
  std::string DropDetail;            // drop: text for a %s in DropText
  int DropCode = 0;                  // drop: close code to send
};

class TvyrWSFrameDecoder {
public:
  // Largest payload a single frame may announce; larger frames are refused (1009), never allocated.
  static constexpr std::uint64_t cMaxFramePayload = 0x7FFFFFFF;
  // A payload's buffer is reserved at its announced length up to this, and a delivered message's
  // buffer up to this size is kept for the next one.
  static constexpr std::size_t cReusedPayload = 16 << 20;

  // aExtensions (may be null) is told about the first frame of each data message. A data message
  // whose frames announce more than aMaxMessageSize bytes in all is refused (1009) as soon as the
  // length that crosses it is read, before its payload is buffered; 0 = no limit.
  TvyrWSFrameDecoder(TwsFragmentedMessages aMode, TvyrWSExtensions* aExtensions, std::uint64_t aMaxMessageSize = 0)
      : FMode(aMode), FExtensions(aExtensions), FMaxMessageSize(aMaxMessageSize) {}

  // Consumes bytes until a frame produced notifications (appended to aOut; a frame can give a
  // fragment and then its message) or aData is used up; returns the number of bytes consumed.
  // After a drop the decoder must not be fed again.
  std::size_t Step(std::span<const std::uint8_t> aData, std::vector<TvyrWSDecoded>& aOut);

  // Takes back the buffer of a delivered message (left empty or untouched), so the next payload
  // reuses its memory instead of growing fresh memory again.
  void Recycle(TvyrBytes& aBuffer);

  // Start over at a frame boundary (after the handshake answer).
  void ResetState() { FCurrent->FState = 0; }
  // Close code of the last close frame (0 when none), and whether a message is open.
  int CloseCode() const { return FCloseCode; }
  bool MessageOpen() const { return FData.FOpCode != TOpcode::opNone; }

private:
  using TEvents = std::vector<TvyrWSDecoded>;
  // Each returns true when the frame ended (with notifications or a drop in aOut).
  bool FrameStart(std::uint8_t aByte, TEvents& aOut);
  bool LengthByte(std::uint8_t aByte, TEvents& aOut);
  bool ExtendedLengthByte(std::uint8_t aByte, TEvents& aOut);
  bool MaskByte(std::uint8_t aByte, TEvents& aOut);
  bool PayloadComplete(TEvents& aOut);
  bool FrameComplete(TEvents& aOut);
  void MessageComplete(TEvents& aOut);
  void FragmentNotification(TEvents& aOut);
  static bool Drop(TEvents& aOut, const char* aText, int aCode, std::string aDetail = {});
  // Adds the announced payload of a data frame to its message; false (with a drop) past the limit.
  bool CountMessageBytes(TEvents& aOut);

  TwsFragmentedMessages FMode;
  TvyrWSExtensions* FExtensions;
  std::uint64_t FMaxMessageSize;
  std::uint64_t FMessageBytes = 0;  // payload announced so far by the frames of the open data message
  TvyrWSMsg FData;     // data messages
  TvyrWSMsg FControl;  // control frames
  TvyrWSMsg* FCurrent = &FData;
  bool FPreviousOpen = false;  // the last data frame had FIN = 0: its message is still open
  int FCloseCode = 0;
};

// XORs aData with the 4-byte key, starting at key byte aKeyIndex; vectorisable.
void MaskBytes(std::span<std::uint8_t> aData, const std::array<std::uint8_t, 4>& aKey, std::size_t aKeyIndex = 0);

// One masked client frame: header, masking key and masked payload, built in one buffer.
TvyrBytes BuildFrame(TOpcode aOpcode, bool aFin, std::uint8_t aExtraBits, std::span<const std::uint8_t> aPayload,
                     const std::array<std::uint8_t, 4>& aKey);
// The same frame built at the start of aFrame, which is grown when too small and never shrunk, so
// a buffer reused for every frame costs no allocation; returns the frame's length.
std::size_t BuildFrameInto(TvyrBytes& aFrame, TOpcode aOpcode, bool aFin, std::uint8_t aExtraBits,
                           std::span<const std::uint8_t> aPayload, const std::array<std::uint8_t, 4>& aKey);

// RFC 3629 well-formedness (an empty payload is well-formed).
bool IsValidUTF8(std::span<const std::uint8_t> aData);
// Decodes UTF-8 to our text form, each malformed sequence replaced by U+FFFD.
std::string DecodeUTF8(std::span<const std::uint8_t> aData);
// The same into aText, whose memory is reused.
void DecodeUTF8(std::span<const std::uint8_t> aData, std::string& aText);

}  // namespace vyr
VYR_PUBLIC_END
