#include "vyrSimSigning.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace vyrsim {

namespace {

void Check(bool aOk, const char* aWhat) {
  if (!aOk) throw std::runtime_error(std::string("signing kit: ") + aWhat + " failed");
}

const unsigned char* Bytes(std::string_view aText) { return reinterpret_cast<const unsigned char*>(aText.data()); }
unsigned char* Bytes(std::string& aText) { return reinterpret_cast<unsigned char*>(aText.data()); }

using TBioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using TMdContextPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

TBioPtr ReadBio(std::string_view aText) {
  return TBioPtr(BIO_new_mem_buf(aText.data(), static_cast<int>(aText.size())), &BIO_free);
}

template <class TWrite> std::string WritePem(TWrite aWrite, const char* aWhat) {
  TBioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  Check(bio && aWrite(bio.get()) == 1, aWhat);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string Digest(const EVP_MD* aType, std::string_view aData) {
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned length = 0;
  Check(EVP_Digest(aData.data(), aData.size(), Bytes(out), &length, aType, nullptr) == 1, "EVP_Digest");
  out.resize(length);
  return out;
}

std::string Hmac(const EVP_MD* aType, std::string_view aKey, std::string_view aData) {
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned length = 0;
  Check(HMAC(aType, aKey.data(), static_cast<int>(aKey.size()), Bytes(aData), aData.size(), Bytes(out), &length) != nullptr, "HMAC");
  out.resize(length);
  return out;
}

std::string EncodeBase64(std::string_view aBytes, const char* aAlphabet, bool aPad) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= aBytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(aBytes[i]) << 16 | static_cast<unsigned char>(aBytes[i + 1]) << 8 |
                       static_cast<unsigned char>(aBytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += aAlphabet[(v >> shift) & 0x3F];
  }
  const std::size_t left = aBytes.size() - i;
  if (left > 0) {
    unsigned v = static_cast<unsigned char>(aBytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(aBytes[i + 1]) << 8;
    out += aAlphabet[(v >> 18) & 0x3F];
    out += aAlphabet[(v >> 12) & 0x3F];
    if (left == 2) out += aAlphabet[(v >> 6) & 0x3F];
    if (aPad) out += left == 1 ? "==" : "=";
  }
  return out;
}

// Strict decoding: only the alphabet, padding exactly where aPadded needs it, no stray bits.
std::optional<std::string> DecodeBase64(std::string_view aText, std::string_view aAlphabet, bool aPadded) {
  if (aPadded) {
    if (aText.size() % 4 != 0) return std::nullopt;
    for (int i = 0; i < 2 && !aText.empty() && aText.back() == '='; ++i) aText.remove_suffix(1);
  } else if (aText.size() % 4 == 1) {
    return std::nullopt;
  }
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : aText) {
    const auto at = aAlphabet.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;  // stray bits: not canonical
  return out;
}

constexpr char cBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char cBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string Hex(std::string_view aBytes, bool aUpper) {
  const char* digits = aUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(aBytes.size() * 2);
  for (const char c : aBytes) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

std::optional<std::string> FromHex(std::string_view aText) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (aText.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < aText.size(); i += 2) {
    const int high = value(aText[i]), low = value(aText[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
  }
  return out;
}

std::string Base64(std::string_view aBytes) { return EncodeBase64(aBytes, cBase64, true); }
std::optional<std::string> FromBase64(std::string_view aText) { return DecodeBase64(aText, cBase64, true); }
std::string Base64Url(std::string_view aBytes) { return EncodeBase64(aBytes, cBase64Url, false); }
std::optional<std::string> FromBase64Url(std::string_view aText) { return DecodeBase64(aText, cBase64Url, false); }

std::string Md5(std::string_view aData) { return Digest(EVP_md5(), aData); }
std::string Sha256(std::string_view aData) { return Digest(EVP_sha256(), aData); }
std::string Sha384(std::string_view aData) { return Digest(EVP_sha384(), aData); }
std::string Sha512(std::string_view aData) { return Digest(EVP_sha512(), aData); }
std::string HmacSha256(std::string_view aKey, std::string_view aData) { return Hmac(EVP_sha256(), aKey, aData); }
std::string HmacSha384(std::string_view aKey, std::string_view aData) { return Hmac(EVP_sha384(), aKey, aData); }
std::string HmacSha512(std::string_view aKey, std::string_view aData) { return Hmac(EVP_sha512(), aKey, aData); }

TSimKey MakeP256Key() {
  TSimKey key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

TSimKey MakeEd25519Key() {
  TSimKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  Check(key != nullptr, "EVP_PKEY_Q_keygen");
  return key;
}

TSimKey Ed25519PrivateKey(std::string_view aSeed) {
  if (aSeed.size() != 32) return TSimKey(nullptr, &EVP_PKEY_free);
  return TSimKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(aSeed), aSeed.size()), &EVP_PKEY_free);
}

TSimKey Ed25519PublicKey(std::string_view aRaw) {
  if (aRaw.size() != 32) return TSimKey(nullptr, &EVP_PKEY_free);
  return TSimKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(aRaw), aRaw.size()), &EVP_PKEY_free);
}

std::string Ed25519RawPublicKey(EVP_PKEY* aKey) {
  std::string out(32, '\0');
  std::size_t length = out.size();
  Check(EVP_PKEY_get_raw_public_key(aKey, Bytes(out), &length) == 1 && length == 32, "EVP_PKEY_get_raw_public_key");
  return out;
}

TSimKey LoadPrivateKey(std::string_view aPem) {
  const auto bio = ReadBio(aPem);
  return TSimKey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
}

TSimKey LoadPublicKey(std::string_view aPem) {
  const auto bio = ReadBio(aPem);
  return TSimKey(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
}

std::string PrivateKeyPem(EVP_PKEY* aKey) {
  return WritePem([aKey](BIO* aBio) { return PEM_write_bio_PrivateKey(aBio, aKey, nullptr, nullptr, 0, nullptr, nullptr); },
                  "PEM_write_bio_PrivateKey");
}

std::string Sec1PrivateKeyPem(EVP_PKEY* aKey) {
  return WritePem([aKey](BIO* aBio) { return PEM_write_bio_PrivateKey_traditional(aBio, aKey, nullptr, nullptr, 0, nullptr, nullptr); },
                  "PEM_write_bio_PrivateKey_traditional");
}

std::string PublicKeyPem(EVP_PKEY* aKey) {
  return WritePem([aKey](BIO* aBio) { return PEM_write_bio_PUBKEY(aBio, aKey); }, "PEM_write_bio_PUBKEY");
}

std::string Es256Sign(EVP_PKEY* aKey, std::string_view aData) {
  TMdContextPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t length = 0;
  Check(context && EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, aKey) == 1 &&
            EVP_DigestSign(context.get(), nullptr, &length, Bytes(aData), aData.size()) == 1,
        "EVP_DigestSign");
  std::string der(length, '\0');
  Check(EVP_DigestSign(context.get(), Bytes(der), &length, Bytes(aData), aData.size()) == 1, "EVP_DigestSign");
  const auto* p = Bytes(std::string_view(der));
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)), &ECDSA_SIG_free);
  Check(signature != nullptr, "d2i_ECDSA_SIG");
  std::string raw(64, '\0');
  Check(BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), Bytes(raw), 32) == 32 &&
            BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), Bytes(raw) + 32, 32) == 32,
        "BN_bn2binpad");
  return raw;
}

bool Es256Verify(EVP_PKEY* aKey, std::string_view aData, std::string_view aSignature) {
  if (!aKey || aSignature.size() != 64) return false;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(ECDSA_SIG_new(), &ECDSA_SIG_free);
  if (!signature) return false;
  BIGNUM* r = BN_bin2bn(Bytes(aSignature), 32, nullptr);
  BIGNUM* s = BN_bin2bn(Bytes(aSignature) + 32, 32, nullptr);
  if (!r || !s || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(signature.get(), &der);
  if (derLength <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(der, [](unsigned char* p) { OPENSSL_free(p); });
  TMdContextPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, aKey) == 1 &&
         EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(derLength), Bytes(aData), aData.size()) == 1;
}

std::string Ed25519Sign(EVP_PKEY* aKey, std::string_view aData) {
  TMdContextPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string out(64, '\0');
  std::size_t length = out.size();
  // RFC 8032 5.1: Ed25519 hashes the message itself, so there is no digest to name.
  Check(context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, aKey) == 1 &&
            EVP_DigestSign(context.get(), Bytes(out), &length, Bytes(aData), aData.size()) == 1 && length == 64,
        "EVP_DigestSign (Ed25519)");
  return out;
}

bool Ed25519Verify(EVP_PKEY* aKey, std::string_view aData, std::string_view aSignature) {
  if (!aKey || aSignature.size() != 64) return false;
  TMdContextPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, aKey) == 1 &&
         EVP_DigestVerify(context.get(), Bytes(aSignature), aSignature.size(), Bytes(aData), aData.size()) == 1;
}

}  // namespace vyrsim
