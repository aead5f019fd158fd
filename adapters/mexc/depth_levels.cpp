#include "adapters/mexc/depth_levels.hpp"

#include "adapters/venue_members.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::mexc {

namespace {

namespace ondemand = simdjson::ondemand;

[[noreturn]] void no_number(std::string_view key) {
    throw tavro::exception("A level of \"" + std::string(key) + "\" holds no number", "");
}

// No venue prices a level below zero; a size of 0 or less removes its level.
double level_price(double price, std::string_view key) {
    if (price < 0) {
        throw tavro::exception("A level of \"" + std::string(key) + "\" has a negative price", "");
    }
    return price;
}

double level_number(element item, std::string_view key) {
    double number = 0;
    if (!item.is_number() || item.get_double().get(number)) no_number(key);
    return number;
}

double level_number(simdjson::simdjson_result<ondemand::value> item, std::string_view key) {
    ondemand::value value;
    ondemand::json_type type;
    double number = 0;
    if (item.get(value) || value.type().get(type) || type != ondemand::json_type::number ||
        value.get_double().get(number)) {
        no_number(key);
    }
    return number;
}

// One entry of a side read on demand, added to `levels` when it is an array of two elements or
// more.
void read_entry(simdjson::simdjson_result<ondemand::value> entry, std::string_view key,
                std::vector<BookLevel>& levels) {
    ondemand::array items;
    std::size_t count = 0;
    if (const auto error = entry.get_array().get(items)) {
        if (error == simdjson::INCORRECT_TYPE) return;
        unreadable(key, error);
    }
    if (const auto error = items.count_elements().get(count)) unreadable(key, error);
    if (count < 2) return;
    auto item = items.begin();
    const double price = level_price(level_number(*item, key), key);
    ++item;
    levels.push_back({price, level_number(*item, key)});
}

}  // namespace

void read_depth_side(object data, std::string_view key, std::vector<BookLevel>& levels) {
    levels.clear();
    for_each_item(member(data, key), key, [&](element entry) {
        simdjson::dom::array items;
        if (entry.get_array().get(items) || items.size() < 2) return;
        const double price = level_price(level_number(items.at(0).value_unsafe(), key), key);
        levels.push_back({price, level_number(items.at(1).value_unsafe(), key)});
    });
}

void read_depth_side(ondemand::object& data, std::string_view key, std::vector<BookLevel>& levels) {
    levels.clear();
    ondemand::value side;
    ondemand::json_type type;
    if (const auto error = data.find_field_unordered(key).get(side)) {
        if (error == simdjson::NO_SUCH_FIELD) return;
        unreadable(key, error);
    }
    if (const auto error = side.type().get(type)) unreadable(key, error);
    if (type == ondemand::json_type::array) {
        for (auto entry : side.get_array()) read_entry(entry, key, levels);
    } else if (type == ondemand::json_type::object) {
        for (auto field : side.get_object()) read_entry(field.value(), key, levels);
    } else if (type != ondemand::json_type::null || !side.is_null().value()) {
        missing_member(key, "a list");
    }
}

}  // namespace tavro::adapters::mexc
