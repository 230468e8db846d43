#include "vyrSimParams.h"

#include <algorithm>
#include <stdexcept>

namespace vyrsim {

namespace {

void AddItems(std::string_view aForm, TSimParams& aParams) {
  while (!aForm.empty()) {
    const auto end = std::min(aForm.find('&'), aForm.size());
    const auto item = aForm.substr(0, end);
    const auto equals = item.find('=');
    aParams.emplace_back(FormDecode(item.substr(0, equals)),
                         equals == std::string_view::npos ? std::string() : FormDecode(item.substr(equals + 1)));
    aForm.remove_prefix(end == aForm.size() ? end : end + 1);
  }
}

bool Listed(const std::vector<std::string_view>& aNames, std::string_view aName) {
  return std::find(aNames.begin(), aNames.end(), aName) != aNames.end();
}

}  // namespace

TSimParams CallParams(const TSimCall& aCall) {
  TSimParams params;
  AddItems(aCall.Query, params);
  if (aCall.Request.Header("Content-Type").starts_with("application/x-www-form-urlencoded")) AddItems(aCall.Request.Body, params);
  return params;
}

std::optional<TSimParamFault> CheckParams(const TSimParams& aParams, const TSimParamList& aList) {
  using TKind = TSimParamFault::TKind;
  const auto sent = [&](std::string_view aName) {
    return std::any_of(aParams.begin(), aParams.end(), [&](const auto& aItem) { return aItem.first == aName; });
  };
  const std::size_t count = aParams.size();
  for (const auto name : aList.Mandatory)
    if (!sent(name)) return TSimParamFault{TKind::pfMissing, std::string(name), count};
  for (const auto& [name, value] : aParams)
    if (value.empty()) return TSimParamFault{TKind::pfEmpty, name, count};
  for (const auto& [name, value] : aParams)
    for (const auto& listed : aList.Enums)
      if (listed.Name == name && !Listed(listed.Values, value)) return TSimParamFault{TKind::pfInvalid, name, count};
  std::optional<TSimParamFault> unread;
  for (const auto& [name, value] : aParams) {
    if (Listed(aList.Mandatory, name) || Listed(aList.Optional, name)) continue;
    if (!unread) unread = TSimParamFault{TKind::pfUnread, name, count};
    ++unread->Unread;
  }
  return unread;
}

void CheckParamsOnEveryRoute(TSimRouter& aRouter,
                             const std::function<std::optional<TSimParamList>(const TSimRoute& aRoute)>& aListOf,
                             const std::function<TSimAnswer(const TSimParamFault& aFault)>& aRefusal) {
  for (auto& route : aRouter.Routes) {
    auto list = aListOf(route);
    if (!list) throw std::logic_error("no parameter list for " + route.Method + " " + route.Pattern);
    route.Handler = [list = std::move(*list), aRefusal, answer = std::move(route.Handler)](const TSimCall& aCall) {
      if (const auto fault = CheckParams(CallParams(aCall), list)) return aRefusal(*fault);
      return answer(aCall);
    };
  }
}

}  // namespace vyrsim
