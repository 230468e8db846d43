#pragma once
// The published venue components: each venue class under its published name, detaching from its
// client before any venue part is destroyed. Includes and names one a line, sorted, so that families
// added side by side merge without hand edits.
#include "vyrExport.h"
#include "vyrWebSocket_API_Binance.h"
#include "vyrWebSocket_API_Bitmex.h"
#include "vyrWebSocket_API_Bitstamp.h"
#include "vyrWebSocket_API_Coinbase.h"
#include "vyrWebSocket_API_Kraken.h"
#include "vyrWebSocket_APIs.h"

VYR_PUBLIC_BEGIN
namespace vyr {

using TvyrWSAPI_Binance = TvyrWSAPI_Published<TvyrWS_API_Binance, "TvyrWSAPI_Binance">;
using TvyrWSAPI_Binance_Futures = TvyrWSAPI_Published<TvyrWS_API_Binance_Futures, "TvyrWSAPI_Binance_Futures">;
using TvyrWSAPI_Bitmex = TvyrWSAPI_Published<TvyrWS_API_Bitmex, "TvyrWSAPI_Bitmex">;
using TvyrWSAPI_Bitstamp = TvyrWSAPI_Published<TvyrWS_API_Bitstamp, "TvyrWSAPI_Bitstamp">;
using TvyrWSAPI_Coinbase = TvyrWSAPI_Published<TvyrWS_API_Coinbase, "TvyrWSAPI_Coinbase">;
using TvyrWSAPI_Kraken = TvyrWSAPI_Published<TvyrWS_API_Kraken, "TvyrWSAPI_Kraken">;
using TvyrWSAPI_Kraken_Futures = TvyrWSAPI_Published<TvyrWS_API_Kraken_Futures, "TvyrWSAPI_Kraken_Futures">;

}  // namespace vyr
VYR_PUBLIC_END
