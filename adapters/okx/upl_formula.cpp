#include "adapters/okx/upl_formula.hpp"

#include <ios>
#include <limits>
#include <sstream>
#include <string>

#include "adapters/venue_numbers.hpp"

namespace tavro::adapters::okx {

namespace {

constexpr double NO_PROFIT = std::numeric_limits<double>::quiet_NaN();

// Through the fixed 8-decimal text, so the value matches the amount's own text form. A result
// beyond the range of a double (a tiny entry price, a huge position) is no profit anyone can
// hold: it is unset.
double rounded_to_8_decimals(double value) {
    std::ostringstream text;
    text << std::fixed;
    text.precision(8);
    text << unset_unless_finite(value);
    return positive_zero(std::stod(text.str()));
}

}  // namespace

double upl_at_best_price(const UplInputs& inputs) {
    if (inputs.position == 0) return 0.0;
    const double closing_price = inputs.position < 0 ? inputs.best_ask : inputs.best_bid;
    switch (inputs.contract_type) {
        case ContractType::linear:
            return rounded_to_8_decimals((closing_price - inputs.entry_price) * inputs.position *
                                         inputs.contract_size);
        case ContractType::inverse:
            if (inputs.entry_price == 0 || closing_price == 0) return NO_PROFIT;
            return rounded_to_8_decimals((1 / inputs.entry_price - 1 / closing_price) *
                                         inputs.position * inputs.contract_value);
        default:
            return NO_PROFIT;
    }
}

}  // namespace tavro::adapters::okx
