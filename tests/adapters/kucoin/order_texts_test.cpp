#include "adapters/kucoin/order_texts.hpp"

#include <gtest/gtest.h>

namespace tavro::test {
namespace {

using adapters::kucoin::amend_order_text;
using adapters::kucoin::place_order_text;

const Instrument XBT("XBTUSDTM:linear", "XBTUSDTM", 0.1, 1, ContractType::linear, "USDT");

Order order_of(OrderType type, OrderSide side, double quantity, double price) {
    Order order;
    order.internal_order_id.value = "A1";
    order.type = type;
    order.side = side;
    order.quantity.value = quantity;
    order.price.value = price;
    return order;
}

// Sizes and prices carry at most 8 decimals, stripped of trailing zeros and point.
TEST(KuCoinOrderTextsTest, AmountsAreStrippedFixedTexts) {
    EXPECT_EQ(
        place_order_text(order_of(OrderType::limit, OrderSide::sell, 1.5, 60000.123456789), XBT),
        R"({"args":{"clientOid":"A1","orderType":"LIMIT","postOnly":false,)"
        R"("price":"60000.12345679","reduceOnly":false,"side":"SELL","size":"1.5",)"
        R"("sizeUnit":"UNIT","symbol":"XBTUSDTM","tradeType":"FUTURES"},"id":"A1",)"
        R"("op":"uta.order"})");
}

// A price keeps the decimals of its instrument's tick where they are more than 8.
TEST(KuCoinOrderTextsTest, APriceCarriesTheDecimalsOfTheTick) {
    const Instrument fine("1000PEPEUSDTM:linear", "1000PEPEUSDTM", 1e-10, 1, ContractType::linear,
                          "USDT");
    EXPECT_EQ(
        place_order_text(order_of(OrderType::post_only, OrderSide::buy, 3, 0.0000123456), fine),
        R"({"args":{"clientOid":"A1","orderType":"LIMIT","postOnly":true,)"
        R"("price":"0.0000123456","reduceOnly":false,"side":"BUY","size":"3",)"
        R"("sizeUnit":"UNIT","symbol":"1000PEPEUSDTM","tradeType":"FUTURES"},"id":"A1",)"
        R"("op":"uta.order"})");
    EXPECT_EQ(amend_order_text(InternalOrderID("A1"),
                               currency::Currency<currency::ASSET>(0.0000123457), "R1", fine),
              R"({"args":{"clientOid":"A1","newPrice":"0.0000123457","symbol":"1000PEPEUSDTM"},)"
              R"("id":"R1","op":"uta.amend"})");
}

}  // namespace
}  // namespace tavro::test
