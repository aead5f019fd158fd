#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/kucoin/order_records.hpp"
#include "foundation/order.hpp"

// The private connection's topics read whole into plain values before anything is applied:
// {"T":"order.UNIFIED"|"execution.UNIFIED"|"position.UNIFIED"|"leverage.UNIFIED","d":{...}}.
namespace tavro::adapters::kucoin {

enum class PrivateTopic { none, order, execution, position, leverage };

// One fill of one of the account's orders ("ti", "E" in nanoseconds, "oi", "ci", "s", "f", "q",
// "p", "S", "lR").
struct Execution {
    std::string trade_id;
    std::int64_t time = 0;
    std::string venue_order_id;
    std::string client_order_id;
    std::string symbol;
    double fee = 0;
    double quantity = 0;
    double price = 0;
    bool buy = false;
    // A tavro::MarketRole value; 0 for a role other than "MAKER" and "TAKER".
    std::int32_t market_role = 0;
};

struct PrivatePush {
    PrivateTopic topic = PrivateTopic::none;
    // The order record; null for one whose "ci" is empty (not placed by the robot).
    std::shared_ptr<Order> order;
    Execution execution;
    // "s" of a position or leverage push.
    std::string symbol;
    // "l" of a leverage push.
    double leverage = 0;
    // "q", "eP", "lP" and "uPL" of a position push.
    double quantity = 0;
    double entry_price = 0;
    double liquidation_price = 0;
    double unrealised_profit = 0;
};

// Reads a private frame; a frame of another "T", or no object, is of topic `none`. A payload "d"
// that is no object, a missing or mistyped key or a number the venue numbers refuse fails, as
// does an order record parse_order refuses. Prices and quantities are never negative and a
// leverage is above zero; a fee, a position quantity (negative for a short) and a profit are
// signed. Failures are tavro::exception with an empty context.
PrivatePush read_private_push(std::string_view text, const InstrumentLookup& lookup);

}  // namespace tavro::adapters::kucoin
