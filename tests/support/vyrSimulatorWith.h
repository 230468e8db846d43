#pragma once
// The venue simulator with only the modules a test names, by the product's component names, so that
// a test starts (and waits for) nothing it does not use:
//   vyrsim::TVenueSimulator sim = SimulatorWith({"KRAKEN", "KRAKEN_FUTURES"});
#include <string>
#include <vector>

#include "vyrVenueSim.h"

namespace vyrtest {

// A simulator running the modules of the module list named aNames, in that order, then
// aOptions.ExtraModules (aOptions.RegisteredModules is not used). Throws std::out_of_range for a
// name the module list lacks.
vyrsim::TVenueSimulator SimulatorWith(const std::vector<std::string>& aNames, vyrsim::TVenueSimulatorOptions aOptions = {});

}  // namespace vyrtest
