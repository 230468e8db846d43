#include "vyrRequest_Helpers.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "vyrBase_Helpers.h"
#include "vyrJSON.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrRandom.h"
#include "vyrText.h"

namespace vyr {

// ---------------------------------------------------------------------------------------------
// JSON

std::string JSONText(std::string_view aText) {
  // The escaper doubles every backslash of the text, so each "\/" left in its output is an escaped "/".
  return ReplaceAll(EscapeJSONString(aText), "\\/", "/");
}

TvyrJSONObject& TvyrJSONObject::Add(std::string_view aName, std::string_view aText) {
  return AddRaw(aName, "\"" + JSONText(aText) + "\"");
}

TvyrJSONObject& TvyrJSONObject::AddRaw(std::string_view aName, std::string_view aJSON) {
  if (!FText.empty()) FText += ',';
  FText += '"';
  FText += JSONText(aName);
  FText += "\":";
  FText += aJSON;
  return *this;
}

// ---------------------------------------------------------------------------------------------
// Decimals

namespace {

constexpr std::size_t cDecimalRoom = 512;  // the largest double in fixed notation fits

// 2^53: from here on a double skips whole numbers, so the value sent may not be the one typed.
constexpr double cExactLimit = 9007199254740992.0;

}  // namespace

std::string FormatDecimalShortest(double aValue) {
  if (!std::isfinite(aValue)) return "0";
  std::array<char, cDecimalRoom> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), aValue, std::chars_format::fixed);
  std::string text(buffer.data(), result.ptr);
  if (text == "-0") text = "0";
  return text;
}

std::string FormatDecimal(double aValue, int aDigits) {
  const std::string shortest = FormatDecimalShortest(aValue);
  if (std::isfinite(aValue) && std::fabs(aValue) >= cExactLimit) throw TvyrException(FormatText(cErrTooLargeToBeExact, {shortest}));
  const bool negative = shortest.front() == '-';
  const std::string_view magnitude = std::string_view(shortest).substr(negative ? 1 : 0);
  const auto point = magnitude.find('.');
  std::string whole(magnitude.substr(0, point));
  std::string fraction(point == std::string_view::npos ? std::string_view{} : magnitude.substr(point + 1));
  const auto digits = static_cast<std::size_t>(std::max(aDigits, 0));
  if (fraction.size() > digits)  // the shortest decimal has no trailing zeros: a digit would be lost
    throw TvyrException(FormatText(cErrTooManyDecimals, {shortest, std::to_string(digits)}));
  fraction.resize(digits, '0');
  std::string text = whole;
  if (digits > 0) text += "." + fraction;
  if (negative) text.insert(text.begin(), '-');
  return text;
}

std::string FormatDecimalGeneral(double aValue, int aSignificant) {
  if (!std::isfinite(aValue) || aValue == 0) return "0";
  // Scientific form first: its digits are the significant ones, its exponent places the point.
  std::array<char, 64> buffer{};
  const int precision = std::max(aSignificant, 1) - 1;
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), aValue, std::chars_format::scientific, precision);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const auto e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  for (const char c : mantissa)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  const int pointAt = exponent + 1;  // digits before the decimal point
  if (pointAt <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-pointAt), '0') + digits;
  } else if (static_cast<std::size_t>(pointAt) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(pointAt) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(pointAt)) + "." + digits.substr(static_cast<std::size_t>(pointAt));
  }
  return negative ? "-" + out : out;
}

// ---------------------------------------------------------------------------------------------
// Request fields

std::optional<std::string> TvyrRequestFields::Take(std::string_view aName) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (it->first == aName) {
      std::string value = std::move(it->second);
      FItems.erase(it);
      return value;
    }
  return std::nullopt;
}

std::string TvyrRequestFields::EncodedQuery() const {
  std::string out;
  for (const auto& [name, value] : FItems) {
    if (!out.empty()) out += '&';
    out += URLEncode(name) + "=" + URLEncode(value);
  }
  return out;
}

std::string TvyrRequestFields::JSONObject() const {
  TvyrJSONObject object;
  for (const auto& [name, value] : FItems) object.Add(name, value);
  return object.Text();
}

// ---------------------------------------------------------------------------------------------
// Clock and nonce

std::int64_t SystemClockMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TvyrClock SystemClock() { return &SystemClockMilliseconds; }

TvyrNonceSource SystemNonceSource() {
  return [](std::span<std::uint8_t> aBytes) { RandomBytes(aBytes); };
}

}  // namespace vyr
