#include "adapters/bybit/order_texts.hpp"

#include <nlohmann/json.hpp>

#include "adapters/price_decimals.hpp"
#include "foundation/commons.hpp"

namespace tavro::adapters::bybit {

namespace {

// nlohmann::json keeps object members in a std::map, so a dump lists them by key in byte order.
std::string request_text(const std::string& operation, const std::string& request_id,
                         RequestTime now, nlohmann::json arguments) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    nlohmann::json request{{"op", operation}, {"reqId", request_id}};
    request["header"] = {{"X-BAPI-TIMESTAMP", std::to_string(milliseconds)}};
    request["args"] = nlohmann::json::array({std::move(arguments)});
    return request.dump();
}

nlohmann::json instrument_members(const Instrument& instrument) {
    return nlohmann::json{{"category", ContractTypeHelper::code_to_str(instrument.contract_type)},
                          {"symbol", instrument.ticker}};
}

// With the amount's own 8 decimals, trailing zeros kept.
template <typename Tag>
std::string amount_text(const currency::Currency<Tag>& amount) {
    return commons::to_string_with_precision(amount, -1, false);
}

// With the decimals of the instrument's tick, at least 8, trailing zeros kept.
std::string price_text(const currency::Currency<currency::ASSET>& price,
                       const Instrument& instrument) {
    return commons::to_string_with_precision(price, order_price_decimals(instrument.tick_size),
                                             false);
}

const char* time_in_force(OrderType type) {
    switch (type) {
        case OrderType::post_only:
            return "PostOnly";
        case OrderType::ioc:
            return "IOC";
        case OrderType::fok:
            return "FOK";
        default:
            return nullptr;
    }
}

bool is_derivative(const Instrument& instrument) {
    return instrument.contract_type == ContractType::linear ||
           instrument.contract_type == ContractType::inverse;
}

}  // namespace

std::string create_order_text(const Order& order, const Instrument& instrument, RequestTime now) {
    nlohmann::json arguments = instrument_members(instrument);
    arguments["side"] = order.side == OrderSide::buy ? "Buy" : "Sell";
    arguments["orderType"] = order.type == OrderType::market ? "Market" : "Limit";
    arguments["qty"] = amount_text(order.quantity);
    arguments["orderLinkId"] = order.internal_order_id.value;
    if (order.type != OrderType::market) {
        arguments["price"] = price_text(order.price, instrument);
        if (const char* rule = time_in_force(order.type)) arguments["timeInForce"] = rule;
    }
    if (is_derivative(instrument)) arguments["reduceOnly"] = order.reduce_only;
    return request_text("order.create", order.internal_order_id.value, now, std::move(arguments));
}

std::string amend_order_text(const InternalOrderID& internal_order_id,
                             const currency::Currency<currency::ASSET>& price,
                             const std::string& request_uid, const Instrument& instrument,
                             RequestTime now) {
    nlohmann::json arguments = instrument_members(instrument);
    arguments["orderLinkId"] = internal_order_id.value;
    arguments["price"] = price_text(price, instrument);
    return request_text("order.amend", request_uid, now, std::move(arguments));
}

std::string cancel_order_text(const InternalOrderID& internal_order_id,
                              const ExternalOrderID& external_order_id, const uid& request,
                              const Instrument& instrument, RequestTime now) {
    nlohmann::json arguments = instrument_members(instrument);
    if (!internal_order_id.value.empty()) {
        arguments["orderLinkId"] = internal_order_id.value;
    } else if (!external_order_id.value.empty()) {
        arguments["orderId"] = external_order_id.value;
    }
    return request_text("order.cancel", request.text, now, std::move(arguments));
}

}  // namespace tavro::adapters::bybit
