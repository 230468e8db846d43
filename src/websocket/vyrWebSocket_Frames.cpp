/*
 * Decodes incoming WebSocket frames byte by byte into events, builds masked outgoing frames, and
 * checks UTF-8. Step drives a state machine on the current message: FData holds text, binary and
 * continuation frames, and FControl holds close, ping and pong. The states are 0 for the header
 * byte, 1 for the length byte, 2 for the extended length, 3 for the mask key and 4 for the
 * payload. A handler returns true once it has queued an event that ends the step, whether a drop
 * with a close code, a fragment or a message. Step then returns the bytes it used, and the caller
 * passes the rest in again.
 */
#include "vyrWebSocket_Frames.h"

#include <cstring>

#include "vyrWebSocket_Messages.h"

namespace vyr {

// Resets to state 0 with no opcode, so a later continuation frame is refused until a new text or
// binary frame starts.
void TvyrWSMsg::Clear() {
  FState = 0;
  FOpCode = TOpcode::opNone;
  FFragmented = false;
  FContinuation = false;
  FReadMasked = false;
  Mask = {};
  FMaskIndex = 0;
  FPayLoad = 0;
  FPLState = 0;
  FPayLoadLength = 0;
  FReadBuffer.clear();
  ClearStream();
}

// Always returns true, so handlers end the step with return Drop(...). A null aText with code 1000
// stands for a normal close.
bool TvyrWSFrameDecoder::Drop(TEvents& aOut, const char* aText, int aCode, std::string aDetail) {
  TvyrWSDecoded& e = aOut.emplace_back();
  e.Kind = TvyrWSDecoded::TKind::dkDrop;
  e.DropText = aText;
  e.DropDetail = std::move(aDetail);
  e.DropCode = aCode;
  return true;
}

// Each pass handles one header byte or a run of payload bytes. FCurrent is read again on every
// pass because FrameStart may switch between FData and FControl.
std::size_t TvyrWSFrameDecoder::Step(std::span<const std::uint8_t> aData, TEvents& aOut) {
  std::size_t pos = 0;
  while (pos < aData.size()) {
    TvyrWSMsg& r = *FCurrent;
    bool ended = false;
    switch (r.FState) {
      case 0: ended = FrameStart(aData[pos++], aOut); break;
      case 1: ended = LengthByte(aData[pos++], aOut); break;
      case 2: ended = ExtendedLengthByte(aData[pos++], aOut); break;
      case 3: ended = MaskByte(aData[pos++], aOut); break;
      case 4: {
        // Take everything buffered up to the end of the payload; collected until complete.
        if (r.FReadBuffer.empty())  // one allocation for the payload (the announced length is checked)
          r.FReadBuffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(r.FPayLoadLength, cReusedPayload)));
        // Example: with 100 bytes left in the frame and 40 in aData, 40 are taken and
        // FPayLoadLength drops to 60 for the next call.
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(r.FPayLoadLength, aData.size() - pos));
        r.FReadBuffer.insert(r.FReadBuffer.end(), aData.begin() + static_cast<std::ptrdiff_t>(pos),
                             aData.begin() + static_cast<std::ptrdiff_t>(pos + take));
        pos += take;
        r.FPayLoadLength -= take;
        if (r.FPayLoadLength == 0) ended = PayloadComplete(aOut);
        break;
      }
      default: r.FState = 0; break;  // unreachable: states are 0-4
    }
    if (ended) return pos;
  }
  return pos;
}

// Keeps a spent buffer as the data message's read buffer. This happens only when that read buffer
// has no capacity yet and aBuffer is no larger than cReusedPayload; otherwise aBuffer stays with
// the caller.
void TvyrWSFrameDecoder::Recycle(TvyrBytes& aBuffer) {
  if (FData.FReadBuffer.capacity() > 0 || aBuffer.capacity() > cReusedPayload) return;
  aBuffer.clear();
  FData.FReadBuffer.swap(aBuffer);
}

// Reads FIN, RSV and the opcode, and picks FCurrent. FPreviousOpen is true while a data message
// awaits its final frame, so a new text or binary frame is refused then. Control frames may still
// come between fragments because they use FControl.
bool TvyrWSFrameDecoder::FrameStart(std::uint8_t aByte, TEvents& aOut) {
  const bool fin = (aByte & 0x80) != 0;
  const bool rsv = (aByte & 0x70) != 0;
  FCloseCode = 0;
  FCurrent->FContinuation = false;
  bool data = true;
  switch (aByte & 0x0F) {
    case 0:
      FCurrent = &FData;
      FData.FContinuation = true;
      if (FData.FOpCode == TOpcode::opNone) return Drop(aOut, msg::cErrContinuationWithoutMessage, 1002);
      break;
    case 1:
    case 2: {
      const bool text = (aByte & 0x0F) == 1;
      if (FPreviousOpen)
        return Drop(aOut, text ? msg::cErrTextAfterContinuation : msg::cErrBinaryAfterContinuation, 1002);
      FData.FOpCode = text ? TOpcode::opText : TOpcode::opBinary;
      FCurrent = &FData;
      FMessageBytes = 0;
      break;
    }
    case 8: FControl.FOpCode = TOpcode::opClose; FCurrent = &FControl; data = false; break;
    case 9: FControl.FOpCode = TOpcode::opPing; FCurrent = &FControl; data = false; break;
    case 10: FControl.FOpCode = TOpcode::opPong; FCurrent = &FControl; data = false; break;
    default: return Drop(aOut, msg::cErrInvalidOpcode, 1002);
  }
  TvyrWSMsg& r = *FCurrent;
  r.FFragmented = !fin;
  // Only data frames change FPreviousOpen, so a ping between fragments keeps the data message
  // open.
  if (data) FPreviousOpen = !fin;
  // Reserved bits mean something only when an extension was agreed; continuation frames are not checked.
  if (!r.FContinuation && rsv && !(FExtensions && FExtensions->ExtensionNegotiated()))
    return Drop(aOut, msg::cErrRSVWithoutExtension, 1002);
  // The first frame of a data message tells the extensions whether the whole message is
  // compressed; continuation frames are not consulted.
  if (data && !r.FContinuation && FExtensions) FExtensions->RecordInboundHeader(aByte);
  if (!data && !fin)  // RFC 6455 5.5: control frames must not be fragmented
    return Drop(aOut, msg::cErrFragmentedControl, 1002);
  r.FState = 1;
  return false;
}

// Lengths 0..125 are final. The values 126 and 127 announce a 2-byte or 8-byte extended length,
// read in state 2. Example: 0x85 is a masked 5-byte frame and goes to state 3 for the key.
bool TvyrWSFrameDecoder::LengthByte(std::uint8_t aByte, TEvents& aOut) {
  TvyrWSMsg& r = *FCurrent;
  r.FReadMasked = (aByte & 0x80) != 0;  // a server frame may be masked or not; both are accepted
  r.FMaskIndex = 0;
  r.FPayLoadLength = aByte & 0x7F;
  r.FReadBuffer.clear();
  if (r.FPayLoadLength <= 125) {
    r.FPayLoad = 0;
    if (!CountMessageBytes(aOut)) return true;
    if (r.FReadMasked) {
      r.FState = 3;
      return false;
    }
    if (r.FPayLoadLength == 0) return FrameComplete(aOut);
    r.FState = 4;
    return false;
  }
  // FPayLoad holds 1 for a 16-bit length and 2 for a 64-bit length. FPayLoadLength is zeroed so
  // those bytes can be shifted into it.
  r.FPayLoad = r.FPayLoadLength == 126 ? 1 : 2;
  if (IsControl(r.FOpCode)) return Drop(aOut, msg::cErrControlTooLong, 1002);
  r.FPayLoadLength = 0;
  r.FPLState = 0;
  r.FState = 2;
  return false;
}

bool TvyrWSFrameDecoder::ExtendedLengthByte(std::uint8_t aByte, TEvents& aOut) {
  TvyrWSMsg& r = *FCurrent;
  // Big-endian: 126 followed by 0x01 0x00 gives 256 after the second byte.
  r.FPayLoadLength = (r.FPayLoadLength << 8) | aByte;
  if (++r.FPLState < (r.FPayLoad == 1 ? 2 : 8)) return false;
  // A length beyond what one message may hold is refused before anything is allocated for it.
  if (r.FPayLoadLength > cMaxFramePayload)
    return Drop(aOut, msg::cErrFrameTooLarge, 1009, std::to_string(r.FPayLoadLength));
  if (!CountMessageBytes(aOut)) return true;
  r.FState = r.FReadMasked ? 3 : 4;
  // An unmasked frame with zero length has nothing to wait for, so it completes at once.
  if (r.FState == 4 && r.FPayLoadLength == 0) return PayloadComplete(aOut);
  return false;
}

// Adds the frame's length to the message total, which is reset when a text or binary frame starts.
// An FMaxMessageSize of 0 means no limit. Returns false after queuing a 1009 drop. Example: with a
// limit of 1000, frames of 600 and 500 bytes make 1100 and the message is dropped.
bool TvyrWSFrameDecoder::CountMessageBytes(TEvents& aOut) {
  if (FCurrent != &FData) return true;  // control frames are capped at 125 bytes already
  FMessageBytes += FData.FPayLoadLength;  // both at most 2^31 - 1 per frame: no overflow in practice
  if (FMaxMessageSize == 0 || FMessageBytes <= FMaxMessageSize) return true;
  // RFC 6455 7.4.1: 1009, a message too big to process
  return !Drop(aOut, msg::cErrMessageTooLarge, 1009, std::to_string(FMessageBytes));
}

// Collects the four key bytes. An empty masked close frame ends as a normal close here, while
// other empty masked frames complete with no payload.
bool TvyrWSFrameDecoder::MaskByte(std::uint8_t aByte, TEvents& aOut) {
  TvyrWSMsg& r = *FCurrent;
  r.Mask[static_cast<std::size_t>(r.FMaskIndex++)] = aByte;
  if (r.FMaskIndex < 4) return false;
  if (r.FPayLoadLength > 0) {
    r.FState = 4;
    return false;
  }
  if (r.FOpCode == TOpcode::opClose) return Drop(aOut, nullptr, 1000);
  return FrameComplete(aOut);
}

// Unmasks the collected payload. Data payloads go into the message stream. A close payload of one
// byte is refused, and one of exactly two bytes is a normal close with the peer's code kept in
// FCloseCode. A longer close payload must carry a UTF-8 reason, which becomes the stream.
bool TvyrWSFrameDecoder::PayloadComplete(TEvents& aOut) {
  TvyrWSMsg& r = *FCurrent;
  TvyrBytes payload;
  payload.swap(r.FReadBuffer);
  if (r.FReadMasked) MaskBytes(payload, r.Mask);
  if (r.FOpCode == TOpcode::opClose) {
    if (payload.size() == 1) return Drop(aOut, msg::cErrCloseLength, 1002);
    if (payload.size() >= 2) {
      // Big-endian: 0x03 0xE8 gives 1000.
      FCloseCode = (payload[0] << 8) | payload[1];
      // RFC 6455 7.4: only these codes may appear on the wire, with or without a reason
      const int c = FCloseCode;
      if (!((c >= 1000 && c <= 1003) || (c >= 1007 && c <= 1011) || (c >= 3000 && c <= 4999)))
        return Drop(aOut, msg::cErrCloseCode, 1002);
      if (payload.size() == 2) return Drop(aOut, nullptr, 1000);
      // RFC 6455 5.5.1: the reason is UTF-8; anything else fails the connection
      if (!IsValidUTF8(std::span<const std::uint8_t>(payload).subspan(2)))
        return Drop(aOut, msg::cErrCloseReasonUTF8, 1002);
      r.FStream.assign(payload.begin() + 2, payload.end());  // the reason
    }
  } else if (r.FStream.empty()) {
    r.FStream = std::move(payload);
  } else {
    r.FStream.insert(r.FStream.end(), payload.begin(), payload.end());
  }
  r.FPayLoadLength = 0;
  return FrameComplete(aOut);
}

// Decides what a finished data frame emits under FMode. Buffer-only waits for the final frame and
// then emits one message. Fragmented-only emits each frame. The all mode emits each frame and also
// the whole message at the end. Control frames always emit a message. The only false return is for
// a buffered non-final fragment, so Step goes on reading.
bool TvyrWSFrameDecoder::FrameComplete(TEvents& aOut) {
  TvyrWSMsg& r = *FCurrent;
  if (r.FOpCode == TOpcode::opText || r.FOpCode == TOpcode::opBinary) {
    switch (FMode) {
      case TwsFragmentedMessages::frgOnlyBuffer:
        if (r.FFragmented) {  // keep collecting
          r.FState = 0;
          r.FPLState = 0;
          return false;
        }
        MessageComplete(aOut);
        return true;
      case TwsFragmentedMessages::frgOnlyFragmented:
        FragmentNotification(aOut);
        return true;
      case TwsFragmentedMessages::frgAll:
        FragmentNotification(aOut);
        if (!r.FFragmented) MessageComplete(aOut);
        return true;
    }
  }
  MessageComplete(aOut);
  return true;
}

void TvyrWSFrameDecoder::FragmentNotification(TEvents& aOut) {
  TvyrWSMsg& r = *FCurrent;
  TvyrWSDecoded& e = aOut.emplace_back();
  e.Kind = TvyrWSDecoded::TKind::dkFragment;
  e.OpCode = r.FOpCode;
  // Continuation is true while more frames of this message follow.
  e.Continuation = r.FFragmented;
  r.FState = 0;
  r.FPLState = 0;
  if (FMode == TwsFragmentedMessages::frgAll) {
    // Copied rather than moved, because the stream is still needed for the final message event.
    e.Data = r.FStream;  // the message so far; it keeps growing
    return;
  }
  e.Data = std::move(r.FStream);  // this frame's payload only
  r.ClearStream();
  // No message completion follows in this mode, so the final frame ends the message here;
  // otherwise a stray continuation frame would be taken as part of it.
  if (!r.FFragmented) r.Clear();
}

// Resetting the message also clears its opcode, so a stray continuation frame is refused
// afterwards.
void TvyrWSFrameDecoder::MessageComplete(TEvents& aOut) {
  TvyrWSMsg& r = *FCurrent;
  TvyrWSDecoded& e = aOut.emplace_back();
  e.Kind = TvyrWSDecoded::TKind::dkMessage;
  e.OpCode = r.FOpCode;
  e.Data = std::move(r.FStream);
  r.Clear();
}

namespace {

// XORs aSize bytes of aSource with the key into aTarget (the same memory or apart), starting at
// key byte aKeyIndex: one pass that copies and masks, eight bytes a word.
void MaskCopy(std::uint8_t* aTarget, const std::uint8_t* aSource, std::size_t aSize,
              const std::array<std::uint8_t, 4>& aKey, std::size_t aKeyIndex) {
  // The key is rotated to begin at aKeyIndex and repeated to fill eight bytes; for example, index
  // 1 gives k1 k2 k3 k0 k1 k2 k3 k0.
  std::uint8_t pattern[8];
  for (std::size_t i = 0; i < 8; ++i) pattern[i] = aKey[(aKeyIndex + i) & 3];
  std::uint64_t word;
  // Data is loaded with the same memcpy, so the word lines up byte for byte whatever the machine's
  // endianness.
  std::memcpy(&word, pattern, 8);
  std::size_t n = aSize;
  // Every 32-byte and 8-byte step is a multiple of four, so the word stays in phase with the key;
  // the tail loop uses pattern for the same reason.
  for (; n >= 32; n -= 32, aSource += 32, aTarget += 32) {  // four words an iteration: vector XORs
    std::uint64_t block[4];
    std::memcpy(block, aSource, 32);
    block[0] ^= word;
    block[1] ^= word;
    block[2] ^= word;
    block[3] ^= word;
    std::memcpy(aTarget, block, 32);
  }
  for (; n >= 8; n -= 8, aSource += 8, aTarget += 8) {
    std::uint64_t block;
    std::memcpy(&block, aSource, 8);
    block ^= word;
    std::memcpy(aTarget, &block, 8);
  }
  for (std::size_t i = 0; i < n; ++i) aTarget[i] = aSource[i] ^ pattern[i];
}

}  // namespace

// Masking is its own inverse, so this both masks and unmasks in place.
void MaskBytes(std::span<std::uint8_t> aData, const std::array<std::uint8_t, 4>& aKey, std::size_t aKeyIndex) {
  MaskCopy(aData.data(), aData.data(), aData.size(), aKey, aKeyIndex);
}

// Writes a client frame: FIN, extension bits such as RSV1, the opcode, the mask bit (always set),
// the shortest length form and the key, then the masked payload. Returns the frame's length, which
// may be below aFrame.size() when the buffer is reused. Example: 300 bytes use 126 plus 0x01 0x2C,
// an 8-byte header in all.
std::size_t BuildFrameInto(TvyrBytes& aFrame, TOpcode aOpcode, bool aFin, std::uint8_t aExtraBits,
                           std::span<const std::uint8_t> aPayload, const std::array<std::uint8_t, 4>& aKey) {
  const std::size_t length = aPayload.size();
  std::uint8_t header[14];
  std::size_t h = 0;
  header[h++] = static_cast<std::uint8_t>((aFin ? 0x80 : 0) | aExtraBits | OpcodeWireValue(aOpcode));
  if (length < 126) {
    header[h++] = static_cast<std::uint8_t>(0x80 | length);
  } else if (length <= 0xFFFF) {
    header[h++] = 0x80 | 126;
    header[h++] = static_cast<std::uint8_t>(length >> 8);
    header[h++] = static_cast<std::uint8_t>(length);
  } else {
    header[h++] = 0x80 | 127;
    for (int shift = 56; shift >= 0; shift -= 8) header[h++] = static_cast<std::uint8_t>(std::uint64_t{length} >> shift);
  }
  std::memcpy(header + h, aKey.data(), 4);
  h += 4;
  // Grown only, never shrunk: a buffer reused for every frame is zeroed once, not per frame.
  if (aFrame.size() < h + length) aFrame.resize(h + length);
  std::memcpy(aFrame.data(), header, h);
  MaskCopy(aFrame.data() + h, aPayload.data(), length, aKey, 0);
  return h + length;
}

TvyrBytes BuildFrame(TOpcode aOpcode, bool aFin, std::uint8_t aExtraBits, std::span<const std::uint8_t> aPayload,
                     const std::array<std::uint8_t, 4>& aKey) {
  TvyrBytes frame;
  // 14 bytes is the largest header, so the frame needs one allocation.
  frame.reserve(aPayload.size() + 14);
  frame.resize(BuildFrameInto(frame, aOpcode, aFin, aExtraBits, aPayload, aKey));
  return frame;
}

namespace {

// Length of the well-formed sequence at aData[0] (RFC 3629 table), or 0 when malformed.
std::size_t SequenceLength(const std::uint8_t* aData, std::size_t aLeft) {
  // Lead bytes C0, C1 and F5..FF never start a sequence. For E0, ED, F0 and F4 the second byte's
  // range is narrowed, which rejects overlong forms, surrogates and code points above U+10FFFF. A
  // sequence cut off by aLeft is malformed. Example: ED A0 80 fails at A0.
  const std::uint8_t b = aData[0];
  const auto cont = [&](std::size_t i, std::uint8_t lo = 0x80, std::uint8_t hi = 0xBF) {
    return i < aLeft && aData[i] >= lo && aData[i] <= hi;
  };
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b == 0xF0) return cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Skips ASCII eight bytes at a time.
std::size_t AsciiPrefix(const std::uint8_t* aData, std::size_t aSize) {
  // A word with any high bit set stops the fast loop, and the byte loop then finds the exact first
  // non-ASCII byte.
  std::size_t i = 0;
  for (; i + 8 <= aSize; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, aData + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < aSize && aData[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool IsValidUTF8(std::span<const std::uint8_t> aData) {
  const std::uint8_t* p = aData.data();
  const std::size_t size = aData.size();
  std::size_t i = 0;
  // Alternates between skipping an ASCII run and checking one multi-byte sequence; an empty span
  // is valid.
  while (i < size) {
    i += AsciiPrefix(p + i, size - i);
    if (i >= size) break;
    const std::size_t n = SequenceLength(p + i, size - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string DecodeUTF8(std::span<const std::uint8_t> aData) {
  std::string text;
  DecodeUTF8(aData, text);
  return text;
}

void DecodeUTF8(std::span<const std::uint8_t> aData, std::string& aText) {
  const std::uint8_t* p = aData.data();
  const std::size_t size = aData.size();
  aText.clear();
  aText.reserve(size);
  std::size_t i = 0;
  while (i < size) {
    const std::size_t ascii = AsciiPrefix(p + i, size - i);
    aText.append(reinterpret_cast<const char*>(p + i), ascii);
    i += ascii;
    if (i >= size) break;
    const std::size_t n = SequenceLength(p + i, size - i);
    // Each malformed byte becomes U+FFFD, and decoding resumes at the next byte; for example, C3
    // 28 gives U+FFFD then '('.
    if (n == 0) {
      aText += "\xEF\xBF\xBD";  // U+FFFD for the malformed byte
      ++i;
    } else {
      aText.append(reinterpret_cast<const char*>(p + i), n);
      i += n;
    }
  }
}

const char* OpcodeName(TOpcode aOpcode) {
  switch (aOpcode) {
    case TOpcode::opContinuation: return "continuation";
    case TOpcode::opText: return "text";
    case TOpcode::opBinary: return "binary";
    case TOpcode::opClose: return "close";
    case TOpcode::opPing: return "ping";
    case TOpcode::opPong: return "pong";
    case TOpcode::opNone: return "none";
  }
  // Covers values outside the listed cases.
  return "none";
}

}  // namespace vyr
