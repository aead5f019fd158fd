#include "adapters/kucoin/position_records.hpp"

#include <limits>

#include "adapters/error_context.hpp"
#include "adapters/kucoin/venue_reply.hpp"

namespace tavro::adapters::kucoin {

PositionReading read_positions(std::string_view text, const std::string& ticker) {
    try {
        constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
        PositionReading reading{0, 0, NaN, NaN, NaN};
        Reply reply(text, "Unknown error while fetching position");
        auto data = reply.data_array();
        if (!data) return reading;
        for_each_object(*data, "data", [&](simdjson::ondemand::object& element) {
            reading.count += 1;
            if (required_string(element, "symbol") != ticker) return;
            reading.size = required_number(element, "size");
            reading.entry_price = required_number(element, "entryPrice", Sign::not_negative);
            reading.liquidation_price =
                required_number(element, "liquidationPrice", Sign::not_negative);
            reading.unrealised_profit = required_number(element, "unrealizedPnL");
        });
        return reading;
    } catch (...) {
        rethrow_with_context("tavro::adapters::kucoin::read_positions()");
    }
}

}  // namespace tavro::adapters::kucoin
