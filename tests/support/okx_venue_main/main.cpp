// okx-venue: the local OKX venue as a program, for running an OKX instance with no OKX account.
// It serves a small fixed set of instruments and trades them for an account of 10000 USDT and
// 5 ETH: orders are acknowledged (or refused when the account cannot pay them), amended, canceled
// and filled when the moving order book crosses them, with the private pushes and polls that
// report it; the leverage of each instrument can be read and set, and a position closed. It pushes
// the book and ticker of every subscribed instrument until SIGINT or SIGTERM. SIGUSR1 cuts the
// private connection for a while; SIGUSR2 cancels every live order without the adapter.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/okx_venue.hpp"
#include "support/test_certificate.hpp"
#include "support/venue_program.hpp"

namespace {

using tavro::test::OkxBookLevel;
using tavro::test::OkxCredentials;
using tavro::test::OkxRestReply;
using tavro::test::OkxRestRequest;
using tavro::test::OkxTrading;
using tavro::test::OkxVenue;
using Json = nlohmann::ordered_json;

const char* const usage =
    "usage: okx-venue [--port N] [--ca FILE] [--key TEXT] [--secret TEXT] [--passphrase TEXT]\n"
    "  --port N    listen on 127.0.0.1:N (default: a free port)\n"
    "  --ca FILE   also write the certificate authority to FILE (for SSL_CERT_FILE)\n"
    "  --key, --secret, --passphrase   the credentials the venue accepts\n";

// What the account holds when the venue starts.
const tavro::test::OkxBalances STARTING_BALANCES = {{"USDT", 10000}, {"ETH", 5}};

Json derivative(const std::string& inst_id, const std::string& ct_type, const std::string& settle,
                const std::string& ct_val, const std::string& lot, int code) {
    const std::string family = inst_id.substr(0, inst_id.rfind('-'));
    return Json{{"instType", "SWAP"}, {"instId", inst_id},   {"instFamily", family},
                {"uly", family},      {"settleCcy", settle}, {"ctVal", ct_val},
                {"ctMult", "1"},      {"ctType", ct_type},   {"lever", "100"},
                {"tickSz", "0.01"},   {"lotSz", lot},        {"minSz", lot},
                {"state", "live"},    {"instIdCode", code}};
}

// The instruments the venue lists and trades.
Json swap_instruments() {
    Json swap = Json::array();
    swap.push_back(derivative("ETH-USD-SWAP", "inverse", "ETH", "10", "1", 10459));
    swap.push_back(derivative("ETH-USDT-SWAP", "linear", "USDT", "0.1", "0.01", 10461));
    return swap;
}

Json spot_instruments() {
    return Json::array({{{"instType", "SPOT"},
                         {"instId", "ETH-USDT"},
                         {"instFamily", ""},
                         {"baseCcy", "ETH"},
                         {"quoteCcy", "USDT"},
                         {"settleCcy", ""},
                         {"tickSz", "0.01"},
                         {"lotSz", "0.000001"},
                         {"minSz", "0.001"},
                         {"state", "live"}}});
}

void script_rest(OkxVenue& venue) {
    const std::string instruments = "/api/v5/public/instruments";
    venue.reply(instruments + "?instType=SWAP", swap_instruments().dump());
    venue.reply(instruments + "?instType=FUTURES", "[]");
    venue.reply(instruments + "?instType=SPOT", spot_instruments().dump());
    venue.reply(
        "/api/v5/account/config",
        R"([{"uid":"100000001","label":"local-okx-venue","acctLv":"2","posMode":"net_mode"}])");
    // Orders, fills, positions, balances, leverage, sizes, fee rates and closing are the
    // trading's.
    for (const char* empty : {"/api/v5/account/bills", "/api/v5/public/funding-rate-history"}) {
        venue.reply(empty, "[]");
    }
    // The venue's clock.
    venue.set_rest_script([](const OkxRestRequest& request) -> std::optional<OkxRestReply> {
        if (request.path != "/api/v5/public/time") return std::nullopt;
        return OkxRestReply::data(
            Json::array({{{"ts", std::to_string(OkxTrading::now_milliseconds())}}}).dump());
    });
}

std::string price_text(double price) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", price);
    return text;
}

// The book of every instrument in one round: five levels a side around a slowly moving price.
struct Levels {
    double middle;
    std::vector<OkxBookLevel> asks;
    std::vector<OkxBookLevel> bids;
};

Levels levels_of_round(std::int64_t round) {
    Levels levels{3000.0 + 25.0 * std::sin(static_cast<double>(round) / 40.0), {}, {}};
    // On the tick, so that an order at a quoted price meets the level exactly.
    const auto on_tick = [](double price) { return std::round(price * 100) / 100; };
    for (int level = 0; level < 5; ++level) {
        const double size = 10 + 3 * level;
        levels.asks.push_back({on_tick(levels.middle + 0.05 + 0.01 * level), size});
        levels.bids.push_back({on_tick(levels.middle - 0.05 - 0.01 * level), size});
    }
    return levels;
}

Json level_texts(const std::vector<OkxBookLevel>& levels, std::size_t count) {
    Json texts = Json::array();
    for (std::size_t level = 0; level < count && level < levels.size(); ++level) {
        texts.push_back({price_text(levels[level].price),
                         std::to_string(static_cast<int>(levels[level].size)), "0", "1"});
    }
    return texts;
}

// One round: the books move (filling the orders they cross), then the market data of every
// subscribed instrument goes out.
void push_market_data(OkxVenue& venue, const std::vector<std::string>& traded, std::int64_t round) {
    const Levels levels = levels_of_round(round);
    for (const auto& inst_id : traded) venue.move_book(inst_id, levels.asks, levels.bids);
    const std::string ts = std::to_string(OkxTrading::now_milliseconds());
    for (const auto& subscription : venue.subscriptions("/ws/v5/public")) {
        const Json arg = {{"channel", subscription.channel}, {"instId", subscription.inst_id}};
        Json data;
        if (subscription.channel == "books5" || subscription.channel == "bbo-tbt") {
            const std::size_t count = subscription.channel == "books5" ? 5 : 1;
            data = {{"asks", level_texts(levels.asks, count)},
                    {"bids", level_texts(levels.bids, count)},
                    {"instId", subscription.inst_id},
                    {"ts", ts},
                    {"seqId", round}};
        } else if (subscription.channel == "tickers") {
            data = {{"instType", "SWAP"},
                    {"instId", subscription.inst_id},
                    {"last", price_text(levels.middle)},
                    {"lastSz", "1"},
                    {"askPx", price_text(levels.asks.front().price)},
                    {"askSz", "10"},
                    {"bidPx", price_text(levels.bids.front().price)},
                    {"bidSz", "10"},
                    {"ts", ts}};
        } else {
            continue;
        }
        venue.push("/ws/v5/public", Json{{"arg", arg}, {"data", Json::array({data})}}.dump());
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto options =
            tavro::test::parse_venue_options(argc, argv, {"--key", "--secret", "--passphrase"});
        OkxCredentials credentials;
        for (const auto& [option, value] : options.credentials) {
            if (option == "--key") credentials.api_key = value;
            if (option == "--secret") credentials.api_secret = value;
            if (option == "--passphrase") credentials.api_passphrase = value;
        }
        tavro::test::block_stop_signals();

        const tavro::test::TestCertificate certificate;
        OkxVenue venue(certificate, credentials, options.port);
        script_rest(venue);
        Json traded = swap_instruments();
        std::vector<std::string> traded_ids;
        for (const Json& spot : spot_instruments()) traded.push_back(spot);
        for (const Json& instrument : traded) traded_ids.push_back(instrument.at("instId"));
        venue.enable_trading(traded.dump(), STARTING_BALANCES);
        const std::string authority = tavro::test::publish_authority(certificate, options.ca_copy);
        std::cout << "OKX venue REST:    " << venue.rest_address() << '\n'
                  << "OKX venue public:  " << venue.public_address() << '\n'
                  << "OKX venue private: " << venue.private_address() << '\n'
                  << "CA certificate:    " << authority << " (point SSL_CERT_FILE at it)"
                  << std::endl;

        tavro::test::VenueFaults faults{.venue = &venue, .private_paths = {"/ws/v5/private"}};
        faults.end_orders = [&venue] { venue.cancel_all_at_venue(); };
        tavro::test::run_rounds(
            std::chrono::milliseconds(250),
            [&](std::int64_t round) { push_market_data(venue, traded_ids, round); }, faults);
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "okx-venue: " << error.what() << '\n' << usage;
        return EXIT_FAILURE;
    }
}
