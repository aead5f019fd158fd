#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "foundation/currency.hpp"
#include "foundation/instrument.hpp"
#include "foundation/uid.hpp"

namespace tavro::statistics {

// One fill of one of the adapter's own orders.
class Trade {
public:
    Trade() = default;
    Trade(const Trade&) = default;
    Trade(Trade&&) = default;
    // Amounts take only the other's values: the price stays in "APS".
    Trade& operator=(const Trade&) = default;
    Trade& operator=(Trade&&) = default;
    ~Trade();

    // The object written with the fill broadcast; every member but `changed`, keyed by its name.
    nlohmann::json dump_json() const;

    bool changed = false;
    // The venue's trade id.
    std::string id;
    std::chrono::system_clock::time_point timestamp{};
    Letter letter = Letter::none;
    std::string symbol;
    Exchange exchange = Exchange{0};
    // A tavro::OrderSide value.
    std::int32_t side = 0;
    // A tavro::MarketRole value.
    std::int32_t market_role = 0;
    currency::Currency<currency::USD> amount{0.0};
    currency::Currency<currency::ASSET> price{0.0, "APS", 8};
    currency::Currency<currency::ASSET> fee{0.0};
    std::string external_order_id;
    std::string internal_order_id;
    uid routine_id;
};

}  // namespace tavro::statistics
