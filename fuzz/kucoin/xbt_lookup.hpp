#pragma once

#include <memory>
#include <string>

#include "foundation/instrument.hpp"

namespace tavro::fuzz::kucoin {

// The one instrument the KuCoin targets know, as an instrument lookup finds it.
inline const std::shared_ptr<Instrument> XBT = std::make_shared<Instrument>(
    "XBTUSDTM:linear", "XBTUSDTM", 0.1, 1, ContractType::linear, "USDT");

inline std::shared_ptr<Instrument> lookup(const std::string& symbol) {
    return symbol == "XBTUSDTM" ? XBT : nullptr;
}

}  // namespace tavro::fuzz::kucoin
