/*
 * Supports a test venue simulator: it reads and writes JSON, encodes base64url, makes random
 * identifiers and UTC timestamps, builds a short-lived CA and localhost server certificate on
 * disk, and checks ES256-signed tokens. A token flows through CheckToken, which splits it, decodes
 * each part with Base64UrlDecode, parses header and payload through TJsonReader into TJson trees,
 * checks their exact member sets with HasExactly and the TJson accessors, and finally checks the
 * signature with VerifyES256. MakePki chains MakeP256Key, MakeCert and the PEM writers into
 * TPrivateDir::Write, so the returned paths are only usable while that TPrivateDir is alive.
 * OpenSSL failures become std::runtime_error through Check; file failures become
 * std::system_error.
 */
#include "vyrVenueSim_Support.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>

namespace vyrtest::sim {

namespace {

// ---- JSON reader ----

class TJsonReader {
public:
  // Only a view is kept, so the text must outlive the reader; parsing starts at offset 0.
  explicit TJsonReader(std::string_view aText) : FText(aText) {}

  // Exactly one value is accepted, with only blanks after it: "1 2" fails because the second
  // number is left unread. Any error yields nullopt and the partly filled value is dropped.
  std::optional<TJson> Document() {
    TJson value;
    SkipBlanks();
    if (!Value(value, 0)) return std::nullopt;
    SkipBlanks();
    if (FPos != FText.size()) return std::nullopt;
    return value;
  }

private:
  // Value rejects anything nested deeper than this, which bounds the recursion through Object and
  // Array.
  static constexpr int cMaxDepth = 64;

  void SkipBlanks() {
    while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\n' || FText[FPos] == '\r'))
      ++FPos;
  }
  bool Eat(char aChar) {
    if (FPos < FText.size() && FText[FPos] == aChar) {
      ++FPos;
      return true;
    }
    return false;
  }
  // substr clamps at the end of the text, so a cut-off word such as "tru" compares unequal and
  // fails without reading past the end.
  bool Word(std::string_view aWord) {
    if (FText.substr(FPos, aWord.size()) != aWord) return false;
    FPos += aWord.size();
    return true;
  }

  // Dispatches on the first character; anything not matched falls to Number, which fails unless it
  // sees a digit.
  bool Value(TJson& aValue, int aDepth) {
    // The position check also makes empty or all-blank input fail.
    if (aDepth > cMaxDepth || FPos >= FText.size()) return false;
    const char c = FText[FPos];
    if (c == '{') return Object(aValue, aDepth);
    if (c == '[') return Array(aValue, aDepth);
    if (c == '"') {
      aValue.Kind = TJson::TKind::jkString;
      return String(aValue.Text);
    }
    if (c == 't' || c == 'f') {
      // Kind and Bool are set before Word confirms the spelling; on failure the caller discards
      // the value anyway.
      aValue.Kind = TJson::TKind::jkBool;
      aValue.Bool = c == 't';
      return Word(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      aValue.Kind = TJson::TKind::jkNull;
      return Word("null");
    }
    return Number(aValue);
  }

  // Members keep their order and duplicates are kept; TJson::Find later returns the first match.
  bool Object(TJson& aValue, int aDepth) {
    aValue.Kind = TJson::TKind::jkObject;
    // Steps over the '{' that Value already looked at.
    ++FPos;
    SkipBlanks();
    if (Eat('}')) return true;
    for (;;) {
      SkipBlanks();
      std::string name;
      // A member name must be a quoted string; an empty name is allowed.
      if (FPos >= FText.size() || FText[FPos] != '"' || !String(name)) return false;
      SkipBlanks();
      if (!Eat(':')) return false;
      SkipBlanks();
      TJson member;
      if (!Value(member, aDepth + 1)) return false;
      aValue.Members.emplace_back(std::move(name), std::move(member));
      SkipBlanks();
      // After each member only '}' or ',' may follow, and the loop then requires a quote, so a
      // trailing comma as in {"a":1,} fails.
      if (Eat('}')) return true;
      if (!Eat(',')) return false;
    }
  }

  bool Array(TJson& aValue, int aDepth) {
    aValue.Kind = TJson::TKind::jkArray;
    ++FPos;
    SkipBlanks();
    if (Eat(']')) return true;
    for (;;) {
      SkipBlanks();
      TJson item;
      // A trailing comma as in [1,] fails here, because ']' is not a value.
      if (!Value(item, aDepth + 1)) return false;
      aValue.Items.push_back(std::move(item));
      SkipBlanks();
      if (Eat(']')) return true;
      if (!Eat(',')) return false;
    }
  }

  // Checks JSON number grammar and keeps the raw text without converting it, so large or
  // fractional values are stored exactly; TJson::Integer converts later.
  bool Number(TJson& aValue) {
    const std::size_t start = FPos;
    auto digits = [this] {
      const std::size_t from = FPos;
      while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') ++FPos;
      return FPos - from;
    };
    Eat('-');
    // A leading 0 stops the integer part, so in "01" the '1' is left over and the parse fails on
    // trailing text or a missing comma.
    if (Eat('0')) {
      // no leading zeros
    } else if (digits() == 0) {
      return false;
    }
    // A dot needs at least one digit after it: "1." fails.
    if (Eat('.') && digits() == 0) return false;
    if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
      ++FPos;
      // At most one exponent sign, and it is optional.
      if (!Eat('+')) Eat('-');
      if (digits() == 0) return false;
    }
    aValue.Kind = TJson::TKind::jkNumber;
    aValue.Text = std::string(FText.substr(start, FPos - start));
    return true;
  }

  // Reads exactly four hex digits into aCode, for example "00e9" gives 0xE9; the position advances
  // even on failure, but failure ends the whole parse.
  bool Hex4(unsigned& aCode) {
    if (FText.size() - FPos < 4) return false;
    aCode = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = FText[FPos++];
      aCode <<= 4;
      if (c >= '0' && c <= '9') aCode |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') aCode |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') aCode |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Encodes one code point as UTF-8, for example 0xE9 becomes 0xC3 0xA9.
  static void AppendUtf8(std::string& aOut, unsigned aCode) {
    if (aCode < 0x80) {
      aOut += static_cast<char>(aCode);
    } else if (aCode < 0x800) {
      aOut += static_cast<char>(0xC0 | (aCode >> 6));
      aOut += static_cast<char>(0x80 | (aCode & 0x3F));
    } else if (aCode < 0x10000) {
      aOut += static_cast<char>(0xE0 | (aCode >> 12));
      aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
      aOut += static_cast<char>(0x80 | (aCode & 0x3F));
    } else {
      // Only surrogate pairs reach this branch, so aCode is at most 0x10FFFF.
      aOut += static_cast<char>(0xF0 | (aCode >> 18));
      aOut += static_cast<char>(0x80 | ((aCode >> 12) & 0x3F));
      aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
      aOut += static_cast<char>(0x80 | (aCode & 0x3F));
    }
  }

  // Expects FPos on the opening quote. Bytes of 0x20 and above are copied unchanged, so UTF-8 in
  // the text passes straight through.
  bool String(std::string& aOut) {
    ++FPos;  // the opening quote
    while (FPos < FText.size()) {
      const char c = FText[FPos++];
      if (c == '"') return true;
      // Raw control characters must be escaped inside a string.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        aOut += c;
        continue;
      }
      if (FPos >= FText.size()) return false;
      const char e = FText[FPos++];
      switch (e) {
        case '"': aOut += '"'; break;
        case '\\': aOut += '\\'; break;
        case '/': aOut += '/'; break;
        case 'b': aOut += '\b'; break;
        case 'f': aOut += '\f'; break;
        case 'n': aOut += '\n'; break;
        case 'r': aOut += '\r'; break;
        case 't': aOut += '\t'; break;
        case 'u': {
          unsigned code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
          }
          AppendUtf8(aOut, code);
          break;
        }
        default: return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

// Turns a failed OpenSSL or random step into a runtime_error named after aWhat.
void Check(bool aOk, const char* aWhat) {
  if (!aOk) throw std::runtime_error(std::string("venue simulator: ") + aWhat + " failed");
}

using TBioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Copies everything written to a memory BIO into a string.
std::string BioText(BIO* aBio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(aBio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Builds an extension from an OpenSSL config-style value. The context names the issuer and the
// subject certificate so that values such as "hash" and "keyid:always" can read their keys; with
// no config database, values cannot refer to config sections. X509_add_ext stores its own copy, so
// the local extension is freed either way.
void AddExtension(X509* aCert, X509* aIssuer, int aNid, const char* aValue) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, aIssuer, aCert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, aNid, aValue);
  Check(extension != nullptr, "a certificate extension");
  const int added = X509_add_ext(aCert, extension, -1);
  X509_EXTENSION_free(extension);
  Check(added == 1, "adding a certificate extension");
}

// A certificate for aKey named aCommonName, signed by aIssuerKey (aIssuer null: self-signed).
TCertPtr MakeCert(EVP_PKEY* aKey, const char* aCommonName, X509* aIssuer, EVP_PKEY* aIssuerKey, bool aCA) {
  TCertPtr cert(X509_new(), &X509_free);
  Check(cert != nullptr, "X509_new");
  // Version value 2 marks an X.509 v3 certificate, which is needed to carry the extensions added
  // below.
  Check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
  // The serial is 16 random bytes, turned into the certificate's ASN.1 integer through a BIGNUM.
  std::array<unsigned char, 16> serial{};
  Check(RAND_bytes(serial.data(), static_cast<int>(serial.size())) == 1, "RAND_bytes");
  serial[0] &= 0x7F;  // a positive serial number
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr), &BN_free);
  Check(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) != nullptr, "the serial number");
  // Valid from one hour ago to seven days ahead; the earlier start keeps the certificate valid for
  // a verifier whose clock runs slightly behind.
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) != nullptr, "notAfter");
  Check(X509_set_pubkey(cert.get(), aKey) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vyr venue simulator"), -1, -1, 0) == 1,
        "the subject");
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(aCommonName), -1, -1, 0) == 1,
        "the subject");
  // For a self-signed certificate the issuer is the certificate itself, so the subject name and
  // public key must already be set before the issuer name and key identifiers are filled in.
  X509* issuer = aIssuer ? aIssuer : cert.get();
  Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) == 1, "the issuer");
  // The subject key identifier comes before the authority key identifier, which with "always" must
  // find a key id on the issuer; for a self-signed certificate that issuer is this same
  // certificate.
  AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (aCA) {
    // A CA may only sign certificates and CRLs; the leaf below may only sign and serve TLS.
    AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), issuer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // Signed with the issuer's key; for the self-signed CA, MakePki passes the subject's own key.
  Check(X509_sign(cert.get(), aIssuerKey, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// An ES256 token carries its signature as raw 64 bytes, R then S big-endian, while OpenSSL
// verifies a DER ECDSA-Sig, so the pair is rebuilt and re-encoded first. The caller must ensure at
// least 64 bytes; CheckToken checks this beforehand.
bool VerifyES256(EVP_PKEY* aKey, std::string_view aSigned, const std::string& aRawSignature) {
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(ECDSA_SIG_new(), &ECDSA_SIG_free);
  if (!signature) return false;
  const auto* raw = reinterpret_cast<const unsigned char*>(aRawSignature.data());
  BIGNUM* r = BN_bin2bn(raw, 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw + 32, 32, nullptr);
  // Until ECDSA_SIG_set0 succeeds r and s are still owned here and freed; BN_free ignores null.
  // After it succeeds the signature owns them.
  if (!r || !s || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  // i2d allocates the DER buffer, which derOwner frees on every return path below.
  const int derLength = i2d_ECDSA_SIG(signature.get(), &der);
  if (derLength <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(der, [](unsigned char* p) { OPENSSL_free(p); });
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Hashes aSigned with SHA-256 and checks it against the DER signature; any setup failure or
  // mismatch returns false.
  return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, aKey) == 1 &&
         EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(derLength),
                          reinterpret_cast<const unsigned char*>(aSigned.data()), aSigned.size()) == 1;
}

// Compares the member count first and then each name, so with distinct names an object passes only
// with exactly those members, none extra or repeated; {alg,typ,kid,kid} against alg,typ,kid,nonce
// fails as lacking nonce. aWhy is written only on failure.
bool HasExactly(const TJson& aObject, std::vector<std::string_view> aNames, std::string& aWhy, const char* aPart) {
  if (aObject.Members.size() != aNames.size()) {
    aWhy = std::string(aPart) + " has " + std::to_string(aObject.Members.size()) + " members, expected " + std::to_string(aNames.size());
    return false;
  }
  for (const auto name : aNames)
    if (!aObject.Find(name)) {
      aWhy = std::string(aPart) + " lacks " + std::string(name);
      return false;
    }
  return true;
}

}  // namespace

// Linear search; with duplicate names the first one wins.
const TJson* TJson::Find(std::string_view aName) const {
  for (const auto& [name, value] : Members)
    if (name == aName) return &value;
  return nullptr;
}

// Returns nullopt when the member is missing or not a string, so comparisons such as String("alg")
// != "ES256" treat a missing member as a mismatch.
std::optional<std::string> TJson::String(std::string_view aName) const {
  const auto* value = Find(aName);
  if (!value || value->Kind != TKind::jkString) return std::nullopt;
  return value->Text;
}

// The whole number text must convert: "1.5", "1e3" or a value outside long long gives nullopt,
// while "-0" gives 0.
std::optional<long long> TJson::Integer(std::string_view aName) const {
  const auto* value = Find(aName);
  if (!value || value->Kind != TKind::jkNumber) return std::nullopt;
  long long number = 0;
  const auto& text = value->Text;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<TJson> ParseJson(std::string_view aText) { return TJsonReader(aText).Document(); }

std::string Quote(std::string_view aText) {
  static constexpr char cHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : aText) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += cHex[u >> 4];
      out += cHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Writes compact JSON with no blanks, members in stored order and numbers as their original text.
// A container holding more than its opening bracket already has an element, which is when a comma
// goes before the next one.
std::string Serialize(const TJson& aValue) {
  switch (aValue.Kind) {
    case TJson::TKind::jkNull: return "null";
    case TJson::TKind::jkBool: return aValue.Bool ? "true" : "false";
    case TJson::TKind::jkNumber: return aValue.Text;
    case TJson::TKind::jkString: return Quote(aValue.Text);
    case TJson::TKind::jkArray: {
      std::string out = "[";
      for (const auto& item : aValue.Items) out += (out.size() > 1 ? "," : "") + Serialize(item);
      return out + "]";
    }
    case TJson::TKind::jkObject: {
      std::string out = "{";
      for (const auto& [name, value] : aValue.Members) out += (out.size() > 1 ? "," : "") + Quote(name) + ":" + Serialize(value);
      return out + "}";
    }
  }
  // Reached only for a kind outside the enumeration.
  return "null";
}

// Unpadded base64url: "ab" is bytes 0x61 0x62, v = 0x616200, giving indices 24, 22 and 8, so
// "YWI".
std::string Base64UrlEncode(std::string_view aBytes) {
  static constexpr char cAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= aBytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(aBytes[i]) << 16 | static_cast<unsigned char>(aBytes[i + 1]) << 8 |
                       static_cast<unsigned char>(aBytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += cAlphabet[(v >> shift) & 0x3F];
  }
  // One leftover byte gives two characters and two give three; no '=' is added.
  if (aBytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(aBytes[i]) << 16;
    out += cAlphabet[(v >> 18) & 0x3F];
    out += cAlphabet[(v >> 12) & 0x3F];
  } else if (aBytes.size() - i == 2) {
    const unsigned v = static_cast<unsigned char>(aBytes[i]) << 16 | static_cast<unsigned char>(aBytes[i + 1]) << 8;
    out += cAlphabet[(v >> 18) & 0x3F];
    out += cAlphabet[(v >> 12) & 0x3F];
    out += cAlphabet[(v >> 6) & 0x3F];
  }
  return out;
}

// Only the 64 base64url characters are accepted, so '=' padding and whitespace fail; a length of
// 4n+1 cannot come from whole bytes.
std::optional<std::string> Base64UrlDecode(std::string_view aText) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  if (aText.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : aText) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    // Only the low bits of buffer are read, so older bits shifting out of the top do not matter.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // "YWI" decodes to "ab", but "YWJ" leaves the two bits 01 from 'J' unused and is rejected.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;  // stray bits: not canonical
  return out;
}

// Returns two hex digits per random byte, so the result has 2 × aBytes characters.
std::string RandomHex(std::size_t aBytes, bool aUpper) {
  std::string bytes(aBytes, '\0');
  Check(RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(aBytes)) == 1, "RAND_bytes");
  const char* digits = aUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

std::string RandomUuid() {
  std::string hex = RandomHex(16);
  // Index 12 is the first digit of the third group.
  hex[12] = '4';                                                   // version 4
  // Keeps the low two bits of that digit and forces the top two to binary 10, so it becomes one of
  // 8, 9, a or b.
  hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];  // RFC 4122 variant
  // Groups of 8, 4, 4, 4 and 12 digits.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20);
}

// UTC with nanoseconds: 1.5 s after the epoch gives "1970-01-01T00:00:01.500000000Z". floor rather
// than truncation keeps the fraction non-negative for times before the epoch.
std::string IsoTime(std::chrono::system_clock::time_point aTime) {
  const auto since = aTime.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<long long>(nanos));
  return text;
}

// Whole seconds since the epoch, used by CheckToken for nbf and exp.
long long UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TKeyPtr MakeP256Key() {
  TKeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

// PKCS#8 PEM without encryption; the function below writes the traditional SEC1 EC form, also
// without encryption.
std::string PrivateKeyPem(EVP_PKEY* aKey) {
  TBioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  Check(bio && PEM_write_bio_PrivateKey(bio.get(), aKey, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM_write_bio_PrivateKey");
  return BioText(bio.get());
}

std::string Sec1PrivateKeyPem(EVP_PKEY* aKey) {
  TBioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  Check(bio && PEM_write_bio_PrivateKey_traditional(bio.get(), aKey, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey_traditional");
  return BioText(bio.get());
}

std::string CertPem(X509* aCert) {
  TBioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  Check(bio && PEM_write_bio_X509(bio.get(), aCert) == 1, "PEM_write_bio_X509");
  return BioText(bio.get());
}

// mkdtemp replaces the XXXXXX in place with a unique name and creates the directory; the
// permissions are then set to owner-only explicitly. Failure throws system_error.
TPrivateDir::TPrivateDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vyr-venue-sim-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "venue simulator: mkdtemp");
  FPath = pattern;
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

// Deletes the directory and every file written into it.
TPrivateDir::~TPrivateDir() {
  std::error_code ignored;  // a destructor cannot report; the directory lives in the temporary area anyway
  std::filesystem::remove_all(FPath, ignored);
}

// O_EXCL makes a second write of the same name throw instead of overwriting; files get mode 0600.
// Returns the full path.
std::string TPrivateDir::Write(const std::string& aName, const std::string& aContent) const {
  const std::string path = (FPath / aName).string();
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0) throw std::system_error(errno, std::generic_category(), "venue simulator: open " + path);
  std::size_t done = 0;
  while (done < aContent.size()) {
    // write may store fewer bytes than asked, so the loop continues from where it stopped.
    const ssize_t written = ::write(file, aContent.data() + done, aContent.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // errno is saved because close could overwrite it.
      const int error = errno;
      ::close(file);
      throw std::system_error(error, std::generic_category(), "venue simulator: write " + path);
    }
    done += static_cast<std::size_t>(written);
  }
  ::close(file);
  return path;
}

// Creates a self-signed CA and a localhost server certificate signed by it, then writes the CA
// certificate, server certificate and server key. The CA key is dropped on return, so nothing more
// can be issued from this CA. The file names are fixed, so a second call on the same directory
// throws.
TPki MakePki(const TPrivateDir& aDir) {
  const auto caKey = MakeP256Key();
  const auto ca = MakeCert(caKey.get(), "vyr venue simulator CA", nullptr, caKey.get(), true);
  const auto serverKey = MakeP256Key();
  const auto server = MakeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), false);
  TPki pki;
  pki.CAFile = aDir.Write("ca.crt", CertPem(ca.get()));
  pki.CertFile = aDir.Write("server.crt", CertPem(server.get()));
  pki.KeyFile = aDir.Write("server.key", PrivateKeyPem(serverKey.get()));
  return pki;
}

// Returns an empty string for a valid token, otherwise the first reason found. When aRules.Uri is
// set the header must also carry nonce and the payload uri; otherwise neither may appear.
std::string CheckToken(std::string_view aToken, const TTokenRules& aRules) {
  // dot2 stays npos when there is no first dot; a third dot is also rejected, so exactly three
  // parts remain.
  const auto dot1 = aToken.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : aToken.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || aToken.find('.', dot2 + 1) != std::string_view::npos)
    return "the token is not three dot-separated parts";
  const auto headerText = Base64UrlDecode(aToken.substr(0, dot1));
  const auto payloadText = Base64UrlDecode(aToken.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto signature = Base64UrlDecode(aToken.substr(dot2 + 1));
  if (!headerText || !payloadText || !signature) return "a token part is not unpadded base64url";
  // Header and payload are parsed from their decoded bytes; the signature stays raw bytes.
  const auto header = ParseJson(*headerText);
  const auto payload = ParseJson(*payloadText);
  if (!header || !header->IsObject()) return "the token header is not a JSON object";
  if (!payload || !payload->IsObject()) return "the token payload is not a JSON object";

  std::string why;
  const bool rest = aRules.Uri.has_value();
  if (!HasExactly(*header, rest ? std::vector<std::string_view>{"alg", "typ", "kid", "nonce"} : std::vector<std::string_view>{"alg", "typ", "kid"},
                  why, "the token header"))
    return why;
  if (header->String("alg") != "ES256") return "alg is not ES256";
  if (header->String("typ") != "JWT") return "typ is not JWT";
  if (header->String("kid") != aRules.KeyName) return "kid is not the API key name";
  if (rest) {
    const auto nonce = header->String("nonce");
    // 64 upper-case hex digits is the shape RandomHex(32, true) produces.
    if (!nonce || nonce->size() != 64 || nonce->find_first_not_of("0123456789ABCDEF") != std::string::npos)
      return "nonce is not 64 upper-case hexadecimal digits";
  }
  if (!HasExactly(*payload, rest ? std::vector<std::string_view>{"iss", "sub", "exp", "nbf", "uri"} : std::vector<std::string_view>{"iss", "sub", "exp", "nbf"},
                  why, "the token payload"))
    return why;
  if (payload->String("iss") != "cdp") return "iss is not cdp";
  if (payload->String("sub") != aRules.KeyName) return "sub is not the API key name";
  const auto exp = payload->Integer("exp");
  const auto nbf = payload->Integer("nbf");
  if (!exp || !nbf) return "exp and nbf must be integer numbers";
  // The lifetime must be exactly 120 s, for example nbf 1000 needs exp 1120.
  if (*exp != *nbf + 120) return "exp is not nbf + 120";
  const long long now = UnixSeconds();
  // nbf may lead the local clock by up to 5 s, while exp must lie strictly after now.
  if (*nbf > now + 5) return "nbf lies in the future";
  if (*exp <= now) return "the token has expired";
  if (rest && payload->String("uri") != *aRules.Uri) return "uri is not " + *aRules.Uri;
  // For P-256, R and S take 32 bytes each; this also lets VerifyES256 read its fixed 64 bytes
  // within bounds.
  if (signature->size() != 64) return "the signature is not 64 bytes (R||S)";
  // The signed input is the header and payload text exactly as sent, including the dot between
  // them, not a re-serialization.
  if (!VerifyES256(aRules.Key, aToken.substr(0, dot2), *signature)) return "the signature does not verify";
  return {};
}

}  // namespace vyrtest::sim
