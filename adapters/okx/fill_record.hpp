#pragma once

#include <nlohmann/json_fwd.hpp>

#include "foundation/instrument.hpp"
#include "foundation/trade.hpp"

namespace tavro::adapters::okx {

// One item of the venue's fill list as the core's trade record. "ts", "tradeId", "ordId",
// "clOrdId", "instId", "fee", "fillSz" and "fillPx" must be JSON strings (the JSON library's type
// error otherwise, also for a missing member or an item that is no object); a number that is not
// one, a negative size or price, and a time the clock cannot hold throw std::invalid_argument.
// The fill size keeps 8 decimals, so fills of a small lot stay exact.
statistics::Trade fill_record(nlohmann::json& item, Letter letter);

}  // namespace tavro::adapters::okx
