#include "foundation/trade.hpp"

#include <nlohmann/json.hpp>

namespace tavro::statistics {

Trade::~Trade() = default;

nlohmann::json Trade::dump_json() const {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch());
    return nlohmann::json{
        {"id", id},
        {"timestamp", milliseconds.count()},
        {"letter", letter_text(letter)},
        {"symbol", symbol},
        {"exchange", exchange_text(exchange)},
        {"side", side},
        {"market_role", market_role},
        {"amount", amount.value},
        {"price", price.value},
        {"fee", fee.value},
        {"external_order_id", external_order_id},
        {"internal_order_id", internal_order_id},
        {"routine_id", routine_id.text},
    };
}

}  // namespace tavro::statistics
