// Frames of the private channel, an "auth" or "subscribe" answer read for its outcome and each
// "order" record applied to an order awaiting its acknowledgement and to one the adapter
// rejected: only tavro::exception escapes, a record that fails writes no number into the order,
// and an order the records end holds the venue's figures as numbers it can report: quantities and
// prices finite and not negative, fee and profit finite; a record's price is such a number, and
// no record rejects an order already rejected or accepted.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "adapters/bybit/order_records.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tavro::adapters::bybit;
using tavro::Order;
using tavro::OrderProcessingState;
using tavro::OrderStatus;

void check_ended(const Order& order) {
    using tavro::fuzz::require;
    require(std::isfinite(order.filled_quantity.value) && order.filled_quantity.value >= 0,
            "a filled quantity is no amount");
    require(std::isnan(order.average_price.value) ||
                (std::isfinite(order.average_price.value) && order.average_price.value >= 0),
            "an average price is infinite or negative");
    require(std::isfinite(order.fee.value) && std::isfinite(order.pnl.value),
            "a fee or profit is not finite");
    require(std::isnan(order.moving_price.value), "an ended order keeps a moving price");
}

// The order's numbers but its price, which a move ended by a record takes before the record's
// end is read: a record that fails after that has written no other.
std::vector<double> numbers_of(const Order& order) {
    return {order.filled_quantity.value, order.average_price.value, order.fee.value,
            order.pnl.value, order.moving_price.value};
}

void apply_all(const PrivateFrame& frame, OrderProcessingState state, OrderStatus status) {
    using tavro::fuzz::require;
    Order order;
    order.processing_state = state;
    order.status = status;
    order.price.value = 100;
    order.moving_price.value = 101;
    bool reported = false;
    for (const OrderRecord& record : frame.records) {
        const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
        const std::vector<double> before = numbers_of(order);
        const bool rejected_before = order.status == OrderStatus::rejected;
        const bool accepted_before = order.status == OrderStatus::live &&
                                     (order.processing_state == OrderProcessingState::accepted ||
                                      order.processing_state == OrderProcessingState::active);
        const double price_before = order.price.value;
        std::optional<double> moved_to;
        const MoveEnding ends_move = [&](const auto& price) {
            if (!std::isfinite(price.value)) return false;
            moved_to = price.value;
            return true;
        };
        RecordEffect effect;
        try {
            effect = apply_order_record(record, order, now, ends_move);
        } catch (const tavro::exception&) {
            require(tavro::fuzz::same_numbers(before, numbers_of(order)) &&
                        order.price.value == moved_to.value_or(price_before),
                    "a refused record wrote a number");
            throw;
        }
        require(!(reported && effect.ended), "a reported order ended again");
        if (effect.ended && *effect.ended != OrderStatus::rejected) {
            check_ended(order);
            reported = true;
        }
        require(!effect.moved || (std::isfinite(order.price.value) && order.price.value >= 0),
                "a move set a price that is infinite or negative");
        require(!effect.price || (std::isfinite(*effect.price) && *effect.price >= 0),
                "a record's price is infinite or negative");
        require(effect.ended != OrderStatus::rejected || (!rejected_before && !accepted_before),
                "an order rejected already, or accepted, is rejected");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavro::fuzz::only_throws<tavro::exception>([&] {
        const PrivateFrame frame = read_private_frame(tavro::fuzz::text_of(data, size));
        if (frame.op == "auth" || frame.op == "subscribe") private_answer_succeeded(frame);
        apply_all(frame, OrderProcessingState::sent, OrderStatus::live);
    });
    tavro::fuzz::only_throws<tavro::exception>([&] {
        const PrivateFrame frame = read_private_frame(tavro::fuzz::text_of(data, size));
        apply_all(frame, OrderProcessingState::finished, OrderStatus::rejected);
    });
    return 0;
}
