#pragma once
// Proxy negotiators as stages of the TCP client: the socket connects to the proxy, the stage asks
// it for a tunnel to the target, and every stage above (TLS) then talks to the target end to end.
#include <memory>
#include <string>

#include "vyrExport.h"
#include "vyrTCP_Client.h"
#include "vyrTransport_Options.h"

VYR_PUBLIC_BEGIN
namespace vyr {

inline constexpr const char* cErrSocksAuthMethod = "Invalid socks authentication method.";
inline constexpr const char* cErrSocksAuthFailed = "Authentication error to socks server.";
inline constexpr const char* cErrProxyClosed = "The proxy closed the connection.";

// HTTP CONNECT (RFC 9110 9.3.6). Credentials go out only when the proxy answers 407, on a new TCP
// connection when that answer ends the connection it came on. Any answer but 200 fails the connect
// with the answer's status line as the message.
class TvyrHTTPProxyStage final : public IvyrTransportStage {
public:
  explicit TvyrHTTPProxyStage(TvyrWSProxy_Options aOptions);
  std::pair<std::string, int> ConnectAddress() const override { return {FOptions.Host, FOptions.Port}; }
  // Without a socket to reconnect, a 407 that closes the connection fails the connect.
  std::unique_ptr<IvyrByteStream> Open(std::unique_ptr<IvyrByteStream> aBelow, const std::string& aHost,
                                       int aPort) override;
  std::unique_ptr<IvyrByteStream> OpenOnSocket(std::unique_ptr<IvyrByteStream> aBelow, const std::string& aHost,
                                               int aPort, const TReconnect& aReconnect) override;

private:
  TvyrWSProxy_Options FOptions;
};

// SOCKS 4, 4A and 5 (RFC 1928), chosen by ProxyType; SOCKS 5 authenticates with user name and password
// (RFC 1929) exactly when Username is set. SOCKS 4 resolves the target itself; 4A and 5 pass names.
class TvyrSocksProxyStage final : public IvyrTransportStage {
public:
  explicit TvyrSocksProxyStage(TvyrWSProxy_Options aOptions);
  std::pair<std::string, int> ConnectAddress() const override { return {FOptions.Host, FOptions.Port}; }
  std::unique_ptr<IvyrByteStream> Open(std::unique_ptr<IvyrByteStream> aBelow, const std::string& aHost,
                                       int aPort) override;

private:
  void Socks4(IvyrByteStream& aStream, const std::string& aHost, int aPort, bool aNames);
  void Socks5(IvyrByteStream& aStream, const std::string& aHost, int aPort);
  TvyrWSProxy_Options FOptions;
};

// The stage for aOptions.ProxyType; put it first in TvyrTCPClient::Stages.
std::shared_ptr<IvyrTransportStage> CreateProxyStage(const TvyrWSProxy_Options& aOptions);

}  // namespace vyr
VYR_PUBLIC_END
