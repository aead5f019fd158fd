#include "adapters/okx/fill_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "foundation/order.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx {
namespace {

nlohmann::json fill_item(const std::string& changes_json = "{}") {
    nlohmann::json item =
        nlohmann::json::parse(test::read_fixture("okx", "rest_fills.json"))["data"][0];
    item.merge_patch(nlohmann::json::parse(changes_json));
    return item;
}

TEST(FillRecord, ReadsTheVenuesExampleWithItsSmallSizeExact) {
    nlohmann::json item = fill_item(R"({"clOrdId":"A1"})");
    const statistics::Trade trade = fill_record(item, Letter::B);
    EXPECT_TRUE(trade.changed);
    EXPECT_EQ(trade.id, "744876980");
    EXPECT_EQ(trade.timestamp.time_since_epoch(), std::chrono::milliseconds(1708587373362));
    EXPECT_EQ(trade.letter, Letter::B);
    EXPECT_EQ(trade.symbol, "BTC-USDT");
    EXPECT_EQ(trade.exchange, Exchange::okx);
    EXPECT_EQ(trade.side, static_cast<std::int32_t>(OrderSide::buy));
    EXPECT_EQ(trade.market_role, static_cast<std::int32_t>(MarketRole::taker));
    EXPECT_EQ(trade.amount.value, 0.00192834);
    EXPECT_EQ(trade.amount.decimals, 8);
    EXPECT_EQ(trade.amount.unit, "USD");
    EXPECT_EQ(trade.price.value, 51858);
    EXPECT_EQ(trade.price.unit, "APS");
    EXPECT_EQ(trade.fee.value, 0.00000192834);
    EXPECT_EQ(trade.external_order_id, "680800019749904384");
    EXPECT_EQ(trade.internal_order_id, "A1");
    EXPECT_EQ(trade.routine_id.text, "0");
    EXPECT_EQ(trade.dump_json()["amount"], 0.00192834);
}

TEST(FillRecord, FeeSignRolesAndSides) {
    struct Case {
        const char* changes;
        double fee;
        std::int32_t role;
        std::int32_t side;
    };
    for (const Case& c : {Case{R"({"fee":"-0.5","execType":"M","side":"sell"})", 0.5, 1, 2},
                          Case{R"({"fee":"0","execType":"","side":"Buy"})", 0.0, 0, 2},
                          Case{R"({"fee":"-0","execType":null,"side":null})", 0.0, 0, 2},
                          Case{R"({"fee":"0.1","execType":"T"})", -0.1, 2, 1}}) {
        nlohmann::json item = fill_item(c.changes);
        const statistics::Trade trade = fill_record(item, Letter::none);
        EXPECT_EQ(trade.fee.value, c.fee) << c.changes;
        if (c.fee == 0) {
            EXPECT_FALSE(std::signbit(trade.fee.value)) << c.changes;
        }
        EXPECT_EQ(trade.market_role, c.role) << c.changes;
        EXPECT_EQ(trade.side, c.side) << c.changes;
    }
}

TEST(FillRecord, SmallFillSizesAreKept) {
    nlohmann::json item = fill_item(R"({"fillSz":"0.004"})");
    EXPECT_EQ(fill_record(item, Letter::none).amount.value, 0.004);
    item = fill_item(R"({"fillSz":"0.00000001"})");
    EXPECT_EQ(fill_record(item, Letter::none).amount.value, 0.00000001);
}

TEST(FillRecord, MalformedItemsRaiseTheirLibrariesErrors) {
    for (const char* changes :
         {R"({"ts":"abc"})", R"({"ts":"9223372036855"})", R"({"fee":"nan"})", R"({"fillSz":"-1"})",
          R"({"fillPx":"1e400"})", R"({"fillPx":" 51858"})"}) {
        nlohmann::json item = fill_item(changes);
        EXPECT_THROW(fill_record(item, Letter::none), std::invalid_argument) << changes;
    }
    nlohmann::json item = fill_item(R"({"ts":"abc"})");
    item = fill_item(R"({"tradeId":null})");
    EXPECT_THROW(fill_record(item, Letter::none), nlohmann::json::type_error);
    item = fill_item(R"({"fillPx":51858})");
    EXPECT_THROW(fill_record(item, Letter::none), nlohmann::json::type_error);
    nlohmann::json not_an_object = 5;
    EXPECT_THROW(fill_record(not_an_object, Letter::none), nlohmann::json::type_error);
}

}  // namespace
}  // namespace tavro::adapters::okx
