#include "adapters/kucoin/position_records.hpp"

#include "adapters/error_context.hpp"
#include "adapters/kucoin/venue_reply.hpp"

namespace tavro::adapters::kucoin {

std::optional<PositionReading> read_positions(std::string_view text, const std::string& ticker) {
    try {
        PositionReading reading;
        Reply reply(text, "Unknown error while fetching position");
        auto data = reply.data_array();
        if (!data) return std::nullopt;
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
