#include "adapters/mexc/instrument_records.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "adapters/error_context.hpp"
#include "adapters/mexc/venue_reply.hpp"
#include "adapters/venue_numbers.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::mexc {

namespace {

bool is_favorite(std::string_view symbol) {
    for (const std::string_view favorite :
         {"ETHUSD", "ETHUSDT", "XBTUSD", "ETH_USD", "ETH_USDT", "XBT_USD"}) {
        if (symbol == favorite) return true;
    }
    return false;
}

std::string upper_case(std::string_view text) {
    std::string upper(text);
    for (char& letter : upper) {
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    }
    return upper;
}

// A number the venue means as a whole one: its value truncated toward zero equals `wanted`.
bool truncates_to(double number, double wanted) { return std::trunc(number) == wanted; }

// A leverage truncated toward zero into the range of the instrument's member.
std::uint32_t leverage_of(double number) {
    if (!(number > 0)) return 0;
    if (number >= 4294967295.0) return 4294967295U;
    return static_cast<std::uint32_t>(number);
}

// `number`, the member `key` of `contract`, when it is of `sign`; nothing, and a line in
// `left_out`, when not.
std::optional<double> size_in_range(object contract, std::string_view symbol, std::string_view key,
                                    double number, Sign sign, std::vector<std::string>& left_out) {
    const auto checked = number_of_sign(number, sign);
    if (!checked) {
        left_out.push_back(
            "Instrument " + std::string(symbol) + " is left out: field <" + std::string(key) +
            "> holds " + (sign == Sign::positive ? "no positive number: " : "a negative number: ") +
            simdjson::minify(contract.at_key(key).value_unsafe()));
    }
    return checked;
}

std::shared_ptr<Instrument> read_contract(element entry, std::vector<std::string>& left_out) {
    object contract;
    if (entry.get_object().get(contract)) return nullptr;
    const auto symbol = string_if_present(contract, "symbol");
    const auto price_unit = number_if_present(contract, "priceUnit");
    const auto vol_unit = number_if_present(contract, "volUnit");
    const auto max_leverage = number_if_present(contract, "maxLeverage");
    const auto future_type = number_if_present(contract, "futureType");
    const auto state = number_if_present(contract, "state");
    const auto base = string_if_present(contract, "baseCoin");
    const auto quote = string_if_present(contract, "quoteCoin");
    const auto settle = string_if_present(contract, "settleCoin");
    bool api_allowed = false;
    const bool has_api_allowed = !contract.at_key("apiAllowed").get_bool().get(api_allowed);
    if (!symbol || !price_unit || !vol_unit || !max_leverage || !future_type || !state || !base ||
        !quote || !settle || !has_api_allowed) {
        return nullptr;
    }
    if (!truncates_to(*future_type, 1) || !truncates_to(*state, 0) || !api_allowed) {
        return nullptr;
    }
    ContractType type = ContractType::undefined;
    if (*settle == "USDT") {
        type = ContractType::linear;
    } else if (*quote == "USD" && *settle == *base) {
        type = ContractType::inverse;
    } else {
        return nullptr;
    }
    const double contract_size = number_member(contract, "contractSize");
    // No order could be priced, sized or valued on a contract of such sizes.
    const auto tick =
        size_in_range(contract, *symbol, "priceUnit", *price_unit, Sign::positive, left_out);
    if (!tick) return nullptr;
    const auto lot =
        size_in_range(contract, *symbol, "volUnit", *vol_unit, Sign::positive, left_out);
    if (!lot) return nullptr;
    const auto value =
        size_in_range(contract, *symbol, "contractSize", contract_size, Sign::positive, left_out);
    if (!value) return nullptr;
    const auto leverage = size_in_range(contract, *symbol, "maxLeverage", *max_leverage,
                                        Sign::not_negative, left_out);
    if (!leverage) return nullptr;
    const std::string kind = type == ContractType::linear ? "linear" : "inverse";
    auto instrument =
        std::make_shared<Instrument>(std::string(*symbol) + ":" + kind, std::string(*symbol), *tick,
                                     *lot, type, upper_case(*settle));
    instrument->multiplier = 0;
    instrument->max_leverage = leverage_of(*leverage);
    instrument->is_futures = true;
    instrument->favorite = is_favorite(*symbol);
    instrument->contract_value = *value;
    instrument->instrument_code = 0;
    return instrument;
}

}  // namespace

ContractList read_contracts(std::string_view text) {
    try {
        simdjson::dom::parser parser;
        const element reply = parse_json(parser, text);
        const auto code = reply_code(reply);
        if (!code) throw tavro::exception("JSON parsing error", "");
        const object envelope = reply.get_object().value_unsafe();
        // A refusal names itself in "message"; a code without one is read as success.
        if (*code != 0 && member(envelope, "message")) {
            throw tavro::exception(reply_message(reply), "");
        }
        ContractList list;
        const auto data = member(envelope, "data");
        const auto take = [&list](element entry) {
            if (auto instrument = read_contract(entry, list.left_out)) {
                list.instruments.push_back(instrument);
            }
        };
        object single;
        // The venue answers a request for one symbol with the record itself.
        if (data && !data->get_object().get(single) && member(single, "symbol")) {
            take(*data);
        } else {
            for_each_item(data, "data", take);
        }
        return list;
    } catch (...) {
        rethrow_with_context("tavro::adapters::mexc::read_contracts()");
    }
}

}  // namespace tavro::adapters::mexc
