#pragma once
// The signing kit of the simulator and the tests: encodings, digests, HMAC and the two signature
// schemes venues use, on OpenSSL directly. It shares no code with the product, so that it can judge
// the product's signatures. Bytes travel in std::string. Functions that can only fail on an OpenSSL
// fault throw std::runtime_error; decoders and key loaders answer "nothing" for bad input.
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vyrsim {

// ---- encodings ----
std::string Hex(std::string_view aBytes, bool aUpper = false);
std::optional<std::string> FromHex(std::string_view aText);  // either letter case
std::string Base64(std::string_view aBytes);                  // RFC 4648 section 4, padded
std::optional<std::string> FromBase64(std::string_view aText);     // padded, canonical
std::string Base64Url(std::string_view aBytes);                    // RFC 4648 section 5, unpadded
std::optional<std::string> FromBase64Url(std::string_view aText);  // unpadded, canonical

// ---- digests and HMAC (raw bytes) ----
std::string Md5(std::string_view aData);
std::string Sha256(std::string_view aData);
std::string Sha384(std::string_view aData);
std::string Sha512(std::string_view aData);
std::string HmacSha256(std::string_view aKey, std::string_view aData);
std::string HmacSha384(std::string_view aKey, std::string_view aData);
std::string HmacSha512(std::string_view aKey, std::string_view aData);

// ---- keys ----
using TSimKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
TSimKey MakeP256Key();
TSimKey MakeEd25519Key();
TSimKey Ed25519PrivateKey(std::string_view aSeed);  // the 32-byte seed of RFC 8032; null when it is not 32 bytes
TSimKey Ed25519PublicKey(std::string_view aRaw);    // the 32-byte public key; null when it is not 32 bytes
std::string Ed25519RawPublicKey(EVP_PKEY* aKey);
TSimKey LoadPrivateKey(std::string_view aPem);  // PKCS#8 or traditional (SEC1) PEM; null when it is neither
TSimKey LoadPublicKey(std::string_view aPem);   // SubjectPublicKeyInfo PEM; null when it is not
std::string PrivateKeyPem(EVP_PKEY* aKey);      // PKCS#8 "-----BEGIN PRIVATE KEY-----"
std::string Sec1PrivateKeyPem(EVP_PKEY* aKey);  // "-----BEGIN EC PRIVATE KEY-----"
std::string PublicKeyPem(EVP_PKEY* aKey);       // "-----BEGIN PUBLIC KEY-----"

// ---- signatures ----
// ES256 (RFC 7518 3.4): ECDSA P-256 over SHA-256, written as the 64 bytes R||S, not DER.
std::string Es256Sign(EVP_PKEY* aKey, std::string_view aData);
bool Es256Verify(EVP_PKEY* aKey, std::string_view aData, std::string_view aSignature);
// Ed25519 (RFC 8032): 64-byte signatures over the message itself.
std::string Ed25519Sign(EVP_PKEY* aKey, std::string_view aData);
bool Ed25519Verify(EVP_PKEY* aKey, std::string_view aData, std::string_view aSignature);

}  // namespace vyrsim
