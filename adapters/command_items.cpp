#include "adapters/command_items.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "adapters/venue_numbers.hpp"
#include "ipn/event.hpp"

namespace tavro::adapters {

std::string printable(const std::string& text) {
    std::string shown;
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

std::string quoted_excerpt(const std::string& text) {
    std::string shown = printable(text);
    if (shown.size() > EXCERPT_LENGTH) shown = shown.substr(0, EXCERPT_LENGTH) + "...";
    return "\"" + shown + "\"";
}

bool is_identifier(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

TaskItems::TaskItems(const std::string& payload, std::vector<std::string> names)
    : names(std::move(names)) {
    ipn::split_items(payload, items);
}

uid TaskItems::task_id() {
    uid id;
    const std::string* text = item(0);
    if (!text) return id;
    if (is_identifier(*text)) {
        id.set_string_value(*text);
    } else {
        refuse(0, "not an identifier of the alphabet 0-9, A-Z, a-z");
    }
    return id;
}

std::shared_ptr<blockchain::Token> TaskItems::token(std::size_t index) {
    const std::string* text = item(index);
    if (!text) return nullptr;
    auto known = blockchain::Tokens::get_by_symbol(*text);
    if (!known) refuse(index, "not a token the adapter knows (ETH, WETH, USDC, USDT)");
    return known;
}

double TaskItems::amount(std::size_t index) {
    constexpr double NONE = std::numeric_limits<double>::quiet_NaN();
    const std::string* text = item(index);
    if (!text) return NONE;
    const auto value = parse_decimal(*text, Sign::positive);
    if (!value) {
        refuse(index, "not a finite number above zero");
        return NONE;
    }
    return *value;
}

int TaskItems::whole_number(std::size_t index, int lowest) {
    const std::string* text = item(index);
    if (!text) return 0;
    constexpr int LARGEST = std::numeric_limits<int>::max();
    const auto value = parse_integer(*text);
    if (!value || *value < lowest || *value > LARGEST) {
        refuse(index, "not a whole number from " + std::to_string(lowest) + " to " +
                          std::to_string(LARGEST));
        return 0;
    }
    return static_cast<int>(*value);
}

const std::string* TaskItems::item(std::size_t index) {
    if (!refusal.empty()) return nullptr;
    if (index >= items.size()) {
        refusal = label(index) + " is missing: the command carries only " +
                  std::to_string(items.size()) + " of its " + std::to_string(names.size()) +
                  " items";
        return nullptr;
    }
    return &items[index];
}

void TaskItems::refuse(std::size_t index, const std::string& why) {
    refusal = label(index) + " holds " + quoted_excerpt(items[index]) + ": " + why;
}

std::string TaskItems::label(std::size_t index) const {
    return "Item " + std::to_string(index) + " (" + names.at(index) + ")";
}

}  // namespace tavro::adapters
