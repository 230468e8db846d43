#include "vyrJWT.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vyrBase_Helpers.h"
#include "vyrPlatform_Exceptions.h"

namespace vyr {

namespace {

using TBioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using TKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TMDCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using TMDPtr = std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)>;
using TSigPtr = std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)>;

constexpr std::size_t cCoordinateSize = 32;  // P-256

std::string Base64URL(std::string_view aText) {
  return EncodeBase64URL({reinterpret_cast<const std::uint8_t*>(aText.data()), aText.size()});
}

// Without a callback OpenSSL asks for a pass phrase on the terminal and waits; this one never
// asks, it only notes that the key wanted one.
int RefusePassPhrase(char* /*aBuffer*/, int /*aSize*/, int /*aWriting*/, void* aAsked) {
  *static_cast<bool*>(aAsked) = true;
  return -1;
}

TKeyPtr LoadKey(std::string_view aPEM) {
  TBioPtr bio(BIO_new_mem_buf(aPEM.data(), static_cast<int>(aPEM.size())), &BIO_free);
  if (!bio) throw TvyrException(std::string(cErrJWTLoadKey));
  bool asked = false;
  TKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &RefusePassPhrase, &asked), &EVP_PKEY_free);
  if (!key && asked) throw TvyrException(std::string(cErrJWTEncryptedKey));
  if (!key) throw TvyrException(std::string(cErrJWTLoadKey));
  // RFC 7518 3.4: ES256 is defined for P-256 only; another curve would give another signature size.
  char curve[64] = {};
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
      !EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, nullptr) ||
      OBJ_sn2nid(curve) != NID_X9_62_prime256v1)
    throw TvyrException(std::string(cErrJWTECKey));
  return key;
}

std::string SignWith(EVP_PKEY* aKey, std::string_view aHeaderJSON, std::string_view aPayloadJSON) {
  TMDPtr sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free);
  if (!sha256) throw TvyrException(std::string(cErrJWTSSLLibrary));

  const std::string signingInput = Base64URL(aHeaderJSON) + "." + Base64URL(aPayloadJSON);
  TMDCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t derSize = 0;
  const auto* input = reinterpret_cast<const unsigned char*>(signingInput.data());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, sha256.get(), nullptr, aKey) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &derSize, input, signingInput.size()) != 1)
    throw TvyrException(std::string(cErrJWTSign));
  std::vector<unsigned char> der(derSize);
  if (EVP_DigestSign(ctx.get(), der.data(), &derSize, input, signingInput.size()) != 1)
    throw TvyrException(std::string(cErrJWTSign));

  // OpenSSL signs in DER (SEQUENCE of two INTEGERs); JWS wants R and S as fixed 32-byte big-endian.
  const unsigned char* derCursor = der.data();
  TSigPtr sig(d2i_ECDSA_SIG(nullptr, &derCursor, static_cast<long>(derSize)), &ECDSA_SIG_free);
  if (!sig) throw TvyrException(std::string(cErrJWTSign));
  std::array<std::uint8_t, 2 * cCoordinateSize> raw{};
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), cCoordinateSize) != static_cast<int>(cCoordinateSize) ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + cCoordinateSize, cCoordinateSize) !=
          static_cast<int>(cCoordinateSize))
    throw TvyrException(std::string(cErrJWTSign));
  return signingInput + "." + EncodeBase64URL(raw);
}

}  // namespace

std::string SignJWT_ES256(std::string_view aHeaderJSON, std::string_view aPayloadJSON, std::string_view aPrivateKeyPEM) {
  const TKeyPtr key = LoadKey(aPrivateKeyPEM);
  return SignWith(key.get(), aHeaderJSON, aPayloadJSON);
}

TvyrJWTSigner_ES256::~TvyrJWTSigner_ES256() { Forget(); }

void TvyrJWTSigner_ES256::Forget() {
  if (!FPEM.empty()) OPENSSL_cleanse(FPEM.data(), FPEM.size());
  FPEM.clear();
  FKey.reset();  // EVP_PKEY_free clears the private key's memory
}

std::string TvyrJWTSigner_ES256::Sign(std::string_view aHeaderJSON, std::string_view aPayloadJSON,
                                      std::string_view aPrivateKeyPEM) {
  std::shared_ptr<EVP_PKEY> key;
  {
    std::scoped_lock lock(FLock);
    if (!FKey || FPEM != aPrivateKeyPEM) {
      Forget();
      FKey = std::shared_ptr<EVP_PKEY>(LoadKey(aPrivateKeyPEM).release(), &EVP_PKEY_free);
      FPEM = aPrivateKeyPEM;
    }
    key = FKey;  // a signature in progress keeps its key while another thread changes it
  }
  return SignWith(key.get(), aHeaderJSON, aPayloadJSON);
}

}  // namespace vyr
