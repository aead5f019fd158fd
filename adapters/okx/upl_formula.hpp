#pragma once

#include "foundation/instrument.hpp"

// The unrealised profit of a position if it were closed at the book's best price now.
namespace tavro::adapters::okx {

struct UplInputs {
    ContractType contract_type = ContractType::undefined;
    // Contracts, signed.
    double position = 0;
    double entry_price = 0;
    // Linear contracts: the adapter's contract size.
    double contract_size = 0;
    // Inverse contracts: the instrument's contract value.
    double contract_value = 0;
    // NaN when the side is empty.
    double best_bid = 0;
    double best_ask = 0;
};

// Rounded to 8 decimals; 0 for a flat position; NaN where it cannot be computed (no entry or
// closing price for an inverse contract, spot and other contract types) or where the result is
// beyond the range of a double.
double upl_at_best_price(const UplInputs& inputs);

}  // namespace tavro::adapters::okx
