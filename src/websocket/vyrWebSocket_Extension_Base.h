#pragma once
// What the two compression extensions share: the switch and negotiated state, the window-bits
// check, and the raw-deflate streams each connection keeps for one direction. zlib stays out of
// this header; the streams are opened in the .cpp.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vyrExport.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrTCP_Client.h"

VYR_PUBLIC_BEGIN
namespace vyr {

enum class TwsExtensionMode { appNone, appServer, appClient };

namespace msg {
inline constexpr const char* cErrWindowBits = "Invalid Value for WindowBits %d";
inline constexpr const char* cErrInflateLimit = "Inflated message exceeds the limit of %s bytes";
inline constexpr const char* cErrInflateTruncated = "Compressed message ends inside a deflate block";
}  // namespace msg

// A received message inflated past TvyrWSExtensions::MaxInflatedSize. The connection closes with
// 1009 (message too big) instead of taking the generic inflate-failure path.
class TvyrWSInflateLimitException : public TvyrWSException {
public:
  using TvyrWSException::TvyrWSException;
};

// RFC 7692 7.1.2: window bits are 8..15. Returns aValue, or throws "Invalid Value for WindowBits %d".
int CheckWindowBits(int aValue);

struct TvyrWSDeflateParams {
  int Level = -1;        // zlib level; -1 is zlib's default
  int WindowBits = 15;   // 8..15
  int MemLevel = 8;      // 1..9
  bool ContextTakeover = true;
};

struct TvyrWSInflateParams {
  int WindowBits = 15;
  bool ContextTakeover = true;
  std::size_t MaxSize = 0;  // inflated bytes allowed per message
};

// The outgoing direction. The stream opens on first use and stays open between messages, so with
// context takeover zlib's window is the history of earlier messages that the peer can refer to.
class TvyrWSDeflater {
public:
  TvyrWSDeflater();
  ~TvyrWSDeflater();
  TvyrWSDeflater(const TvyrWSDeflater&) = delete;
  TvyrWSDeflater& operator=(const TvyrWSDeflater&) = delete;

  // Replaces aPayload by its compressed form (RFC 7692 7.2.1). Throws TvyrException with zlib's text.
  void Deflate(TvyrBytes& aPayload, const TvyrWSDeflateParams& aParams);

private:
  struct TStream;
  std::unique_ptr<TStream> FStream;
};

// The incoming direction, with the same lifetime rules as TvyrWSDeflater.
class TvyrWSInflater {
public:
  TvyrWSInflater();
  ~TvyrWSInflater();
  TvyrWSInflater(const TvyrWSInflater&) = delete;
  TvyrWSInflater& operator=(const TvyrWSInflater&) = delete;

  // Replaces aPayload by its inflated form (RFC 7692 7.2.2), in bounded steps: more than
  // aParams.MaxSize bytes throw TvyrWSInflateLimitException; corrupt input throws TvyrException.
  void Inflate(TvyrBytes& aPayload, const TvyrWSInflateParams& aParams);

private:
  struct TStream;
  std::unique_ptr<TStream> FStream;
};

class TvyrWSExtension_Base {
public:
  bool Enabled = false;  // offer this extension in the handshake
  bool Active() const { return FActive; }  // negotiated on this connection

protected:
  TvyrWSExtension_Base() = default;
  ~TvyrWSExtension_Base() = default;
  // Copying takes the settings only: a copy is not negotiated and has no history, and assigning
  // leaves the target's negotiated state and history as they were.
  TvyrWSExtension_Base(const TvyrWSExtension_Base& aOther) : Enabled(aOther.Enabled) {}
  TvyrWSExtension_Base& operator=(const TvyrWSExtension_Base& aOther) {
    Enabled = aOther.Enabled;
    return *this;
  }

  bool FActive = false;
  TvyrWSDeflater FDefStream;  // what we send
  TvyrWSInflater FInfStream;  // what we receive
};

}  // namespace vyr
VYR_PUBLIC_END
