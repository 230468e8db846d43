#pragma once
// What venue requests are made of: escaped JSON members, wire texts of enumerations, decimals as
// the venues take them, ordered request fields, and the clock and nonce a signature depends on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyrExport.h"

VYR_PUBLIC_BEGIN
namespace vyr {

// --- JSON ---

// Text for inside a JSON string: quotes, backslashes and control characters escaped, so no text
// can change the structure; "/" stays as it is (venues compare key names and paths byte for byte).
std::string JSONText(std::string_view aText);

// Writes one JSON object member by member, in the order added: {"a":"b","n":1}.
class TvyrJSONObject {
public:
  TvyrJSONObject& Add(std::string_view aName, std::string_view aText);     // a string member, escaped
  TvyrJSONObject& AddRaw(std::string_view aName, std::string_view aJSON);  // a number, boolean, object as given
  TvyrJSONObject& AddBool(std::string_view aName, bool aValue) { return AddRaw(aName, aValue ? "true" : "false"); }
  TvyrJSONObject& AddIf(bool aCondition, std::string_view aName, std::string_view aText) {
    return aCondition ? Add(aName, aText) : *this;
  }
  bool Empty() const { return FText.empty(); }
  std::string Text() const { return "{" + FText + "}"; }

private:
  std::string FText;
};

// --- wire texts ---

// The venue's text of each enumerator, indexed by its value: cSides(TSide::sBuy) == "BUY".
template <class TEnum, std::size_t N>
struct TvyrWireTexts {
  std::array<std::string_view, N> Texts;
  std::string_view operator()(TEnum aValue) const {
    const auto index = static_cast<std::size_t>(aValue);
    return index < N ? Texts[index] : std::string_view{};
  }
  std::optional<TEnum> Find(std::string_view aText) const {
    for (std::size_t i = 0; i < N; ++i)
      if (Texts[i] == aText) return static_cast<TEnum>(i);
    return std::nullopt;
  }
};

// --- decimals ---

// The shortest decimal that reads back as aValue, never with an exponent, "." whatever the locale:
// 0.1 -> "0.1", 30000 -> "30000", 1e-7 -> "0.0000001". Not finite: "0".
std::string FormatDecimalShortest(double aValue);
// aDigits fractional digits, padded from the shortest decimal of aValue, so what the user typed is
// what is sent: 524750.07 -> "524750.0700000000" with ten digits (the binary value would give
// "524750.0699999999"). A value the format cannot carry exactly is refused, never rounded (an order
// for another amount than the one typed): more decimals than aDigits raise TvyrException
// "'0.123456789' has more decimals than the venue takes (8)", and so does a magnitude of 2^53 or more
// ("'9007199254740992' is too large to be sent exactly"), where a double no longer holds every
// whole number a person can type.
std::string FormatDecimal(double aValue, int aDigits);
inline constexpr const char* cErrTooManyDecimals = "'%s' has more decimals than the venue takes (%s)";
inline constexpr const char* cErrTooLargeToBeExact = "'%s' is too large to be sent exactly";
// At most aSignificant significant digits, no trailing zeros, no exponent: 1234.5678, 0.5, 30000.
std::string FormatDecimalGeneral(double aValue, int aSignificant = 15);

// --- request fields ---

// Name/value pairs in the order a venue expects them (query items, form items, JSON members).
class TvyrRequestFields {
public:
  using TItem = std::pair<std::string, std::string>;
  TvyrRequestFields() = default;
  TvyrRequestFields(std::initializer_list<TItem> aItems) : FItems(aItems) {}

  TvyrRequestFields& Add(std::string aName, std::string aValue) {
    FItems.emplace_back(std::move(aName), std::move(aValue));
    return *this;
  }
  TvyrRequestFields& AddIf(bool aCondition, std::string aName, std::string aValue) {
    return aCondition ? Add(std::move(aName), std::move(aValue)) : *this;
  }
  TvyrRequestFields& AddNotEmpty(std::string aName, std::string aValue) {
    if (aValue.empty()) return *this;  // tested first: the arguments of one call may be moved in any order
    return Add(std::move(aName), std::move(aValue));
  }
  // Zero counts as absent; aDigits < 0 writes the shortest decimal.
  TvyrRequestFields& AddNotZero(std::string aName, double aValue, int aDigits) {
    return AddIf(aValue != 0, std::move(aName), aDigits < 0 ? FormatDecimalShortest(aValue) : FormatDecimal(aValue, aDigits));
  }
  // Takes the value of aName out (for a path placeholder); nullopt when there is none.
  std::optional<std::string> Take(std::string_view aName);

  bool empty() const { return FItems.empty(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  // "a=1&b=x%20y": names and values percent-encoded (unreserved characters stay as they are).
  std::string EncodedQuery() const;
  // The items as one JSON object of string members.
  std::string JSONObject() const;

private:
  std::vector<TItem> FItems;
};

// --- clock and nonce ---

// Unix time in milliseconds. Components hold one so tests can fix the time a signature covers.
using TvyrClock = std::function<std::int64_t()>;
// Fills its argument with unpredictable bytes (nonces); tests fix it too.
using TvyrNonceSource = std::function<void(std::span<std::uint8_t> aBytes)>;

std::int64_t SystemClockMilliseconds();
TvyrClock SystemClock();
TvyrNonceSource SystemNonceSource();  // the process's CSPRNG

}  // namespace vyr
VYR_PUBLIC_END
