#include "support/venue_matching.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavro::test {
namespace {

std::string written(const std::vector<BookLevel>& trades) {
    std::string text;
    for (const auto& trade : trades) {
        text += decimal_text(trade.size) + "@" + decimal_text(trade.price) + " ";
    }
    return text;
}

TEST(VenueMatching, TakersTradeTheLevelsTheirPriceCrossesBestFirst) {
    const std::vector<BookLevel> asks = {{100, 2}, {101, 3}, {102, 4}};
    const std::vector<BookLevel> bids = {{99, 1}, {98, 5}};
    const struct {
        const char* name;
        const std::vector<BookLevel>& levels;
        bool buy;
        std::optional<double> limit;
        double quantity;
        const char* trades;
    } cases[] = {
        {"market buy over two levels", asks, true, std::nullopt, 4, "2@100 2@101 "},
        {"market buy larger than the book", asks, true, std::nullopt, 20, "2@100 3@101 4@102 "},
        {"limit buy stops at its price", asks, true, 101, 20, "2@100 3@101 "},
        {"limit buy below the book", asks, true, 99.5, 1, ""},
        {"limit sell takes the bids down to its price", bids, false, 98, 3, "1@99 2@98 "},
        {"limit sell above the book", bids, false, 99.5, 1, ""},
        {"nothing asked", asks, true, std::nullopt, 0, ""},
    };
    for (const auto& order : cases) {
        EXPECT_EQ(written(taker_trades(order.levels, order.buy, order.limit, order.quantity)),
                  order.trades)
            << order.name;
    }
    // Levels without a positive price or size are passed over.
    EXPECT_EQ(written(taker_trades({{0, 5}, {100, 0}, {100.5, 1}}, true, std::nullopt, 2)),
              "1@100.5 ");
}

TEST(VenueMatching, RestingOrdersTradeAtTheirPriceWhenTheBestLevelCrossesThem) {
    const std::vector<BookLevel> asks = {{99, 2}, {98, 7}};
    EXPECT_EQ(resting_trade(asks, true, 100, 5), 2);
    EXPECT_EQ(resting_trade(asks, true, 100, 1.5), 1.5);
    EXPECT_EQ(resting_trade(asks, true, 99, 5), 2);
    EXPECT_EQ(resting_trade(asks, true, 98.5, 5), 0);
    EXPECT_EQ(resting_trade({{101, 2}}, false, 100, 5), 2);
    EXPECT_EQ(resting_trade({}, true, 100, 5), 0);
    EXPECT_TRUE(multiple_of(0.3, 0.1));
    EXPECT_TRUE(multiple_of(60000.1, 0.1));
    EXPECT_FALSE(multiple_of(1.5, 1));
}

TEST(VenueMatching, TradesMoveANetPositionAndReportTheProfitTheyClose) {
    const struct {
        const char* name;
        NetPosition before;
        double change;
        double price;
        bool inverse;
        NetPosition after;
        double closed_profit;
    } cases[] = {
        {"opening a long", {0, 0}, 2, 100, false, {2, 100}, 0},
        {"adding averages the entry", {2, 100}, 2, 110, false, {4, 105}, 0},
        {"reducing a long at a gain", {4, 105}, -1, 115, false, {3, 105}, 10},
        {"reducing a short at a gain", {-2, 100}, 1, 90, false, {-1, 100}, 10},
        {"closing whole leaves nothing", {-2, 100}, 2, 110, false, {0, 0}, -20},
        {"a reversal starts at the trade's price", {1, 100}, -3, 120, false, {-2, 120}, 20},
        {"inverse profit is in reciprocal prices",
         {10, 20000},
         -10,
         25000,
         true,
         {0, 0},
         10 * (1.0 / 20000 - 1.0 / 25000)},
        {"less than half a lot is flat", {0.004, 100}, -0.0036, 100, false, {0, 0}, 0},
    };
    for (const auto& trade : cases) {
        NetPosition position = trade.before;
        const double profit =
            trade_position(position, trade.change, trade.price, trade.inverse, 0.001);
        EXPECT_DOUBLE_EQ(position.size, trade.after.size) << trade.name;
        EXPECT_DOUBLE_EQ(position.average_price, trade.after.average_price) << trade.name;
        EXPECT_NEAR(profit, trade.closed_profit, 1e-12) << trade.name;
    }
}

}  // namespace
}  // namespace tavro::test
