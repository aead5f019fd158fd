#include "adapters/okx/funding_trades_parse.hpp"

#include <string_view>

#include "adapters/venue_numbers.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::okx {

namespace {

using simdjson::ondemand::object;
using simdjson::ondemand::value;

constexpr const char* CONTEXT = "tavro::adapters::OkxServer::wss_message()";

// A rate member as found: the empty text reads as 0, any other text as its number or the
// parser's error, which is raised only where the rate is used.
struct RateText {
    bool found = false;
    bool empty = false;
    double number = 0;
    simdjson::error_code error = simdjson::SUCCESS;

    double percent() const {
        if (!found) throw simdjson::simdjson_error(simdjson::NO_SUCH_FIELD);
        if (empty) return 0;
        if (error != simdjson::SUCCESS) throw simdjson::simdjson_error(error);
        // A rate near the top of the double range has no percentage.
        return in_range(number * 100) + 0.0;
    }
};

RateText find_rate(object& record, std::string_view key) {
    RateText rate;
    auto found = record.find_field_unordered(key);
    if (found.error()) return rate;
    value text = found.value_unsafe();
    rate.found = true;
    rate.empty = is_empty_string(text);
    if (!rate.empty) rate.error = read_number_in_string(text, Sign::any, rate.number);
    return rate;
}

// A non-empty object, or the error naming the record's first required member.
object record_object(value element, const std::string& field, const std::string& kind) {
    auto record = element.get_object();
    if (record.error()) throw_missing_field(field, kind);
    object fields = record.value_unsafe();
    auto empty = fields.is_empty();
    if (empty.error() || empty.value_unsafe()) throw_missing_field(field, kind);
    fields.reset();
    return fields;
}

}  // namespace

void throw_missing_field(const std::string& field, const std::string& record_kind) {
    throw tavro::exception(
        "Field <" + field + "> is required but not found in " + record_kind + " packet", CONTEXT);
}

std::optional<FundingRates> read_funding_record(value element, const std::string* ticker) {
    const std::string kind = "funding-rate";
    object record = record_object(element, "instId", kind);

    auto instrument_field = record.find_field_unordered("instId");
    if (instrument_field.error()) throw_missing_field("instId", kind);
    simdjson::simdjson_result<std::string_view> instrument =
        instrument_field.value_unsafe().get_string();

    RateText rate = find_rate(record, "fundingRate");
    if (!rate.found) throw_missing_field("fundingRate", kind);
    RateText next_rate = find_rate(record, "nextFundingRate");

    if (ticker != nullptr && instrument.value() != *ticker) return std::nullopt;
    FundingRates rates;
    rates.current = rate.percent();
    rates.next = next_rate.percent();
    return rates;
}

PublicTrade read_trade_record(value element) {
    const std::string kind = "trades";
    object record = record_object(element, "px", kind);

    auto price_field = record.find_field_unordered("px");
    if (price_field.error()) throw_missing_field("px", kind);
    simdjson::simdjson_result<std::string_view> price = price_field.value_unsafe().get_string();

    auto quantity_field = record.find_field_unordered("sz");
    if (quantity_field.error()) throw_missing_field("sz", kind);
    simdjson::simdjson_result<std::string_view> quantity =
        quantity_field.value_unsafe().get_string();

    const std::string_view price_text = price.value();
    const std::string_view quantity_text = quantity.value();
    PublicTrade trade;
    trade.quantity = number_in_string(quantity_text, Sign::not_negative);
    trade.price = number_in_string(price_text, Sign::not_negative);
    return trade;
}

}  // namespace tavro::adapters::okx
