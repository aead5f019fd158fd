#include "adapters/kucoin/order_texts.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "adapters/price_decimals.hpp"
#include "foundation/commons.hpp"

namespace tavro::adapters::kucoin {

namespace {

// nlohmann::json keeps object members in a std::map, so a dump lists them by key in byte order.
std::string trading_request(const char* operation, const std::string& request_id,
                            nlohmann::json arguments) {
    return nlohmann::json{{"args", std::move(arguments)}, {"id", request_id}, {"op", operation}}
        .dump();
}

nlohmann::json futures_arguments(const std::string& ticker) {
    return nlohmann::json{{"symbol", ticker}, {"tradeType", "FUTURES"}};
}

template <typename Tag>
std::string stripped_text(const currency::Currency<Tag>& amount, std::uint8_t decimals = 8) {
    return commons::to_string_with_precision(amount, decimals, true);
}

std::string price_text(const currency::Currency<currency::ASSET>& price,
                       const Instrument& instrument) {
    return stripped_text(price, order_price_decimals(instrument.tick_size));
}

}  // namespace

std::string place_order_text(const Order& order, const Instrument& instrument) {
    nlohmann::json arguments = futures_arguments(instrument.ticker);
    arguments["clientOid"] = order.internal_order_id.value;
    arguments["orderType"] = order.type == OrderType::market ? "MARKET" : "LIMIT";
    arguments["postOnly"] = order.type == OrderType::post_only;
    if (order.type != OrderType::market) arguments["price"] = price_text(order.price, instrument);
    arguments["reduceOnly"] = order.reduce_only;
    arguments["side"] = order.side == OrderSide::buy ? "BUY" : "SELL";
    arguments["size"] = stripped_text(order.quantity);
    arguments["sizeUnit"] = "UNIT";
    return trading_request("uta.order", order.internal_order_id.value, std::move(arguments));
}

std::string amend_order_text(const InternalOrderID& internal_order_id,
                             const currency::Currency<currency::ASSET>& price,
                             const std::string& request_id, const Instrument& instrument) {
    nlohmann::json arguments{{"clientOid", internal_order_id.value},
                             {"newPrice", price_text(price, instrument)},
                             {"symbol", instrument.ticker}};
    return trading_request("uta.amend", request_id, std::move(arguments));
}

std::string cancel_order_text(const InternalOrderID& internal_order_id,
                              const ExternalOrderID& external_order_id,
                              const std::string& request_id, const std::string& ticker) {
    nlohmann::json arguments = futures_arguments(ticker);
    if (!internal_order_id.value.empty()) {
        arguments["clientOid"] = internal_order_id.value;
    } else if (!external_order_id.value.empty()) {
        arguments["orderId"] = external_order_id.value;
    }
    return trading_request("uta.cancel", request_id, std::move(arguments));
}

}  // namespace tavro::adapters::kucoin
