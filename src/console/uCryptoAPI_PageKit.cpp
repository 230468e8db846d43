#include "uCryptoAPI_PageKit.h"

#include "vyrPlatform_Exceptions.h"
#include "vyrText.h"

namespace vyr {

namespace {

constexpr std::string_view cErrStreamRow = "Stream row %s: %s does not fit its member function";

}  // namespace

void StreamRowMismatch(std::string_view aRow, std::string_view aWhat) {
  throw TvyrException(FormatText(cErrStreamRow, {aRow, aWhat}));
}

TvyrCredentialFields AddCredentialFields(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, const std::string& aVenue,
                                         std::vector<TvyrVenue_Options*> aOptions) {
  TvyrCredentialFields result{{"txt" + aVenue + "ApiKey", "txt" + aVenue + "ApiSecret"}, {}};
  const auto copy = [&aForm, aOptions](const std::string& aField, TvyrCredential TvyrVenue_Options::*aCredential) {
    return [&aForm, aOptions, aField, aCredential] {
      for (auto* options : aOptions) options->*aCredential = aForm.Text(aField);
    };
  };
  const auto copyKey = copy(result.Fields[0], &TvyrVenue_Options::ApiKey);
  const auto copySecret = copy(result.Fields[1], &TvyrVenue_Options::ApiSecret);
  aForm.AddText(aPage, result.Fields[0], "ApiKey").OnChange = copyKey;
  aForm.AddMasked(aPage, result.Fields[1], "ApiSecret").OnChange = copySecret;
  result.Copy = [copyKey, copySecret] {
    copyKey();
    copySecret();
  };
  return result;
}

void AttachBySubPage(TfrmWebSocketClient& aForm, TvyrFormPage& aPage, std::vector<std::string> aSteps) {
  if (aSteps.size() > 1)
    for (std::size_t i = 0; i < aSteps.size() && i < aPage.SubPages.size(); ++i)
      aPage.SubPages[i]->OnShow = [&aForm, step = aSteps[i]] { aForm.Attach(step); };
  aPage.OnShow = [&aForm, &aPage, steps = std::move(aSteps)] {
    aForm.Attach(aPage.ActiveSubPage < steps.size() ? steps[aPage.ActiveSubPage] : steps.front());
  };
}

}  // namespace vyr
