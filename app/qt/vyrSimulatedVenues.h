#pragma once
// The console's simulated mode: every implemented venue pointed at the local venue simulator.
#include <string>

#include "uCryptoAPI.h"
#include "vyrVenueSim.h"

namespace vyr {

// Points the venue components of aForm at aSim, makes the WebSocket client trust the simulator's CA
// and fills the credential fields through the model so their change events run. Call it before
// FormCreate, so the first attach already picks the simulator's endpoints.
void UseSimulatedVenues(vyrsim::TVenueSimulator& aSim, TfrmWebSocketClient& aForm);

// One line saying where the simulator listens (no credentials).
std::string SimulatedVenuesText(const vyrsim::TVenueSimulator& aSim);

}  // namespace vyr
