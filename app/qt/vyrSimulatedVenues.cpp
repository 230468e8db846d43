#include "vyrSimulatedVenues.h"

#include "uCryptoAPI_Endpoints.h"

namespace vyr {

void UseSimulatedVenues(const vyrsim::TVenueSimulator& aSim, TfrmWebSocketClient& aForm) {
  std::vector<TvyrEndpointSettings> settings;
  for (auto& setting : ParseEndpoints(aSim.EndpointsJSON(), "the simulator"))
    if (aForm.EndpointTable(setting.Component)) settings.push_back(std::move(setting));  // a module ahead of its page
  ApplyEndpoints(aForm, settings, "the simulator");
  for (const auto* module : aSim.Modules())
    for (const auto& [field, value] : module->CredentialFields())
      if (aForm.FindField(field)) aForm.EditText(field, value);
}

std::string SimulatedVenuesText(const vyrsim::TVenueSimulator& aSim) {
  std::string text = "Simulated venues running on this machine:";
  for (const auto* module : aSim.Modules()) {
    text += " " + module->Name();
    const char* separator = " ";
    for (const auto& [name, url] : module->Endpoints()) {
      text += separator + name + " " + url;
      separator = ", ";
    }
    text += ";";
  }
  return text + " their CA: " + aSim.CAFile();
}

}  // namespace vyr
