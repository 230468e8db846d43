/*
 * Digests and HMACs go through OpenSSL's EVP and HMAC calls, and any failure becomes a
 * TvyrException carrying the caller's message. The UTF-8 conversions share one decoder,
 * NextCodePoint, and one encoder, AppendUTF8, so every path replaces bad input the same way. The
 * time helpers convert between local wall-clock values and UTC through the C library's time-zone
 * rules. None of these functions keeps state of its own.
 */
#include "vyrBase_Helpers.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <ctime>

#include "vyrPlatform_Crypto.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrRandom.h"

namespace vyr {

namespace {

constexpr char cHexUpper[] = "0123456789ABCDEF";
constexpr char cHexLower[] = "0123456789abcdef";
constexpr char32_t cReplacement = 0xFFFD;

std::span<const std::uint8_t> AsBytes(std::string_view aText) {
  return {reinterpret_cast<const std::uint8_t*>(aText.data()), aText.size()};
}

// Each byte becomes two digits from aDigits, high nibble first: 0x3C gives "3C" with the
// upper-case table.
std::string ToHex(std::span<const std::uint8_t> aData, const char* aDigits) {
  std::string out;
  out.reserve(aData.size() * 2);
  for (const std::uint8_t b : aData) {
    out += aDigits[b >> 4];
    out += aDigits[b & 15];
  }
  return out;
}

// EVP_Digest reports the real length (32 for SHA-256), which sizes the result. A null aMD and a
// failed digest both throw aUnavailable.
TvyrBytes Digest(const EVP_MD* aMD, std::span<const std::uint8_t> aData, std::string_view aUnavailable) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (aMD == nullptr || EVP_Digest(aData.data(), aData.size(), digest, &length, aMD, nullptr) != 1)
    throw TvyrException(std::string(aUnavailable));
  return TvyrBytes(digest, digest + length);
}

std::string Hmac(const EVP_MD* aMD, std::span<const std::uint8_t> aMessage, std::span<const std::uint8_t> aKey,
                 bool aBase64, std::string_view aUnavailable) {
  // Some provider versions reject a null key pointer even with length 0; an empty key is legal HMAC.
  static constexpr std::uint8_t cNoKey = 0;
  // A non-null pointer is passed for an empty message as well.
  static constexpr std::uint8_t cNoData = 0;
  // HMAC takes the key length as an int, so a longer key is refused before the narrowing cast.
  if (aKey.size() > static_cast<std::size_t>(INT_MAX)) throw TvyrException(std::string(aUnavailable));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (aMD == nullptr || HMAC(aMD, aKey.empty() ? &cNoKey : aKey.data(), static_cast<int>(aKey.size()),
                             aMessage.empty() ? &cNoData : aMessage.data(), aMessage.size(), mac, &length) == nullptr)
    throw TvyrException(std::string(aUnavailable));
  const std::span<const std::uint8_t> result(mac, length);
  // The MAC is encoded only after success, as standard Base64 or as lower-case hex (64 digits for
  // SHA-256).
  return aBase64 ? Base64Encode(result) : ToHex(result, cHexLower);
}

int HexValue(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
  if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
  return -1;
}

// Only the standard alphabet is accepted; '-', '_', whitespace and an inner '=' give -1, which
// DecodeBase64ToBytes rejects.
int Base64Value(char aChar) {
  if (aChar >= 'A' && aChar <= 'Z') return aChar - 'A';
  if (aChar >= 'a' && aChar <= 'z') return aChar - 'a' + 26;
  if (aChar >= '0' && aChar <= '9') return aChar - '0' + 52;
  if (aChar == '+') return 62;
  if (aChar == '/') return 63;
  return -1;
}

// Decodes one code point at aPos and moves past it; an invalid sequence yields U+FFFD and skips
// one byte (overlong forms, surrogates and values above U+10FFFF are invalid).
char32_t NextCodePoint(std::string_view aText, std::size_t& aPos) {
  const auto lead = static_cast<std::uint8_t>(aText[aPos]);
  if (lead < 0x80) {
    ++aPos;
    return lead;
  }
  // The lead byte fixes the length and the payload bits. For 0xC3 (110xxxxx) the length is 2 and
  // cp starts at 0x03, and the result must reach 0x80 or it is overlong.
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    // A continuation byte (10xxxxxx), or 0xF8 and above, cannot start a sequence.
    ++aPos;
    return cReplacement;
  }
  // A sequence cut short by the end of the text is replaced with only its lead byte skipped; the
  // bytes after it are then decoded on their own.
  if (aPos + length > aText.size()) {
    ++aPos;
    return cReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(aText[aPos + i]);
    if ((next & 0xC0) != 0x80) {
      ++aPos;
      return cReplacement;
    }
    // Each continuation byte adds six payload bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (next & 0x3F);
  }
  // C0 80 decodes to 0, below the two-byte minimum 0x80, and is rejected; ED A0 80 gives 0xD800, a
  // surrogate.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++aPos;
    return cReplacement;
  }
  aPos += length;
  return cp;
}

// Encodes one code point in the fewest bytes. Its callers pass only values from NextCodePoint or
// UTF16ToUTF8, which never exceed U+10FFFF.
void AppendUTF8(std::string& aOut, char32_t aCodePoint) {
  if (aCodePoint < 0x80) {
    aOut += static_cast<char>(aCodePoint);
  } else if (aCodePoint < 0x800) {
    aOut += static_cast<char>(0xC0 | (aCodePoint >> 6));
    aOut += static_cast<char>(0x80 | (aCodePoint & 0x3F));
  } else if (aCodePoint < 0x10000) {
    aOut += static_cast<char>(0xE0 | (aCodePoint >> 12));
    aOut += static_cast<char>(0x80 | ((aCodePoint >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCodePoint & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (aCodePoint >> 18));
    aOut += static_cast<char>(0x80 | ((aCodePoint >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((aCodePoint >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCodePoint & 0x3F));
  }
}

char UpperASCII(char aChar) { return aChar >= 'a' && aChar <= 'z' ? static_cast<char>(aChar - 'a' + 'A') : aChar; }

}  // namespace

std::string GetHMACSHA256(std::string_view aMessage, std::string_view aKey, bool aBase64) {
  return GetHMACSHA256(aMessage, AsBytes(aKey), aBase64);
}

std::string GetHMACSHA256(std::string_view aMessage, std::span<const std::uint8_t> aKey, bool aBase64) {
  return Hmac(EVP_sha256(), AsBytes(aMessage), aKey, aBase64, cErrSHA256Unavailable);
}

std::string GetHMACSHA512(std::span<const std::uint8_t> aMessage, std::span<const std::uint8_t> aKey, bool aBase64) {
  return Hmac(EVP_sha512(), aMessage, aKey, aBase64, cErrSHA512Unavailable);
}

TvyrBytes GetSHA256(std::string_view aText) { return GetSHA256(AsBytes(aText)); }
TvyrBytes GetSHA256(std::span<const std::uint8_t> aData) { return Digest(EVP_sha256(), aData, cErrSHA256Unavailable); }
TvyrBytes GetSHA384(std::span<const std::uint8_t> aData) { return Digest(EVP_sha384(), aData, cErrSHA384Unavailable); }
TvyrBytes GetSHA512(std::span<const std::uint8_t> aData) { return Digest(EVP_sha512(), aData, cErrSHA512Unavailable); }

// The input is hexadecimal pairs, not text: "4142" hashes the two bytes 0x41 0x42, and HexToBytes
// drops an odd last digit.
std::string GetMD5(std::string_view aHexPairs) {
  return BytesToHex(Digest(EVP_md5(), HexToBytes(aHexPairs), cErrMD5Unavailable));
}

std::string EncodeBase64(std::string_view aText, bool /*aUTF8*/) { return Base64Encode(aText); }

std::string EncodeBase64(std::span<const std::uint8_t> aData) { return Base64Encode(aData); }

// Stripping the padding first means any number of trailing '=' is accepted. A remainder of 2 or 3
// characters then yields 1 or 2 bytes.
TvyrBytes DecodeBase64ToBytes(std::string_view aBase64) {
  while (!aBase64.empty() && aBase64.back() == '=') aBase64.remove_suffix(1);
  // RFC 4648 3.5: a final group of one character cannot encode a whole byte.
  if (aBase64.size() % 4 == 1) throw TvyrException(std::string(cErrInvalidBase64));
  TvyrBytes out;
  out.reserve(aBase64.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : aBase64) {
    const int v = Base64Value(c);
    if (v < 0) throw TvyrException(std::string(cErrInvalidBase64));
    // A byte is emitted whenever eight bits are pending; three characters give 18 bits, that is
    // two bytes and 2 leftover bits that are dropped. Bits shifted out of the 32-bit accumulator
    // are never read again.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

std::string EncodeBase64URL(std::span<const std::uint8_t> aData) {
  std::string text = Base64Encode(aData);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;
}

// The text is encoded byte by byte, so "é" gives %C3%A9, and a space gives %20, not "+".
std::string URLEncode(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (const char c : aText) {
    const auto b = static_cast<std::uint8_t>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += cHexUpper[b >> 4];
      out += cHexUpper[b & 15];
    }
  }
  return out;
}

TvyrBytes GetUTF8Bytes(std::string_view aText) { return TvyrBytes(aText.begin(), aText.end()); }

std::string UTF8BytesToText(std::span<const std::uint8_t> aBytes) {
  const std::string_view raw(reinterpret_cast<const char*>(aBytes.data()), aBytes.size());
  std::string out;
  out.reserve(raw.size());
  // Decoding and then re-encoding is what replaces each bad sequence with U+FFFD; valid input
  // comes out unchanged.
  for (std::size_t pos = 0; pos < raw.size();) AppendUTF8(out, NextCodePoint(raw, pos));
  return out;
}

std::u16string UTF8ToUTF16(std::string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  for (std::size_t pos = 0; pos < aText.size();) {
    const char32_t cp = NextCodePoint(aText, pos);
    // Above U+FFFF a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D and
    // 0xDE00.
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string UTF16ToUTF8(std::u16string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char16_t unit = aText[i];
    // A high surrogate joins only when a low one follows. Otherwise it, like a lone low surrogate,
    // falls to the next branch.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF) {
      AppendUTF8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{aText[i + 1]} - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUTF8(out, cReplacement);
    } else {
      AppendUTF8(out, unit);
    }
  }
  return out;
}

std::string BytesToHex(std::span<const std::uint8_t> aData) { return ToHex(aData, cHexUpper); }

TvyrBytes HexToBytes(std::string_view aHexPairs) {
  TvyrBytes out;
  out.reserve(aHexPairs.size() / 2);
  // The condition i + 1 < size stops before an odd last digit, which is dropped without error.
  for (std::size_t i = 0; i + 1 < aHexPairs.size(); i += 2) {
    const int high = HexValue(aHexPairs[i]);
    const int low = HexValue(aHexPairs[i + 1]);
    if (high < 0 || low < 0) throw TvyrException(std::string(cErrInvalidHex));
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

TvyrDateTime LocalNow() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_gmtoff (POSIX), the offset east of UTC in seconds, is added to the UTC instant to give the
  // local wall-clock value.
  return TvyrDateTime(now.time_since_epoch() + std::chrono::seconds(local.tm_gmtoff));
}

TvyrUTCDateTime LocalToUTC(TvyrDateTime aLocal) {
  using namespace std::chrono;
  // The offset is the one in force at the given wall-clock time, so a winter date converted in
  // summer is not an hour off; mktime resolves it from the time-zone rules.
  const auto day = floor<days>(aLocal);
  const year_month_day date(day);
  const hh_mm_ss time(aLocal - day);
  std::tm local{};
  local.tm_year = static_cast<int>(date.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  local.tm_hour = static_cast<int>(time.hours().count());
  local.tm_min = static_cast<int>(time.minutes().count());
  local.tm_sec = static_cast<int>(time.seconds().count());
  // The value -1 lets mktime decide whether daylight saving applied at that wall-clock time.
  local.tm_isdst = -1;
  const std::time_t utc = std::mktime(&local);
  // mktime yields whole seconds, so the sub-second part is added back.
  return TvyrUTCDateTime(std::chrono::seconds(utc)) + time.subseconds();
}

TvyrUTCDateTime LocalToUTC() { return LocalToUTC(LocalNow()); }

std::string GetUnixTime(bool aMilliseconds, TvyrDateTime aLocal) {
  const std::int64_t total = LocalToUTC(aLocal).time_since_epoch().count();
  const std::int64_t seconds = total / 1000;  // truncates towards zero
  std::string text = std::to_string(seconds);
  if (aMilliseconds) {
    // For total = -500, seconds is 0 and to_string would lose the sign; "-0" keeps it, giving
    // "-0500".
    if (total < 0 && seconds == 0) text = "-0";
    // The milliseconds are taken as an absolute value: total -1500 gives seconds -1 and millis
    // 500, text "-1500".
    const auto millis = static_cast<int>(total < 0 ? -(total % 1000) : total % 1000);
    text += static_cast<char>('0' + millis / 100);
    text += static_cast<char>('0' + millis / 10 % 10);
    text += static_cast<char>('0' + millis % 10);
  }
  return text;
}

std::int64_t GetTimeStampMilliseconds(TvyrDateTime aLocal) {
  // 1970-01-01 is day 719163 when 0001-01-01 is day 1 (25569 + 693594).
  constexpr std::int64_t cEpochMilliseconds = std::int64_t{719163} * 86400000;
  // This is only a constant shift: 1970-01-01 00:00 local returns 62135683200000.
  return aLocal.time_since_epoch().count() + cEpochMilliseconds;
}

std::string NewGUID() {
  std::uint8_t bytes[16];
  RandomBytes(bytes);
  // RFC 4122 4.4: version 4 in the high nibble of byte 6, variant 10xx in byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return ToHex(bytes, cHexUpper);
}

bool ContainsText(std::string_view aText, std::string_view aPart) {
  if (aPart.empty()) return true;
  if (aPart.size() > aText.size()) return false;
  for (std::size_t start = 0; start + aPart.size() <= aText.size(); ++start) {
    std::size_t i = 0;
    while (i < aPart.size() && UpperASCII(aText[start + i]) == UpperASCII(aPart[i])) ++i;
    if (i == aPart.size()) return true;
  }
  return false;
}

std::string ReplaceAll(std::string_view aText, std::string_view aOld, std::string_view aNew) {
  if (aOld.empty()) return std::string(aText);
  std::string out;
  out.reserve(aText.size());
  std::size_t start = 0;
  // Each search starts after the previous match, so inserted text is never rescanned: replacing
  // "a" with "aa" in "aa" gives "aaaa".
  for (std::size_t found = aText.find(aOld); found != std::string_view::npos; found = aText.find(aOld, start)) {
    out.append(aText, start, found - start);
    out.append(aNew);
    start = found + aOld.size();
  }
  out.append(aText, start);
  return out;
}

}  // namespace vyr
