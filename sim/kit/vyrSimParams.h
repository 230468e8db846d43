#pragma once
// A venue's documented parameters of one operation, and the check of what a call sent against
// them: names the venue does not read, mandatory ones missing, empty values, values outside an
// enumeration. A module turns the fault into its venue's own error answer.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyrSimKit.h"

namespace vyrsim {

// Name -> value, decoded, in the order sent.
using TSimParams = std::vector<std::pair<std::string, std::string>>;

struct TSimParamEnum {
  std::string_view Name;
  std::vector<std::string_view> Values;
};

// One operation as the venue documents it.
struct TSimParamList {
  std::vector<std::string_view> Mandatory;
  std::vector<std::string_view> Optional;
  std::vector<TSimParamEnum> Enums;  // the values an item takes, when the venue lists them
};

struct TSimParamFault {
  enum class TKind { pfMissing, pfEmpty, pfInvalid, pfUnread };
  TKind Kind;
  std::string Name;         // the first item at fault
  std::size_t Sent = 0;     // items sent
  std::size_t Unread = 0;   // of those, the ones the venue does not read (pfUnread)
};

// The query's items, then a form body's (with the form content type), decoded.
TSimParams CallParams(const TSimCall& aCall);
// The first fault of aParams against aList, in this order: a mandatory item missing, an empty
// value, a value outside its enumeration, an item the venue does not read; nullopt when none.
std::optional<TSimParamFault> CheckParams(const TSimParams& aParams, const TSimParamList& aList);

// Every route of aRouter first checks the call's parameters (CallParams) against aListOf(route)
// and answers a fault with aRefusal. A route aListOf has no list for is the module's mistake:
// std::logic_error, when the router is built.
void CheckParamsOnEveryRoute(TSimRouter& aRouter,
                             const std::function<std::optional<TSimParamList>(const TSimRoute& aRoute)>& aListOf,
                             const std::function<TSimAnswer(const TSimParamFault& aFault)>& aRefusal);

}  // namespace vyrsim
