#include "adapters/book_levels.hpp"

#include "adapters/venue_members.hpp"
#include "adapters/venue_numbers.hpp"

namespace tavro::adapters {

namespace {

using simdjson::ondemand::value;

// A level's price or size, which the venues never send negative.
simdjson::error_code read_amount(simdjson::simdjson_result<value> item, double& amount) {
    value number;
    if (const auto error = item.get(number)) return error;
    return read_number_in_string(number, Sign::not_negative, amount);
}

}  // namespace

void read_book_levels(value side, std::vector<BookLevel>& levels, ShortLevel short_level) {
    levels.clear();
    simdjson::ondemand::array entries;
    if (const auto error = side.get_array().get(entries)) throw simdjson::simdjson_error(error);
    for (auto entry : entries) {
        simdjson::ondemand::array items;
        if (const auto error = entry.get_array().get(items)) throw simdjson::simdjson_error(error);
        // One level: its first two entries; the entries after them are stepped over unread. The
        // two numbers stay apart rather than in an array, whose two stores the level's one load
        // could not take from the store buffer.
        BookLevel level;
        int index = 0;
        for (auto item : items) {
            double number = 0;
            if (const auto error = read_amount(item, number)) throw simdjson::simdjson_error(error);
            if (index++ == 0) {
                level.price = number;
            } else {
                level.size = number;
                break;
            }
        }
        if (index < 2 && short_level == ShortLevel::refused) {
            throw simdjson::simdjson_error(simdjson::NUMBER_ERROR);
        }
        levels.push_back(level);
    }
}

void read_book_side(simdjson::ondemand::object& object, const char* key, const char* field,
                    std::vector<BookLevel>& levels) {
    levels.clear();
    value side;
    const auto error = object.find_field_unordered(key).get(side);
    if (error == simdjson::NO_SUCH_FIELD) return;
    if (error) unreadable(field, error);
    try {
        read_book_levels(side, levels, ShortLevel::refused);
    } catch (const simdjson::simdjson_error& e) {
        unreadable(field, e.error());
    }
}

}  // namespace tavro::adapters
