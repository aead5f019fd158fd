// mexc-venue: the local MEXC venue as a program, for running a MEXC instance with no MEXC
// account. It lists its default contracts, names the key "local-mexc-venue" (or the --note
// given), answers the price reads and depth snapshots, and moves the book of every contract:
// each round pushes the changed levels with the next version, a trade, and the index and fair
// prices to the subscribed connections, until SIGINT or SIGTERM.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "support/mexc_venue.hpp"
#include "support/test_certificate.hpp"
#include "support/venue_program.hpp"

namespace {

using tavro::test::MexcBook;
using tavro::test::MexcContract;
using tavro::test::MexcCredentials;
using tavro::test::MexcDeal;
using tavro::test::MexcDepthFrame;
using tavro::test::MexcLevel;
using tavro::test::MexcVenue;

const char* const usage =
    "usage: mexc-venue [--port N] [--ca FILE] [--key TEXT] [--secret TEXT] [--note TEXT]\n"
    "  --port N    listen on 127.0.0.1:N (default: a free port)\n"
    "  --ca FILE   also write the certificate authority to FILE (for SSL_CERT_FILE)\n"
    "  --key, --secret   the credentials the venue accepts\n"
    "  --note TEXT       the API key's note, the account's name\n";

double on_tick(double price, double tick) { return std::round(price / tick) * tick; }

// Five levels a side, one tick apart, around a slowly moving middle price.
MexcBook book_of_round(const MexcContract& contract, std::int64_t round, double& middle) {
    const double base = contract.base_coin == "BTC" ? 60000.0 : 3000.0;
    const double tick = contract.price_unit;
    middle = on_tick(base * (1 + 0.002 * std::sin(round / 400.0)), tick);
    MexcBook book;
    for (int level = 1; level <= 5; ++level) {
        const double vol = 100.0 * level + static_cast<double>((round * 7 + level) % 40);
        book.asks.push_back({on_tick(middle + level * tick, tick), vol, level});
        book.bids.push_back({on_tick(middle - level * tick, tick), vol, level});
    }
    return book;
}

// The levels of `side` to send so that `held` becomes `wanted`: the changed and new ones, and
// volume 0 for the ones gone.
std::vector<MexcLevel> changes(const std::vector<MexcLevel>& held,
                               const std::vector<MexcLevel>& wanted) {
    std::vector<MexcLevel> changed;
    for (const auto& old_level : held) {
        bool kept = false;
        for (const auto& level : wanted) kept = kept || level.price == old_level.price;
        if (!kept) changed.push_back({old_level.price, 0, 0});
    }
    for (const auto& level : wanted) {
        bool same = false;
        for (const auto& old_level : held) {
            same = same || (old_level.price == level.price && old_level.vol == level.vol &&
                            old_level.count == level.count);
        }
        if (!same) changed.push_back(level);
    }
    return changed;
}

// One round: every contract's book moves (one depth push, version +1), one trade goes out at
// the middle price, and the index and fair prices follow it.
void push_market_data(MexcVenue& venue, std::int64_t round) {
    for (const auto& contract : venue.contracts()) {
        double middle = 0;
        const MexcBook wanted = book_of_round(contract, round, middle);
        const MexcBook held = venue.book(contract.symbol);
        MexcDepthFrame frame;
        frame.symbol = contract.symbol;
        frame.asks = changes(held.asks, wanted.asks);
        frame.bids = changes(held.bids, wanted.bids);
        venue.push_depth(frame);

        MexcDeal deal;
        deal.symbol = contract.symbol;
        deal.price = middle;
        deal.vol = static_cast<double>(1 + round % 9);
        deal.side = round % 2 == 0 ? 1 : 2;
        venue.push_deal(deal);
        venue.push_index_price(contract.symbol, on_tick(middle * 0.9998, contract.price_unit));
        venue.push_fair_price(contract.symbol, on_tick(middle * 1.0001, contract.price_unit));
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto options =
            tavro::test::parse_venue_options(argc, argv, {"--key", "--secret", "--note"});
        MexcCredentials credentials;
        std::string note;
        for (const auto& [option, value] : options.credentials) {
            if (option == "--key") credentials.api_key = value;
            if (option == "--secret") credentials.api_secret = value;
            if (option == "--note") note = value;
        }
        tavro::test::block_stop_signals();

        const tavro::test::TestCertificate certificate;
        MexcVenue venue(certificate, credentials, options.port);
        if (!note.empty()) venue.set_account_note(note);
        const std::string authority = tavro::test::publish_authority(certificate, options.ca_copy);
        std::cout << "MEXC venue REST host:      " << venue.rest_host() << " (\"EG_rest_api\")\n"
                  << "MEXC venue WebSocket host: " << venue.websocket_host()
                  << " (\"EG_websocket_private_api\")\n"
                  << "CA certificate:            " << authority << " (point SSL_CERT_FILE at it)"
                  << std::endl;

        tavro::test::run_rounds(std::chrono::milliseconds(250),
                                [&](std::int64_t round) { push_market_data(venue, round); });
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "mexc-venue: " << error.what() << '\n' << usage;
        return EXIT_FAILURE;
    }
}
