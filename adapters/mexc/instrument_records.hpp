#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/instrument.hpp"

namespace tavro::adapters::mexc {

struct ContractList {
    std::vector<std::shared_ptr<Instrument>> instruments;
    // One line per contract left out for a tick ("priceUnit"), lot ("volUnit") or contract size
    // that is no positive number, or a negative "maxLeverage": its symbol, the member and its
    // value.
    std::vector<std::string> left_out;
};

// The tradable contracts of a contract-list reply: each perpetual ("futureType" 1), enabled
// ("state" 0) and open to the API ("apiAllowed" true) contract settled in "USDT" (linear) or in
// its base coin and quoted in "USD" (inverse); entries of another shape are left out silently,
// entries of sizes out of range with a line. "data" is a list of records, or one record.
//
// A reply that is no JSON object with a "code" fails with "JSON parsing error"; a "code" other
// than 0 with a "message" fails with that text; a "contractSize" that is no number fails.
// Failures are tavro::exception with the context "tavro::adapters::mexc::read_contracts()".
ContractList read_contracts(std::string_view text);

}  // namespace tavro::adapters::mexc
