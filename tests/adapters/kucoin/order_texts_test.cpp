#include "adapters/kucoin/order_texts.hpp"

#include <gtest/gtest.h>

namespace tavro::test {
namespace {

using adapters::kucoin::place_order_text;

// Sizes and prices carry at most 8 decimals, stripped of trailing zeros and point.
TEST(KuCoinOrderTextsTest, AmountsAreStrippedFixedTexts) {
    Order order;
    order.internal_order_id.value = "A1";
    order.type = OrderType::limit;
    order.side = OrderSide::sell;
    order.quantity.value = 1.5;
    order.price.value = 60000.123456789;
    EXPECT_EQ(place_order_text(order, "XBTUSDTM"),
              R"({"args":{"clientOid":"A1","orderType":"LIMIT","postOnly":false,)"
              R"("price":"60000.12345679","reduceOnly":false,"side":"SELL","size":"1.5",)"
              R"("sizeUnit":"UNIT","symbol":"XBTUSDTM","tradeType":"FUTURES"},"id":"A1",)"
              R"("op":"uta.order"})");
}

}  // namespace
}  // namespace tavro::test
