#pragma once
// The console's simulated mode: every simulator module's endpoints, CA and credentials applied to
// the window through the same path as an endpoints file.
#include <string>

#include "uCryptoAPI.h"
#include "vyrVenueSim.h"

namespace vyr {

// Points the window's endpoint tables at aSim (as an endpoints file would) and types each module's
// credentials into their fields, so their change events run. Call it before FormCreate, so the
// first attach already picks the simulator's endpoints.
void UseSimulatedVenues(const vyrsim::TVenueSimulator& aSim, TfrmWebSocketClient& aForm);

// Where the simulator listens, one line (no credentials).
std::string SimulatedVenuesText(const vyrsim::TVenueSimulator& aSim);

}  // namespace vyr
