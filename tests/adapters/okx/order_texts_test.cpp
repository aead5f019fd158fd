#include "adapters/okx/order_texts.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace tavro::adapters::okx {
namespace {

using Price = currency::Currency<currency::ASSET>;
using Quantity = currency::Currency<currency::CONT>;

const InstrumentName SWAP{"ETH-USD-SWAP", 10459};

struct PlacementCase {
    const char* name;
    OrderType type;
    OrderSide side;
    double quantity;
    double price;
    bool reduce_only;
    const char* arguments;
};

class PlacementText : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementText, IsTheExactCompactRequestWithSortedKeys) {
    const PlacementCase& c = GetParam();
    EXPECT_EQ(place_order_text("R32", SWAP, c.type, "A1", c.side, Quantity(c.quantity),
                               Price(c.price), c.reduce_only),
              std::string(R"({"args":[)") + c.arguments + R"(],"id":"R32","op":"order"})");
}

INSTANTIATE_TEST_SUITE_P(
    EachTypeAndSide, PlacementText,
    ::testing::Values(
        PlacementCase{"MarketBuyHasNoPrice", OrderType::market, OrderSide::buy, 3, 2500, false,
                      R"({"clOrdId":"A1","instId":"ETH-USD-SWAP","instIdCode":10459,)"
                      R"("ordType":"market","reduceOnly":false,"side":"buy","sz":"3.00000000",)"
                      R"("tdMode":"cross"})"},
        PlacementCase{"UnsetSideIsSentAsSell", OrderType::market, OrderSide{0}, 3, 2500, false,
                      R"({"clOrdId":"A1","instId":"ETH-USD-SWAP","instIdCode":10459,)"
                      R"("ordType":"market","reduceOnly":false,"side":"sell","sz":"3.00000000",)"
                      R"("tdMode":"cross"})"},
        PlacementCase{"LimitPriceLosesTrailingZeros", OrderType::limit, OrderSide::sell, 0.5,
                      2500.50, true,
                      R"({"clOrdId":"A1","instId":"ETH-USD-SWAP","instIdCode":10459,)"
                      R"("ordType":"limit","px":"2500.5","reduceOnly":true,"side":"sell",)"
                      R"("sz":"0.50000000","tdMode":"cross"})"},
        PlacementCase{"PostOnlyWholePriceHasNoPoint", OrderType::post_only, OrderSide::buy, 1, 2500,
                      false,
                      R"({"clOrdId":"A1","instId":"ETH-USD-SWAP","instIdCode":10459,)"
                      R"("ordType":"post_only","px":"2500","reduceOnly":false,"side":"buy",)"
                      R"("sz":"1.00000000","tdMode":"cross"})"},
        PlacementCase{"ImmediateOrCancel", OrderType::ioc, OrderSide::buy, 0.00000001, 0.00012345,
                      false,
                      R"({"clOrdId":"A1","instId":"ETH-USD-SWAP","instIdCode":10459,)"
                      R"("ordType":"ioc","px":"0.00012345","reduceOnly":false,"side":"buy",)"
                      R"("sz":"0.00000001","tdMode":"cross"})"},
        PlacementCase{"FillOrKill", OrderType::fok, OrderSide::sell, 12, 1999.9, false,
                      R"({"clOrdId":"A1","instId":"ETH-USD-SWAP","instIdCode":10459,)"
                      R"("ordType":"fok","px":"1999.9","reduceOnly":false,"side":"sell",)"
                      R"("sz":"12.00000000","tdMode":"cross"})"},
        PlacementCase{"UnsetTypeIsEmptyAndCarriesPrice", OrderType{0}, OrderSide::buy, 1, 10, false,
                      R"({"clOrdId":"A1","instId":"ETH-USD-SWAP","instIdCode":10459,)"
                      R"("ordType":"","px":"10","reduceOnly":false,"side":"buy",)"
                      R"("sz":"1.00000000","tdMode":"cross"})"},
        PlacementCase{"InfinitePrice", OrderType::limit, OrderSide::buy, 1,
                      std::numeric_limits<double>::infinity(), false,
                      R"({"clOrdId":"A1","instId":"ETH-USD-SWAP","instIdCode":10459,)"
                      R"("ordType":"limit","px":"Infinity","reduceOnly":false,"side":"buy",)"
                      R"("sz":"1.00000000","tdMode":"cross"})"}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(OrderRequestTexts, AmendmentCarriesTheMovingRequestAsReqId) {
    EXPECT_EQ(amend_order_text("R16", SWAP, "A1", Price(2500.25), "8Hq2mZ0a"),
              R"({"args":[{"clOrdId":"A1","instId":"ETH-USD-SWAP","instIdCode":10459,)"
              R"("newPx":"2500.25","reqId":"8Hq2mZ0a"}],"id":"R16","op":"amend-order"})");
}

// A price keeps the decimals of its instrument's tick, 8 at least; a price off the tick keeps 8.
TEST(OrderRequestTexts, APriceCarriesTheDecimalsOfTheTick) {
    constexpr double UNKNOWN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double price;
        double tick;
        const char* text;
    };
    for (const Case& c :
         {Case{0.0000123456, 1e-10, "0.0000123456"}, Case{0.0000123456, UNKNOWN, "0.00001235"},
          Case{0.000012345678901, 1e-12, "0.000012345679"}, Case{2500.5, 0.1, "2500.5"},
          Case{2500.123456789, 0.01, "2500.12345679"}, Case{0.00012345, 0.00001, "0.00012345"}}) {
        EXPECT_EQ(price_text(Price(c.price), c.tick), c.text) << c.price << " " << c.tick;
    }
    const InstrumentName fine{"PEPE-USDT-SWAP", 20001, 1e-10};
    EXPECT_EQ(amend_order_text("R16", fine, "A1", Price(0.0000123457), "8Hq2mZ0a"),
              R"({"args":[{"clOrdId":"A1","instId":"PEPE-USDT-SWAP","instIdCode":20001,)"
              R"("newPx":"0.0000123457","reqId":"8Hq2mZ0a"}],"id":"R16","op":"amend-order"})");
    EXPECT_EQ(place_order_text("R32", fine, OrderType::limit, "A1", OrderSide::buy, Quantity(1),
                               Price(0.0000123456), false),
              R"({"args":[{"clOrdId":"A1","instId":"PEPE-USDT-SWAP","instIdCode":20001,)"
              R"("ordType":"limit","px":"0.0000123456","reduceOnly":false,"side":"buy",)"
              R"("sz":"1.00000000","tdMode":"cross"}],"id":"R32","op":"order"})");
}

TEST(OrderRequestTexts, CancellationNamesTheOrderByVenueOrClientId) {
    EXPECT_EQ(cancel_order_text("Uid00001", SWAP, ExternalOrderID("2510789768709120")),
              R"({"args":[{"instId":"ETH-USD-SWAP","instIdCode":10459,)"
              R"("ordId":"2510789768709120"}],"id":"Uid00001","op":"cancel-order"})");
    EXPECT_EQ(cancel_order_text("Uid00001", SWAP, InternalOrderID("A1")),
              R"({"args":[{"clOrdId":"A1","instId":"ETH-USD-SWAP","instIdCode":10459}],)"
              R"("id":"Uid00001","op":"cancel-order"})");
}

TEST(OrderRequestTexts, IdsAreEscapedAndInvalidUtf8IsRefused) {
    EXPECT_EQ(cancel_order_text("1", SWAP, InternalOrderID("a\"b")),
              R"({"args":[{"clOrdId":"a\"b","instId":"ETH-USD-SWAP","instIdCode":10459}],)"
              R"("id":"1","op":"cancel-order"})");
    EXPECT_THROW(cancel_order_text("1", SWAP, InternalOrderID("\xff")), nlohmann::json::type_error);
}

}  // namespace
}  // namespace tavro::adapters::okx
