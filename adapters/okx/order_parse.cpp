#include "adapters/okx/order_parse.hpp"

#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters::okx {

namespace {

// The highest cancellation source with a sentence of its own.
constexpr std::int64_t LAST_CANCELLATION_SOURCE = 39;

std::optional<std::string_view> optional_text(simdjson::ondemand::object& object,
                                              std::string_view key) {
    auto field = object.find_field_unordered(key);
    if (field.error() == simdjson::NO_SUCH_FIELD) return std::nullopt;
    return field.get_string().value();
}

// A number in a string of the sign asked; the empty text counts as absent.
std::optional<double> optional_number(simdjson::ondemand::object& object, std::string_view key,
                                      Sign sign) {
    auto text = optional_text(object, key);
    if (!text || text->empty()) return std::nullopt;
    return number_in_string(*text, sign);
}

std::optional<OrderType> type_of(std::string_view text) {
    if (text == "market") return OrderType::market;
    if (text == "limit") return OrderType::limit;
    if (text == "post_only") return OrderType::post_only;
    if (text == "ioc") return OrderType::ioc;
    if (text == "fok") return OrderType::fok;
    return std::nullopt;
}

MarketRole role_of(std::string_view text) {
    if (text == "T") return MarketRole::taker;
    if (text == "M") return MarketRole::maker;
    return MarketRole{0};
}

OrderSide side_of(std::string_view text) {
    if (text == "buy") return OrderSide::buy;
    if (text == "sell") return OrderSide::sell;
    return OrderSide{0};
}

}  // namespace

OrderFields read_order_object(simdjson::ondemand::object& object) {
    OrderFields fields;
    // An order is of some quantity; the other sizes and the prices are never negative; the fee (a
    // rebate is positive) and the profit are signed.
    fields.quantity = optional_number(object, "sz", Sign::positive);
    fields.price = optional_number(object, "px", Sign::not_negative);
    fields.average_price = optional_number(object, "avgPx", Sign::not_negative);
    fields.filled_quantity = optional_number(object, "accFillSz", Sign::not_negative);
    if (auto fee = optional_number(object, "fee", Sign::any)) fields.fee = *fee == 0 ? 0.0 : -*fee;
    fields.pnl = optional_number(object, "pnl", Sign::any);
    if (auto state = optional_text(object, "state")) fields.status = order_status_of(*state);
    if (auto id = optional_text(object, "ordId")) fields.venue_order_id = std::string(*id);
    if (auto id = optional_text(object, "clOrdId")) fields.client_order_id = std::string(*id);
    if (auto role = optional_text(object, "execType")) fields.market_role = role_of(*role);
    if (auto reduce = optional_text(object, "reduceOnly")) fields.reduce_only = *reduce == "true";
    if (auto side = optional_text(object, "side")) fields.side = side_of(*side);
    if (auto type = optional_text(object, "ordType")) fields.type = type_of(*type);
    if (auto time = optional_text(object, "cTime"); time && !time->empty()) {
        fields.creation_time = time_in_string(*time);
    }
    if (auto ticker = optional_text(object, "instId"))
        fields.instrument_ticker = std::string(*ticker);
    return fields;
}

std::optional<OrderStatus> order_status_of(std::string_view state) {
    if (state == "live" || state == "partially_filled") return OrderStatus::live;
    if (state == "filled") return OrderStatus::filled;
    if (state == "canceled" || state == "mmp_canceled") return OrderStatus::cancelled;
    return std::nullopt;
}

CancellationCause read_cancellation_cause(simdjson::ondemand::object& object) {
    CancellationCause cause;
    const auto source_text = optional_text(object, "cancelSource");
    if (!source_text || source_text->empty()) return cause;
    const std::int64_t source = integer_in_string(*source_text);
    const bool known = source >= 0 && source <= LAST_CANCELLATION_SOURCE;
    cause.reason = cancellation_reason_of(source);
    cause.note = OkxServer::get_order_cancellation_reason(known ? static_cast<int>(source) : -1);
    return cause;
}

OrderCancellationReason cancellation_reason_of(std::int64_t code) {
    if (code == 1) return OrderCancellationReason::user_request;
    if (code == 31) return OrderCancellationReason::participate_do_not_initiate;
    return OrderCancellationReason::unspecified;
}

std::string read_text(simdjson::ondemand::object& object, std::string_view key) {
    std::string_view text = object.find_field_unordered(key).get_string().value();
    return std::string(text);
}

std::int64_t read_integer(simdjson::ondemand::object& object, std::string_view key) {
    std::string_view text = object.find_field_unordered(key).get_string().value();
    return integer_in_string(text);
}

}  // namespace tavro::adapters::okx
