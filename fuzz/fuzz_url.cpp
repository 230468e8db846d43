// Text assigned to the client's URL (from settings, a venue's endpoint or a redirect's Location):
// it is split into host, port, TLS, mode and request target, or refused with TvyrWSException.
// Anything else escaping, a crash, or an accepted URL whose parts could change the request is a
// finding.
#include <cstdint>
#include <string>

#include "vyrPlatform_Exceptions.h"
#include "vyrWebSocket_Client.h"

namespace {
bool Clean(const std::string& aText) {
  for (const char c : aText)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  static vyr::TvyrWebSocketClient client;  // one component: constructing it per input only costs time
  const std::string url(reinterpret_cast<const char*>(aData), aSize);
  try {
    client.SetURL(url);
  } catch (const vyr::TvyrWSException&) {  // refused: the caller reports it
    return 0;
  }
  const std::string& target = client.Options.Parameters();
  if (target.empty() || target.front() != '/') __builtin_trap();  // the request target always starts with "/"
  if (!Clean(client.Host) || !Clean(target) || client.Port < 1 || client.Port > 65535) __builtin_trap();
  return 0;
}
