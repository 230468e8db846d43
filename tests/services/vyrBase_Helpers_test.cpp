#include "vyrBase_Helpers.h"
#include "vyrRequest_Helpers.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrJWT.h"
#include "vyrMessageOf.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrRandom.h"

namespace vyr {
namespace {

using namespace std::chrono;
using namespace std::string_view_literals;

std::string Lower(std::string aText) {
  for (char& c : aText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return aText;
}

TvyrBytes Repeat(std::uint8_t aByte, std::size_t aCount) { return TvyrBytes(aCount, aByte); }
TvyrBytes Bytes(std::string_view aText) { return TvyrBytes(aText.begin(), aText.end()); }
std::string_view Text(const TvyrBytes& aBytes) { return {reinterpret_cast<const char*>(aBytes.data()), aBytes.size()}; }

// A fresh P-256 key as PEM: plain, or encrypted with a pass phrase in the PKCS #8 or the
// traditional form, made here so no key file is kept anywhere.
enum class TKeyForm { kfPlain, kfEncryptedPkcs8, kfEncryptedTraditional };
std::string NewEcKeyPem(TKeyForm aForm) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  char phrase[] = "test pass phrase";
  const int length = static_cast<int>(sizeof phrase - 1);
  auto* phraseBytes = reinterpret_cast<unsigned char*>(phrase);
  int written = 0;
  switch (aForm) {
    case TKeyForm::kfPlain: written = PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr); break;
    case TKeyForm::kfEncryptedPkcs8:
      written = PEM_write_bio_PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), phraseBytes, length, nullptr, nullptr);
      break;
    case TKeyForm::kfEncryptedTraditional:
      written = PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), EVP_aes_256_cbc(), phraseBytes, length,
                                                     nullptr, nullptr);
      break;
  }
  if (written != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

TEST(JWT, EncryptedKeysAreRefusedWithoutAPrompt) {
  const struct {
    const char* Name;
    TKeyForm Form;
    std::string Failure;  // "" = signs
  } cases[] = {
      {"plain key", TKeyForm::kfPlain, ""},
      {"encrypted PKCS #8", TKeyForm::kfEncryptedPkcs8,
       "Unable to load private key: encrypted private keys are not supported"},
      {"encrypted traditional EC key", TKeyForm::kfEncryptedTraditional,
       "Unable to load private key: encrypted private keys are not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string pem = NewEcKeyPem(c.Form);
    ASSERT_FALSE(pem.empty());
    EXPECT_EQ(c.Form != TKeyForm::kfPlain, pem.find("ENCRYPTED") != std::string::npos) << pem;
    for (const bool cached : {false, true}) {
      std::string failure;
      try {
        TvyrJWTSigner_ES256 signer;
        const std::string token = cached ? signer.Sign(R"({"alg":"ES256"})", "{}", pem)
                                         : SignJWT_ES256(R"({"alg":"ES256"})", "{}", pem);
        EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      EXPECT_EQ(failure, c.Failure);
    }
  }
}

// RFC 4231 section 4 (case 5, a truncated output, has no counterpart here).
TEST(Helpers, HMACMatchesRFC4231) {
  TvyrBytes key4;
  for (std::uint8_t b = 1; b <= 25; ++b) key4.push_back(b);
  const struct {
    const char* Name;
    TvyrBytes Key, Data;
    std::string_view Sha256, Sha512;
  } cases[] = {
      {"case 1", Repeat(0x0b, 20), Bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {"case 2", Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {"case 3", Repeat(0xaa, 20), Repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
      {"case 4", key4, Repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
      {"case 6", Repeat(0xaa, 131), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {"case 7", Repeat(0xaa, 131),
       Bytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
             "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(GetHMACSHA256(Text(c.Data), c.Key, false), c.Sha256);
    EXPECT_EQ(GetHMACSHA512(c.Data, c.Key, false), c.Sha512);
  }
  EXPECT_EQ(GetHMACSHA256("what do ya want for nothing?", "Jefe", false),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Helpers, HMACFormsAndKeys) {
  // The widely published example with key "key"; Base64 is the same 32 bytes, 44 characters.
  constexpr std::string_view fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(GetHMACSHA256(fox, "key", false), "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_EQ(GetHMACSHA256(fox, "key", true), "97yD9DBThCSxMpjmqm+xQ+9NWaFJRhdZl0edvC0aPNg=");
  EXPECT_EQ(GetHMACSHA512(Bytes("what do ya want for nothing?"), Bytes("Jefe"), true),
            "Fkt6e/z4GeLjlfvnO1bgo4e9ZCIugx/WECcM1+olBVSXWL91wFqZSm0DT2X48Ob9yuqxo01Ka0tjbgcKOLznNw==");
  EXPECT_EQ(GetHMACSHA256("", "", false), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // Non-ASCII key and message are taken as their UTF-8 bytes.
  EXPECT_EQ(GetHMACSHA256("M\xC3\xBCller", "\xC3\xA9", false),
            "b52d365043760fa70abf5712fbe89a5c1578fbef31dc6b3ab14d2b75c2f48b36");
}

// FIPS 180-4 examples (one block, two blocks) and the empty message.
TEST(Helpers, SHA2MatchesFIPS180) {
  const struct {
    std::string_view Message, Sha256, Sha384, Sha512;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b",
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    EXPECT_EQ(Lower(BytesToHex(GetSHA256(c.Message))), c.Sha256);
    EXPECT_EQ(Lower(BytesToHex(GetSHA256(Bytes(c.Message)))), c.Sha256);
    EXPECT_EQ(Lower(BytesToHex(GetSHA384(Bytes(c.Message)))), c.Sha384);
    EXPECT_EQ(Lower(BytesToHex(GetSHA512(Bytes(c.Message)))), c.Sha512);
  }
}

// RFC 1321 appendix A.5; the input is given as hexadecimal pairs of the ASCII text.
TEST(Helpers, MD5OfHexPairsMatchesRFC1321) {
  const struct {
    std::string_view Hex, Md5;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"61", "0CC175B9C0F1B6A831C399E269772661"},
      {"616263", "900150983CD24FB0D6963F7D28E17F72"},
      {"6d65737361676520646967657374", "F96B697D7CB7938D525A2F31AAF161D0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Hex);
    EXPECT_EQ(GetMD5(c.Hex), c.Md5);
  }
}

// RFC 4648 section 10.
TEST(Helpers, Base64MatchesRFC4648) {
  const struct {
    std::string_view Text, Base64;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(EncodeBase64(c.Text), c.Base64);
    EXPECT_EQ(EncodeBase64(Bytes(c.Text)), c.Base64);
    EXPECT_EQ(DecodeBase64ToBytes(c.Base64), Bytes(c.Text));
  }
  EXPECT_EQ(EncodeBase64("\xC3\xA9", true), "w6k=");
  EXPECT_EQ(DecodeBase64ToBytes("Zm9vYg"), Bytes("foob"));  // padding may be left out
  for (const std::string_view bad : {"Zm9v!"sv, "Z"sv, "Zm=9v"sv, "Zm9v\n"sv}) {
    SCOPED_TRACE(bad);
    try {
      DecodeBase64ToBytes(bad);
      ADD_FAILURE() << "no exception";
    } catch (const TvyrException& e) {
      EXPECT_STREQ(e.what(), "Invalid Base64 text.");
    }
  }
  // RFC 4648 section 5: URL alphabet, no padding.
  EXPECT_EQ(EncodeBase64URL(TvyrBytes{0xfb, 0xff, 0xfe}), "-__-");
  EXPECT_EQ(EncodeBase64URL(TvyrBytes{0xfb, 0xff}), "-_8");
  EXPECT_EQ(EncodeBase64URL(Bytes("f")), "Zg");
}

TEST(Helpers, URLEncodeWritesUTF8BytesOutsideTheUnreservedSet) {
  const struct {
    std::string_view Text, Encoded;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b/c", "a%20b%2Fc"},
      {"!*'();:@&=+$,/?#[]%", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D%25"},
      {"\xC3\xA9", "%C3%A9"},
      {"M\xC3\xBCller", "M%C3%BCller"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
      {"\n\x7F", "%0A%7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(URLEncode(c.Text), c.Encoded);
  }
}

TEST(Helpers, UTF8AndHexConversions) {
  EXPECT_EQ(UTF8ToUTF16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
  EXPECT_EQ(UTF16ToUTF8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  // Invalid sequences (overlong, encoded surrogate, stray byte, cut-off) and lone surrogates become U+FFFD.
  EXPECT_EQ(UTF8ToUTF16("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(UTF8ToUTF16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(UTF8ToUTF16("x\xE2\x82"), u"x\uFFFD\uFFFD");
  EXPECT_EQ(UTF16ToUTF8(std::u16string{u'\xD800', u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(UTF8BytesToText(TvyrBytes{0x61, 0xFF, 0xC3, 0xA9}), "a\xEF\xBF\xBD\xC3\xA9");
  EXPECT_EQ(GetUTF8Bytes("\xC3\xA9"), (TvyrBytes{0xC3, 0xA9}));

  EXPECT_EQ(BytesToHex(TvyrBytes{0x00, 0xAB, 0xFF, 0x10}), "00ABFF10");
  EXPECT_EQ(HexToBytes("00abFF1"), (TvyrBytes{0x00, 0xAB, 0xFF}));  // odd trailing digit ignored
  EXPECT_THROW(HexToBytes("0g"), TvyrException);
  EXPECT_THROW(GetMD5("zz"), TvyrException);
}

// Sets TZ for one scope; POSIX rule strings need no time-zone database.
class TTimeZone {
public:
  explicit TTimeZone(const char* aZone) {
    if (const char* old = std::getenv("TZ")) FPrevious = old;
    setenv("TZ", aZone, 1);
    tzset();
  }
  ~TTimeZone() {
    if (FPrevious) setenv("TZ", FPrevious->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  TTimeZone(const TTimeZone&) = delete;
  TTimeZone& operator=(const TTimeZone&) = delete;

private:
  std::optional<std::string> FPrevious;
};

TvyrDateTime Local(int aYear, unsigned aMonth, unsigned aDay, int aHour, int aMinute, int aSecond, int aMilli) {
  return local_days{year{aYear} / aMonth / aDay} + hours{aHour} + minutes{aMinute} + seconds{aSecond} +
         milliseconds{aMilli};
}

TEST(Helpers, UnixTimeAtFixedInstants) {
  constexpr const char* cCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
  const struct {
    const char* Zone;
    TvyrDateTime Time;
    std::string_view Seconds, Milliseconds;
  } cases[] = {
      {"UTC0", Local(1970, 1, 1, 0, 0, 0, 500), "0", "0500"},
      {"XYZ-2", Local(1970, 1, 1, 2, 0, 0, 500), "0", "0500"},
      {"ABC+5", Local(1969, 12, 31, 19, 0, 1, 123), "1", "1123"},
      // The offset is the one in force on the date given, summer or winter.
      {cCentralEurope, Local(2024, 7, 1, 12, 0, 0, 42), "1719828000", "1719828000042"},
      {cCentralEurope, Local(2024, 1, 1, 12, 0, 0, 999), "1704106800", "1704106800999"},
      {"UTC0", Local(1969, 12, 31, 23, 59, 58, 750), "-1", "-1250"},
      {"UTC0", Local(1969, 12, 31, 23, 59, 59, 500), "0", "-0500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Zone) + " " + std::string(c.Milliseconds));
    const TTimeZone zone(c.Zone);
    EXPECT_EQ(GetUnixTime(false, c.Time), c.Seconds);
    EXPECT_EQ(GetUnixTime(true, c.Time), c.Milliseconds);
  }
}

TEST(Helpers, LocalNowConvertsBackToTheSystemClock) {
  const TTimeZone zone("XYZ-2");
  const auto before = floor<milliseconds>(system_clock::now());
  const TvyrUTCDateTime utc = LocalToUTC();
  const auto after = system_clock::now();
  EXPECT_GE(utc, before);
  EXPECT_LE(utc, after);
  const auto local = LocalNow();
  EXPECT_GE(local.time_since_epoch() - hours{2}, before.time_since_epoch());
}

TEST(Helpers, TimeStampMillisecondsCountsFromYearOne) {
  EXPECT_EQ(GetTimeStampMilliseconds(Local(1899, 12, 30, 0, 0, 0, 0)), 59926521600000);
  EXPECT_EQ(GetTimeStampMilliseconds(Local(1, 1, 1, 0, 0, 0, 0)), 86400000);  // day 1
  EXPECT_EQ(GetTimeStampMilliseconds(Local(1970, 1, 1, 0, 0, 0, 123)), 62135683200123);
}

TEST(Helpers, NewGUIDIsVersion4FromTheRandomSource) {
  for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    SetRandomSource([fill](std::span<std::uint8_t> aBytes) { std::fill(aBytes.begin(), aBytes.end(), fill); });
    const std::string guid = NewGUID();
    SetRandomSource({});
    EXPECT_EQ(guid, fill == 0 ? "00000000000040008000000000000000" : "FFFFFFFFFFFF4FFFBFFFFFFFFFFFFFFF");
  }
  const std::string a = NewGUID();
  const std::string b = NewGUID();
  EXPECT_NE(a, b);
  for (const std::string& guid : {a, b}) {
    ASSERT_EQ(guid.size(), 32u);
    EXPECT_EQ(guid.find_first_not_of("0123456789ABCDEF"), std::string::npos) << guid;
    EXPECT_EQ(guid[12], '4');
    EXPECT_NE(std::string_view("89AB").find(guid[16]), std::string_view::npos) << guid;
  }
}

TEST(Helpers, ContainsTextAndReplaceAll) {
  EXPECT_TRUE(ContainsText("0:25:60:websocket,polling", "WebSocket"));
  EXPECT_TRUE(ContainsText("abc", ""));
  EXPECT_FALSE(ContainsText("ab", "abc"));
  EXPECT_FALSE(ContainsText("web socket", "websocket"));

  const struct {
    std::string_view Text, Old, New, Result;
  } cases[] = {
      {R"({"ping":1700000000})", "ping", "pong", R"({"pong":1700000000})"},
      {"Ping ping", "ping", "pong", "Ping pong"},  // case-sensitive
      {"aaa", "a", "aa", "aaaaaa"},              // replacements are not scanned again
      {"wss://host/x", "wss://", "https://", "https://host/x"},
      {R"({\"channel\":\"x\"})", R"(\")", R"(")", R"({"channel":"x"})"},
      {"abc", "", "x", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ReplaceAll(c.Text, c.Old, c.New), c.Result);
  }
}

}  // namespace
}  // namespace vyr

// ---------------------------------------------------------------------------------------------
// Request helpers

namespace vyr {
namespace {

TEST(RequestHelpers, Decimals) {
  using vyrtest::MessageOf;
  const struct {
    double Value;
    int Digits;
    const char* Fixed;
    const char* Shortest;
    const char* General;
  } cases[] = {
      {0.1, 8, "0.10000000", "0.1", "0.1"},
      {30000, 2, "30000.00", "30000", "30000"},
      {1e-7, 8, "0.00000010", "0.0000001", "0.0000001"},
      {524750.07, 10, "524750.0700000000", "524750.07", "524750.07"},
      {-0.125, 3, "-0.125", "-0.125", "-0.125"},
      {1234, 0, "1234", "1234", "1234"},
      {9007199254740991.0, 0, "9007199254740991", "9007199254740991", "9007199254740990"},
      {0, 3, "0.000", "0", "0"},
      // Refused, never rounded: another amount than the one typed would go out.
      {0.123456789, 8, "'0.123456789' has more decimals than the venue takes (8)", "0.123456789", "0.123456789"},
      {0.000000015, 8, "'0.000000015' has more decimals than the venue takes (8)", "0.000000015", "0.000000015"},
      {1e-9, 8, "'0.000000001' has more decimals than the venue takes (8)", "0.000000001", "0.000000001"},
      {-0.004, 2, "'-0.004' has more decimals than the venue takes (2)", "-0.004", "-0.004"},
      {1234.5678, 0, "'1234.5678' has more decimals than the venue takes (0)", "1234.5678", "1234.5678"},
      {0.1 + 0.2, 8, "'0.30000000000000004' has more decimals than the venue takes (8)", "0.30000000000000004", "0.3"},
      {9007199254740993.0, 8, "'9007199254740992' is too large to be sent exactly", "9007199254740992", "9007199254740990"},
      {-1e21, 1, "'-1000000000000000000000' is too large to be sent exactly", "-1000000000000000000000", "-1000000000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shortest);
    EXPECT_EQ(c.Fixed[0] == '\'' ? MessageOf([&] { FormatDecimal(c.Value, c.Digits); }) : FormatDecimal(c.Value, c.Digits), c.Fixed);
    EXPECT_EQ(FormatDecimalShortest(c.Value), c.Shortest);
    EXPECT_EQ(FormatDecimalGeneral(c.Value), c.General);
  }
}

TEST(RequestHelpers, JSONObjectEscapesValuesAndKeepsSlashes) {
  TvyrJSONObject object;
  object.Add("kid", "organizations/1/apiKeys/2").Add("q", "a\"b\\c\n").AddRaw("n", "1").AddBool("b", false);
  EXPECT_EQ(object.Text(), R"({"kid":"organizations/1/apiKeys/2","q":"a\"b\\c\n","n":1,"b":false})");
  EXPECT_EQ(TvyrJSONObject().Text(), "{}");
}

TEST(RequestHelpers, FieldsKeepOrderAndEncode) {
  TvyrRequestFields fields{{"symbol", "BTC-USD"}, {"id", "a/b"}};
  fields.AddNotEmpty("empty", "").AddNotEmpty("side", "BUY").AddNotZero("zero", 0, 8).AddNotZero("qty", 0.5, 8).Add("x y", "1&2=3");
  EXPECT_EQ(fields.Take("id"), "a/b");
  EXPECT_EQ(fields.Take("id"), std::nullopt);
  EXPECT_EQ(fields.EncodedQuery(), "symbol=BTC-USD&side=BUY&qty=0.50000000&x%20y=1%262%3D3");
  EXPECT_EQ(fields.JSONObject(), R"({"symbol":"BTC-USD","side":"BUY","qty":"0.50000000","x y":"1&2=3"})");
}

TEST(RequestHelpers, WireTexts) {
  enum class TSide { sBuy, sSell };
  constexpr TvyrWireTexts<TSide, 2> cSides{{"BUY", "SELL"}};
  EXPECT_EQ(cSides(TSide::sSell), "SELL");
  EXPECT_EQ(cSides.Find("BUY"), TSide::sBuy);
  EXPECT_EQ(cSides.Find("buy"), std::nullopt);
}

}  // namespace
}  // namespace vyr
