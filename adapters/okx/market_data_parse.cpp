#include "adapters/okx/market_data_parse.hpp"

#include "adapters/venue_numbers.hpp"

namespace tavro::adapters::okx {

namespace {

using simdjson::ondemand::value;

// The latest time in milliseconds whose nanoseconds still fit the book's clock.
constexpr std::int64_t LATEST_MILLISECONDS = std::numeric_limits<std::int64_t>::max() / 1'000'000;

[[noreturn]] void fail(simdjson::error_code error) { throw simdjson::simdjson_error(error); }

}  // namespace

void read_book_snapshot(value element, BookSnapshot& snapshot) {
    snapshot.asks.clear();
    snapshot.bids.clear();
    simdjson::ondemand::object object;
    if (const auto error = element.get_object().get(object)) fail(error);
    // One walk over the members, in the order the venue writes them (the levels before "ts"):
    // a lookup of each would step over the levels once more. The first of a repeated member
    // counts, as for a lookup.
    bool has_ts = false;
    bool has_asks = false;
    bool has_bids = false;
    for (auto result : object) {
        simdjson::ondemand::field member;
        if (const auto error = std::move(result).get(member)) fail(error);
        const simdjson::ondemand::raw_json_string key = member.key();
        if (!has_ts && key.unsafe_is_equal("ts")) {
            std::int64_t ts = 0;
            if (const auto error = member.value().get_int64_in_string().get(ts)) fail(error);
            if (ts < 0 || ts > LATEST_MILLISECONDS) fail(simdjson::NUMBER_ERROR);
            snapshot.ts = ts;
            has_ts = true;
        } else if (!has_asks && key.unsafe_is_equal("asks")) {
            read_book_levels(member.value(), snapshot.asks);
            has_asks = true;
        } else if (!has_bids && key.unsafe_is_equal("bids")) {
            read_book_levels(member.value(), snapshot.bids);
            has_bids = true;
        }
    }
    if (!has_ts || !has_asks || !has_bids) fail(simdjson::NO_SUCH_FIELD);
}

double read_price(value element, std::string_view key) {
    simdjson::ondemand::object object = element.get_object();
    return required_number_in_string(object[key].value(), Sign::not_negative);
}

PriceLimits read_price_limits(value element) {
    simdjson::ondemand::object object = element.get_object();
    [[maybe_unused]] const std::int64_t ts = object["ts"].get_int64_in_string();
    auto limit = [&object](std::string_view key) {
        value text = object[key];
        if (is_empty_string(text)) return std::numeric_limits<double>::quiet_NaN();
        return required_number_in_string(text, Sign::not_negative);
    };
    PriceLimits limits;
    limits.buy = limit("buyLmt");
    limits.sell = limit("sellLmt");
    return limits;
}

}  // namespace tavro::adapters::okx
