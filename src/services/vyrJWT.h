#pragma once
// JSON Web Tokens signed with ES256 (RFC 7519 compact form, RFC 7518 3.4: ECDSA over P-256 with
// SHA-256, the signature as the 64-byte R||S value). The caller writes the header and payload JSON,
// so each venue keeps its own member order.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "vyrExport.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

VYR_PUBLIC_BEGIN
namespace vyr {

inline constexpr std::string_view cErrJWTLoadKey = "Unable to load private key";
inline constexpr std::string_view cErrJWTEncryptedKey =
    "Unable to load private key: encrypted private keys are not supported";
inline constexpr std::string_view cErrJWTECKey = "Unable to get EC Key";
inline constexpr std::string_view cErrJWTSign = "Unable to sign ECDSA";
inline constexpr std::string_view cErrJWTSSLLibrary = "Could not load SSL library.";

// base64url(aHeaderJSON) + "." + base64url(aPayloadJSON) + "." + base64url(R||S), no padding.
// aPrivateKeyPEM is an EC P-256 private key in PEM (SEC1 or PKCS #8). Throws TvyrException with
// one of the texts above when the key cannot be read, is no P-256 key, or signing fails.
std::string SignJWT_ES256(std::string_view aHeaderJSON, std::string_view aPayloadJSON, std::string_view aPrivateKeyPEM);

// The same, keeping the key of the last PEM text it read: reading a PEM key through OpenSSL 3's
// decoders costs about fifteen signatures, and a venue signs with the same key again and again.
// Thread-safe; the kept key and text are wiped when another key is read and on destruction.
class TvyrJWTSigner_ES256 {
public:
  TvyrJWTSigner_ES256() = default;
  ~TvyrJWTSigner_ES256();
  TvyrJWTSigner_ES256(const TvyrJWTSigner_ES256&) = delete;
  TvyrJWTSigner_ES256& operator=(const TvyrJWTSigner_ES256&) = delete;

  std::string Sign(std::string_view aHeaderJSON, std::string_view aPayloadJSON, std::string_view aPrivateKeyPEM);

private:
  void Forget();
  std::mutex FLock;  // guards FPEM and FKey: streams sign on the main thread, REST calls on theirs
  std::string FPEM;
  std::shared_ptr<evp_pkey_st> FKey;
};

}  // namespace vyr
VYR_PUBLIC_END
