#pragma once
// The published venue components: each venue class under its published name, detaching from its
// client before any venue part is destroyed.
#include "vyrWebSocket_API_Coinbase.h"
#include "vyrWebSocket_APIs.h"

namespace vyr {

using TvyrWSAPI_Coinbase = TvyrWSAPI_Published<TvyrWS_API_Coinbase, "TvyrWSAPI_Coinbase">;

}  // namespace vyr
