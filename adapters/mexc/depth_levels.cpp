#include "adapters/mexc/depth_levels.hpp"

#include "foundation/exception.hpp"

namespace tavro::adapters::mexc {

namespace {

double level_number(element item, std::string_view key) {
    double number = 0;
    if (!item.is_number() || item.get_double().get(number)) {
        throw tavro::exception("A level of \"" + std::string(key) + "\" holds no number", "");
    }
    return number;
}

}  // namespace

void read_depth_side(object data, std::string_view key, std::vector<BookLevel>& levels) {
    levels.clear();
    for_each_item(member(data, key), key, [&](element entry) {
        simdjson::dom::array items;
        if (entry.get_array().get(items) || items.size() < 2) return;
        const double price = level_number(items.at(0).value_unsafe(), key);
        // No venue prices a level below zero; a size of 0 or less removes its level.
        if (price < 0) {
            throw tavro::exception("A level of \"" + std::string(key) + "\" has a negative price",
                                   "");
        }
        levels.push_back({price, level_number(items.at(1).value_unsafe(), key)});
    });
}

}  // namespace tavro::adapters::mexc
