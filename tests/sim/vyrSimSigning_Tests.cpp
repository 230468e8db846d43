// The signing kit against published vectors: RFC 4648 (Base64), FIPS 180 examples (SHA-2), RFC 1321
// (MD5), RFC 4231 (HMAC-SHA-2) and RFC 8032 (Ed25519), plus ES256 and PEM round trips.
#include <gtest/gtest.h>

#include <string>

#include "vyrSimSigning.h"

namespace {

using namespace vyrsim;

std::string Unhex(std::string_view aHex) { return FromHex(aHex).value_or("<not hex>"); }

TEST(SimSigning, Base64MatchesRFC4648) {
  const struct {
    std::string_view Text, Base64, Base64Url;
  } cases[] = {{"", "", ""},          {"f", "Zg==", "Zg"},          {"fo", "Zm8=", "Zm8"},        {"foo", "Zm9v", "Zm9v"},
               {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"}, {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
               {"\xfb\xff\xfe", "+//+", "-__-"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text));
    EXPECT_EQ(Base64(c.Text), c.Base64);
    EXPECT_EQ(Base64Url(c.Text), c.Base64Url);
    EXPECT_EQ(FromBase64(c.Base64), std::string(c.Text));
    EXPECT_EQ(FromBase64Url(c.Base64Url), std::string(c.Text));
  }
  for (const std::string_view bad : {"Zg", "Zg=", "Zh==", "Z===", "Zm9v!A==", "-_8="}) {
    EXPECT_EQ(FromBase64(bad), std::nullopt) << bad;
  }
  for (const std::string_view bad : {"Zg==", "Zh", "Z", "+/8"}) {
    EXPECT_EQ(FromBase64Url(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(Hex("\x01\xab"), "01ab");
  EXPECT_EQ(Hex("\x01\xab", true), "01AB");
  EXPECT_EQ(FromHex("01aB"), std::string("\x01\xab"));
  EXPECT_EQ(FromHex("0"), std::nullopt);
  EXPECT_EQ(FromHex("0g"), std::nullopt);
}

TEST(SimSigning, DigestsMatchPublishedVectors) {
  EXPECT_EQ(Hex(Md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha384("abc")), "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(Hex(Sha512("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(SimSigning, HmacMatchesRFC4231) {
  const struct {
    const char* Name;
    std::string Key, Data;
    std::string_view Sha256, Sha384, Sha512;
  } cases[] = {
      {"test case 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {"test case 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Hex(HmacSha256(c.Key, c.Data)), c.Sha256);
    EXPECT_EQ(Hex(HmacSha384(c.Key, c.Data)), c.Sha384);
    EXPECT_EQ(Hex(HmacSha512(c.Key, c.Data)), c.Sha512);
  }
}

TEST(SimSigning, Ed25519MatchesRFC8032Test1) {
  const auto key = Ed25519PrivateKey(Unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  ASSERT_TRUE(key);
  const std::string publicKey = Unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(Ed25519RawPublicKey(key.get()), publicKey);
  const std::string signature = Ed25519Sign(key.get(), "");
  EXPECT_EQ(Hex(signature),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  const auto verifier = LoadPublicKey(PublicKeyPem(Ed25519PublicKey(publicKey).get()));
  ASSERT_TRUE(verifier);
  EXPECT_TRUE(Ed25519Verify(verifier.get(), "", signature));
  EXPECT_FALSE(Ed25519Verify(verifier.get(), "x", signature));
  EXPECT_FALSE(Ed25519PrivateKey("short"));
}

TEST(SimSigning, Es256SignsAsRawRSAndVerifiesThroughPem) {
  const auto key = MakeP256Key();
  const std::string signature = Es256Sign(key.get(), "header.payload");
  EXPECT_EQ(signature.size(), 64u);
  for (const std::string& pem : {Sec1PrivateKeyPem(key.get()), PrivateKeyPem(key.get())}) {
    const auto loaded = LoadPrivateKey(pem);
    ASSERT_TRUE(loaded) << pem;
    EXPECT_TRUE(Es256Verify(loaded.get(), "header.payload", signature));
  }
  EXPECT_EQ(Sec1PrivateKeyPem(key.get()).rfind("-----BEGIN EC PRIVATE KEY-----\n", 0), 0u);
  const auto publicKey = LoadPublicKey(PublicKeyPem(key.get()));
  ASSERT_TRUE(publicKey);
  EXPECT_TRUE(Es256Verify(publicKey.get(), "header.payload", signature));
  std::string tampered = signature;
  tampered[10] ^= 1;
  EXPECT_FALSE(Es256Verify(publicKey.get(), "header.payload", tampered));
  EXPECT_FALSE(Es256Verify(publicKey.get(), "header.payloaD", signature));
  EXPECT_FALSE(Es256Verify(MakeP256Key().get(), "header.payload", signature));
  EXPECT_FALSE(Es256Verify(publicKey.get(), "header.payload", signature.substr(1)));
  EXPECT_FALSE(LoadPrivateKey("not a key"));
}

}  // namespace
