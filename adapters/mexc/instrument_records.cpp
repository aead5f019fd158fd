#include "adapters/mexc/instrument_records.hpp"

#include <cmath>
#include <string>

#include "adapters/error_context.hpp"
#include "adapters/mexc/venue_reply.hpp"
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

std::shared_ptr<Instrument> read_contract(element entry) {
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
    const std::string kind = type == ContractType::linear ? "linear" : "inverse";
    auto instrument =
        std::make_shared<Instrument>(std::string(*symbol) + ":" + kind, std::string(*symbol),
                                     *price_unit, *vol_unit, type, upper_case(*settle));
    instrument->multiplier = 0;
    instrument->max_leverage = leverage_of(*max_leverage);
    instrument->is_futures = true;
    instrument->favorite = is_favorite(*symbol);
    instrument->contract_value = number_member(contract, "contractSize");
    instrument->instrument_code = 0;
    return instrument;
}

}  // namespace

std::vector<std::shared_ptr<Instrument>> read_contracts(std::string_view text) {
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
        std::vector<std::shared_ptr<Instrument>> instruments;
        const auto data = member(envelope, "data");
        const auto take = [&instruments](element entry) {
            if (auto instrument = read_contract(entry)) instruments.push_back(instrument);
        };
        object single;
        // The venue answers a request for one symbol with the record itself.
        if (data && !data->get_object().get(single) && member(single, "symbol")) {
            take(*data);
        } else {
            for_each_item(data, "data", take);
        }
        if (instruments.empty()) {
            throw tavro::exception("Instruments list fetched from exchange is empty", "");
        }
        return instruments;
    } catch (...) {
        rethrow_with_context("tavro::adapters::mexc::read_contracts()");
    }
}

}  // namespace tavro::adapters::mexc
