#include "vyrSimKit.h"

#include <openssl/x509.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "vyrSimSigning.h"

namespace vyrsim {

namespace {

// ---- JSON reader ----

class TJsonReader {
public:
  explicit TJsonReader(std::string_view aText) : FText(aText) {}

  std::optional<TJson> Document() {
    TJson value;
    SkipBlanks();
    if (!Value(value, 0)) return std::nullopt;
    SkipBlanks();
    if (FPos != FText.size()) return std::nullopt;
    return value;
  }

private:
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
  bool Word(std::string_view aWord) {
    if (FText.substr(FPos, aWord.size()) != aWord) return false;
    FPos += aWord.size();
    return true;
  }

  bool Value(TJson& aValue, int aDepth) {
    if (aDepth > cMaxDepth || FPos >= FText.size()) return false;
    const char c = FText[FPos];
    if (c == '{') return Object(aValue, aDepth);
    if (c == '[') return Array(aValue, aDepth);
    if (c == '"') {
      aValue.Kind = TJson::TKind::jkString;
      return String(aValue.Text);
    }
    if (c == 't' || c == 'f') {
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

  bool Object(TJson& aValue, int aDepth) {
    aValue.Kind = TJson::TKind::jkObject;
    ++FPos;
    SkipBlanks();
    if (Eat('}')) return true;
    for (;;) {
      SkipBlanks();
      std::string name;
      if (FPos >= FText.size() || FText[FPos] != '"' || !String(name)) return false;
      SkipBlanks();
      if (!Eat(':')) return false;
      SkipBlanks();
      TJson member;
      if (!Value(member, aDepth + 1)) return false;
      aValue.Members.emplace_back(std::move(name), std::move(member));
      SkipBlanks();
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
      if (!Value(item, aDepth + 1)) return false;
      aValue.Items.push_back(std::move(item));
      SkipBlanks();
      if (Eat(']')) return true;
      if (!Eat(',')) return false;
    }
  }

  bool Number(TJson& aValue) {
    const std::size_t start = FPos;
    auto digits = [this] {
      const std::size_t from = FPos;
      while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') ++FPos;
      return FPos - from;
    };
    Eat('-');
    if (Eat('0')) {
      // no leading zeros
    } else if (digits() == 0) {
      return false;
    }
    if (Eat('.') && digits() == 0) return false;
    if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
      ++FPos;
      if (!Eat('+')) Eat('-');
      if (digits() == 0) return false;
    }
    aValue.Kind = TJson::TKind::jkNumber;
    aValue.Text = std::string(FText.substr(start, FPos - start));
    return true;
  }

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
      aOut += static_cast<char>(0xF0 | (aCode >> 18));
      aOut += static_cast<char>(0x80 | ((aCode >> 12) & 0x3F));
      aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
      aOut += static_cast<char>(0x80 | (aCode & 0x3F));
    }
  }

  bool String(std::string& aOut) {
    ++FPos;  // the opening quote
    while (FPos < FText.size()) {
      const char c = FText[FPos++];
      if (c == '"') return true;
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
    return false;
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

void Check(bool aOk, const char* aWhat) {
  if (!aOk) throw std::runtime_error(std::string("venue simulator: ") + aWhat + " failed");
}

using TBioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string BioText(BIO* aBio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(aBio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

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

using TCertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// A certificate for aKey named aCommonName, signed by aIssuerKey (aIssuer null: self-signed).
TCertPtr MakeCert(EVP_PKEY* aKey, const char* aCommonName, X509* aIssuer, EVP_PKEY* aIssuerKey, bool aCA) {
  TCertPtr cert(X509_new(), &X509_free);
  Check(cert != nullptr, "X509_new");
  Check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
  std::array<unsigned char, 16> serial{};
  Check(RAND_bytes(serial.data(), static_cast<int>(serial.size())) == 1, "RAND_bytes");
  serial[0] &= 0x7F;  // a positive serial number
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr), &BN_free);
  Check(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) != nullptr, "the serial number");
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) != nullptr, "notAfter");
  Check(X509_set_pubkey(cert.get(), aKey) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vyr venue simulator"), -1, -1, 0) == 1,
        "the subject");
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(aCommonName), -1, -1, 0) == 1,
        "the subject");
  X509* issuer = aIssuer ? aIssuer : cert.get();
  Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) == 1, "the issuer");
  AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (aCA) {
    AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), issuer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  Check(X509_sign(cert.get(), aIssuerKey, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

}  // namespace

const TJson* TJson::Find(std::string_view aName) const {
  for (const auto& [name, value] : Members)
    if (name == aName) return &value;
  return nullptr;
}

std::optional<std::string> TJson::String(std::string_view aName) const {
  const auto* value = Find(aName);
  if (!value || value->Kind != TKind::jkString) return std::nullopt;
  return value->Text;
}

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
  return "null";
}

std::string RandomHex(std::size_t aBytes, bool aUpper) {
  std::string bytes(aBytes, '\0');
  Check(RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(aBytes)) == 1, "RAND_bytes");
  return Hex(bytes, aUpper);
}

std::string RandomUuid() {
  std::string hex = RandomHex(16);
  hex[12] = '4';                                                   // version 4
  hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];  // RFC 4122 variant
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20);
}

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

long long UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

long long UnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

namespace {

std::string CertPem(X509* aCert) {
  TBioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  Check(bio && PEM_write_bio_X509(bio.get(), aCert) == 1, "PEM_write_bio_X509");
  return BioText(bio.get());
}

}  // namespace

TPrivateDir::TPrivateDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vyr-venue-sim-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "venue simulator: mkdtemp");
  FPath = pattern;
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

TPrivateDir::~TPrivateDir() {
  std::error_code ignored;  // a destructor cannot report; the directory lives in the temporary area anyway
  std::filesystem::remove_all(FPath, ignored);
}

namespace {

// Writes aContent to aPath with aFlags added to O_WRONLY | O_CREAT | O_CLOEXEC, mode 0600 (an
// existing file's mode is set to that too). A link is never followed and only a regular file is
// written: the path may be in a folder someone else can write into.
void WriteFile(const std::string& aPath, const std::string& aContent, int aFlags) {
  struct TFile {
    int Fd;
    ~TFile() {
      if (Fd >= 0) ::close(Fd);
    }
  } file{::open(aPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | aFlags, 0600)};
  if (file.Fd < 0) throw std::system_error(errno, std::generic_category(), "venue simulator: open " + aPath);
  struct stat info {};
  if (::fstat(file.Fd, &info) != 0 || !S_ISREG(info.st_mode))
    throw std::system_error(EINVAL, std::generic_category(), "venue simulator: not a regular file: " + aPath);
  if (::fchmod(file.Fd, S_IRUSR | S_IWUSR) != 0)
    throw std::system_error(errno, std::generic_category(), "venue simulator: chmod " + aPath);
  ::fcntl(file.Fd, F_SETFL, ::fcntl(file.Fd, F_GETFL) & ~O_NONBLOCK);
  std::size_t done = 0;
  while (done < aContent.size()) {
    const ssize_t written = ::write(file.Fd, aContent.data() + done, aContent.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::system_error(errno, std::generic_category(), "venue simulator: write " + aPath);
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace

std::string TPrivateDir::Write(const std::string& aName, const std::string& aContent) const {
  const std::string path = (FPath / aName).string();
  WriteFile(path, aContent, O_EXCL);
  return path;
}

void WritePrivateFile(const std::string& aPath, const std::string& aContent) {
  WriteFile(aPath, aContent, O_TRUNC);
}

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

std::string Fixed(double aValue, int aDecimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", aDecimals, aValue);
  return text;
}

std::string FillTemplate(std::string_view aTemplate,
                         const std::function<std::optional<std::string>(std::string_view aName)>& aLookup) {
  std::string out;
  out.reserve(aTemplate.size());
  std::size_t at = 0;
  while (at < aTemplate.size()) {
    const auto mark = aTemplate.find_first_of("$#", at);
    if (mark == std::string_view::npos || mark + 1 >= aTemplate.size() || aTemplate[mark + 1] != '{') {
      const auto end = mark == std::string_view::npos ? aTemplate.size() : mark + 1;
      out.append(aTemplate.substr(at, end - at));
      at = end;
      continue;
    }
    out.append(aTemplate.substr(at, mark - at));
    const auto close = aTemplate.find('}', mark + 2);
    if (close == std::string_view::npos) throw std::logic_error("template: unclosed placeholder");
    const auto name = aTemplate.substr(mark + 2, close - mark - 2);
    const auto value = aLookup(name);
    if (!value) throw std::logic_error("template: no value for " + std::string(name));
    if (aTemplate[mark] == '#') {
      out += *value;
    } else {
      const std::string quoted = Quote(*value);
      out.append(quoted, 1, quoted.size() - 2);
    }
    at = close + 1;
  }
  return out;
}

namespace {

// The value named aName in a list of pairs.
template <class TPairs> std::optional<std::string> Lookup(const TPairs& aValues, std::string_view aName) {
  for (const auto& [name, value] : aValues)
    if (name == aName) return value;
  return std::nullopt;
}

}  // namespace

std::string FillTemplate(std::string_view aTemplate, std::initializer_list<std::pair<std::string_view, std::string>> aValues) {
  return FillTemplate(aTemplate, [&aValues](std::string_view aName) { return Lookup(aValues, aName); });
}

std::string FillTemplate(std::string_view aTemplate, const TSimValues& aValues) {
  return FillTemplate(aTemplate, [&aValues](std::string_view aName) { return Lookup(aValues, aName); });
}

std::string JsonArray(const std::vector<std::string>& aItems) {
  std::string out = "[";
  for (const auto& item : aItems) out += (out.size() > 1 ? "," : "") + item;
  return out + "]";
}

std::string QuotedArray(const std::vector<std::string>& aTexts) {
  std::vector<std::string> items;
  for (const auto& text : aTexts) items.push_back(Quote(text));
  return JsonArray(items);
}

std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& aMembers) {
  std::string out = "{";
  for (const auto& [name, value] : aMembers) out += (out.size() > 1 ? "," : "") + Quote(name) + ":" + value;
  return out + "}";
}

bool AllDigits(std::string_view aText) {
  return !aText.empty() && aText.size() <= 19 && aText.find_first_not_of("0123456789") == std::string_view::npos;
}

namespace {

int HexValue(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
  if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
  return -1;
}

// %XX is a byte; with aPlusIsBlank (forms, not paths) "+" is a blank.
std::string PercentDecode(std::string_view aText, bool aPlusIsBlank) {
  std::string out;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '+' && aPlusIsBlank) {
      out += ' ';
    } else if (aText[i] == '%' && i + 2 < aText.size() && HexValue(aText[i + 1]) >= 0 && HexValue(aText[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(aText[i + 1]) * 16 + HexValue(aText[i + 2]));
      i += 2;
    } else {
      out += aText[i];
    }
  }
  return out;
}

}  // namespace

std::string FormDecode(std::string_view aText) { return PercentDecode(aText, true); }

std::optional<std::string> FormValue(std::string_view aForm, std::string_view aName) {
  while (!aForm.empty()) {
    const auto end = std::min(aForm.find('&'), aForm.size());
    const auto item = aForm.substr(0, end);
    const auto equals = item.find('=');
    if (FormDecode(item.substr(0, equals)) == aName)
      return equals == std::string_view::npos ? std::string() : FormDecode(item.substr(equals + 1));
    aForm.remove_prefix(end == aForm.size() ? end : end + 1);
  }
  return std::nullopt;
}

bool TSimNonceGuard::Accept(const std::string& aKey, std::string_view aNonce) {
  if (!AllDigits(aNonce)) return false;
  const unsigned long long nonce = std::stoull(std::string(aNonce));
  std::scoped_lock lock(FLock);
  auto& last = FLast[aKey];  // 0 before the first: a nonce is above it
  if (nonce <= last) return false;
  last = nonce;
  return true;
}

void TSimSignal::Notify() {
  {
    std::scoped_lock lock(FLock);
    ++FGeneration;
  }
  FChanged.notify_all();
}

bool TSimSignal::WaitFor(const std::function<bool()>& aCondition, std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    unsigned long long seen = 0;
    {
      std::scoped_lock lock(FLock);
      seen = FGeneration;
    }
    if (aCondition()) return true;  // outside the lock: the condition reads records under their own locks
    std::unique_lock lock(FLock);
    if (!FChanged.wait_until(lock, deadline, [&] { return FGeneration != seen; })) return aCondition();
  }
}

std::optional<std::string> TSimCall::FindParam(std::string_view aName) const {
  if (auto value = Lookup(Params, aName)) return PercentDecode(*value, false);
  if (auto value = FormValue(Query, aName)) return value;
  static constexpr std::string_view cFormType = "application/x-www-form-urlencoded";
  if (Request.Header("Content-Type").starts_with(cFormType)) return FormValue(Request.Body, aName);
  return std::nullopt;
}

std::string TSimCall::Param(std::string_view aName, std::string_view aDefault) const {
  return FindParam(aName).value_or(std::string(aDefault));
}

std::string TSimCall::Fill(std::string_view aTemplate, const TSimValues& aValues) const {
  const TSimValues routerValues = Router.Values ? Router.Values(*this) : TSimValues();
  return FillTemplate(aTemplate, [&](std::string_view aName) {
    if (auto value = Lookup(aValues, aName)) return value;
    if (auto value = Lookup(routerValues, aName)) return value;
    return FindParam(aName);
  });
}

TSimRoute Canned(const TSimCanned& aRow, std::string_view aPrefix) {
  return {aRow.Method, std::string(aPrefix) + aRow.Pattern, aRow.Authenticated,
          [body = aRow.Template](const TSimCall& aCall) { return TSimAnswer{200, aCall.Fill(body)}; }};
}

void TSimRouter::AddCanned(std::span<const TSimCanned> aRows, std::string_view aPrefix) {
  for (const auto& row : aRows) Routes.push_back(Canned(row, aPrefix));
}

namespace {

std::vector<std::string_view> Segments(std::string_view aPath) {
  std::vector<std::string_view> parts;
  while (!aPath.empty()) {
    if (aPath.front() == '/') {
      aPath.remove_prefix(1);
      continue;
    }
    const auto end = std::min(aPath.find('/'), aPath.size());
    parts.push_back(aPath.substr(0, end));
    aPath.remove_prefix(end);
  }
  return parts;
}

// Whether aPath's segments fit aPattern's, collecting the {name} parts into aParams.
bool Matches(std::string_view aPattern, std::string_view aPath, std::vector<std::pair<std::string, std::string>>& aParams) {
  const auto pattern = Segments(aPattern);
  const auto path = Segments(aPath);
  if (pattern.size() != path.size()) return false;
  std::vector<std::pair<std::string, std::string>> params;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto part = pattern[i];
    if (part.size() > 2 && part.front() == '{' && part.back() == '}') {
      params.emplace_back(part.substr(1, part.size() - 2), path[i]);
    } else if (part != path[i]) {
      return false;
    }
  }
  aParams = std::move(params);
  return true;
}

}  // namespace

TSimAnswer TSimRouter::Answer(const TSimRequest& aRequest) const {
  const auto question = aRequest.Target.find('?');
  const std::string path = aRequest.Target.substr(0, question);
  TSimCall call{aRequest, *this, {}, question == std::string::npos ? std::string() : aRequest.Target.substr(question + 1), {}};
  if (path.rfind(BasePath + "/", 0) != 0) return Refuse(404, "no such route");
  call.Path = path.substr(BasePath.size());
  for (const auto& route : Routes) {
    if (route.Method != aRequest.Method || !Matches(route.Pattern, call.Path, call.Params)) continue;
    if (route.Authenticated) {
      const std::string why = Authenticate ? Authenticate(call) : std::string("no authentication check");
      if (!why.empty()) return Refuse(401, why);
    }
    return route.Handler(call);
  }
  return Refuse(404, NotFound);
}

}  // namespace vyrsim
