#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tavro {

// 3 is not used.
enum class ContractType : std::int32_t {
    undefined = 0,
    linear = 1,
    inverse = 2,
    spot = 4,
    pool = 5
};

class ContractTypeHelper {
public:
    // "linear", "inverse", "spot", "pool"; "undefined" for every other value.
    static std::string code_to_str(const ContractType& type);
};

// The venue. 0 is not set and 2 names no venue.
enum class Exchange : std::int32_t { okx = 1, bybit = 3, uniswap = 4, kucoin = 5, mexc = 6 };

// "OKX", "Bybit", "Uniswap", "KuCoin", "MEXC"; empty for every other value.
std::string exchange_text(Exchange exchange);

// The adapter's letter, set over the IPN.
enum class Letter : std::int32_t { none = 0, A = 1, B = 2, C = 3, D = 4 };

// "A" to "D"; empty for none and every other value.
std::string letter_text(Letter letter);

// One tradable instrument of the venue.
class Instrument {
public:
    Instrument(const std::string& id, const std::string& ticker, const double& tick_size,
               const double& lot_size, const ContractType& contract_type,
               const std::string& currency);
    ~Instrument();

    // The object the IPN clients receive; the venue details are not in it.
    nlohmann::json dump() const;

    // The ticker, ":" and the kind of contract; orders refer to it.
    std::string id;
    // The venue's symbol.
    std::string ticker;
    double tick_size;
    double lot_size;
    ContractType contract_type;
    double multiplier = 0;
    std::uint32_t max_leverage = 0;
    bool is_futures = false;
    bool favorite = true;
    std::string currency;
    std::string instrument_type;
    std::string instrument_family;
    // Face value of one contract.
    double contract_value = 0;
    std::uint32_t instrument_code = 0;
};

}  // namespace tavro
