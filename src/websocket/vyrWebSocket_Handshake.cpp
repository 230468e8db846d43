#include "vyrWebSocket_Handshake.h"

#include <array>

#include "vyrPlatform_Crypto.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrRandom.h"
#include "vyrText.h"
#include "vyrWebSocket_Messages.h"

namespace vyr {

namespace {
constexpr const char* cWebSocketGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string From(const std::string& aLine, std::size_t aPosition) {
  return aLine.size() > aPosition ? aLine.substr(aPosition) : std::string();
}
}  // namespace

std::string NewWebSocketKey() {
  std::array<std::uint8_t, 16> bytes{};
  RandomBytes(bytes);  // RFC 6455 4.1: the key must be unpredictable
  return Base64Encode(std::span<const std::uint8_t>(bytes));
}

std::string ComputeAcceptKey(const std::string& aKey) {
  const auto digest = Sha1(aKey + cWebSocketGUID);
  return Base64Encode(std::span<const std::uint8_t>(digest));
}

std::vector<std::string> BuildHandshakeRequest(const TvyrWSHandshakeRequest& aRequest, const std::string& aKey) {
  // A line break in any setting would add header lines of its own to the request.
  for (const std::string* text : {&aRequest.Host, &aRequest.Parameters, &aRequest.Origin, &aRequest.Protocol})
    if (text->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw TvyrWSException(FormatText(msg::cErrInvalidHeaderText, {*text}));
  // An IPv6 literal goes in brackets, so its colons are not read as the port's (RFC 3986 3.2.2).
  const std::string host =
      aRequest.Host.find(':') != std::string::npos && aRequest.Host.front() != '[' ? "[" + aRequest.Host + "]"
                                                                                  : aRequest.Host;
  std::vector<std::string> lines;
  lines.push_back("GET " + aRequest.Parameters + " HTTP/1.1");
  if (aRequest.Port == 80 || aRequest.Port == 443)
    lines.push_back("Host: " + host);
  else
    lines.push_back("Host: " + host + ":" + std::to_string(aRequest.Port));
  lines.push_back("Upgrade: websocket");
  lines.push_back("Connection: Upgrade");
  lines.push_back("Sec-WebSocket-Key: " + aKey);
  lines.push_back("Origin: " + (aRequest.Origin.empty() ? host : aRequest.Origin));
  if (!aRequest.Protocol.empty()) lines.push_back("Sec-WebSocket-Protocol: " + aRequest.Protocol);
  if (const auto* auth = aRequest.Authentication; auth && auth->Enabled) {
    if (auth->Basic.Enabled)
      lines.push_back("Authorization: Basic " + Base64Encode(auth->Basic.User + ":" + auth->Basic.Password));
    if (auth->Token.Enabled) lines.push_back("Authorization: " + auth->Token.AuthName + " " + auth->Token.AuthToken);
  }
  if (aRequest.Extensions) aRequest.Extensions->AddOfferLines(lines);
  lines.push_back("Sec-WebSocket-Version: 13");
  return lines;
}

TvyrWSHandShakeClient ExamineHandshakeAnswer(const std::vector<std::string>& aLines) {
  TvyrWSHandShakeClient answer;
  for (const std::string& line : aLines) {
    if (MatchesMask(line, "HTTP/*")) {
      const std::string status = From(line, 9);  // past "HTTP/1.1 ", unexamined
      if (status.rfind("30", 0) == 0)
        answer.FRedirect = true;
      else if (!MatchesMask(status, "*101*"))
        throw TvyrWSException(std::string(msg::cErrSwitchingProtocols) + " [" + line + "]");
    } else if (answer.FRedirect) {
      if (MatchesMask(line, "Location: *")) {
        answer.FLocation = From(line, 10);
        break;
      }
    } else if (MatchesMask(line, "Upgrade: *")) {
      if (!MatchesMask(line, "* websocket")) throw TvyrWSException(msg::cErrUpgrade);
    } else if (MatchesMask(line, "Connection: *")) {
      if (!MatchesMask(line, "*Upgrade*")) throw TvyrWSException(msg::cErrUpgrade);
    } else if (MatchesMask(line, "Sec-WebSocket-Accept: *")) {
      answer.FAccept = From(line, 22);
    } else if (MatchesMask(line, "Sec-WebSocket-Protocol: *")) {
      answer.FProtocols = From(line, 24);
    } else if (MatchesMask(line, "Sec-WebSocket-Extensions: *")) {
      answer.FExtensions = From(line, 26);
    }
  }
  return answer;
}

void CheckHandshakeAnswer(const TvyrWSHandShakeClient& aAnswer, const std::string& aKey, const std::string& aProtocol) {
  if (aAnswer.FAccept != ComputeAcceptKey(aKey)) throw TvyrWSException(msg::cErrAcceptKey);
  if (aProtocol.empty() && aAnswer.FProtocols.empty()) return;
  std::size_t start = 0;
  for (;;) {  // split at commas, no trimming
    const std::size_t comma = aProtocol.find(',', start);
    const std::string name = aProtocol.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (SameTextAscii(name, aAnswer.FProtocols)) return;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  throw TvyrWSException(FormatText(msg::cErrProtocolNotSupported, {aAnswer.FProtocols}));
}

}  // namespace vyr
