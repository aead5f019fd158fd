#include "adapters/okx/position_record.hpp"

#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "adapters/venue_numbers.hpp"

namespace tavro::adapters::okx {

namespace {

constexpr double NO_PRICE = std::numeric_limits<double>::quiet_NaN();
constexpr char MISSING_INSTRUMENT[] =
    "Field \"instId\" is required but not found in account packet";

simdjson::ondemand::value member(simdjson::ondemand::object& record, std::string_view key,
                                 const char* missing_text) {
    simdjson::ondemand::value value;
    if (record.find_field_unordered(key).get(value) != simdjson::SUCCESS) {
        throw std::runtime_error(missing_text);
    }
    return value;
}

}  // namespace

PositionRecord flat_position(const std::string& instrument_id) {
    return {instrument_id, 0.0, NO_PRICE, 0.0, NO_PRICE};
}

PositionRecord read_position_record(simdjson::ondemand::value element) {
    simdjson::ondemand::object record;
    if (element.get_object().get(record) != simdjson::SUCCESS) {
        throw std::runtime_error(MISSING_INSTRUMENT);
    }
    PositionRecord result;
    result.instrument_id =
        std::string(member(record, "instId", MISSING_INSTRUMENT).get_string().value());
    result.quantity = required_number_in_string(
        member(record, "pos", "Field \"pos\" is required but not found in account packet"));
    // Prices are never negative; the quantity is signed (a short in net mode) and so is the profit.
    result.entry_price = number_in_string(
        member(record, "avgPx", "Field <avgPx> is required but not found in account packet"),
        NO_PRICE, Sign::not_negative);
    result.unrealised_profit = number_in_string(
        member(record, "upl", "Field <upl> is required but not found in account packet"), 0.0);
    result.liquidation_price = number_in_string(
        member(record, "liqPx", "Field <liqPx> is required but not found in account packet"),
        NO_PRICE, Sign::not_negative);
    number_in_string(
        member(record, "mgnRatio", "Field <mgnRatio> is required but not found in account packet"),
        0.0);
    std::string_view side;
    if (record.find_field_unordered("posSide").get_string().get(side) == simdjson::SUCCESS) {
        result.one_side_of_two = side == "long" || side == "short";
    }
    return result;
}

std::size_t read_position_records(simdjson::simdjson_result<simdjson::ondemand::array> records,
                                  const std::function<void(const PositionRecord&)>& apply) {
    simdjson::ondemand::array list;
    if (std::move(records).get(list) != simdjson::SUCCESS)
        throw std::runtime_error(MISSING_INSTRUMENT);
    std::size_t open_positions = 0;
    for (auto element : list) {
        const auto record = read_position_record(element.value());
        apply(record);
        if (record.quantity != 0) ++open_positions;
    }
    return open_positions;
}

}  // namespace tavro::adapters::okx
