#include "adapters/bybit/instrument_records.hpp"

#include <optional>

#include "adapters/bybit/venue_reply.hpp"
#include "adapters/error_context.hpp"
#include "adapters/venue_numbers.hpp"
#include "foundation/commons.hpp"

namespace tavro::adapters::bybit {

namespace {

using simdjson::ondemand::object;

// The texts an instrument is made of, as the element holds them.
struct ElementTexts {
    std::string symbol;
    std::string tick_size;
    std::string lot_size;
    std::string currency;
    std::string contract_type;
};

ContractType contract_type_of(Category category) {
    switch (category) {
        case Category::linear:
            return ContractType::linear;
        case Category::inverse:
            return ContractType::inverse;
        case Category::spot:
            break;
    }
    return ContractType::spot;
}

// Spot pairs give their lot size as the precision of the base coin.
const char* lot_size_field(Category category) {
    return category == Category::spot ? "basePrecision" : "qtyStep";
}

// The string `key` of the object under `parent` in `element`.
std::optional<std::string_view> nested_string(object& element, std::string_view parent,
                                              std::string_view key) {
    object inner;
    if (element.find_field_unordered(parent).get_object().get(inner)) return std::nullopt;
    return string_member(inner, key);
}

// Spot pairs carry no settlement coin: their quote coin is what they settle in.
std::optional<std::string_view> currency_of(object& element, Category category) {
    if (auto settle = string_member(element, "settleCoin")) return settle;
    if (category == Category::spot) return string_member(element, "quoteCoin");
    return std::nullopt;
}

std::optional<ElementTexts> texts_of(object& element, Category category) {
    ElementTexts texts;
    const auto symbol = string_member(element, "symbol");
    if (!symbol) return std::nullopt;
    texts.symbol = *symbol;
    const auto tick = nested_string(element, "priceFilter", "tickSize");
    if (!tick) return std::nullopt;
    texts.tick_size = *tick;
    const auto lot = nested_string(element, "lotSizeFilter", lot_size_field(category));
    if (!lot) return std::nullopt;
    texts.lot_size = *lot;
    const auto currency = currency_of(element, category);
    if (!currency) return std::nullopt;
    texts.currency = *currency;
    if (category != Category::spot) {
        const auto contract = string_member(element, "contractType");
        if (!contract) return std::nullopt;
        texts.contract_type = *contract;
    }
    return texts;
}

bool is_futures(const std::string& contract_type, Category category) {
    return (category == Category::linear && contract_type == "LinearFutures") ||
           (category == Category::inverse && contract_type == "InverseFutures");
}

// The size in `text`; nothing, and a line in `left_out`, when it is no positive number.
std::optional<double> size_of(const ElementTexts& texts, const char* field, const std::string& text,
                              InstrumentList& list) {
    const auto size = parse_decimal(text, Sign::positive);
    if (!size) {
        list.left_out.push_back("Instrument " + texts.symbol + " is left out: field <" + field +
                                "> holds no positive number: \"" + text + "\"");
    }
    return size;
}

void add_instrument(const ElementTexts& texts, Category category, InstrumentList& list) {
    const auto tick = size_of(texts, "tickSize", texts.tick_size, list);
    if (!tick) return;
    const auto lot = size_of(texts, lot_size_field(category), texts.lot_size, list);
    if (!lot) return;
    auto instrument = std::make_shared<Instrument>(
        texts.symbol + ":" + category_text(category), texts.symbol, *tick, *lot,
        contract_type_of(category), commons::uppercase(texts.currency));
    instrument->is_futures = is_futures(texts.contract_type, category);
    list.instruments.push_back(std::move(instrument));
}

}  // namespace

std::string category_text(Category category) {
    return ContractTypeHelper::code_to_str(contract_type_of(category));
}

InstrumentList read_instruments(std::string_view text, Category category) {
    try {
        InstrumentList list;
        Reply reply(text);
        reply.for_each_listed([&](object& element) {
            if (const auto texts = texts_of(element, category)) {
                add_instrument(*texts, category, list);
            }
        });
        return list;
    } catch (...) {
        rethrow_with_context("tavro::adapters::bybit::read_instruments()");
    }
}

}  // namespace tavro::adapters::bybit
