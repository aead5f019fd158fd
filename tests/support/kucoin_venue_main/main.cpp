// kucoin-venue: the local KuCoin venue as a program, for running a KuCoin instance with no KuCoin
// account. It lists its default instruments, answers the account's requests from its default
// account, logs the private and trading connections in and trades: orders are opened, amended,
// cancelled, filled at once when they cross the moving book and later when the book comes to
// them, with the order and execution records that report it. It pushes the book, trades, mark
// price and funding rate of every subscribed instrument until SIGINT or SIGTERM. SIGUSR1 cuts
// the private connection for a while; SIGUSR2 cancels every live order without the adapter.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/kucoin_venue.hpp"
#include "support/test_certificate.hpp"
#include "support/venue_program.hpp"

namespace {

using tavro::test::KuCoinCredentials;
using tavro::test::KuCoinInstrument;
using tavro::test::KuCoinLevel;
using tavro::test::KuCoinVenue;

const char* const usage =
    "usage: kucoin-venue [--port N] [--ca FILE] [--key TEXT] [--secret TEXT] [--passphrase TEXT]\n"
    "  --port N    listen on 127.0.0.1:N (default: a free port)\n"
    "  --ca FILE   also write the certificate authority to FILE (for SSL_CERT_FILE)\n"
    "  --key, --secret, --passphrase   the credentials the venue accepts\n";

// The market of one instrument in one round: five levels a side, one tick apart, around a slowly
// moving price. The book moves for the orders whether or not anyone follows it.
// `channels`: the public channels followed for the instrument, each with its depth ("obu" only).
void move_market(KuCoinVenue& venue, const KuCoinInstrument& instrument,
                 const std::map<std::string, std::string>& channels, std::int64_t round) {
    const double base = instrument.symbol.starts_with("XBT") ? 60000.0 : 3000.0;
    const double tick = std::stod(instrument.tick_size);
    const double middle = std::round(base * (1 + 0.008 * std::sin(round / 40.0)) / tick) * tick;
    const std::string price = tavro::test::price_on_tick(middle, instrument.tick_size);
    std::vector<KuCoinLevel> asks, bids;
    for (int level = 0; level < 5; ++level) {
        const std::string size = std::to_string(10 + 3 * level);
        asks.push_back(
            {tavro::test::price_on_tick(middle + (level + 1) * tick, instrument.tick_size), size});
        bids.push_back(
            {tavro::test::price_on_tick(middle - (level + 1) * tick, instrument.tick_size), size});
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

void move_markets(KuCoinVenue& venue, std::int64_t round) {
    const auto subscriptions = venue.subscriptions(KuCoinVenue::PUBLIC_PATH);
    for (const auto& instrument : venue.instruments()) {
        std::map<std::string, std::string> channels;
        for (const auto& subscription : subscriptions) {
            if (subscription.symbol == instrument.symbol) {
                channels[subscription.channel] = subscription.depth;
            }
        }
        move_market(venue, instrument, channels, round);
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto options =
            tavro::test::parse_venue_options(argc, argv, {"--key", "--secret", "--passphrase"});
        const KuCoinCredentials defaults;
        const KuCoinCredentials credentials{
            options.credential("--key", defaults.api_key),
            options.credential("--secret", defaults.api_secret),
            options.credential("--passphrase", defaults.api_passphrase)};
        tavro::test::block_stop_signals();

        const tavro::test::TestCertificate certificate;
        KuCoinVenue venue(certificate, credentials, options.port);
        const std::string authority = tavro::test::publish_authority(certificate, options.ca_copy);
        std::cout << "KuCoin venue REST:              " << venue.rest_address() << '\n'
                  << "KuCoin venue public WebSocket:  " << venue.public_address() << '\n'
                  << "KuCoin venue private WebSocket: " << venue.private_address() << '\n'
                  << "KuCoin venue trading WebSocket: " << venue.trading_address() << '\n'
                  << "CA certificate:                 " << authority
                  << " (point SSL_CERT_FILE at it)" << std::endl;

        tavro::test::VenueFaults faults{.venue = &venue,
                                        .private_paths = {KuCoinVenue::PRIVATE_PATH}};
        faults.end_orders = [&venue] {
            for (const auto& order : venue.orders()) venue.cancel_order(order.order_id, "USER");
        };
        tavro::test::run_rounds(
            std::chrono::milliseconds(250), [&](std::int64_t round) { move_markets(venue, round); },
            faults);
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "kucoin-venue: " << error.what() << '\n' << usage;
        return EXIT_FAILURE;
    }
}
