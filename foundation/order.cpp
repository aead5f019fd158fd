#include "foundation/order.hpp"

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

}  // namespace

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
    try {
        json wire = json::parse(text, nullptr, true, false);
        internal_order_id = InternalOrderID(wire[0].get<std::string>());
        instrument_id = wire[2].get<std::string>();
        type = static_cast<OrderType>(read_int32(wire[12]));
        read_amount(wire[3], quantity);
        read_amount(wire[4], price);
        side = static_cast<OrderSide>(read_int32(wire[11]));
        reduce_only = wire[10].get<bool>();
        aux_flag2 = wire[15].get<bool>();
        creation_time = read_milliseconds(wire[13]);
        external_order_id = ExternalOrderID(wire[1].get<std::string>());
        read_amount(wire[5], filled_quantity);
        read_amount(wire[6], average_price);
        read_amount(wire[7], fee);
        read_amount(wire[14], pnl);
        market_role = static_cast<MarketRole>(read_int32(wire[9]));
        status = static_cast<OrderStatus>(read_int32(wire[8]));
        read_amount(wire[16], moving_price);
        aux_flag1 = wire[17].get<bool>();
        cancellation_reason = static_cast<OrderCancellationReason>(read_int32(wire[18]));
        update_time = read_milliseconds(wire[19]);
    } catch (const std::exception& e) {
        throw tavro::exception(e.what(), "tavro::Order::parse()");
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
