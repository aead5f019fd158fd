/*
 * Sets up a scripted OKX venue with a fixed instrument list and drives its market round by round.
 * The setup call comes first, because it installs the REST answers and turns trading on, and the
 * books moved later act only on a trading venue. Each round computes one set of levels, gives it
 * to the trading state for all the listed instruments, then formats the same numbers as market
 * data for the public subscriptions. The instrument lists are shared by the REST answers, the
 * trading state and the book moves, so the three stay in agreement.
 */
#include "support/okx_local_run.hpp"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavro::test {

namespace {

using Json = nlohmann::ordered_json;

// What the account holds when the venue starts.
const OkxBalances STARTING_BALANCES = {{"USDT", 10000}, {"ETH", 5}};

// Builds one swap record. The family is the id up to its last dash, so "ETH-USD-SWAP" gives
// "ETH-USD", and it serves as the underlying too; an id without a dash would be kept whole. The
// lot is also the smallest order size. Numbers are passed as text because the record carries them
// as JSON strings, except for the code.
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

// An instrument added to either list above is traded and has its book moved with no further change
// here.
Json traded_instruments() {
    Json traded = swap_instruments();
    for (const Json& spot : spot_instruments()) traded.push_back(spot);
    return traded;
}

// The keys carry the query string, so each instrument type has its own answer. FUTURES gets an
// empty list because a request nobody answers would come back as a 404 instead of "no
// instruments".
void script_rest(OkxVenue& venue) {
    const std::string instruments = "/api/v5/public/instruments";
    venue.reply(instruments + "?instType=SWAP", swap_instruments().dump());
    venue.reply(instruments + "?instType=FUTURES", "[]");
    venue.reply(instruments + "?instType=SPOT", spot_instruments().dump());
    // The account configuration is the venue's own; orders, fills, positions, balances, leverage,
    // sizes, fee rates and closing are the trading's.
    for (const char* empty : {"/api/v5/account/bills", "/api/v5/public/funding-rate-history"}) {
        venue.reply(empty, "[]");
    }
    // The venue's clock.
    venue.set_rest_script([](const OkxRestRequest& request) -> std::optional<OkxRestReply> {
        // Returning nothing passes the request on to the standing replies and the trading state;
        // an answer here for other paths would hide theirs.
        if (request.path != "/api/v5/public/time") return std::nullopt;
        return OkxRestReply::data(
            Json::array({{{"ts", std::to_string(OkxTrading::now_milliseconds())}}}).dump());
    });
}

// Two decimals match the 0.01 tick of the listed instruments, so a price already on the tick loses
// nothing as text.
std::string price_text(double price) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", price);
    return text;
}

// The book of every instrument in one round: five levels a side around a slowly moving price.
struct OkxMarket {
    double middle;
    std::vector<OkxBookLevel> asks;
    std::vector<OkxBookLevel> bids;
};

// Depends on the round alone, so a run can be repeated with the same prices. The middle swings
// between 2975 and 3025, a full swing taking 2π × 40, about 251 rounds. Round 0 gives a middle of
// 3000, asks from 3000.05 up to 3000.09 and bids from 2999.95 down to 2999.91, with sizes 10, 13,
// 16, 19 and 22.
OkxMarket okx_market_of_round(std::int64_t round) {
    OkxMarket levels{3000.0 + 25.0 * std::sin(static_cast<double>(round) / 40.0), {}, {}};
    // On the tick, so that an order at a quoted price meets the level exactly.
    const auto on_tick = [](double price) { return std::round(price * 100) / 100; };
    for (int level = 0; level < 5; ++level) {
        const double size = 10 + 3 * level;
        // Level 0 has to be the best price on both sides: move_book takes its levels best first,
        // and the ticker reads the front ones.
        levels.asks.push_back({on_tick(levels.middle + 0.05 + 0.01 * level), size});
        levels.bids.push_back({on_tick(levels.middle - 0.05 - 0.01 * level), size});
    }
    return levels;
}

Json okx_level_texts(const std::vector<OkxBookLevel>& levels, std::size_t count) {
    Json texts = Json::array();
    for (std::size_t level = 0; level < count && level < levels.size(); ++level) {
        // The cast drops any fraction, which costs nothing while the sizes above are whole
        // numbers; a size of 0.5 would be sent as "0".
        texts.push_back({price_text(levels[level].price),
                         std::to_string(static_cast<int>(levels[level].size)), "0", "1"});
    }
    return texts;
}

}  // namespace

void script_okx_local_run(OkxVenue& venue) {
    script_rest(venue);
    venue.enable_trading(traded_instruments().dump(), STARTING_BALANCES);
}

void move_okx_local_market(OkxVenue& venue, std::int64_t round) {
    // Built on the first call and reused, since the instrument lists are constant.
    static const std::vector<std::string> traded = [] {
        std::vector<std::string> ids;
        for (const Json& instrument : traded_instruments()) ids.push_back(instrument.at("instId"));
        return ids;
    }();
    const OkxMarket levels = okx_market_of_round(round);
    for (const auto& inst_id : traded) venue.move_book(inst_id, levels.asks, levels.bids);
    const std::string ts = std::to_string(OkxTrading::now_milliseconds());
    for (const auto& subscription : venue.subscriptions("/ws/v5/public")) {
        const Json arg = {{"channel", subscription.channel}, {"instId", subscription.inst_id}};
        Json data;
        if (subscription.channel == "books5" || subscription.channel == "bbo-tbt") {
            // bbo-tbt carries just the best level of each side, books5 all five.
            const std::size_t count = subscription.channel == "books5" ? 5 : 1;
            data = {{"asks", okx_level_texts(levels.asks, count)},
                    {"bids", okx_level_texts(levels.bids, count)},
                    {"instId", subscription.inst_id},
                    {"ts", ts},
                    {"seqId", round}};
        } else if (subscription.channel == "tickers") {
            // The sizes of 10 repeat the size of level 0 in okx_market_of_round and have to change
            // together with it.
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
            // Other channels get no push from here; going on to the push would send them a null
            // record.
            continue;
        }
        venue.push("/ws/v5/public", Json{{"arg", arg}, {"data", Json::array({data})}}.dump());
    }
}

}  // namespace tavro::test
