#include "vyrSimulatedVenues.h"

#include "vyrWebSocket_Venues.h"

namespace vyr {

void UseSimulatedVenues(vyrtest::TVenueSimulator& aSim, TfrmWebSocketClient& aForm) {
  // The simulator's certificate comes from its own CA, made at start-up.
  aForm.WSClient().TLSOptions.RootCertFile = aSim.CAFile();

  {  // Coinbase
    auto* coinbase = static_cast<TvyrWSAPI_Coinbase*>(aForm.Component("COINBASE"));
    const auto sim = aSim.Coinbase();
    coinbase->Coinbase.Endpoints = {sim.MarketDataStream, sim.UserStream, sim.Rest, sim.RestSandbox, aSim.CAFile()};
    aForm.EditText("txtCoinbaseApiKey", aSim.CoinbaseApiKey());
    aForm.EditText("txtCoinbaseApiSecret", aSim.CoinbaseApiSecret(true));
  }
}

std::string SimulatedVenuesText(const vyrtest::TVenueSimulator& aSim) {
  const auto coinbase = aSim.Coinbase();
  return "Simulated venues running on this machine: Coinbase market data " + coinbase.MarketDataStream +
         ", user " + coinbase.UserStream + ", REST " + coinbase.Rest + ", REST sandbox " + coinbase.RestSandbox +
         "; their CA: " + aSim.CAFile();
}

}  // namespace vyr
