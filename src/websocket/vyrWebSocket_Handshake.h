#pragma once
// The opening handshake as text: the request lines the client writes and the examination of the
// server's answer. No sockets here; the connection reads and writes the lines.
#include <string>
#include <vector>

#include "vyrExport.h"
#include "vyrWebSocket_Extensions.h"
#include "vyrWebSocket_Types.h"

VYR_PUBLIC_BEGIN
namespace vyr {

// The answer, as far as the client cares.
struct TvyrWSHandShakeClient {
  bool FRedirect = false;
  std::string FLocation;
  std::string FAccept;
  std::string FProtocols;
  std::string FExtensions;
};

struct TvyrWSHandshakeRequest {
  std::string Host;
  int Port = 80;
  std::string Parameters;  // request target, starting with "/"
  std::string Origin;
  std::string Protocol;  // requested sub-protocols, comma-separated
  const TvyrWSAuthenticationClient_Options* Authentication = nullptr;
  const TvyrWSExtensions* Extensions = nullptr;
};

// 16 random bytes, Base64: always 24 characters.
std::string NewWebSocketKey();
// SHA-1 of the key and the RFC 6455 GUID, Base64.
std::string ComputeAcceptKey(const std::string& aKey);

std::vector<std::string> BuildHandshakeRequest(const TvyrWSHandshakeRequest& aRequest, const std::string& aKey);

// Reads the answer lines (status line first); throws TvyrWSException when the status is neither a
// redirection nor 101.
TvyrWSHandShakeClient ExamineHandshakeAnswer(const std::vector<std::string>& aLines);

// The checks after the examination of a non-redirect answer; throws TvyrWSException.
void CheckHandshakeAnswer(const TvyrWSHandShakeClient& aAnswer, const std::string& aKey, const std::string& aProtocol);

}  // namespace vyr
VYR_PUBLIC_END
