#pragma once
// Stateless helpers every venue signature, time stamp and nonce is built from. They keep no state
// and may be called from any thread. Text is UTF-8 in std::string; bytes are std::uint8_t.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vyrExport.h"

VYR_PUBLIC_BEGIN
namespace vyr {

using TvyrBytes = std::vector<std::uint8_t>;
// A local wall-clock time, as the venue components and the console hold times.
using TvyrDateTime = std::chrono::local_time<std::chrono::milliseconds>;
using TvyrUTCDateTime = std::chrono::sys_time<std::chrono::milliseconds>;

inline constexpr std::string_view cErrSHA256Unavailable = "SHA256 hashing is not available!";
inline constexpr std::string_view cErrSHA384Unavailable = "SHA384 hashing is not available!";
inline constexpr std::string_view cErrSHA512Unavailable = "SHA512 hashing is not available!";
inline constexpr std::string_view cErrMD5Unavailable = "MD5 hashing is not available!";
inline constexpr std::string_view cErrInvalidHex = "Invalid hexadecimal text.";
inline constexpr std::string_view cErrInvalidBase64 = "Invalid Base64 text.";

// Digests and signatures. The Base64 flag picks standard Base64; otherwise lower-case hexadecimal.
std::string GetHMACSHA256(std::string_view aMessage, std::string_view aKey, bool aBase64);
std::string GetHMACSHA256(std::string_view aMessage, std::span<const std::uint8_t> aKey, bool aBase64);
std::string GetHMACSHA512(std::span<const std::uint8_t> aMessage, std::span<const std::uint8_t> aKey, bool aBase64);
TvyrBytes GetSHA256(std::string_view aText);
TvyrBytes GetSHA256(std::span<const std::uint8_t> aData);
TvyrBytes GetSHA384(std::span<const std::uint8_t> aData);
TvyrBytes GetSHA512(std::span<const std::uint8_t> aData);
// MD5 of the bytes the hexadecimal pairs stand for, in upper-case hexadecimal.
std::string GetMD5(std::string_view aHexPairs);

// Encodings. Base64 is the RFC 4648 alphabet with "=" padding and no line breaks.
// The system's 8-bit code page is UTF-8, so both values of aUTF8 encode the text's UTF-8 bytes.
std::string EncodeBase64(std::string_view aText, bool aUTF8 = true);
std::string EncodeBase64(std::span<const std::uint8_t> aData);
// Accepts text with or without "=" padding; throws TvyrException(cErrInvalidBase64) otherwise.
TvyrBytes DecodeBase64ToBytes(std::string_view aBase64);
// RFC 4648 section 5: "-" and "_" for "+" and "/", no padding.
std::string EncodeBase64URL(std::span<const std::uint8_t> aData);
// RFC 3986: unreserved characters are copied, every other UTF-8 byte becomes %XX (upper case).
std::string URLEncode(std::string_view aText);
TvyrBytes GetUTF8Bytes(std::string_view aText);
// Invalid UTF-8 sequences become U+FFFD, so the result is always valid UTF-8.
std::string UTF8BytesToText(std::span<const std::uint8_t> aBytes);
// UTF-8 to UTF-16 code units and back; invalid sequences and lone surrogates become U+FFFD.
std::u16string UTF8ToUTF16(std::string_view aText);
std::string UTF16ToUTF8(std::u16string_view aText);
// Two upper-case hexadecimal digits per byte.
std::string BytesToHex(std::span<const std::uint8_t> aData);
// One byte per pair, either letter case; an odd trailing digit is ignored. Throws
// TvyrException(cErrInvalidHex) on a pair that is not hexadecimal.
TvyrBytes HexToBytes(std::string_view aHexPairs);

// Time stamps. Time-zone rules come from the C library (TZ), read when each helper runs.
TvyrDateTime LocalNow();
// The UTC instant of a local wall-clock time, with the UTC offset in force at that time.
TvyrUTCDateTime LocalToUTC(TvyrDateTime aLocal);
TvyrUTCDateTime LocalToUTC();  // now
// Whole seconds since 1970-01-01 UTC, truncated towards zero; with aMilliseconds the three
// millisecond digits follow ("0500" for half a second past the epoch).
std::string GetUnixTime(bool aMilliseconds, TvyrDateTime aLocal);
// Milliseconds since 0001-01-01 00:00 with that day counted as day 1, taken as local time without
// conversion: 1899-12-30 00:00 gives 693594 * 86400000.
std::int64_t GetTimeStampMilliseconds(TvyrDateTime aLocal);

// A random version 4 GUID as 32 upper-case hexadecimal digits, from the process-wide random source.
std::string NewGUID();

// Case-insensitive (ASCII letters) containment test.
bool ContainsText(std::string_view aText, std::string_view aPart);
// Every occurrence of aOld replaced by aNew, case-sensitive; an empty aOld changes nothing.
std::string ReplaceAll(std::string_view aText, std::string_view aOld, std::string_view aNew);

}  // namespace vyr
VYR_PUBLIC_END
