#include "foundation/order.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "foundation/commons.hpp"
#include "foundation/exception.hpp"

namespace tavro {

namespace {

using json = nlohmann::json;

static_assert(std::is_same_v<Order::time_point::duration, std::chrono::nanoseconds>);

std::int64_t to_milliseconds(const Order::time_point& time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// A floating number is truncated into the target type; one outside its range has no value there.
template <typename Integer>
void check_float_range(const json& element) {
    if (!element.is_number_float()) return;
    const double number = element.get<double>();
    const double upper = std::ldexp(1.0, std::numeric_limits<Integer>::digits);
    const double lower = std::numeric_limits<Integer>::is_signed ? -upper - 1.0 : -1.0;
    if (!(number > lower && number < upper)) {
        throw std::out_of_range("number " + element.dump() + " is out of range");
    }
}

std::int32_t read_int32(json& element) {
    check_float_range<std::int32_t>(element);
    return element.get<std::int32_t>();
}

Order::time_point read_milliseconds(json& element) {
    check_float_range<std::uint64_t>(element);
    const std::uint64_t milliseconds = element.get<std::uint64_t>();
    return Order::time_point(std::chrono::nanoseconds(milliseconds * 1'000'000U));
}

template <typename Tag>
void read_amount(json& element, currency::Currency<Tag>& amount) {
    amount.value = std::stod(element.get<std::string>());
}

// A double as its shortest text that reads back the same: "-5", "0.1", "nan", "inf".
std::string shortest_text(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

bool finite_above_zero(double value) { return std::isfinite(value) && value > 0; }

constexpr std::array<const char*, 20> SLOT_NAMES{"internal order id",
                                                 "external order id",
                                                 "instrument id",
                                                 "quantity",
                                                 "price",
                                                 "filled quantity",
                                                 "average price",
                                                 "fee",
                                                 "status",
                                                 "market role",
                                                 "reduce-only",
                                                 "side",
                                                 "type",
                                                 "creation time",
                                                 "pnl",
                                                 "auxiliary flag 2",
                                                 "moving price",
                                                 "auxiliary flag 1",
                                                 "cancellation reason",
                                                 "update time"};

}  // namespace

std::string order_slot_label(std::size_t slot) {
    const std::string name = slot < SLOT_NAMES.size() ? SLOT_NAMES[slot] : "unknown";
    return "Slot " + std::to_string(slot) + " (" + name + ")";
}

OrderParseError::OrderParseError(const std::string& message, std::size_t slot, std::string value)
    : exception(message, "tavro::Order::parse()"), slot(slot), value(std::move(value)) {}

std::string unsendable_reason(const Order& order) {
    const auto side = static_cast<std::int32_t>(order.side);
    if (order.side != OrderSide::buy && order.side != OrderSide::sell) {
        return order_slot_label(11) + " holds " + std::to_string(side) +
               ": not 1 (buy) or 2 (sell)";
    }
    const auto type = static_cast<std::int32_t>(order.type);
    if (type < static_cast<std::int32_t>(OrderType::market) ||
        type > static_cast<std::int32_t>(OrderType::fok)) {
        return order_slot_label(12) + " holds " + std::to_string(type) +
               ": not 1 (market), 2 (limit), 3 (post-only), 4 (ioc) or 5 (fok)";
    }
    if (!finite_above_zero(order.quantity.value)) {
        return order_slot_label(3) + " holds " + shortest_text(order.quantity.value) +
               ": not a finite number above zero";
    }
    if (order.type != OrderType::market && !finite_above_zero(order.price.value)) {
        return order_slot_label(4) + " holds " + shortest_text(order.price.value) +
               ": not a finite number above zero, which an order of type " + std::to_string(type) +
               " needs";
    }
    return "";
}

std::string cancellation_reason_text(OrderCancellationReason reason) {
    switch (reason) {
        case OrderCancellationReason::none:
            return "none";
        case OrderCancellationReason::unspecified:
            return "unspecified";
        case OrderCancellationReason::user_request:
            return "user request";
        case OrderCancellationReason::participate_do_not_initiate:
            return "participate do not initiate";
    }
    return "";
}

Order::Order() = default;

Order::~Order() = default;

std::string Order::dump() const {
    const auto price_text = [](const currency::Currency<currency::ASSET>& amount) {
        return commons::to_string_with_precision(amount, 8, false);
    };
    json wire = json::array({
        internal_order_id.value,
        external_order_id.value,
        instrument_id,
        static_cast<std::string>(quantity),
        price_text(price),
        static_cast<std::string>(filled_quantity),
        price_text(average_price),
        price_text(fee),
        static_cast<std::int32_t>(status),
        static_cast<std::int32_t>(market_role),
        reduce_only,
        static_cast<std::int32_t>(side),
        static_cast<std::int32_t>(type),
        to_milliseconds(creation_time),
        price_text(pnl),
        aux_flag2,
        static_cast<std::string>(moving_price),
        aux_flag1,
        static_cast<std::int32_t>(cancellation_reason),
        to_milliseconds(update_time),
    });
    return wire.dump();
}

void Order::parse(const std::string& text) {
    json wire;
    std::size_t slot = OrderParseError::NO_SLOT;
    // Each slot is named before it is read, so a failure can say which one stopped the reading.
    const auto at = [&](std::size_t index) -> json& {
        slot = index;
        return wire[index];
    };
    try {
        wire = json::parse(text, nullptr, true, false);
        internal_order_id = InternalOrderID(at(0).get<std::string>());
        instrument_id = at(2).get<std::string>();
        type = static_cast<OrderType>(read_int32(at(12)));
        read_amount(at(3), quantity);
        read_amount(at(4), price);
        side = static_cast<OrderSide>(read_int32(at(11)));
        reduce_only = at(10).get<bool>();
        aux_flag2 = at(15).get<bool>();
        creation_time = read_milliseconds(at(13));
        external_order_id = ExternalOrderID(at(1).get<std::string>());
        read_amount(at(5), filled_quantity);
        read_amount(at(6), average_price);
        read_amount(at(7), fee);
        read_amount(at(14), pnl);
        market_role = static_cast<MarketRole>(read_int32(at(9)));
        status = static_cast<OrderStatus>(read_int32(at(8)));
        read_amount(at(16), moving_price);
        aux_flag1 = at(17).get<bool>();
        cancellation_reason = static_cast<OrderCancellationReason>(read_int32(at(18)));
        update_time = read_milliseconds(at(19));
    } catch (const std::exception& e) {
        if (!wire.is_array() || slot >= wire.size()) slot = OrderParseError::NO_SLOT;
        throw OrderParseError(e.what(), slot,
                              slot == OrderParseError::NO_SLOT ? "" : wire[slot].dump());
    }
}

void Order::mark_cancelled(const currency::Currency<currency::CONT>& filled,
                           const currency::Currency<currency::ASSET>& average,
                           const MarketRole& role,
                           const currency::Currency<currency::ASSET>& fee_paid,
                           const currency::Currency<currency::ASSET>& profit,
                           const OrderCancellationReason& reason, const std::string& text) {
    filled_quantity = filled;
    average_price = average;
    fee = fee_paid;
    pnl = profit;
    market_role = role;
    status = OrderStatus::cancelled;
    changed = true;
    cancellation_reason = reason;
    processing_state = OrderProcessingState::cancelled;
    if (!text.empty()) note = text;
    moving_price = std::numeric_limits<double>::quiet_NaN();
    update_time = std::chrono::system_clock::now();
    changed = true;
}

}  // namespace tavro
