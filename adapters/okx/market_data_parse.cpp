#include "adapters/okx/market_data_parse.hpp"

namespace tavro::adapters::okx {

namespace {

using simdjson::ondemand::value;

// The latest time in milliseconds whose nanoseconds still fit the book's clock.
constexpr std::int64_t LATEST_MILLISECONDS = std::numeric_limits<std::int64_t>::max() / 1'000'000;

// A zero of either sign is kept as +0.
double positive_zero(double number) { return number + 0.0; }

void read_levels(value side, std::vector<BookLevel>& levels) {
    levels.clear();
    for (auto entry : side.get_array()) {
        BookLevel level;
        int index = 0;
        for (auto item : entry.get_array()) {
            if (index == 0) {
                level.price = positive_zero(item.get_double_in_string());
            } else if (index == 1) {
                level.size = positive_zero(item.get_double_in_string());
            } else {
                break;
            }
            ++index;
        }
        levels.push_back(level);
    }
}

}  // namespace

void read_book_snapshot(value element, BookSnapshot& snapshot) {
    snapshot.asks.clear();
    snapshot.bids.clear();
    simdjson::ondemand::object object = element.get_object();
    const std::int64_t ts = object["ts"].get_int64_in_string();
    if (ts < 0 || ts > LATEST_MILLISECONDS) throw simdjson::simdjson_error(simdjson::NUMBER_ERROR);
    snapshot.ts = ts;
    read_levels(object["asks"], snapshot.asks);
    read_levels(object["bids"], snapshot.bids);
}

double read_price(value element, std::string_view key) {
    simdjson::ondemand::object object = element.get_object();
    return positive_zero(object[key].get_double_in_string());
}

bool is_empty_string(value& text) {
    const std::string_view raw = text.raw_json_token();
    return raw.substr(0, 2) == "\"\"";
}

PriceLimits read_price_limits(value element) {
    simdjson::ondemand::object object = element.get_object();
    [[maybe_unused]] const std::int64_t ts = object["ts"].get_int64_in_string();
    auto limit = [&object](std::string_view key) {
        value text = object[key];
        if (is_empty_string(text)) return std::numeric_limits<double>::quiet_NaN();
        return positive_zero(text.get_double_in_string());
    };
    PriceLimits limits;
    limits.buy = limit("buyLmt");
    limits.sell = limit("sellLmt");
    return limits;
}

}  // namespace tavro::adapters::okx
