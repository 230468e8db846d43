#pragma once
// JSON Web Tokens signed with ES256 (RFC 7519 compact form, RFC 7518 3.4: ECDSA over P-256 with
// SHA-256, the signature as the 64-byte R||S value). The caller writes the header and payload JSON,
// so each venue keeps its own member order.
#include <string>
#include <string_view>

namespace vyr {

inline constexpr std::string_view cErrJWTLoadKey = "Unable to load private key";
inline constexpr std::string_view cErrJWTECKey = "Unable to get EC Key";
inline constexpr std::string_view cErrJWTSign = "Unable to sign ECDSA";
inline constexpr std::string_view cErrJWTSSLLibrary = "Could not load SSL library.";

// base64url(aHeaderJSON) + "." + base64url(aPayloadJSON) + "." + base64url(R||S), no padding.
// aPrivateKeyPEM is an EC P-256 private key in PEM (SEC1 or PKCS #8). Throws TvyrException with
// one of the texts above when the key cannot be read, is no P-256 key, or signing fails.
std::string SignJWT_ES256(std::string_view aHeaderJSON, std::string_view aPayloadJSON, std::string_view aPrivateKeyPEM);

}  // namespace vyr
