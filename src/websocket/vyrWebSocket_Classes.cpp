#include "vyrWebSocket_Classes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "vyrPlatform_Exceptions.h"
#include "vyrRandom.h"
#include "vyrText.h"
#include "vyrWebSocket_Messages.h"

namespace vyr {

namespace {

std::string NewConnectionGuid() {
  std::array<std::uint8_t, 16> b{};
  RandomBytes(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // RFC 4122 version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char text[39];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::span<const std::uint8_t> Bytes(const std::string& aText) {
  return {reinterpret_cast<const std::uint8_t*>(aText.data()), aText.size()};
}

// Handshake lines kept as one block, each after its length, so a connection holds one allocation
// for them instead of one per line.
std::string PackLines(const std::vector<std::string>& aLines) {
  std::size_t size = 0;
  for (const auto& line : aLines) size += sizeof(std::uint32_t) + line.size();
  std::string packed;
  packed.reserve(size);
  for (const auto& line : aLines) {
    const auto length = static_cast<std::uint32_t>(line.size());
    packed.append(reinterpret_cast<const char*>(&length), sizeof length);
    packed += line;
  }
  return packed;
}

std::vector<std::string> UnpackLines(std::string_view aPacked) {
  std::vector<std::string> lines;
  while (aPacked.size() >= sizeof(std::uint32_t)) {
    std::uint32_t length = 0;
    std::memcpy(&length, aPacked.data(), sizeof length);
    aPacked.remove_prefix(sizeof length);
    lines.emplace_back(aPacked.substr(0, length));
    aPacked.remove_prefix(std::min<std::size_t>(length, aPacked.size()));
  }
  return lines;
}

std::array<std::uint8_t, 4> NewMaskingKey() {
  std::array<std::uint8_t, 4> key{};
  RandomBytesPooled(key);  // RFC 6455 5.3: masks must be unpredictable
  return key;
}

}  // namespace

TvyrWSConnection::TvyrWSConnection(std::shared_ptr<TvyrTCPClient> aTransport, const TvyrWSConnectionSettings& aSettings,
                                   IvyrWSConnectionOwner& aOwner)
    : FTransport(std::move(aTransport)),
      FSettings(aSettings),
      FOwner(aOwner),
      FGuid(NewConnectionGuid()),
      FDecoder(aSettings.Options.FragmentedMessages, &FSettings.Extensions, aSettings.Options.MaxMessageSize) {}

TvyrWSConnection::~TvyrWSConnection() = default;

std::string TvyrWSConnection::CloseReason() const {
  std::scoped_lock lock(FTextLock);
  return FCloseReason;
}

std::string TvyrWSConnection::Protocol() const {
  std::scoped_lock lock(FTextLock);
  return FProtocol;
}

std::vector<std::string> TvyrWSConnection::HeadersResponse() const {
  std::scoped_lock lock(FTextLock);
  return UnpackLines(FHeadersResponse);
}

std::vector<std::string> TvyrWSConnection::HeadersRequest() const {
  std::scoped_lock lock(FTextLock);
  return UnpackLines(FHeadersRequest);
}

std::string TvyrWSConnection::MsgError() const {
  std::scoped_lock lock(FTextLock);
  return FMsgError;
}

void TvyrWSConnection::SetError(const std::string& aText) {
  std::scoped_lock lock(FTextLock);
  FMsgError = aText;
}

std::chrono::system_clock::time_point TvyrWSConnection::FirstPing() const {
  std::scoped_lock lock(FTextLock);
  return FFirstPing;
}

std::chrono::system_clock::time_point TvyrWSConnection::LastPing() const {
  std::scoped_lock lock(FTextLock);
  return FLastPing;
}

void TvyrWSConnection::ResetFirstPing() {
  std::scoped_lock lock(FTextLock);
  FFirstPing = {};
}

std::chrono::system_clock::time_point TvyrWSConnection::LastPong() const {
  std::scoped_lock lock(FTextLock);
  return FLastPong;
}

std::chrono::steady_clock::time_point TvyrWSConnection::LastMessageReceived() const {
  std::scoped_lock lock(FTextLock);
  return FLastMsgRcv;
}

bool TvyrWSConnection::TakeLastText(std::string& aText) {
  std::scoped_lock lock(FTextLock);
  if (!FHasLastText) return false;
  FHasLastText = false;
  aText = std::move(FLastText);
  FLastText.clear();
  return true;
}

bool TvyrWSConnection::TakeLastBinary(TvyrBytes& aData) {
  std::scoped_lock lock(FTextLock);
  if (FLastBinary.empty()) return false;
  aData = std::move(FLastBinary);
  FLastBinary.clear();
  return true;
}

void TvyrWSConnection::BeginKeepLast() {
  ++FKeepLast;
  std::scoped_lock lock(FTextLock);
  FLastText.clear();
  FHasLastText = false;
  FLastBinary.clear();
}

void TvyrWSConnection::EndKeepLast() { --FKeepLast; }

bool TvyrWSConnection::PongReceived(const std::string& aText) {
  std::scoped_lock lock(FTextLock);
  return FPong == aText && FLastPong != std::chrono::system_clock::time_point{};
}

void TvyrWSConnection::AddTCPEndOfFrame(std::uint8_t aByte) { FEndOfFrame.push_back(aByte); }

void TvyrWSConnection::ClearTCPEndOfFrame() { FEndOfFrame.clear(); }

// ---------------------------------------------------------------------------------------------
// Handshake

void TvyrWSConnection::SendHandshake() {
  TvyrWSHandshakeRequest request;
  request.Host = FSettings.Host;
  request.Port = FSettings.Port;
  request.Parameters = FSettings.Options.Parameters();
  request.Origin = FSettings.Options.Origin;
  request.Protocol = FSettings.Protocol;
  request.Authentication = &FSettings.Authentication;
  request.Extensions = &FSettings.Extensions;
  const std::string key = NewWebSocketKey();
  std::vector<std::string> lines = BuildHandshakeRequest(request, key);
  {
    std::scoped_lock lock(FTextLock);
    FKey = key;
    FHeadersResponse = PackLines(lines);
  }
  FOwner.ConnectionHandshake(*this, lines);  // the handler may edit the lines
  {
    std::scoped_lock lock(FTextLock);
    FHeadersResponse = PackLines(lines);
  }
  FHandshakeDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FSettings.HandshakeTimeout);
  std::string request_text;
  for (const auto& line : lines) request_text += line + "\r\n";
  request_text += "\r\n";
  std::scoped_lock lock(FWriteLock);
  try {
    FTransport->WriteBufferOpen();
    FTransport->Write(request_text);
    FTransport->WriteBufferClose();
  } catch (...) {
    FTransport->WriteBufferCancel();
    throw;
  }
  FBytesSent += request_text.size();
}

void TvyrWSConnection::CheckHandshakeDeadline() const {
  if (!AwaitingHandshake() || std::chrono::steady_clock::now() < FHandshakeDeadline) return;
  throw TvyrWSException(FormatText(msg::cErrHandshakeTimeout, {std::to_string(FSettings.HandshakeTimeout)}));
}

void TvyrWSConnection::ReadHandshakeAnswer() {
  // A server may not make us buffer without end: the whole head is capped, lines included.
  constexpr std::size_t cMaxAnswerHead = 64 * 1024;
  std::vector<std::string> lines;
  std::size_t headSize = 0;
  for (;;) {
    std::string line;
    switch (FTransport->ReadLn(line, cMaxAnswerHead - headSize, FHandshakeDeadline)) {
      case TvyrTCPClient::TLineRead::lrLine: break;
      case TvyrTCPClient::TLineRead::lrTooLong:
        throw TvyrWSException(FormatText(msg::cErrHandshakeTooLarge, {std::to_string(cMaxAnswerHead)}));
      case TvyrTCPClient::TLineRead::lrDeadline:
        throw TvyrWSException(FormatText(msg::cErrHandshakeTimeout, {std::to_string(FSettings.HandshakeTimeout)}));
    }
    if (line.empty()) break;
    headSize += line.size() + 2;
    if (headSize > cMaxAnswerHead)
      throw TvyrWSException(FormatText(msg::cErrHandshakeTooLarge, {std::to_string(cMaxAnswerHead)}));
    lines.push_back(std::move(line));
  }
  {
    std::scoped_lock lock(FTextLock);
    FHeadersRequest = PackLines(lines);
  }
  const TvyrWSHandShakeClient answer = ExamineHandshakeAnswer(lines);
  std::string key;
  {
    std::scoped_lock lock(FTextLock);
    key.swap(FKey);  // needed once: the answer below is the only one this connection reads
  }
  if (answer.FRedirect && !answer.FLocation.empty()) {
    FRedirected = true;
    FOwner.ConnectionRedirect(*this, answer.FLocation);
    return;
  }
  CheckHandshakeAnswer(answer, key, FSettings.Protocol);
  {
    std::scoped_lock lock(FTextLock);
    FProtocol = answer.FProtocols;
  }
  {
    std::scoped_lock lock(FWriteLock);  // the compression state is guarded by the write lock
    FSettings.Extensions.ApplyAnswer(answer.FExtensions);
  }
  FEnabled = true;
  FOwner.ConnectionEnabled(*this);
}

void TvyrWSConnection::EnableRaw() {
  FEnabled = true;
  FOwner.ConnectionEnabled(*this);
}

// ---------------------------------------------------------------------------------------------
// Receiving

void TvyrWSConnection::Receive() {
  {
    std::scoped_lock lock(FTextLock);
    FLastMsgRcv = std::chrono::steady_clock::now();
  }
  if (!FEnabled && FSettings.RFC6455) {
    ReadHandshakeAnswer();
    FDecoder.ResetState();
    return;
  }
  const auto keepGoing = [this] { return !FDisconnected && !FMustDisconnect; };
  while (keepGoing() && !FTransport->InputBufferIsEmpty()) {
    if (FSettings.RFC6455) {
      FEvents.clear();
      FTransport->ConsumeInput([this](std::span<const std::uint8_t> aData) {
        const std::size_t used = FDecoder.Step(aData, FEvents);
        FBytesReceived += used;
        return used;
      });
      for (auto& event : FEvents) {
        if (!keepGoing() && event.Kind != TvyrWSDecoded::TKind::dkDrop) break;
        HandleDecoded(event);
        FDecoder.Recycle(event.Data);
      }
    } else {
      RawStep();
    }
    if (keepGoing() && FTransport->InputBufferIsEmpty()) FTransport->CheckForDataOnSource(10);
  }
}

void TvyrWSConnection::HandleDecoded(TvyrWSDecoded& aEvent) {
  switch (aEvent.Kind) {
    case TvyrWSDecoded::TKind::dkNone: return;
    case TvyrWSDecoded::TKind::dkDrop:
      FCloseCode = FDecoder.CloseCode();
      Drop(aEvent.DropText, aEvent.DropCode, aEvent.DropDetail);
      return;
    case TvyrWSDecoded::TKind::dkFragment:
      FOwner.ConnectionFragment(*this, aEvent.Data, aEvent.OpCode, aEvent.Continuation);
      return;
    case TvyrWSDecoded::TKind::dkMessage:
      MessageCompletion(aEvent.OpCode, aEvent.Data);
      return;
  }
}

bool TvyrWSConnection::DecodeText(const TvyrBytes& aData, std::string& aText) {
  if (FSettings.Options.ValidateUTF8) {
    if (IsValidUTF8(aData)) {  // well-formed: the bytes are the text
      aText.assign(reinterpret_cast<const char*>(aData.data()), aData.size());
      return true;
    }
    Drop(msg::cErrInvalidUTF8, 1007);  // throws unless disconnect exceptions are off
    DecodeUTF8(aData, aText);
    return true;
  }
  DecodeUTF8(aData, aText);
  if (aText.empty() && !aData.empty()) {
    Drop(msg::cErrInvalidUTF8, 1007);
    return true;
  }
  return true;
}

void TvyrWSConnection::MessageCompletion(TOpcode aOpCode, TvyrBytes& aData) {
  if ((aOpCode == TOpcode::opText || aOpCode == TOpcode::opBinary) && FSettings.Extensions.MessageCompressed()) {
    std::string tooBig;
    {
      std::scoped_lock lock(FWriteLock);
      try {
        FSettings.Extensions.InflateMessage(aData);
      } catch (const TvyrWSInflateLimitException& e) {
        tooBig = e.what();
      } catch (const std::exception& e) {
        throw TvyrWSException(FormatText(msg::cErrInflate, {e.what()}));
      }
    }
    if (!tooBig.empty()) return Drop(msg::cErrInflate, 1009, tooBig);  // RFC 6455 7.4.1: too big to process
  }
  switch (aOpCode) {
    case TOpcode::opText: {
      DecodeText(aData, FText);
      if (FKeepLast > 0) {
        std::scoped_lock lock(FTextLock);
        FLastText.assign(FText);
        FHasLastText = true;
      }
      FOwner.ConnectionMessage(*this, FText);
      return;
    }
    case TOpcode::opBinary: {
      if (FKeepLast > 0) {
        std::scoped_lock lock(FTextLock);
        FLastBinary.assign(aData.begin(), aData.end());
      }
      FOwner.ConnectionBinary(*this, aData);
      return;
    }
    case TOpcode::opClose:
      if (!aData.empty()) {
        std::string reason;
        DecodeText(aData, reason);
        std::scoped_lock lock(FTextLock);
        FCloseReason = std::move(reason);
      }
      FCloseCode = FDecoder.CloseCode();
      Drop(nullptr, 1000);
      return;
    case TOpcode::opPing: {
      std::scoped_lock lock(FWriteLock);
      SendLocked(TOpcode::opPong, true, 0, aData, aData);
      return;
    }
    case TOpcode::opPong: PongArrived(aData); return;
    case TOpcode::opContinuation:
    case TOpcode::opNone: return;
  }
}

void TvyrWSConnection::PongArrived(const TvyrBytes& aData) {
  {
    std::scoped_lock lock(FTextLock);
    FLastPong = std::chrono::system_clock::now();
  }
  const std::string text = DecodeUTF8(aData);
  bool matched = false;
  {
    std::scoped_lock pingLock(FPingLock);
    if (FQueuePingList.empty()) return;  // unsolicited pongs are allowed (RFC 6455 5.5.3)
    const auto match = std::find_if(FQueuePingList.begin(), FQueuePingList.end(),
                                    [&](const TvyrPing& aPing) { return aPing.Text == text; });
    if (match != FQueuePingList.end()) {
      FQueuePingList.erase(match);
      matched = true;
    }
  }
  if (!matched) {
    Drop(msg::cErrPongMismatch, 1000);
    return;
  }
  std::scoped_lock lock(FTextLock);
  FPong = text;
}

void TvyrWSConnection::RawStep() {
  TvyrBytes chunk;
  FTransport->ConsumeInput([&](std::span<const std::uint8_t> aData) {
    chunk.assign(aData.begin(), aData.end());
    return aData.size();
  });
  FBytesReceived += chunk.size();
  switch (TCPEndOfFrameScanBuffer) {
    case TwsEndOfFrameScan::eofScanNone: FOwner.ConnectionBinary(*this, chunk); return;
    case TwsEndOfFrameScan::eofScanLatestBytes: {
      FRawCollected.insert(FRawCollected.end(), chunk.begin(), chunk.end());
      if (!FEndOfFrame.empty() && chunk.size() >= FEndOfFrame.size() &&
          std::equal(FEndOfFrame.begin(), FEndOfFrame.end(), chunk.end() - static_cast<std::ptrdiff_t>(FEndOfFrame.size()))) {
        TvyrBytes message;
        message.swap(FRawCollected);
        FOwner.ConnectionBinary(*this, message);
      }
      return;
    }
    case TwsEndOfFrameScan::eofScanAllBytes: {
      FRawCollected.insert(FRawCollected.end(), chunk.begin(), chunk.end());
      if (FEndOfFrame.empty()) return;
      for (;;) {
        const auto found = std::search(FRawCollected.begin(), FRawCollected.end(), FEndOfFrame.begin(), FEndOfFrame.end());
        if (found == FRawCollected.end()) return;
        const auto end = found + static_cast<std::ptrdiff_t>(FEndOfFrame.size());
        TvyrBytes message(FRawCollected.begin(), end);
        FRawCollected.erase(FRawCollected.begin(), end);
        FOwner.ConnectionBinary(*this, message);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Ending

void TvyrWSConnection::Drop(const char* aText, int aCloseCode, const std::string& aDetail) {
  if (!FBeforeDisconnectDone.exchange(true)) FOwner.ConnectionBeforeDisconnect(*this);
  if (FDoDisconnect.exchange(true) || !FTransport) return;
  FDisconnected = true;
  DiscardQueues();
  if (FSettings.Options.CleanDisconnect) {
    try {
      SendCloseFrame(aCloseCode);
    } catch (const std::exception&) {  // the peer may already be gone; closing goes on regardless
    }
  }
  const bool raise = aText && FSettings.Options.RaiseDisconnectExceptions;
  if (raise) FFailurePending = true;  // the read thread reports the exception below, then the disconnect
  try {
    CloseTransport();
  } catch (const TvyrSilentException&) {
    if (FSettings.Options.RaiseDisconnectExceptions) throw;
  }
  if (raise)
    throw TvyrWSException(aDetail.empty() ? std::string(aText) : FormatText(aText, {aDetail}));
}

void TvyrWSConnection::CloseTransport() {
  FDisconnected = true;
  DiscardQueues();
  FTransport->CutOffWrites(0);  // a writer waiting on the peer lets go of the write lock now
  FTransport->WriteBufferCancel();
  FTransport->InputBufferClear();
  FTransport->Disconnect();
}

void TvyrWSConnection::Close(int aCloseCode) { SendCloseFrame(aCloseCode); }

void TvyrWSConnection::SendCloseFrame(int aCloseCode) {
  FDisconnected = true;
  DiscardQueues();
  FTransport->InputBufferClear();
  TvyrBytes payload;
  if (aCloseCode >= 0) payload = {static_cast<std::uint8_t>(aCloseCode >> 8), static_cast<std::uint8_t>(aCloseCode)};
  std::scoped_lock lock(FWriteLock);
  SendLocked(TOpcode::opClose, true, 0, payload, payload);
}

void TvyrWSConnection::DiscardQueues() {
  for (std::size_t level = 0; level < FQueues.size(); ++level) {
    std::list<TvyrQueueObject> dropped;
    std::scoped_lock lock(FQueueLocks[level]);
    dropped.swap(FQueues[level]);
  }
}

bool TvyrWSConnection::Enqueue(TwsQueueMsgLevels aLevel, TvyrQueueObject aItem) {
  if (aLevel == TwsQueueMsgLevels::qmNone) return false;
  if (FDisconnected) return true;  // queues are discarded once the connection is closing
  const auto level = static_cast<std::size_t>(aLevel) - 1;
  std::scoped_lock lock(FQueueLocks[level]);
  FQueues[level].push_back(std::move(aItem));
  return true;
}

void TvyrWSConnection::SendQueued() {
  for (std::size_t level = 0; level < FQueues.size(); ++level) {
    if (!FEnabled || FDisconnected || FMustDisconnect) return;
    std::list<TvyrQueueObject> items;
    {
      std::scoped_lock lock(FQueueLocks[level]);
      items.swap(FQueues[level]);
    }
    for (const auto& item : items) {  // each as the call that queued it would have sent it
      switch (item.OpCode) {
        case TOpcode::opText: WriteMessage(Bytes(item.Text), TOpcode::opText, item.Size, item.Streaming); break;
        case TOpcode::opBinary: WriteMessage(item.Data, TOpcode::opBinary, item.Size, item.Streaming); break;
        case TOpcode::opPing: SendPing(item.Text); break;
        case TOpcode::opContinuation:
        case TOpcode::opClose:
        case TOpcode::opPong:
        case TOpcode::opNone: break;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Sending

void TvyrWSConnection::SendLocked(TOpcode aOpCode, bool aFin, std::uint8_t aExtraBits,
                                  std::span<const std::uint8_t> aWire, std::span<const std::uint8_t> aPayload) {
  const std::size_t length = BuildFrameInto(FFrame, aOpCode, aFin, aExtraBits, aWire, NewMaskingKey());
  try {
    FTransport->Write(std::span<const std::uint8_t>(FFrame.data(), length));  // the whole frame in one write
  } catch (const TvyrSocketException& e) {
    if (e.IsConnectionLost()) FDisconnected = true;
    throw TvyrWSException(FormatText(msg::cErrWrite, {e.what()}));
  } catch (const TvyrSilentException& e) {
    if (!FSettings.Options.RaiseDisconnectExceptions) return;
    throw TvyrWSException(FormatText(msg::cErrWrite, {e.what()}));
  } catch (const std::exception& e) {
    throw TvyrWSException(FormatText(msg::cErrWrite, {e.what()}));
  }
  FBytesSent += length;
  // Kept for the next frame unless it grew past what a stream of large messages needs.
  if (FFrame.capacity() > cKeptFrameBuffer) TvyrBytes().swap(FFrame);
  FOwner.ConnectionSentFrame(*this, aOpCode, aPayload);
}

void TvyrWSConnection::WriteFrame(TOpcode aOpCode, bool aFin, std::span<const std::uint8_t> aPayload,
                                  bool aAllowCompression) {
  std::scoped_lock lock(FWriteLock);
  const bool compress = aAllowCompression && aFin && !IsControl(aOpCode) && aOpCode != TOpcode::opContinuation &&
                        FSettings.Extensions.CompressionActive();
  if (!compress) {
    SendLocked(aOpCode, aFin, 0, aPayload, aPayload);
    return;
  }
  TvyrBytes payload(aPayload.begin(), aPayload.end());
  try {
    FSettings.Extensions.DeflatePayload(payload);
  } catch (const std::exception& e) {
    throw TvyrWSException(FormatText(msg::cErrDeflate, {e.what()}));
  }
  SendLocked(aOpCode, aFin, FSettings.Extensions.OutboundHeaderBits(true), payload, aPayload);
}

void TvyrWSConnection::FragmentedWrite(std::span<const std::uint8_t> aPayload, TOpcode aOpCode, bool aContinueOnly,
                                       std::size_t aSize) {
  TvyrBytes compressed;
  bool isCompressed = false;
  if (FSettings.Extensions.CompressionActive()) {
    std::scoped_lock lock(FWriteLock);
    compressed.assign(aPayload.begin(), aPayload.end());
    try {
      FSettings.Extensions.DeflatePayload(compressed);
    } catch (const std::exception& e) {
      throw TvyrWSException(FormatText(msg::cErrDeflate, {e.what()}));
    }
    aPayload = compressed;
    isCompressed = true;
  }
  // Without compression the payload is longer than one chunk, so the first frame is never final.
  std::size_t offset = 0;
  for (bool first = true;; first = false) {
    const std::size_t chunk = std::min(aSize, aPayload.size() - offset);
    const bool last = offset + chunk >= aPayload.size();
    const TOpcode opcode = first && !aContinueOnly ? aOpCode : TOpcode::opContinuation;
    const std::uint8_t bits = first && isCompressed ? FSettings.Extensions.OutboundHeaderBits(true) : 0;
    const auto part = aPayload.subspan(offset, chunk);
    {
      std::scoped_lock lock(FWriteLock);
      SendLocked(opcode, last, bits, part, part);
    }
    offset += chunk;
    if (last) return;
  }
}

void TvyrWSConnection::WriteRaw(std::span<const std::uint8_t> aData) {
  std::scoped_lock lock(FWriteLock);
  try {
    FTransport->Write(aData);
  } catch (const TvyrSocketException& e) {
    if (e.IsConnectionLost()) FDisconnected = true;
    throw TvyrWSException(FormatText(msg::cErrWrite, {e.what()}));
  }
  FBytesSent += aData.size();
}

void TvyrWSConnection::WriteMessage(std::span<const std::uint8_t> aPayload, TOpcode aOpCode, int aSize,
                                    TwsStreaming aStreaming) {
  if (!FEnabled) return;  // before the handshake completes, messages are dropped
  if (!FSettings.RFC6455) {
    WriteRaw(aPayload);
    return;
  }
  const bool split = aSize > 0 && aPayload.size() > static_cast<std::size_t>(aSize);
  switch (aStreaming) {
    case TwsStreaming::stmNone:
      if (split)
        FragmentedWrite(aPayload, aOpCode, false, static_cast<std::size_t>(aSize));
      else
        WriteFrame(aOpCode, true, aPayload, true);
      return;
    case TwsStreaming::stmFirst: WriteFrame(aOpCode, false, aPayload, false); return;
    case TwsStreaming::stmContinue: WriteFrame(TOpcode::opContinuation, false, aPayload, false); return;
    case TwsStreaming::stmLast: WriteFrame(TOpcode::opContinuation, true, aPayload, false); return;
    case TwsStreaming::stmContinueAndLast:
      if (split)
        FragmentedWrite(aPayload, aOpCode, true, static_cast<std::size_t>(aSize));
      else
        WriteFrame(TOpcode::opContinuation, true, aPayload, false);
      return;
  }
}

void TvyrWSConnection::WriteData(const std::string& aText, int aSize, TwsStreaming aStreaming) {
  // The queue item (a copy of the message) is made only when the message is queued.
  if (FSettings.QueueOptions.Text.Level != TwsQueueMsgLevels::qmNone &&
      Enqueue(FSettings.QueueOptions.Text.Level, {TOpcode::opText, aText, {}, aSize, aStreaming}))
    return;
  WriteMessage(Bytes(aText), TOpcode::opText, aSize, aStreaming);
}

void TvyrWSConnection::WriteData(std::span<const std::uint8_t> aData, int aSize, TwsStreaming aStreaming) {
  if (FSettings.QueueOptions.Binary.Level != TwsQueueMsgLevels::qmNone &&
      Enqueue(FSettings.QueueOptions.Binary.Level,
              {TOpcode::opBinary, {}, TvyrBytes(aData.begin(), aData.end()), aSize, aStreaming}))
    return;
  WriteMessage(aData, TOpcode::opBinary, aSize, aStreaming);
}

void TvyrWSConnection::Ping(const std::string& aText) {
  if (Enqueue(FSettings.QueueOptions.Ping.Level, {TOpcode::opPing, aText, {}, 0, TwsStreaming::stmNone})) return;
  SendPing(aText);
}

void TvyrWSConnection::SendPing(const std::string& aText) {
  if (!FSettings.RFC6455) {
    WriteRaw(Bytes(aText));
    return;
  }
  const auto now = std::chrono::system_clock::now();
  {
    std::scoped_lock lock(FTextLock);
    if (FFirstPing == std::chrono::system_clock::time_point{}) FFirstPing = now;
    FLastPing = now;
  }
  {
    std::scoped_lock lock(FPingLock);
    FQueuePingList.push_back({aText, now});
  }
  std::scoped_lock lock(FWriteLock);
  SendLocked(TOpcode::opPing, true, 0, Bytes(aText), Bytes(aText));
}

}  // namespace vyr
