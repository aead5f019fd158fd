#include "adapters/okx/order_texts.hpp"

#include <nlohmann/json.hpp>

#include "adapters/price_decimals.hpp"
#include "foundation/commons.hpp"

namespace tavro::adapters::okx {

namespace {

// nlohmann::json keeps object members in a std::map, so a dump lists them by key in byte order.
std::string request_text(const std::string& request_id, const std::string& operation,
                         nlohmann::json arguments) {
    nlohmann::json request{{"id", request_id}, {"op", operation}};
    request["args"] = nlohmann::json::array({std::move(arguments)});
    return request.dump();
}

nlohmann::json instrument_members(const InstrumentName& instrument) {
    return nlohmann::json{{"instId", instrument.ticker}, {"instIdCode", instrument.code}};
}

}  // namespace

std::string order_type_text(OrderType type) {
    switch (type) {
        case OrderType::market:
            return "market";
        case OrderType::limit:
            return "limit";
        case OrderType::post_only:
            return "post_only";
        case OrderType::ioc:
            return "ioc";
        case OrderType::fok:
            return "fok";
    }
    return "";
}

std::string side_text(OrderSide side) { return side == OrderSide::buy ? "buy" : "sell"; }

std::string quantity_text(const currency::Currency<currency::CONT>& quantity) {
    return commons::to_string_with_precision(quantity, -1, false);
}

std::string price_text(const currency::Currency<currency::ASSET>& price, double tick_size) {
    return commons::to_string_with_precision(price, order_price_decimals(tick_size), true);
}

std::string place_order_text(const std::string& request_id, const InstrumentName& instrument,
                             OrderType type, const std::string& client_order_id, OrderSide side,
                             const currency::Currency<currency::CONT>& quantity,
                             const currency::Currency<currency::ASSET>& price, bool reduce_only) {
    nlohmann::json arguments = instrument_members(instrument);
    arguments["clOrdId"] = client_order_id;
    arguments["ordType"] = order_type_text(type);
    arguments["side"] = side_text(side);
    arguments["tdMode"] = "cross";
    arguments["sz"] = quantity_text(quantity);
    arguments["reduceOnly"] = reduce_only;
    if (type != OrderType::market) arguments["px"] = price_text(price, instrument.tick_size);
    return request_text(request_id, "order", std::move(arguments));
}

std::string amend_order_text(const std::string& request_id, const InstrumentName& instrument,
                             const std::string& client_order_id,
                             const currency::Currency<currency::ASSET>& new_price,
                             const std::string& amend_request_id) {
    nlohmann::json arguments = instrument_members(instrument);
    arguments["clOrdId"] = client_order_id;
    arguments["newPx"] = price_text(new_price, instrument.tick_size);
    arguments["reqId"] = amend_request_id;
    return request_text(request_id, "amend-order", std::move(arguments));
}

std::string cancel_order_text(const std::string& request_id, const InstrumentName& instrument,
                              const ExternalOrderID& venue_order_id) {
    nlohmann::json arguments = instrument_members(instrument);
    arguments["ordId"] = venue_order_id.value;
    return request_text(request_id, "cancel-order", std::move(arguments));
}

std::string cancel_order_text(const std::string& request_id, const InstrumentName& instrument,
                              const InternalOrderID& client_order_id) {
    nlohmann::json arguments = instrument_members(instrument);
    arguments["clOrdId"] = client_order_id.value;
    return request_text(request_id, "cancel-order", std::move(arguments));
}

}  // namespace tavro::adapters::okx
