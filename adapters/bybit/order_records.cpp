#include "adapters/bybit/order_records.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "adapters/bybit/order_record_reading.hpp"
#include "adapters/bybit/venue_reply.hpp"
#include "adapters/venue_frame.hpp"
#include "adapters/venue_numbers.hpp"

namespace tavro::adapters::bybit {

namespace {

using simdjson::ondemand::object;

constexpr char RECORD_CONTEXT[] =
    "tavro::adapters::BybitServer::on_private_api_client_message():order";

}  // namespace

OrderRecord read_order_record(object& members) {
    OrderRecord record;
    record.client_order_id = string_copy(members, "orderLinkId").value_or("");
    record.venue_order_id = string_copy(members, "orderId").value_or("");
    record.status = string_copy(members, "orderStatus");
    record.price = string_copy(members, "price");
    record.quantity = string_copy(members, "qty");
    record.filled_quantity = string_copy(members, "cumExecQty");
    record.average_price = string_copy(members, "avgPrice");
    record.order_type = string_copy(members, "orderType");
    record.fee = string_copy(members, "cumExecFee");
    record.profit = string_copy(members, "closedPnl");
    record.reject_reason = string_copy(members, "rejectReason");
    record.cancel_type = string_copy(members, "cancelType");
    record.side = string_copy(members, "side");
    record.create_type = string_copy(members, "createType");
    record.created_time = string_copy(members, "createdTime");
    return record;
}

namespace {

void read_records(object& members, PrivateFrame& frame) {
    simdjson::ondemand::array data;
    if (members.find_field_unordered("data").get_array().get(data)) {
        frame.failure.emplace("Field \"data\" of the order push is no array", "");
        return;
    }
    for (auto element : data) {
        object record;
        if (element.get_object().get(record)) {
            frame.failure.emplace("A record of the order push is no object", "");
            return;
        }
        frame.records.push_back(read_order_record(record));
    }
}

[[noreturn]] void corrupted(std::string_view field) {
    throw tavro::exception("Corrupted field \"" + std::string(field) + "\" in server packet",
                           RECORD_CONTEXT);
}

// The number of a member known to be present; an empty text reads as `when_empty`.
double amount_of(const std::string& text, std::string_view field, Sign sign,
                 std::optional<double> when_empty) {
    if (text.empty() && when_empty) return *when_empty;
    const auto number = parse_decimal(text, sign);
    if (!number) corrupted(field);
    return *number;
}

bool is_reported(OrderStatus status) {
    return status == OrderStatus::filled || status == OrderStatus::cancelled;
}

// Whether the venue has accepted the order: a rejection of it is then a cancellation.
bool accepted_by_venue(const Order& order) {
    return order.status == OrderStatus::live &&
           (order.processing_state == OrderProcessingState::accepted ||
            order.processing_state == OrderProcessingState::active);
}

void accept(const OrderRecord& record, Order& order, std::chrono::system_clock::time_point now) {
    order.external_order_id.value = record.venue_order_id;
    order.processing_state = OrderProcessingState::accepted;
    order.update_time = now;
    order.changed = true;
}

// A fill or a cancellation, with the order's fills, fee and profit.
void end(const OrderRecord& record, bool cancelled, Order& order,
         std::chrono::system_clock::time_point now) {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    const std::pair<const std::optional<std::string>*, const char*> required[] = {
        {&record.filled_quantity, "cumExecQty"},
        {&record.average_price, "avgPrice"},
        {&record.order_type, "orderType"},
        {&record.fee, "cumExecFee"},
        {&record.profit, "closedPnl"}};
    for (const auto& [member, field] : required) {
        if (!*member) corrupted(field);
    }
    const double filled = amount_of(*record.filled_quantity, "cumExecQty", Sign::not_negative, 0.0);
    const double average = amount_of(*record.average_price, "avgPrice", Sign::not_negative, NaN);
    const double fee = amount_of(*record.fee, "cumExecFee", Sign::any, 0.0);
    const double profit =
        positive_zero(amount_of(*record.profit, "closedPnl", Sign::any, 0.0) + fee);
    if (!std::isfinite(profit)) corrupted("closedPnl");

    order.filled_quantity.value = filled;
    order.average_price.value = average;
    order.fee.value = fee;
    order.pnl.value = profit;
    order.market_role = *record.order_type == "Market" ? MarketRole::taker : MarketRole{0};
    if (cancelled) {
        order.cancellation_reason = cancellation_reason_of(record);
        order.status = OrderStatus::cancelled;
        order.processing_state = OrderProcessingState::cancelled;
    } else {
        order.status = OrderStatus::filled;
        order.processing_state = OrderProcessingState::filled;
    }
    order.moving_price.value = NaN;
    order.update_time = now;
    order.changed = true;
}

}  // namespace

std::optional<OrderStatus> order_status_of(std::string_view status) {
    static constexpr std::pair<std::string_view, OrderStatus> STATUSES[] = {
        {"New", OrderStatus::live},
        {"PartiallyFilled", OrderStatus::live},
        {"Untriggered", OrderStatus::live},
        {"Triggered", OrderStatus::live},
        {"Created", OrderStatus::live},
        {"Active", OrderStatus::live},
        {"PendingCancel", OrderStatus::live},
        {"Filled", OrderStatus::filled},
        {"Cancelled", OrderStatus::cancelled},
        {"PartiallyFilledCanceled", OrderStatus::cancelled},
        {"Deactivated", OrderStatus::cancelled},
        {"Rejected", OrderStatus::rejected},
    };
    for (const auto& [text, read] : STATUSES) {
        if (text == status) return read;
    }
    return std::nullopt;
}

PrivateFrame read_private_frame(std::string_view text) {
    VenueFrame opened(text);
    auto read = frame_members(opened);
    PrivateFrame frame;
    if (!read) return frame;
    object& members = *read;
    frame.op = string_copy(members, "op").value_or("");
    frame.topic = string_copy(members, "topic").value_or("");
    bool success = false;
    if (!members.find_field_unordered("success").get_bool().get(success)) frame.success = success;
    frame.reason = string_copy(members, "ret_msg");
    if (frame.topic == "order" && frame.op != "pong" && frame.op != "auth") {
        read_records(members, frame);
    }
    return frame;
}

bool private_answer_succeeded(const PrivateFrame& frame) {
    const std::string request = " in exchange's response to " + frame.op + " request";
    if (!frame.success) throw tavro::exception("There is no field <success>" + request, "");
    if (*frame.success) return true;
    if (!frame.reason) throw tavro::exception("There is no field <ret_msg>" + request, "");
    return false;
}

RecordEffect apply_order_record(const OrderRecord& record, Order& order,
                                std::chrono::system_clock::time_point now,
                                const MoveEnding& ends_move) {
    RecordEffect effect;
    if (is_reported(order.status)) return effect;
    const auto status = order_status_of(record.status.value_or(""));
    if (!status) corrupted("orderStatus");
    if (order.processing_state == OrderProcessingState::sent && status != OrderStatus::rejected) {
        accept(record, order, now);
        effect.accepted = true;
    }

    if (!record.price) corrupted("price");
    const double price = amount_of(*record.price, "price", Sign::not_negative, std::nullopt);
    effect.price = price;
    if (ends_move(currency::Currency<currency::ASSET>(price))) {
        order.price.value = price;
        order.changed = true;
        effect.moved = true;
    }

    switch (*status) {
        case OrderStatus::live:
            break;
        case OrderStatus::filled:
        case OrderStatus::cancelled:
            end(record, *status == OrderStatus::cancelled, order, now);
            effect.ended = order.status;
            break;
        case OrderStatus::rejected:
            if (accepted_by_venue(order)) {
                end(record, true, order, now);
                const std::string reason = record.reject_reason.value_or("");
                if (!reason.empty() && reason != "EC_NoError") order.note = reason;
                effect.ended = order.status;
            } else if (order.status != OrderStatus::rejected &&
                       reject_refused_order(order, record.reject_reason.value_or(""), now)) {
                effect.ended = order.status;
            }
            break;
    }
    return effect;
}

bool reject_refused_order(Order& order, const std::string& message,
                          std::chrono::system_clock::time_point now) {
    if (order.processing_state == OrderProcessingState::finished ||
        order.status == OrderStatus::filled || order.status == OrderStatus::cancelled) {
        return false;
    }
    order.status = OrderStatus::rejected;
    order.rejection_reason = OrderRejectionReason::refused;
    order.processing_state = OrderProcessingState::rejected;
    if (!message.empty()) order.note = message;
    order.moving_price.value = std::numeric_limits<double>::quiet_NaN();
    order.update_time = now;
    order.changed = true;
    return true;
}

OrderCancellationReason cancellation_reason_of(const OrderRecord& record) {
    if (record.reject_reason == "EC_PostOnlyWillTakeLiquidity") {
        return OrderCancellationReason::participate_do_not_initiate;
    }
    if (record.cancel_type == "CancelByUser") return OrderCancellationReason::user_request;
    return OrderCancellationReason::unspecified;
}

}  // namespace tavro::adapters::bybit
