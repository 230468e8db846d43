#pragma once
// permessage-deflate (RFC 7692): the settings a client offers, what the server's answer changes,
// and the compression of whole messages. Each connection has its own copy, and with it its own
// streams; "client" and "server" name the direction (client_max_window_bits limits what the client sends).
#include <string>
#include <string_view>

#include "vyrExport.h"
#include "vyrWebSocket_Extension_Base.h"

VYR_PUBLIC_BEGIN
namespace vyr {

class TvyrWSExtensions;

class TvyrWSExtension_PerMessage_Deflate : public TvyrWSExtension_Base {
public:
  // Window bits the client compresses with (8..15); the server's answer may lower it.
  int ClientMaxWindowBits() const { return FClientMaxWindowBits; }
  void SetClientMaxWindowBits(int aValue) { FClientMaxWindowBits = CheckWindowBits(aValue); }
  // Each outgoing message compressed without the history of earlier ones.
  bool ClientNoContextTakeOver = false;
  // Window bits the client inflates with (8..15); asked of the server when below 15.
  int ServerMaxWindowBits() const { return FServerMaxWindowBits; }
  void SetServerMaxWindowBits(int aValue) { FServerMaxWindowBits = CheckWindowBits(aValue); }
  // Each incoming message inflated without history (and the server is asked to compress so).
  bool ServerNoContextTakeOver = false;
  int MemLevel = 9;  // zlib memory level when compressing (1..9)

private:
  friend class TvyrWSExtensions;
  static constexpr std::string_view cName = "permessage-deflate";

  std::string Offer() const;  // the text after "Sec-WebSocket-Extensions: "
  // The answer's item that named permessage-deflate: activates it and reads its parameters.
  void Accept(std::string_view aItem);
  void Deflate(TvyrBytes& aPayload, TwsExtensionMode aMode);
  void Inflate(TvyrBytes& aPayload, TwsExtensionMode aMode, std::size_t aMaxSize);

  int FClientMaxWindowBits = 15;
  int FServerMaxWindowBits = 15;
};

}  // namespace vyr
VYR_PUBLIC_END
