#pragma once

#include <nlohmann/json_fwd.hpp>

#include "foundation/instrument.hpp"
#include "foundation/trade.hpp"

namespace tavro::adapters::okx {

// One item of the venue's fill list as the core's trade record. "ts", "tradeId", "ordId",
// "clOrdId", "instId", "fee", "fillSz" and "fillPx" must be JSON strings (the JSON library's type
// error otherwise, also for a missing member or an item that is no object); the numbers are read
// with the standard conversions, whose std::invalid_argument or std::out_of_range pass through.
// The fill size keeps 8 decimals, so fills of a small lot stay exact.
statistics::Trade fill_record(nlohmann::json& item, Letter letter);

}  // namespace tavro::adapters::okx
