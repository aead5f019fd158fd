#include "adapters/kucoin/order_records.hpp"

#include <cstdint>
#include <limits>

#include "adapters/error_context.hpp"
#include "adapters/kucoin/venue_reply.hpp"
#include "adapters/venue_numbers.hpp"

namespace tavro::adapters::kucoin {

OrderStatus order_status_of(std::int64_t code) {
    switch (code) {
        case 1:
        case 2:
        case 4:
            return OrderStatus::live;
        case 3:
            return OrderStatus::filled;
        case 5:
        case 6:
            return OrderStatus::cancelled;
        default:
            throw tavro::exception(
                "Order status " + std::to_string(code) + " is not one the exchange documents", "");
    }
}

namespace {

using simdjson::ondemand::object;

constexpr double ABSENT = std::numeric_limits<double>::quiet_NaN();

// The keys of one field set, in the order the record is read.
struct Keys {
    std::string_view symbol, created, updated, client_id, venue_id, side, quantity, price, filled,
        average, fee, reduce_only, order_type, time_in_force, post_only, status, reason;
};

constexpr Keys REST_KEYS{"symbol", "orderTime",   "updatedTime", "clientOid",   "orderId",
                         "side",   "size",        "price",       "filledSize",  "avgPrice",
                         "fee",    "reduceOnly",  "orderType",   "timeInForce", "postOnly",
                         "status", "cancelReason"};
constexpr Keys STREAM_KEYS{"s",  "O", "U",  "ci", "oi",  "S",  "q",  "p", "fS",
                           "aP", "f", "rO", "oT", "tIF", "pO", "os", "cR"};

bool has_key(object& record, std::string_view key) {
    simdjson::ondemand::value value;
    return !record.find_field_unordered(key).get(value);
}

std::chrono::system_clock::time_point nanoseconds_of(object& record, std::string_view key) {
    std::uint64_t count = 0;
    if (const auto error = record.find_field_unordered(key).get_uint64().get(count)) {
        unreadable(key, error);
    }
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        unreadable(key, simdjson::NUMBER_OUT_OF_RANGE);
    }
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(static_cast<std::int64_t>(count))));
}

// NaN for an absent or empty text.
double text_number_or_nan(object& record, std::string_view key, Sign sign) {
    const auto text = string_member(record, key);
    if (!text || text->empty()) return ABSENT;
    return number_of(key, *text, sign);
}

bool flag_of(object& record, std::string_view key) {
    bool flag = false;
    simdjson::ondemand::value value;
    if (record.find_field_unordered(key).get(value)) return false;
    if (const auto error = value.get_bool().get(flag)) unreadable(key, error);
    return flag;
}

std::string_view text_or_empty(object& record, std::string_view key) {
    return string_member(record, key).value_or(std::string_view());
}

void read_type(object& record, const Keys& keys, Order& order) {
    const std::string_view type = required_string(record, keys.order_type);
    if (type == "MARKET") {
        order.type = OrderType::market;
        return;
    }
    if (type != "LIMIT") return;
    const std::string_view time_in_force = text_or_empty(record, keys.time_in_force);
    if (time_in_force == "FOK") {
        order.type = OrderType::fok;
    } else if (time_in_force == "IOC") {
        order.type = OrderType::ioc;
    } else {
        order.type = flag_of(record, keys.post_only) ? OrderType::post_only : OrderType::limit;
    }
}

void read_status(object& record, const Keys& keys, Order& order) {
    std::int64_t code = 0;
    if (const auto error = record.find_field_unordered(keys.status).get_int64().get(code)) {
        unreadable(keys.status, error);
    }
    order.status = order_status_of(code);
    order.changed = true;
}

OrderCancellationReason reason_of(std::string_view reason) {
    if (reason.empty()) return OrderCancellationReason::none;
    if (reason == "POST_ONLY") return OrderCancellationReason::participate_do_not_initiate;
    if (reason == "USER") return OrderCancellationReason::user_request;
    return OrderCancellationReason::unspecified;
}

void read_record(object& record, const Keys& keys, Order& order, const InstrumentLookup& lookup) {
    const std::string symbol(required_string(record, keys.symbol));
    const std::shared_ptr<Instrument> instrument = lookup(symbol);
    if (!instrument) throw tavro::exception("Instrument <" + symbol + "> is unknown", "");
    order.creation_time = nanoseconds_of(record, keys.created);
    order.update_time = nanoseconds_of(record, keys.updated);
    order.internal_order_id = InternalOrderID(std::string(required_string(record, keys.client_id)));
    order.external_order_id = ExternalOrderID(std::string(required_string(record, keys.venue_id)));
    order.instrument_id = instrument->id;
    order.side = required_string(record, keys.side) == "BUY" ? OrderSide::buy : OrderSide::sell;
    // An order of no quantity is no order.
    order.quantity =
        currency::Currency<currency::CONT>(required_number(record, keys.quantity, Sign::positive));
    order.price = currency::Currency<currency::ASSET>(
        text_number_or_nan(record, keys.price, Sign::not_negative));
    order.changed = true;
    order.filled_quantity = currency::Currency<currency::CONT>(
        text_number_or_nan(record, keys.filled, Sign::not_negative));
    const double average = text_number_or_nan(record, keys.average, Sign::not_negative);
    order.average_price = currency::Currency<currency::ASSET>(average == 0 ? ABSENT : average);
    // A rebate makes the fee negative.
    order.fee =
        currency::Currency<currency::ASSET>(text_number_or_nan(record, keys.fee, Sign::any));
    order.reduce_only = flag_of(record, keys.reduce_only);
    read_type(record, keys, order);
    read_status(record, keys, order);
    order.cancellation_reason = reason_of(text_or_empty(record, keys.reason));
}

}  // namespace

std::shared_ptr<Order> parse_order(object& record, std::shared_ptr<Order> target,
                                   const InstrumentLookup& lookup) {
    try {
        const Keys* keys = nullptr;
        if (has_key(record, REST_KEYS.venue_id)) {
            keys = &REST_KEYS;
        } else if (has_key(record, STREAM_KEYS.venue_id)) {
            keys = &STREAM_KEYS;
        } else {
            throw tavro::exception("Field set is undetected", "");
        }
        if (!target) target = std::make_shared<Order>();
        read_record(record, *keys, *target, lookup);
        target->changed = true;
        target->processing_state = target->status == OrderStatus::live
                                       ? OrderProcessingState::active
                                       : OrderProcessingState::finished;
        return target;
    } catch (...) {
        rethrow_with_context("tavro::adapters::kucoin::parse_order()");
    }
}

OrderPage read_order_page(std::string_view text, const InstrumentLookup& lookup) {
    try {
        Reply reply(text, "Unknown error while fetching orders");
        OrderPage page;
        auto data = reply.data_object();
        if (!data) return page;
        simdjson::ondemand::value last_id;
        if (!data->find_field_unordered("lastId").get(last_id)) {
            std::uint64_t cursor = 0;
            if (const auto error = last_id.get_uint64().get(cursor)) unreadable("lastId", error);
            page.last_id = cursor;
        }
        auto items = array_member(*data, "items");
        if (!items) return page;
        for_each_object(*items, "items", [&](object& element) {
            ++page.items;
            if (!lookup(std::string(required_string(element, "symbol")))) return;
            page.orders.push_back(parse_order(element, nullptr, lookup));
        });
        return page;
    } catch (...) {
        rethrow_with_context("tavro::adapters::kucoin::read_order_page()");
    }
}

std::vector<std::shared_ptr<Order>> read_orders(std::string_view text,
                                                const InstrumentLookup& lookup) {
    try {
        return read_order_page(text, lookup).orders;
    } catch (...) {
        rethrow_with_context("tavro::adapters::kucoin::read_orders()");
    }
}

std::shared_ptr<Order> read_order_detail(std::string_view text, const InstrumentLookup& lookup) {
    try {
        Reply reply(text, "Unknown error while fetching an order");
        auto data = reply.data_object();
        if (!data) return nullptr;
        return parse_order(*data, nullptr, lookup);
    } catch (...) {
        rethrow_with_context("tavro::adapters::kucoin::read_order_detail()");
    }
}

}  // namespace tavro::adapters::kucoin
