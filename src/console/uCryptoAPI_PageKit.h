#pragma once
// What a page module builds its page from, so every venue page has one shape: stream
// subscribe/unsubscribe pairs as rows, the credential fields of several components in one call,
// attach steps chosen by sub-page, and the sell/buy choice mapped to a venue's side.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "uCryptoAPI.h"
#include "vyrCredential.h"

namespace vyr {

// Where one argument of a stream call comes from: a field of the page, or a fixed value. The
// parameter decides what a field gives: its text (std::string), its text as a one-item list
// (std::vector<std::string>), its item index as an enumerator (the items are listed in the
// enumeration's order) or its text as an integer.
class TvyrStreamArg {
public:
  static TvyrStreamArg Field(std::string_view aName) { return TvyrStreamArg(TKind::akField, std::string(aName), 0); }
  TvyrStreamArg(const char* aText) : TvyrStreamArg(TKind::akText, aText, 0) {}  // a fixed text: "", "@1s"
  template <class TValue>
    requires(std::is_enum_v<TValue> || (std::is_integral_v<TValue> && !std::is_same_v<TValue, bool>))
  TvyrStreamArg(TValue aValue) : TvyrStreamArg(TKind::akNumber, {}, static_cast<long long>(aValue)) {}  // 0, bci5m

  template <class TParam>
  bool Fits() const {
    if constexpr (std::is_same_v<TParam, std::string> || std::is_same_v<TParam, std::vector<std::string>>)
      return FKind != TKind::akNumber;
    else
      return FKind != TKind::akText && (std::is_enum_v<TParam> || std::is_integral_v<TParam>);
  }
  template <class TParam>
  TParam As(const TfrmWebSocketClient& aForm) const {
    if constexpr (std::is_same_v<TParam, std::string>) {
      return FKind == TKind::akField ? aForm.Text(FText) : FText;
    } else if constexpr (std::is_same_v<TParam, std::vector<std::string>>) {
      return {As<std::string>(aForm)};
    } else if constexpr (std::is_enum_v<TParam>) {
      return static_cast<TParam>(FKind == TKind::akField ? aForm.ItemIndex(FText) : FNumber);
    } else {
      static_assert(std::is_integral_v<TParam>, "a stream argument is a text, a list of texts, an enumerator or an integer");
      return static_cast<TParam>(FKind == TKind::akField ? aForm.IntegerOf(FText) : FNumber);
    }
  }

private:
  enum class TKind { akField, akText, akNumber };
  TvyrStreamArg(TKind aKind, std::string aText, long long aNumber)
      : FKind(aKind), FText(std::move(aText)), FNumber(aNumber) {}
  TKind FKind;
  std::string FText;  // the field's name, or the fixed text
  long long FNumber;
};

// Raises the fixed text for a row whose arguments do not fit its member function (a page that
// cannot be built fails at once, in every test that builds it).
[[noreturn]] void StreamRowMismatch(std::string_view aRow, std::string_view aWhat);

// A member function of a venue component bound to the row's arguments: a subscribe takes all of
// them, an unsubscribe the leading ones it declares (a depth's speed is not part of it).
template <class TComponent>
using TvyrStreamCall = std::function<void(TComponent& aComponent, const TfrmWebSocketClient& aForm)>;

template <class TComponent, class TResult, class TClass, class... TParams>
TvyrStreamCall<TComponent> BindStreamCall(std::string_view aRow, TResult (TClass::*aCall)(TParams...),
                                          const std::vector<TvyrStreamArg>& aArgs, bool aTakesAll) {
  static_assert(std::is_base_of_v<TClass, TComponent>, "the member function belongs to the page's component");
  constexpr std::size_t cCount = sizeof...(TParams);
  if (cCount > aArgs.size() || (aTakesAll && cCount != aArgs.size()))
    StreamRowMismatch(aRow, "the number of arguments");
  std::vector<TvyrStreamArg> args(aArgs.begin(), aArgs.begin() + static_cast<std::ptrdiff_t>(cCount));
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> TvyrStreamCall<TComponent> {
    if (!(args[I].template Fits<std::remove_cvref_t<TParams>>() && ...)) StreamRowMismatch(aRow, "an argument's kind");
    return [aCall, args](TComponent& aComponent, [[maybe_unused]] const TfrmWebSocketClient& aForm) {
      (aComponent.*aCall)(args[I].template As<std::remove_cvref_t<TParams>>(aForm)...);
    };
  }(std::index_sequence_for<TParams...>{});
}

// One subscribe/unsubscribe pair: "Subscribe <Caption>" and "UnSubscribe <UnCaption>" (the same
// caption unless given), two member functions of the component and where their arguments come from.
template <class TComponent>
struct TvyrStreamRow {
  template <class TSubscribe, class TUnSubscribe>
  TvyrStreamRow(std::string_view aName, std::string_view aCaption, TSubscribe aSubscribe, TUnSubscribe aUnSubscribe,
                const std::vector<TvyrStreamArg>& aArgs = {}, std::string_view aUnCaption = {})
      : Name(aName),
        Caption(aCaption),
        UnCaption(aUnCaption.empty() ? aCaption : aUnCaption),
        Subscribe(BindStreamCall<TComponent>(aName, aSubscribe, aArgs, true)),
        UnSubscribe(BindStreamCall<TComponent>(aName, aUnSubscribe, aArgs, false)) {}

  std::string Name, Caption, UnCaption;
  TvyrStreamCall<TComponent> Subscribe, UnSubscribe;
};

// How the commands of a table are named: "btn<Prefix>Subscribe<Name>", or with VerbLast
// "btn<Prefix><Name>Subscribe" (the KRAKEN page's form).
struct TvyrStreamNaming {
  std::string Prefix;
  bool VerbLast = false;

  std::string CommandName(std::string_view aVerb, std::string_view aName) const {
    return "btn" + Prefix + std::string(VerbLast ? aName : aVerb) + std::string(VerbLast ? aVerb : aName);
  }
};

// Adds aRows to aPage in order, each as its subscribe command followed by its unsubscribe command.
template <class TComponent>
void AddStreamRows(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, TComponent& aComponent,
                   const TvyrStreamNaming& aNaming, std::vector<TvyrStreamRow<std::type_identity_t<TComponent>>> aRows) {
  std::vector<TvyrStreamCommand> pairs;
  for (auto& row : aRows) {
    const auto bind = [&aForm, &aComponent](TvyrStreamCall<TComponent> aCall) {
      return [&aForm, &aComponent, call = std::move(aCall)] { call(aComponent, aForm); };
    };
    pairs.push_back({aNaming.CommandName("Subscribe", row.Name), "Subscribe " + row.Caption, bind(std::move(row.Subscribe)),
                     aNaming.CommandName("UnSubscribe", row.Name), "UnSubscribe " + row.UnCaption,
                     bind(std::move(row.UnSubscribe))});
  }
  aForm.AddStreamCommands(aPage, std::move(pairs));
}

// What AddCredentialFields made: its field names, as the page descriptor lists them for the
// simulator to fill, and Copy, which copies both fields into every option set again (for an attach
// step that must not rely on the change events).
struct TvyrCredentialFields {
  std::vector<std::string> Fields;
  std::function<void()> Copy;
};

// "txt<aVenue>ApiKey" (a text field captioned "ApiKey") and the masked "txt<aVenue>ApiSecret"
// ("ApiSecret") on aPage; an edit of either is copied into each option set of aOptions.
TvyrCredentialFields AddCredentialFields(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, const std::string& aVenue,
                                         std::vector<TvyrVenue_Options*> aOptions);

// Show actions that attach: the page attaches the step of its shown sub-page (aSteps[i] for sub-page
// i, the first step for a sub-page past the list, or for a page without sub-pages). With more than
// one step, each listed sub-page also attaches its own when it is shown. Call it once the sub-pages
// exist; a switch that re-attaches runs the page's OnShow.
void AttachBySubPage(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, std::vector<std::string> aSteps);

// A venue's side enumerators for a field AddSide made: "Buy" is its first item, "Sell" its second.
template <class TSide>
struct TvyrSides {
  TSide Buy, Sell;

  TSide Of(const TfrmWebSocketClient& aForm, std::string_view aField) const {
    return aForm.ItemIndex(aField) == 1 ? Sell : Buy;
  }
};
// Written out: clang before 17 deduces no aggregate's arguments by itself.
template <class TSide>
TvyrSides(TSide, TSide) -> TvyrSides<TSide>;

}  // namespace vyr
