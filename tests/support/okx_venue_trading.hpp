#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/venue_matching.hpp"

namespace tavro::test {

// One level of the venue's book: price and size.
struct OkxBookLevel {
    double price;
    double size;
};

// A push the trading causes: the private channel it goes to, the whole frame and, for a push of
// one instrument's record, its type and id, which choose the subscriptions that receive it.
struct OkxPush {
    std::string channel;
    std::string text;
    std::string inst_type = {};
    std::string inst_id = {};
};

// What an order operation causes: the reply to the request and the pushes that follow it.
struct OkxOperationOutcome {
    std::string reply;
    std::vector<OkxPush> pushes;
};

// What an account request answered from the venue's state causes: OKX's "code" and "msg", the
// reply's "data" (JSON), and the pushes that follow it.
struct OkxAccountOutcome {
    std::string code = "0";
    std::string message;
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    std::vector<OkxPush> pushes;
};

// The account's cash by currency (upper case).
using OkxBalances = std::map<std::string, double>;

// Fee rates as OKX writes them: negative when charged.
struct OkxFeeRates {
    double maker = -0.0002;
    double taker = -0.0005;
};

// The account's rates by kind of instrument, as the trade-fee answer gives them: spot pairs and
// contracts settled in their coin ("maker", "taker"), contracts settled in USDT ("makerU",
// "takerU") and in USDC ("makerUSDC", "takerUSDC"). The defaults are OKX's base tier, where the
// three are alike.
struct OkxFeeSchedule {
    OkxFeeRates plain;
    OkxFeeRates usdt;
    OkxFeeRates usdc;
};

// Which page of a list a request asks for, as OKX pages its lists (newest first): at most
// `limit` records, only those older than the record of id `after` (a venue order id, or the bill
// id of a fill) when it is given, and only those stamped from `begin` to `end` (milliseconds since
// the epoch, both included) when they are given; the order lists stamp an order with its creation.
struct OkxPage {
    static constexpr std::size_t LIMIT = 100;

    std::string after;
    std::optional<std::int64_t> begin;
    std::optional<std::int64_t> end;
    std::size_t limit = LIMIT;

    bool holds(std::int64_t stamp) const {
        return (!begin || stamp >= *begin) && (!end || stamp <= *end);
    }
};

// The local OKX venue's small matching engine, in OKX's wire format (API v5): it takes "order",
// "amend-order" and "cancel-order" requests for the instruments it knows, refuses what OKX
// refuses with OKX's codes (an order the account cannot pay with 51008), and fills a live order
// when the book crosses its price, at the size of the crossing level. It keeps the orders, fills,
// positions, the leverage of each instrument and margin mode and the account's cash, which the
// pushes, the REST polls and the account requests report.
//
// Margin in a cross account: an order that opens or adds to a position of a derivative commits
// its contracts' value at its price divided by the leverage, in the settlement currency, as a
// position commits its value at its entry price; a spot buy commits the quote currency, a spot
// sell the base currency. What is not committed is available. Thread-safe.
class OkxTrading {
public:
    // The leverage of an instrument and margin mode until one is set (at most the instrument's
    // highest, its record's "lever"; 1 for one that gives none).
    static constexpr double DEFAULT_LEVERAGE = 10;
    // OKX's codes of the refusals both the order operations and the account requests make.
    static constexpr const char* UNKNOWN_INSTRUMENT = "51001";
    static constexpr const char* PARAMETER_ERROR = "51000";
    static constexpr const char* ORDER_DOES_NOT_EXIST = "51603";

    // `instruments`: OKX instrument records as /api/v5/public/instruments returns them;
    // `balances`: the account's cash at the start.
    OkxTrading(const nlohmann::ordered_json& instruments, const OkxBalances& balances);

    // The outcome of an order operation; nothing for another op.
    std::optional<OkxOperationOutcome> operate(const nlohmann::ordered_json& frame);
    // The book of `inst_id` moved: the pushes of the fills it causes.
    std::vector<OkxPush> move_book(const std::string& inst_id,
                                   const std::vector<OkxBookLevel>& asks,
                                   const std::vector<OkxBookLevel>& bids);

    // The "data" of the answers to /api/v5/trade/orders-pending, /api/v5/trade/fills,
    // /api/v5/account/positions and /api/v5/account/balance; `inst_id` empty for all
    // instruments. The open orders and the fills are listed a page at a time (the fills paged
    // by bill id and stamped with their time).
    nlohmann::ordered_json pending_orders(const std::string& inst_id,
                                          const OkxPage& page = {}) const;
    nlohmann::ordered_json fills(const std::string& inst_id, const OkxPage& page = {}) const;

    // The order queries, as OKX answers them: GET /api/v5/trade/order (the order of `inst_id`
    // with venue id `ord_id`, or without one client id `cl_ord_id`, whatever its state; "51603"
    // "Order does not exist" for none) and GET /api/v5/trade/orders-history (the filled and
    // canceled orders of `inst_type`, and of `inst_id` when given, a page at a time).
    OkxAccountOutcome order(const std::string& inst_id, const std::string& ord_id,
                            const std::string& cl_ord_id) const;
    OkxAccountOutcome ended_orders(const std::string& inst_type, const std::string& inst_id,
                                   const OkxPage& page) const;

    // Ends the live order of client id `cl_ord_id` as the venue's own work would, without a
    // request: canceled by the system (source "0"), or filled in full at its price as a maker.
    // The pushes it causes; none for an order that is not live.
    std::vector<OkxPush> cancel_at_venue(const std::string& cl_ord_id);
    // Every live order canceled by the system, as above.
    std::vector<OkxPush> cancel_all_at_venue();
    std::vector<OkxPush> fill_at_venue(const std::string& cl_ord_id);
    // The venue no longer knows the orders of client id `cl_ord_id`, as OKX forgets an order it
    // canceled unfilled a while ago: gone from every list and from the order query.
    void forget(const std::string& cl_ord_id);
    nlohmann::ordered_json positions(const std::string& inst_id) const;
    nlohmann::ordered_json balance() const;

    // The account requests, as OKX answers them: GET /api/v5/account/leverage-info (one or more
    // instrument ids, comma-separated), POST /api/v5/account/set-leverage (its body),
    // GET /api/v5/account/max-size, GET /api/v5/account/trade-fee and
    // POST /api/v5/trade/close-position (its body), which closes the whole position with a
    // market order and, with "autoCxl", cancels the instrument's pending reduce-only orders.
    OkxAccountOutcome leverage_info(const std::string& inst_ids,
                                    const std::string& margin_mode) const;
    OkxAccountOutcome change_leverage(const nlohmann::ordered_json& body);
    OkxAccountOutcome maximum_size(const std::string& inst_id, const std::string& trade_mode) const;
    OkxAccountOutcome fee_rates(const std::string& inst_type) const;
    OkxAccountOutcome close_position(const nlohmann::ordered_json& body);

    // The leverage of `inst_id` in `margin_mode` ("cross" or "isolated"); nothing for an
    // instrument the venue does not trade.
    std::optional<double> leverage(const std::string& inst_id,
                                   const std::string& margin_mode) const;
    void set_leverage(const std::string& inst_id, const std::string& margin_mode, double leverage);
    // The rates the trade-fee answer gives and the fills charge.
    void set_fee_schedule(const OkxFeeSchedule& schedule);
    // The position in `inst_id`, in contracts (negative when short).
    double position(const std::string& inst_id) const;
    // What OKX pushes every few seconds besides the pushes of events: each open position, then
    // the account.
    std::vector<OkxPush> account_pushes() const;

    // The venue's clock: milliseconds since the epoch.
    static std::int64_t now_milliseconds();

    struct Instrument {
        std::string inst_type;
        std::string inst_id;
        std::int64_t code = 0;
        double tick = 0;
        double lot = 0;
        double contract_value = 1;
        bool inverse = false;
        std::string settle_currency;  // the quote currency of a spot pair
        std::string base_currency;    // of a spot pair
        double max_leverage = 1;

        bool spot() const { return inst_type == "SPOT"; }
    };
    struct Order {
        std::string ord_id;
        std::string cl_ord_id;
        std::string inst_id;
        std::string side;
        std::string ord_type;
        std::string td_mode;
        bool reduce_only = false;
        double price = 0;
        double size = 0;
        double filled = 0;
        double average_price = 0;
        double fee = 0;
        std::string state;
        // Of a canceled order: OKX's code of who or what canceled it.
        std::string cancel_source;
        std::int64_t created = 0;
        std::int64_t updated = 0;

        bool live() const { return state == "live" || state == "partially_filled"; }
    };
    struct Fill {
        std::string trade_id;
        std::string ord_id;
        std::string cl_ord_id;
        std::string inst_id;
        std::string side;
        double price = 0;
        double size = 0;
        double fee = 0;
        std::string role;  // "M" or "T"
        std::int64_t time = 0;
    };
    // Contracts, negative when short, and their average entry price.
    struct Position : NetPosition {
        std::int64_t created = 0;
        std::int64_t updated = 0;
    };

private:
    struct Book {
        std::vector<OkxBookLevel> asks;
        std::vector<OkxBookLevel> bids;
    };

    // The cancellation source of a closing order whose position was closed at the market.
    static constexpr const char* CLOSED_AT_MARKET = "17";

    // The instrument and margin mode a POST body names, or (without an instrument) its refusal.
    // The instruments never change, so no lock is needed.
    struct BodyTarget {
        const Instrument* instrument = nullptr;
        std::string margin_mode;
        OkxAccountOutcome refusal;
    };
    BodyTarget target_of(const nlohmann::ordered_json& body) const;
    // The refusal "Parameter NAME error" of a request.
    static OkxAccountOutcome parameter_error(const std::string& name);

    OkxOperationOutcome place(const nlohmann::ordered_json& request_id,
                              const nlohmann::ordered_json& args);
    OkxOperationOutcome amend(const nlohmann::ordered_json& request_id,
                              const nlohmann::ordered_json& args);
    OkxOperationOutcome cancel(const nlohmann::ordered_json& request_id,
                               const nlohmann::ordered_json& args);
    const Instrument* instrument_of(const nlohmann::ordered_json& argument) const;
    Order* find_live(const nlohmann::ordered_json& argument);
    // An order entering the book (placed or repriced): matched against the last book as a taker,
    // or canceled when it is post-only and would take.
    void enter_book(Order& order, std::vector<OkxPush>& pushes);
    void fill(Order& order, double price, double size, const std::string& role,
              std::vector<OkxPush>& pushes);
    void cancel_with(Order& order, const std::string& source, std::vector<OkxPush>& pushes);
    Order* find_live_by_client_id(const std::string& cl_ord_id);
    // The orders that `keep` takes, newest first, a page at a time.
    nlohmann::ordered_json listed(const std::function<bool(const Order&)>& keep,
                                  const OkxPage& page) const;
    OkxPush order_push(const Order& order, const nlohmann::ordered_json& extra) const;
    nlohmann::ordered_json order_record(const Order& order) const;
    nlohmann::ordered_json balance_record() const;
    nlohmann::ordered_json position_record(const std::string& inst_id,
                                           const Position& position) const;
    OkxPush positions_push(const std::string& inst_id) const;
    OkxPush account_push() const;
    // The market's price for `buy` (the best ask, else the best bid) or a sell (the best bid,
    // else the best ask); 0 without a book.
    double market_price(const std::string& inst_id, bool buy) const;

    // ---- margin (okx_venue_account.cpp) ----
    double leverage_of(const Instrument& instrument, const std::string& margin_mode) const;
    double position_size(const std::string& inst_id) const;
    // What `order` commits while `left` of it is open: the currency and the amount.
    std::pair<std::string, double> commitment(const Order& order, double left) const;
    // The cash of `currency` that positions and open orders do not commit.
    double available(const std::string& currency) const;
    double committed(const std::string& currency) const;
    // The rates of the schedule's kind of `instrument`.
    const OkxFeeRates& fee_rates_of(const Instrument& instrument) const;
    // The currency `order` cannot pay for when the account takes it with `left` of it open,
    // having committed `already` for it; nothing when it can.
    std::optional<std::string> unpaid(const Order& order, double left, double already) const;

    mutable std::mutex mutex;
    std::map<std::string, Instrument> instruments;
    std::map<std::string, Book> books;
    std::vector<Order> orders;
    std::vector<Fill> fill_records;
    std::map<std::string, Position> position_records;
    OkxBalances cash;
    // By instrument and margin mode; absent: the default.
    std::map<std::pair<std::string, std::string>, double> leverages;
    OkxFeeSchedule fee_schedule;
    std::int64_t next_order_id = 600000000000000001;
    std::int64_t next_trade_id = 900000001;
};

}  // namespace tavro::test
