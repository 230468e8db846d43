#include "vyrSimulatedVenues.h"

#include <string_view>
#include <utility>
#include <vector>

#include "vyrWebSocket_Venues.h"

namespace vyr {

namespace {

// The URL of the endpoint named aName in aEndpoints; "" when there is none.
std::string EndpointOf(const std::vector<std::pair<std::string, std::string>>& aEndpoints, std::string_view aName) {
  for (const auto& [name, url] : aEndpoints)
    if (name == aName) return url;
  return {};
}

}  // namespace

void UseSimulatedVenues(vyrsim::TVenueSimulator& aSim, TfrmWebSocketClient& aForm) {
  // The simulator's certificate comes from its own CA, made at start-up.
  aForm.WSClient().TLSOptions.RootCertFile = aSim.CAFile();

  {  // Coinbase
    auto* coinbase = static_cast<TvyrWSAPI_Coinbase*>(aForm.Component("COINBASE"));
    auto& sim = aSim.Module("COINBASE");
    const auto endpoints = sim.Endpoints();
    coinbase->Coinbase.Endpoints = {EndpointOf(endpoints, "MarketDataStream"), EndpointOf(endpoints, "UserStream"),
                                    EndpointOf(endpoints, "Rest"), EndpointOf(endpoints, "RestSandbox"), aSim.CAFile()};
    for (const auto& [field, value] : sim.CredentialFields()) aForm.EditText(field, value);
  }
}

std::string SimulatedVenuesText(const vyrsim::TVenueSimulator& aSim) {
  std::string text = "Simulated venues running on this machine:";
  for (const auto* module : aSim.Modules()) {
    text += " " + module->Name();
    for (const auto& [name, url] : module->Endpoints()) text += " " + name + " " + url;
    text += ";";
  }
  return text + " their CA: " + aSim.CAFile();
}

}  // namespace vyr
