#include "adapters/kucoin/instrument_records.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "adapters/error_context.hpp"
#include "adapters/kucoin/venue_reply.hpp"
#include "adapters/venue_numbers.hpp"
#include "foundation/commons.hpp"

namespace tavro::adapters::kucoin {

namespace {

using simdjson::ondemand::object;

const std::array<std::string_view, 6> FAVORITES = {"ETHUSD",  "ETHUSDT",  "XBTUSD",
                                                   "ETH_USD", "ETH_USDT", "XBT_USD"};

// "maxLeverage" truncated toward zero and kept within what the instrument holds; a maximum that
// truncates to no leverage at all is no maximum the venue could mean.
std::uint32_t max_leverage_of(object& element) {
    const std::string_view text = required_string(element, "maxLeverage");
    const double whole = std::trunc(number_of("maxLeverage", text, Sign::positive));
    if (whole < 1) {
        throw tavro::exception(
            "Field <maxLeverage> holds no valid number: \"" + std::string(text) + "\"", "");
    }
    if (whole >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(whole);
}

std::shared_ptr<Instrument> read_element(object& element) {
    const std::string ticker(required_string(element, "symbol"));
    const double tick_size = required_number(element, "tickSize", Sign::positive);
    const double lot_size = required_number(element, "lotSize", Sign::positive);
    bool inverse = false;
    if (const auto error = element.find_field_unordered("isInverse").get_bool().get(inverse)) {
        unreadable("isInverse", error);
    }
    std::string currency;
    if (const auto settlement = string_member(element, "settlementCurrency")) {
        currency = commons::uppercase(std::string(*settlement));
    }
    const std::uint32_t max_leverage = max_leverage_of(element);
    const auto unit = string_member(element, "unitSize");
    const double contract_value =
        unit && !unit->empty() ? number_of("unitSize", *unit, Sign::positive) : 0;

    auto instrument = std::make_shared<Instrument>(
        ticker + (inverse ? ":inverse" : ":linear"), ticker, tick_size, lot_size,
        inverse ? ContractType::inverse : ContractType::linear, currency);
    instrument->multiplier = 0;
    instrument->max_leverage = max_leverage;
    instrument->is_futures = true;
    instrument->favorite = false;
    for (const std::string_view favorite : FAVORITES) {
        if (ticker == favorite) instrument->favorite = true;
    }
    instrument->contract_value = contract_value;
    instrument->instrument_code = 0;
    return instrument;
}

}  // namespace

std::vector<std::shared_ptr<Instrument>> read_instruments(std::string_view text) {
    try {
        Reply reply(text, "Unknown error while fetching the instruments list");
        std::vector<std::shared_ptr<Instrument>> instruments;
        auto data = reply.data_object();
        std::optional<simdjson::ondemand::array> list;
        if (data) list = array_member(*data, "list");
        if (list) {
            for_each_object(*list, "list",
                            [&](object& element) { instruments.push_back(read_element(element)); });
        }
        if (instruments.empty()) {
            throw tavro::exception("Instruments list fetched from exchange is empty", "");
        }
        return instruments;
    } catch (...) {
        rethrow_with_context("tavro::adapters::kucoin::read_instruments()");
    }
}

}  // namespace tavro::adapters::kucoin
