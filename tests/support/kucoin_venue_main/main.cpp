// kucoin-venue: the local KuCoin venue as a program, for running a KuCoin instance with no KuCoin
// account. It lists its default instruments, answers the account's requests from its default
// account, logs the private and trading connections in and pushes the book, trades, mark price
// and funding rate of every subscribed instrument until SIGINT or SIGTERM.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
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
// moving price.
void push_market(KuCoinVenue& venue, const KuCoinInstrument& instrument,
                 const std::set<std::string>& channels, std::int64_t round) {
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
    if (channels.contains("obu")) venue.push_book(instrument.symbol, asks, bids);
    if (channels.contains("trade")) {
        venue.push_trade(instrument.symbol, round % 2 == 0 ? "BUY" : "SELL", price, "1");
    }
    if (channels.contains("mark-price")) venue.push_mark_price(instrument.symbol, price, price);
    if (channels.contains("funding-fee") && round % 40 == 0) {
        venue.push_funding_rate(instrument.symbol, "0.0001");
    }
}

void push_market_data(KuCoinVenue& venue, std::int64_t round) {
    const auto subscriptions = venue.subscriptions(KuCoinVenue::PUBLIC_PATH);
    for (const auto& instrument : venue.instruments()) {
        std::set<std::string> channels;
        for (const auto& subscription : subscriptions) {
            if (subscription.symbol == instrument.symbol) channels.insert(subscription.channel);
        }
        if (!channels.empty()) push_market(venue, instrument, channels, round);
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

        tavro::test::run_rounds(std::chrono::milliseconds(250),
                                [&](std::int64_t round) { push_market_data(venue, round); });
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "kucoin-venue: " << error.what() << '\n' << usage;
        return EXIT_FAILURE;
    }
}
