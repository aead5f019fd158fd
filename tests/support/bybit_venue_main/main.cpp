// bybit-venue: the local Bybit venue as a program, for running a Bybit instance with no Bybit
// account. It lists its default instruments and trades them: orders are acknowledged, amended,
// cancelled and filled when the moving order book crosses them, with the order records that
// report it. It pushes the book and ticker of every subscribed instrument until SIGINT or
// SIGTERM. SIGUSR1 cuts the private connection for a while; SIGUSR2 cancels every live order
// without the adapter.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/bybit_venue.hpp"
#include "support/test_certificate.hpp"
#include "support/venue_program.hpp"

namespace {

using tavro::test::BybitBookFrame;
using tavro::test::BybitCredentials;
using tavro::test::BybitInstrument;
using tavro::test::BybitLevel;
using tavro::test::BybitTickerFrame;
using tavro::test::BybitVenue;

const char* const usage =
    "usage: bybit-venue [--port N] [--ca FILE] [--key TEXT] [--secret TEXT]\n"
    "  --port N    listen on 127.0.0.1:N (default: a free port)\n"
    "  --ca FILE   also write the certificate authority to FILE (for SSL_CERT_FILE)\n"
    "  --key, --secret   the credentials the venue accepts\n";

const char* const CATEGORIES[] = {"linear", "inverse", "spot"};

// The book of one instrument in one round: five levels a side, one tick apart, around a slowly
// moving price.
struct Levels {
    std::string middle;
    std::vector<BybitLevel> asks;
    std::vector<BybitLevel> bids;
};

Levels levels_of_round(const BybitInstrument& instrument, std::int64_t round) {
    const double base = instrument.base_coin == "BTC" ? 60000.0 : 3000.0;
    const double tick = std::stod(instrument.tick_size);
    const double middle = std::round(base * (1 + 0.008 * std::sin(round / 40.0)) / tick) * tick;
    Levels levels{tavro::test::price_on_tick(middle, instrument.tick_size), {}, {}};
    for (int level = 0; level < 5; ++level) {
        const std::string size = std::to_string(10 + 3 * level);
        levels.asks.push_back(
            {tavro::test::price_on_tick(middle + (level + 1) * tick, instrument.tick_size), size});
        levels.bids.push_back(
            {tavro::test::price_on_tick(middle - (level + 1) * tick, instrument.tick_size), size});
    }
    return levels;
}

// One round: the books move (filling the orders they cross), then the market data of every
// subscribed topic goes out.
void push_market_data(BybitVenue& venue, std::int64_t round) {
    for (const char* category : CATEGORIES) {
        std::map<std::string, Levels> books;
        for (const auto& instrument : venue.instruments(category)) {
            Levels levels = levels_of_round(instrument, round);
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
            const Levels& levels = book->second;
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

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto options = tavro::test::parse_venue_options(argc, argv, {"--key", "--secret"});
        BybitCredentials credentials;
        for (const auto& [option, value] : options.credentials) {
            if (option == "--key") credentials.api_key = value;
            if (option == "--secret") credentials.api_secret = value;
        }
        tavro::test::block_stop_signals();

        const tavro::test::TestCertificate certificate;
        BybitVenue venue(certificate, credentials, options.port);
        venue.enable_order_stream(true);
        const std::string authority = tavro::test::publish_authority(certificate, options.ca_copy);
        std::cout << "Bybit venue REST:      " << venue.rest_address() << '\n'
                  << "Bybit venue WebSocket: " << venue.websocket_api() << '\n'
                  << "CA certificate:        " << authority << " (point SSL_CERT_FILE at it)"
                  << std::endl;

        tavro::test::VenueFaults faults{.venue = &venue,
                                        .private_paths = {BybitVenue::PRIVATE_PATH}};
        faults.end_orders = [&venue] {
            for (const auto& order : venue.orders()) {
                venue.cancel_order_at_venue(order.order_link_id);
            }
        };
        tavro::test::run_rounds(
            std::chrono::milliseconds(250),
            [&](std::int64_t round) { push_market_data(venue, round); }, faults);
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "bybit-venue: " << error.what() << '\n' << usage;
        return EXIT_FAILURE;
    }
}
