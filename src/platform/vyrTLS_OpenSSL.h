#pragma once
// TLS through the system's OpenSSL 3, as a stage of the TCP client: it runs the handshake over the
// stream below (the socket, or a proxy tunnel) and encrypts everything above it.
#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "vyrExport.h"
#include "vyrTCP_Client.h"
#include "vyrTransport_Options.h"

VYR_PUBLIC_BEGIN
namespace vyr {

enum class TwsSSLHandlerType { sslClient };

// Called for each certificate of the server's chain while it is verified (only with
// VerifyCertificate). aOk is OpenSSL's own verdict, aError its X509_V_ERR_* code, aDepth 0 the
// server's certificate; the returned value decides.
using TvyrSSLVerifyPeer = std::function<bool(const std::string& aSubject, bool aOk, int aDepth, int aError)>;

// Asked first whenever a TLS stage is needed; a stage set into aHandler is used as it is and gets
// none of the TLS options.
using TvyrSSLGetHandler = std::function<void(TwsSSLHandlerType aType, std::shared_ptr<IvyrTransportStage>& aHandler)>;

class TvyrOpenSSLStage;
// Called once our own stage has been created and configured, before it is used.
using TvyrSSLAfterCreateHandler = std::function<void(TwsSSLHandlerType aType, TvyrOpenSSLStage& aHandler)>;

struct TvyrTLSHandlerEvents {
  TvyrSSLGetHandler OnSSLGetHandler;
  TvyrSSLAfterCreateHandler OnSSLAfterCreateHandler;
  TvyrSSLVerifyPeer OnSSLVerifyPeer;
};

class TvyrOpenSSLStage final : public IvyrTransportStage {
public:
  // Builds the TLS context from aOptions at once, so a missing or unreadable certificate, key or root
  // file fails here with its message. aOptions.IOHandler is not looked at (see CreateTLSStage).
  explicit TvyrOpenSSLStage(const TvyrWSTLS_Options& aOptions, TvyrSSLVerifyPeer aOnVerifyPeer = {});
  ~TvyrOpenSSLStage() override;
  TvyrOpenSSLStage(const TvyrOpenSSLStage&) = delete;
  TvyrOpenSSLStage& operator=(const TvyrOpenSSLStage&) = delete;

  // Handshake with aHost over aBelow: SNI = aHost (unless it is an address), and with verification
  // the certificate must name VerifyHost, or aHost when that is empty.
  std::unique_ptr<IvyrByteStream> Open(std::unique_ptr<IvyrByteStream> aBelow, const std::string& aHost,
                                       int aPort) override;

  std::string VerifyHost;  // the name the certificate must carry; empty = the target host

  // The ALPN protocol the server selected in the last handshake; empty when none.
  std::string SelectedALPN() const;
  // The protocol version of the last handshake, as OpenSSL names it ("TLSv1.3").
  std::string NegotiatedVersion() const;
  // The allowed range as protocol numbers (TLS1_VERSION ... TLS1_3_VERSION).
  int MinProtocolVersion() const;
  int MaxProtocolVersion() const;
  // The context every session of this stage is made from, for an OnSSLAfterCreateHandler that sets
  // more than the options cover.
  SSL_CTX* Context() const { return FContext.get(); }

private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> FContext{nullptr, &SSL_CTX_free};
  bool FVerify;
  std::string FPassword;  // the password callback reads it through a pointer: keep its address stable
  TvyrSSLVerifyPeer FOnVerifyPeer;
  mutable std::mutex FResultLock;  // guards FSelectedALPN, FNegotiatedVersion
  std::string FSelectedALPN;
  std::string FNegotiatedVersion;
};

// The TLS settings every client connection of ours gets, shared by the TLS stage and the HTTP client
// so both sides behave alike: the allowed versions (VersionMin widens down to it), ALPN, curves, the
// password callback (reading *aPassword, which must outlive the context), the roots (the system's
// when RootCertFile is empty), certificate and key, and the verify mode with aVerifyCallback and
// VerifyDepth. Throws with OpenSSL's reason when a file cannot be used.
void ConfigureClientContext(SSL_CTX* aContext, const TvyrWSTLS_Options& aOptions, const std::string* aPassword,
                            SSL_verify_cb aVerifyCallback);
// Makes verification require aName (a host name, or an address literal) in the server's certificate.
void SetVerifyHost(X509_VERIFY_PARAM* aParam, const std::string& aName);
// OpenSSL's verdict aOk on the certificate aStore is at, passed through aOnVerifyPeer when it is set.
// An exception from it rejects the certificate and leaves its text in aFailure.
int VerifyPeer(const TvyrSSLVerifyPeer& aOnVerifyPeer, int aOk, X509_STORE_CTX* aStore, std::string& aFailure);

// The Secure Channel provider exists only on Windows; this stage fails every connect saying so.
class TvyrSChannelStage final : public IvyrTransportStage {
public:
  std::unique_ptr<IvyrByteStream> Open(std::unique_ptr<IvyrByteStream> aBelow, const std::string& aHost,
                                       int aPort) override;
};

// Obtains the TLS stage for a connection: OnSSLGetHandler's stage when it supplies one, otherwise a
// stage built from aOptions (OpenSSL, or the failing Secure Channel stage for iohSChannel), and for
// our OpenSSL stage OnSSLAfterCreateHandler is called before it is returned.
std::shared_ptr<IvyrTransportStage> CreateTLSStage(const TvyrWSTLS_Options& aOptions,
                                                   const TvyrTLSHandlerEvents& aEvents,
                                                   TwsSSLHandlerType aType = TwsSSLHandlerType::sslClient);

inline constexpr const char* cErrSChannelUnavailable =
    "TLS through the Secure Channel provider (iohSChannel) is not available on this system; use iohOpenSSL.";

}  // namespace vyr
VYR_PUBLIC_END
