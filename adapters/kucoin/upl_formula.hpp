#pragma once

#include "foundation/instrument.hpp"

// The unrealised profit of a position if it were closed at the book's best price now.
namespace tavro::adapters::kucoin {

// `number` to six significant digits, as a stream's default formatting writes it; infinities
// and NaN stay.
double six_digits(double number);

struct UplInputs {
    ContractType contract_type = ContractType::undefined;
    // Contracts, signed; NaN when unknown.
    double position = 0;
    double entry_price = 0;
    double contract_size = 0;
    // NaN when the side is empty.
    double best_bid = 0;
    double best_ask = 0;
};

// NaN for an unknown position, 0 for a flat one; a long closes at the bid, a short at the ask.
// Linear: p × (price − entry) × contract size; inverse: (1/entry − 1/price) × p × contract size,
// each step to six digits. NaN for any other contract type, and for a result beyond a double.
double upl_at_best_price(const UplInputs& inputs);

}  // namespace tavro::adapters::kucoin
