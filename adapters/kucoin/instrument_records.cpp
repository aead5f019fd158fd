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

double sized_number(object& element, std::string_view key, Sign sign) {
    const std::string_view text = required_string(element, key);
    const auto number = parse_decimal(text, sign);
    if (!number) {
        throw tavro::exception(
            "Field <" + std::string(key) + "> holds no valid number: \"" + std::string(text) + "\"",
            "");
    }
    return *number;
}

// Truncated toward zero and kept within what the instrument holds.
std::uint32_t leverage_of(double number) {
    const double whole = std::trunc(number);
    if (whole >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(whole);
}

std::shared_ptr<Instrument> read_element(object& element) {
    const std::string ticker(required_string(element, "symbol"));
    const double tick_size = sized_number(element, "tickSize", Sign::positive);
    const double lot_size = sized_number(element, "lotSize", Sign::positive);
    bool inverse = false;
    if (const auto error = element.find_field_unordered("isInverse").get_bool().get(inverse)) {
        unreadable("isInverse", error);
    }
    std::string currency;
    if (const auto settlement = string_member(element, "settlementCurrency")) {
        currency = commons::uppercase(std::string(*settlement));
    }
    const double max_leverage = sized_number(element, "maxLeverage", Sign::not_negative);
    const auto unit = string_member(element, "unitSize");
    const double contract_value =
        unit && !unit->empty() ? sized_number(element, "unitSize", Sign::not_negative) : 0;

    auto instrument = std::make_shared<Instrument>(
        ticker + (inverse ? ":inverse" : ":linear"), ticker, tick_size, lot_size,
        inverse ? ContractType::inverse : ContractType::linear, currency);
    instrument->multiplier = 0;
    instrument->max_leverage = leverage_of(max_leverage);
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
