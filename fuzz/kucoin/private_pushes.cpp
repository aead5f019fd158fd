// Frames of the private connection read as its handler reads them, each order record applied to
// an order awaiting its acknowledgement and to one the core rejected, then applied again: only
// tavro::exception escapes, an ended order keeps no moving price, and a record applied to an
// order already filled or cancelled changes nothing. What is read is of its sign: quantities
// and prices of orders, fills and positions finite and not negative (an order's quantity above
// zero), a leverage above zero, fees,
// profits and a position's quantity finite of either sign.
#include "adapters/kucoin/private_pushes.hpp"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "adapters/kucoin/order_updates.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"
#include "kucoin/xbt_lookup.hpp"

namespace {

using namespace tavro::adapters::kucoin;
using tavro::Order;
using tavro::OrderProcessingState;
using tavro::OrderStatus;
using tavro::fuzz::finite_or_unset;
using tavro::fuzz::is_book_amount;
using tavro::fuzz::not_negative_or_unset;
using tavro::fuzz::require;
using tavro::fuzz::kucoin::lookup;

void apply_twice(const Order& parsed, bool opened, OrderProcessingState state, OrderStatus status) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    Order order;
    order.processing_state = state;
    order.status = status;
    apply_order_update(parsed, opened, order, now);
    const bool ended =
        order.status == OrderStatus::filled || order.status == OrderStatus::cancelled;
    if (!ended) return;
    require(std::isnan(order.moving_price.value), "an ended order keeps a moving price");
    const Order before = order;
    require(!apply_order_update(parsed, opened, order, now).applied,
            "an ended order took a record again");
    require(order.dump() == before.dump(), "an ended order changed");
}

void check_order(const Order& order) {
    require(std::isfinite(order.quantity.value) && order.quantity.value > 0,
            "an order quantity is not a positive number");
    require(not_negative_or_unset(order.price.value) &&
                not_negative_or_unset(order.filled_quantity.value) &&
                not_negative_or_unset(order.average_price.value),
            "an order price or filled quantity is negative or infinite");
    require(finite_or_unset(order.fee.value), "an order fee is infinite");
}

void check_values(const PrivatePush& push) {
    switch (push.topic) {
        case PrivateTopic::order:
            if (push.order) check_order(*push.order);
            break;
        case PrivateTopic::execution:
            require(is_book_amount(push.execution.quantity) && is_book_amount(push.execution.price),
                    "a fill's quantity or price is negative or not finite");
            require(std::isfinite(push.execution.fee), "a fill's fee is not finite");
            break;
        case PrivateTopic::position:
            require(is_book_amount(push.entry_price) && is_book_amount(push.liquidation_price),
                    "a position's price is negative or not finite");
            require(std::isfinite(push.quantity) && std::isfinite(push.unrealised_profit),
                    "a position's quantity or profit is not finite");
            break;
        case PrivateTopic::leverage:
            require(std::isfinite(push.leverage) && push.leverage > 0, "a leverage not above zero");
            break;
        case PrivateTopic::none:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavro::fuzz::text_of(data, size);
    tavro::fuzz::only_throws<tavro::exception>([&] {
        const PrivatePush push = read_private_push(text, lookup);
        check_values(push);
        if (push.topic != PrivateTopic::order || !push.order) return;
        apply_twice(*push.order, push.opened, OrderProcessingState::sent, OrderStatus::live);
        apply_twice(*push.order, push.opened, OrderProcessingState::finished,
                    OrderStatus::rejected);
    });
    return 0;
}
