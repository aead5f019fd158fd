#include "adapters/kucoin/upl_formula.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <sstream>

#include "adapters/venue_numbers.hpp"

namespace tavro::adapters::kucoin {

double six_digits(double number) {
    if (!std::isfinite(number)) return number;
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << number;
    // strtod, unlike stod, reads a result too small for a normal double without throwing.
    return std::strtod(text.str().c_str(), nullptr);
}

double upl_at_best_price(const UplInputs& inputs) {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    const double p = inputs.position;
    if (std::isnan(p)) return NaN;
    if (p == 0) return 0;
    const double price = p > 0 ? inputs.best_bid : inputs.best_ask;
    switch (inputs.contract_type) {
        case ContractType::linear:
            return unset_unless_finite(
                six_digits(p * (price - inputs.entry_price) * inputs.contract_size));
        case ContractType::inverse:
            return unset_unless_finite(
                six_digits((six_digits(1 / inputs.entry_price) - six_digits(1 / price)) * p *
                           inputs.contract_size));
        default:
            return NaN;
    }
}

}  // namespace tavro::adapters::kucoin
