#include "support/bybit_local_run.hpp"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/venue_program.hpp"

namespace tavro::test {

namespace {

const char* const MARKET_CATEGORIES[] = {"linear", "inverse", "spot"};

// The book of one instrument in one round: five levels a side, one tick apart, around a slowly
// moving price.
struct BybitMarket {
    std::string middle;
    std::vector<BybitLevel> asks;
    std::vector<BybitLevel> bids;
};

BybitMarket bybit_market_of_round(const BybitInstrument& instrument, std::int64_t round) {
    const double base = instrument.base_coin == "BTC" ? 60000.0 : 3000.0;
    const double tick = std::stod(instrument.tick_size);
    const double middle = std::round(base * (1 + 0.008 * std::sin(round / 40.0)) / tick) * tick;
    BybitMarket levels{price_on_tick(middle, instrument.tick_size), {}, {}};
    for (int level = 0; level < 5; ++level) {
        const std::string size = std::to_string(10 + 3 * level);
        levels.asks.push_back(
            {price_on_tick(middle + (level + 1) * tick, instrument.tick_size), size});
        levels.bids.push_back(
            {price_on_tick(middle - (level + 1) * tick, instrument.tick_size), size});
    }
    return levels;
}

}  // namespace

void script_bybit_local_run(BybitVenue& venue) { venue.enable_order_stream(true); }

void move_bybit_local_market(BybitVenue& venue, std::int64_t round) {
    for (const char* category : MARKET_CATEGORIES) {
        std::map<std::string, BybitMarket> books;
        for (const auto& instrument : venue.instruments(category)) {
            BybitMarket levels = bybit_market_of_round(instrument, round);
            venue.move_book(category, instrument.symbol, levels.asks, levels.bids);
            books.emplace(instrument.symbol, std::move(levels));
        }
        std::set<std::string> topics;
        for (const auto& subscription : venue.subscriptions(BybitVenue::public_path(category))) {
            topics.insert(subscription.topic);
        }
        for (const auto& topic : topics) {
            const auto book = books.find(topic.substr(topic.rfind('.') + 1));
            if (book == books.end()) continue;
            const BybitMarket& levels = book->second;
            if (topic.starts_with("orderbook.")) {
                BybitBookFrame frame;
                frame.category = category;
                frame.depth = std::stoi(topic.substr(std::string("orderbook.").size()));
                frame.symbol = book->first;
                const std::size_t count = frame.depth == 1 ? 1 : levels.asks.size();
                frame.asks.assign(levels.asks.begin(), levels.asks.begin() + count);
                frame.bids.assign(levels.bids.begin(), levels.bids.begin() + count);
                venue.push_orderbook(frame);
            } else if (topic.starts_with("tickers.")) {
                BybitTickerFrame ticker;
                ticker.category = category;
                ticker.symbol = book->first;
                ticker.fields = {{"lastPrice", levels.middle},
                                 {"highPrice24h", levels.asks.back().price},
                                 {"lowPrice24h", levels.bids.back().price},
                                 {"bid1Price", levels.bids.front().price},
                                 {"ask1Price", levels.asks.front().price}};
                if (std::string(category) != "spot") {
                    ticker.fields.push_back({"markPrice", levels.middle});
                    ticker.fields.push_back({"indexPrice", levels.middle});
                }
                venue.push_ticker(ticker);
            }
        }
    }
}

}  // namespace tavro::test
