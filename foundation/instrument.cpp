#include "foundation/instrument.hpp"

#include <nlohmann/json.hpp>

namespace tavro {

std::string ContractTypeHelper::code_to_str(const ContractType& type) {
    switch (type) {
        case ContractType::linear:
            return "linear";
        case ContractType::inverse:
            return "inverse";
        case ContractType::spot:
            return "spot";
        case ContractType::pool:
            return "pool";
        case ContractType::undefined:
            break;
    }
    return "undefined";
}

std::string exchange_text(Exchange exchange) {
    switch (exchange) {
        case Exchange::okx:
            return "OKX";
        case Exchange::bybit:
            return "Bybit";
        case Exchange::uniswap:
            return "Uniswap";
        case Exchange::kucoin:
            return "KuCoin";
        case Exchange::mexc:
            return "MEXC";
    }
    return "";
}

std::string letter_text(Letter letter) {
    switch (letter) {
        case Letter::A:
            return "A";
        case Letter::B:
            return "B";
        case Letter::C:
            return "C";
        case Letter::D:
            return "D";
        case Letter::none:
            break;
    }
    return "";
}

Instrument::Instrument(const std::string& id, const std::string& ticker, const double& tick_size,
                       const double& lot_size, const ContractType& contract_type,
                       const std::string& currency)
    : id(id),
      ticker(ticker),
      tick_size(tick_size),
      lot_size(lot_size),
      contract_type(contract_type),
      currency(currency) {}

Instrument::~Instrument() = default;

nlohmann::json Instrument::dump() const {
    return nlohmann::json{
        {"id", id},
        {"ticker", ticker},
        {"tick_size", tick_size},
        {"lot_size", lot_size},
        {"multiplier", multiplier},
        {"contract_type", static_cast<std::int32_t>(contract_type)},
        {"is_futures", is_futures},
        {"favorite", favorite},
        {"currency", currency},
    };
}

}  // namespace tavro
