// Frames of the private connection read as its handler reads them, each order record also as
// the venue record the core applies: only tavro::exception escapes. What is read is of its sign:
// quantities and prices of orders, fills and positions finite and not negative (an order's
// and a fill's quantity above zero), a leverage above zero, fees, profits and a position's quantity
// finite of either sign; an order record keeps its order's status and figures, and a cancelled one
// names why.
#include "adapters/kucoin/private_pushes.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "adapters/kucoin/order_updates.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"
#include "kucoin/xbt_lookup.hpp"

namespace {

using namespace tavro::adapters::kucoin;
using tavro::Order;
using tavro::OrderStatus;
using tavro::adapters::VenueOrderRecord;
using tavro::fuzz::finite_or_unset;
using tavro::fuzz::is_book_amount;
using tavro::fuzz::not_negative_or_unset;
using tavro::fuzz::require;
using tavro::fuzz::kucoin::lookup;

void check_record(const Order& parsed) {
    const VenueOrderRecord record = venue_record_of(parsed);
    require(record.status == parsed.status, "a venue record's status is not the order's");
    require(not_negative_or_unset(record.price) && not_negative_or_unset(record.filled_quantity) &&
                not_negative_or_unset(record.average_price) && finite_or_unset(record.fee),
            "a venue record's figure is negative or infinite");
    require((parsed.status == OrderStatus::cancelled) == !record.note.empty(),
            "a venue record's note does not follow its status");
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
            require(std::isfinite(push.execution.quantity) && push.execution.quantity > 0,
                    "a fill's quantity is not a positive number");
            require(is_book_amount(push.execution.price),
                    "a fill's price is negative or not finite");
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
        if (push.topic == PrivateTopic::order && push.order) check_record(*push.order);
    });
    return 0;
}
