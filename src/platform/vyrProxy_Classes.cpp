#include "vyrProxy_Classes.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "vyrPlatform_Crypto.h"
#include "vyrPlatform_Exceptions.h"

namespace vyr {

namespace {

constexpr std::size_t cMaxLine = 8 * 1024;
constexpr int cMaxHeaders = 100;
constexpr std::size_t cMaxDiscardedBody = 1024 * 1024;  // a larger body is not read: the connection is dropped
constexpr std::size_t cMaxSocksName = 255;              // one length byte (RFC 1928 5, RFC 1929 2)

// The negotiation reads exactly what each answer holds, so no byte of the tunnel is taken early and
// the stream below can be handed up as it is.
void ReadExact(IvyrByteStream& aStream, std::span<std::uint8_t> aBuffer) {
  while (!aBuffer.empty()) {
    const std::size_t n = aStream.Recv(aBuffer);
    if (n == 0) throw TvyrSocketException(ECONNRESET, cErrProxyClosed);
    if (n == IvyrByteStream::cNothingYet) continue;
    aBuffer = aBuffer.subspan(n);
  }
}

std::uint8_t ReadByte(IvyrByteStream& aStream) {
  std::uint8_t b = 0;
  ReadExact(aStream, std::span(&b, 1));
  return b;
}

// One line up to LF, CR removed; one byte per read, which costs nothing for a few short lines.
std::string ReadLine(IvyrByteStream& aStream) {
  std::string line;
  for (;;) {
    const char c = static_cast<char>(ReadByte(aStream));
    if (c == '\n') break;
    if (line.size() >= cMaxLine) throw TvyrException("The proxy sent a line longer than " + std::to_string(cMaxLine) + " bytes.");
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void Send(IvyrByteStream& aStream, std::string_view aText) {
  aStream.Send(std::span(reinterpret_cast<const std::uint8_t*>(aText.data()), aText.size()));
}

// The target goes into the request as it is: a name with spaces or control bytes could add header
// lines to a CONNECT request or cut a SOCKS name short.
void CheckTarget(const std::string& aHost, int aPort) {
  const bool printable = std::all_of(aHost.begin(), aHost.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b != 0x7F;
  });
  if (aHost.empty() || !printable) throw TvyrException("Invalid target host \"" + aHost + "\" for the proxy.");
  if (aPort <= 0 || aPort > 65535) throw TvyrException("Invalid target port " + std::to_string(aPort) + " for the proxy.");
}

std::string Lower(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return aText;
}

std::string Trim(std::string_view aText) {
  const auto first = aText.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(aText.substr(first, aText.find_last_not_of(" \t") - first + 1));
}

bool IsIPv6(const std::string& aHost) {
  in6_addr a{};
  return ::inet_pton(AF_INET6, aHost.c_str(), &a) == 1;
}

struct TProxyAnswer {
  std::string StatusLine;
  int Status = 0;
  bool Close = false;  // the proxy ends this connection after the answer
};

TProxyAnswer ReadAnswer(IvyrByteStream& aStream) {
  TProxyAnswer answer;
  answer.StatusLine = ReadLine(aStream);
  // "HTTP/1.x NNN reason"
  const auto space = answer.StatusLine.find(' ');
  const std::string_view code =
      space == std::string::npos ? std::string_view() : std::string_view(answer.StatusLine).substr(space + 1, 3);
  if (answer.StatusLine.rfind("HTTP/", 0) != 0 || code.size() != 3 ||
      std::from_chars(code.data(), code.data() + 3, answer.Status).ec != std::errc())
    throw TvyrException("Invalid answer from the proxy: " + answer.StatusLine);
  // RFC 9112 9.3: an HTTP/1.0 connection persists only when the answer asks for keep-alive.
  bool keepAlive = answer.StatusLine.rfind("HTTP/1.0", 0) != 0;
  std::size_t contentLength = 0;
  for (int i = 0;; ++i) {
    if (i > cMaxHeaders) throw TvyrException("The proxy sent more than " + std::to_string(cMaxHeaders) + " header lines.");
    const std::string line = ReadLine(aStream);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Lower(Trim(std::string_view(line).substr(0, colon)));
    const std::string value = Lower(Trim(std::string_view(line).substr(colon + 1)));
    if (name == "connection" || name == "proxy-connection") {
      if (value == "close") answer.Close = true;
      if (value == "keep-alive") keepAlive = true;
    } else if (name == "content-length") {
      std::from_chars(value.data(), value.data() + value.size(), contentLength);
    }
  }
  if (!keepAlive) answer.Close = true;
  // RFC 9110 9.3.6: a 2xx answer to CONNECT has no body; the bytes after it belong to the tunnel.
  if (answer.Status / 100 != 2) {
    if (contentLength > cMaxDiscardedBody) {
      answer.Close = true;
    } else {
      std::vector<std::uint8_t> body(contentLength);
      ReadExact(aStream, body);
    }
  }
  return answer;
}

}  // namespace

TvyrHTTPProxyStage::TvyrHTTPProxyStage(TvyrWSProxy_Options aOptions) : FOptions(std::move(aOptions)) {}

std::unique_ptr<IvyrByteStream> TvyrHTTPProxyStage::Open(std::unique_ptr<IvyrByteStream> aBelow,
                                                         const std::string& aHost, int aPort) {
  return OpenOnSocket(std::move(aBelow), aHost, aPort, {});
}

std::unique_ptr<IvyrByteStream> TvyrHTTPProxyStage::OpenOnSocket(std::unique_ptr<IvyrByteStream> aBelow,
                                                                 const std::string& aHost, int aPort,
                                                                 const TReconnect& aReconnect) {
  CheckTarget(aHost, aPort);
  // An IPv6 address needs brackets to be told from the port (RFC 9110 7.2).
  const std::string target = (IsIPv6(aHost) ? "[" + aHost + "]" : aHost) + ":" + std::to_string(aPort);
  const bool haveCredentials = !FOptions.Username.empty() || !FOptions.Password.empty();
  bool withCredentials = false;
  for (;;) {
    std::string request = "CONNECT " + target + " HTTP/1.0\r\n";
    if (withCredentials)
      request += "Proxy-Authorization: Basic " + Base64Encode(FOptions.Username + ":" + FOptions.Password) + "\r\n";
    request += "\r\n";
    Send(*aBelow, request);
    const TProxyAnswer answer = ReadAnswer(*aBelow);
    if (answer.Status == 200) return aBelow;
    if (answer.Status != 407 || !haveCredentials || withCredentials) throw TvyrException(answer.StatusLine);
    withCredentials = true;
    if (answer.Close) {
      if (!aReconnect) throw TvyrException(answer.StatusLine);
      aBelow.reset();  // the old socket's stream must be gone before the socket is replaced
      aBelow = aReconnect();
    }
  }
}

TvyrSocksProxyStage::TvyrSocksProxyStage(TvyrWSProxy_Options aOptions) : FOptions(std::move(aOptions)) {}

std::unique_ptr<IvyrByteStream> TvyrSocksProxyStage::Open(std::unique_ptr<IvyrByteStream> aBelow,
                                                          const std::string& aHost, int aPort) {
  CheckTarget(aHost, aPort);
  switch (FOptions.ProxyType) {
    case TwsProxy::pxySocks4: Socks4(*aBelow, aHost, aPort, false); break;
    case TwsProxy::pxySocks4A: Socks4(*aBelow, aHost, aPort, true); break;
    case TwsProxy::pxySocks5: Socks5(*aBelow, aHost, aPort); break;
    case TwsProxy::pxyHTTP: throw TvyrException("An HTTP proxy is not a SOCKS proxy.");
  }
  return aBelow;
}

// SOCKS 4: VN=4 CD=1 DSTPORT DSTIP USERID NUL; 4A puts 0.0.0.1 as DSTIP and the name after USERID.
void TvyrSocksProxyStage::Socks4(IvyrByteStream& aStream, const std::string& aHost, int aPort, bool aNames) {
  in_addr address{};
  const bool literal = ::inet_pton(AF_INET, aHost.c_str(), &address) == 1;
  if (!literal && !aNames) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(aHost.c_str(), nullptr, &hints, &found); rc != 0)
      throw TvyrSocketException(EHOSTUNREACH, "Host not found: " + aHost + " (" + ::gai_strerror(rc) + ").");
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  } else if (!literal) {
    address.s_addr = htonl(1);
  }
  std::string request{4, 1, static_cast<char>(aPort >> 8), static_cast<char>(aPort & 0xFF)};
  request.append(reinterpret_cast<const char*>(&address.s_addr), 4);
  request += FOptions.Username.substr(0, cMaxSocksName);
  request += '\0';
  if (!literal && aNames) {
    request += aHost.substr(0, cMaxSocksName);
    request += '\0';
  }
  Send(aStream, request);
  std::uint8_t reply[8];
  ReadExact(aStream, reply);
  switch (reply[1]) {
    case 90: return;
    case 91: throw TvyrException("Socks server rejected or failed the request.");
    case 92: throw TvyrException("Socks server could not reach the identd of the client.");
    case 93: throw TvyrException("Socks server and identd report different user ids.");
    default: throw TvyrException("Socks server sent an unknown answer (" + std::to_string(reply[1]) + ").");
  }
}

void TvyrSocksProxyStage::Socks5(IvyrByteStream& aStream, const std::string& aHost, int aPort) {
  // RFC 1928 3: we offer exactly one method, 2 (RFC 1929) when a user name is set, else 0.
  const bool authenticate = !FOptions.Username.empty();
  const char method = authenticate ? 2 : 0;
  Send(aStream, std::string{5, 1, method});
  std::uint8_t choice[2];
  ReadExact(aStream, choice);
  if (choice[0] != 5 || static_cast<char>(choice[1]) != method) throw TvyrException(cErrSocksAuthMethod);
  if (authenticate) {
    // RFC 1929 2: VER=1 ULEN UNAME PLEN PASSWD; a non-zero STATUS rejects.
    const std::string user = FOptions.Username.substr(0, cMaxSocksName);
    const std::string password = FOptions.Password.substr(0, cMaxSocksName);
    std::string request{1, static_cast<char>(user.size())};
    request += user;
    request += static_cast<char>(password.size());
    request += password;
    Send(aStream, request);
    std::uint8_t status[2];
    ReadExact(aStream, status);
    if (status[1] != 0) throw TvyrException(cErrSocksAuthFailed);
  }
  // RFC 1928 4: VER=5 CMD=1 (connect) RSV=0 ATYP DST.ADDR DST.PORT
  std::string request{5, 1, 0};
  in_addr address4{};
  in6_addr address6{};
  if (::inet_pton(AF_INET, aHost.c_str(), &address4) == 1) {
    request += '\x01';
    request.append(reinterpret_cast<const char*>(&address4.s_addr), 4);
  } else if (::inet_pton(AF_INET6, aHost.c_str(), &address6) == 1) {
    request += '\x04';
    request.append(reinterpret_cast<const char*>(address6.s6_addr), 16);
  } else {
    const std::string name = aHost.substr(0, cMaxSocksName);
    request += '\x03';
    request += static_cast<char>(name.size());
    request += name;
  }
  request += static_cast<char>(aPort >> 8);
  request += static_cast<char>(aPort & 0xFF);
  Send(aStream, request);
  // RFC 1928 6: VER REP RSV ATYP BND.ADDR BND.PORT
  std::uint8_t reply[4];
  ReadExact(aStream, reply);
  static constexpr const char* cReplies[] = {
      "",
      "general SOCKS server failure",
      "connection not allowed by ruleset",
      "network unreachable",
      "host unreachable",
      "connection refused",
      "TTL expired",
      "command not supported",
      "address type not supported",
  };
  if (reply[0] != 5) throw TvyrException("Socks server answered with version " + std::to_string(reply[0]) + ".");
  if (reply[1] != 0)
    throw TvyrException(std::string("Socks server: ") +
                        (reply[1] < std::size(cReplies) ? cReplies[reply[1]] : "unknown failure") + ".");
  std::size_t rest = 2;  // BND.PORT
  switch (reply[3]) {
    case 1: rest += 4; break;
    case 4: rest += 16; break;
    case 3: rest += ReadByte(aStream); break;
    default: throw TvyrException("Socks server answered with address type " + std::to_string(reply[3]) + ".");
  }
  std::vector<std::uint8_t> bound(rest);
  ReadExact(aStream, bound);
}

std::shared_ptr<IvyrTransportStage> CreateProxyStage(const TvyrWSProxy_Options& aOptions) {
  if (aOptions.Host.empty()) throw TvyrException("The proxy host is not set.");
  if (aOptions.ProxyType == TwsProxy::pxyHTTP) return std::make_shared<TvyrHTTPProxyStage>(aOptions);
  return std::make_shared<TvyrSocksProxyStage>(aOptions);
}

}  // namespace vyr
