#include "support/kucoin_local_run.hpp"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/venue_program.hpp"

namespace tavro::test {

namespace {

// The market of one instrument in one round: five levels a side, one tick apart, around a slowly
// moving price. The book moves for the orders whether or not anyone follows it.
// `channels`: the public channels followed for the instrument, each with its depth ("obu" only).
void move_instrument_market(KuCoinVenue& venue, const KuCoinInstrument& instrument,
                            const std::map<std::string, std::string>& channels,
                            std::int64_t round) {
    const double base = instrument.symbol.starts_with("XBT") ? 60000.0 : 3000.0;
    const double tick = std::stod(instrument.tick_size);
    const double middle = std::round(base * (1 + 0.008 * std::sin(round / 40.0)) / tick) * tick;
    const std::string price = price_on_tick(middle, instrument.tick_size);
    std::vector<KuCoinLevel> asks, bids;
    for (int level = 0; level < 5; ++level) {
        const std::string size = std::to_string(10 + 3 * level);
        asks.push_back({price_on_tick(middle + (level + 1) * tick, instrument.tick_size), size});
        bids.push_back({price_on_tick(middle - (level + 1) * tick, instrument.tick_size), size});
    }
    venue.move_book(instrument.symbol, asks, bids);
    const auto book = channels.find("obu");
    if (book != channels.end()) {
        const std::size_t depth = book->second == "1" ? 1 : asks.size();
        venue.push_book(instrument.symbol, {asks.begin(), asks.begin() + depth},
                        {bids.begin(), bids.begin() + depth});
    }
    if (channels.contains("trade")) {
        venue.push_trade(instrument.symbol, round % 2 == 0 ? "BUY" : "SELL", price, "1");
    }
    if (channels.contains("mark-price")) venue.push_mark_price(instrument.symbol, price, price);
    if (channels.contains("funding-fee") && round % 40 == 0) {
        venue.push_funding_rate(instrument.symbol, "0.0001");
    }
}

}  // namespace

void move_kucoin_local_market(KuCoinVenue& venue, std::int64_t round) {
    const auto subscriptions = venue.subscriptions(KuCoinVenue::PUBLIC_PATH);
    for (const auto& instrument : venue.instruments()) {
        std::map<std::string, std::string> channels;
        for (const auto& subscription : subscriptions) {
            if (subscription.symbol == instrument.symbol) {
                channels[subscription.channel] = subscription.depth;
            }
        }
        move_instrument_market(venue, instrument, channels, round);
    }
}

}  // namespace tavro::test
