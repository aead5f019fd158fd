#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "foundation/instrument.hpp"

// The venue's futures instrument list turned into instruments.
namespace tavro::adapters::kucoin {

// Reads the elements of "data"."list": "symbol", "tickSize", "lotSize", "maxLeverage" strings
// and "isInverse" a boolean, "settlementCurrency" in capitals when a string, "unitSize" as the
// contract value when a non-empty string. Tick and lot sizes and a contract value given must be
// positive numbers, and the maximum leverage at least 1. Fails with
// tavro::exception (context "tavro::adapters::kucoin::read_instruments()") for a refused or
// malformed reply, an element it cannot read, or an empty list ("Instruments list fetched from
// exchange is empty").
std::vector<std::shared_ptr<Instrument>> read_instruments(std::string_view reply);

}  // namespace tavro::adapters::kucoin
