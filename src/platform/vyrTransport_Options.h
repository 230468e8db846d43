#pragma once
// Option groups of the transport: TLS, proxy, traffic log and throttle. Plain values: assigning one
// copies every field, so a connection can take its own copy when it is created, and == compares
// every field, so a holder of such a copy can tell whether the settings changed since.
#include <string>
#include <vector>

#include "vyrExport.h"

VYR_PUBLIC_BEGIN
namespace vyr {

enum class TwsTLSVersions { tlsUndefined, tls1_0, tls1_1, tls1_2, tls1_3 };

enum class TwsTLSIOHandler { iohOpenSSL, iohSChannel };

// The system's OpenSSL 3 is linked at build time; the generations only record the choice.
enum class TwsOpenSSLAPI { oslAPI_1_0, oslAPI_1_1, oslAPI_3_0 };

enum class TwsOpenSSLLibPath { oslpNone, oslpDefaultFolder, oslpCustomPath };

enum class TwsOpenSSLSymLinks { oslsSymLinksDefault, oslsSymLinksLoadFirst, oslsSymLinksLoad, oslsSymLinksDontLoad };

enum class TwsSChannelCertStoreName { scsnMY, scsnRoot, scsnTrust, scsnCA };

enum class TwsSChannelCertStorePath { scspStoreCurrentUser, scspStoreLocalMachine };

enum class TwsProxy { pxyHTTP, pxySocks4, pxySocks4A, pxySocks5 };

// OpenSSL 3's legacy provider (old ciphers and digests), loaded from a folder when enabled.
struct TvyrOpenSSLLegacyProvider_Options {
  bool Enabled = false;
  TwsOpenSSLLibPath LibPath = TwsOpenSSLLibPath::oslpNone;  // None: OpenSSL's own modules folder
  std::string LibPathCustom;                                // used with oslpCustomPath
  bool operator==(const TvyrOpenSSLLegacyProvider_Options&) const = default;
};

struct TvyrOpenSSLClient_Options {
  TwsOpenSSLAPI APIVersion = TwsOpenSSLAPI::oslAPI_1_0;
  TwsOpenSSLLibPath LibPath = TwsOpenSSLLibPath::oslpNone;
  std::string LibPathCustom;
  TwsOpenSSLSymLinks UnixSymLinks = TwsOpenSSLSymLinks::oslsSymLinksDefault;
  TwsTLSVersions VersionMin = TwsTLSVersions::tlsUndefined;  // widens the allowed set down to this version
  std::string CurveList;                                     // groups allowed, ":"-separated; empty = library default
  TvyrOpenSSLLegacyProvider_Options LegacyProvider;
  bool operator==(const TvyrOpenSSLClient_Options&) const = default;
};

// Settings of the Secure Channel provider; kept so option objects round-trip, unused on this system.
struct TvyrSChannelClient_Options {
  std::string CertHash;
  TwsSChannelCertStoreName CertStoreName = TwsSChannelCertStoreName::scsnMY;
  TwsSChannelCertStorePath CertStorePath = TwsSChannelCertStorePath::scspStoreCurrentUser;
  std::string CipherList;
  bool UseLegacyCredentials = false;
  bool operator==(const TvyrSChannelClient_Options&) const = default;
};

struct TvyrWSTLS_Options {
  TwsTLSIOHandler IOHandler = TwsTLSIOHandler::iohOpenSSL;
  TwsTLSVersions Version = TwsTLSVersions::tlsUndefined;  // tlsUndefined allows TLS 1.0 to 1.3
  bool VerifyCertificate = true;  // on by default: an unchecked peer can be anyone on the path
  int VerifyDepth = 0;            // maximum intermediate CAs; 0 or less keeps OpenSSL's limit
  std::string CertFile;           // client certificate (PEM, may hold the chain)
  std::string KeyFile;            // its private key (PEM, may be encrypted with Password)
  std::string RootCertFile;       // trusted roots (PEM); empty = the system trust store
  std::string Password;           // answers the private key's password prompt
  std::vector<std::string> ALPNProtocols;
  TvyrOpenSSLClient_Options OpenSSL_Options;
  TvyrSChannelClient_Options SChannel_Options;
  bool operator==(const TvyrWSTLS_Options&) const = default;
};

struct TvyrWSProxy_Options {
  bool Enabled = false;
  std::string Host;
  int Port = 8080;
  std::string Username;
  std::string Password;
  TwsProxy ProxyType = TwsProxy::pxyHTTP;
  bool operator==(const TvyrWSProxy_Options&) const = default;
};

struct TvyrWSLogFile {
  bool Enabled = false;
  std::string FileName;
  bool UnMaskFrames = true;  // log the payload of each frame the client writes instead of its masked bytes
  bool Raw = false;          // also log every buffer as hexadecimal
};

struct TvyrWSThrottle {
  bool Enabled = false;
  int BitsPerSec = 0;  // 0 or less: no delay
};

}  // namespace vyr
VYR_PUBLIC_END
