#include "foundation/orderbook.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using tavro::Orderbook;

Orderbook book_of(std::initializer_list<double> asks, std::initializer_list<double> bids) {
    Orderbook book;
    for (const double price : asks) book.asks[price] = Orderbook::line{price, 1.0, 1};
    for (const double price : bids) book.bids[price] = Orderbook::line{price, 1.0, 1};
    return book;
}

struct BestPriceCase {
    const char* name;
    Orderbook book;
    double best_ask;
    double best_bid;
};

void expect_price(double actual, double expected) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
    } else {
        EXPECT_EQ(actual, expected);
    }
}

TEST(Orderbook, BestPricesComeFromTheLevelsAtTheIndices) {
    const double none = NAN;
    std::vector<BestPriceCase> cases = {
        {"empty book", Orderbook{}, none, none},
        {"both sides, filled out of order", book_of({102, 101}, {99, 100}), 101, 100},
        {"bid side empty", book_of({101, 102}, {}), 101, none},
        {"ask side empty", book_of({}, {99.5}), none, 99.5},
    };
    cases.push_back({"second level", book_of({101, 102, 103}, {100, 99, 98}), 102, 99});
    cases.back().book.ask_index = 1;
    cases.back().book.bid_index = 1;
    cases.push_back({"index at the size", book_of({101, 102}, {100, 99}), none, none});
    cases.back().book.ask_index = 2;
    cases.back().book.bid_index = 2;
    cases.push_back({"negative index", book_of({101}, {100}), none, none});
    cases.back().book.ask_index = -1;
    cases.back().book.bid_index = -2147483647 - 1;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_price(c.book.best_ask(), c.best_ask);
        expect_price(c.book.best_bid(), c.best_bid);
    }
}

TEST(Orderbook, BestPriceIsThePriceStoredInTheLevel) {
    Orderbook book;
    book.asks[101.0] = Orderbook::line{101.25, 3.0, 2};
    book.bids[100.0] = Orderbook::line{99.75, 4.0, 5};
    EXPECT_EQ(book.best_ask(), 101.25);
    EXPECT_EQ(book.best_bid(), 99.75);
}

}  // namespace
