#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavro::test {

// One level of the venue's book: price and size.
struct OkxBookLevel {
    double price;
    double size;
};

// A push the trading causes: the private channel it goes to and the whole frame.
struct OkxPush {
    std::string channel;
    std::string text;
};

// What an order operation causes: the reply to the request and the pushes that follow it.
struct OkxOperationOutcome {
    std::string reply;
    std::vector<OkxPush> pushes;
};

// The local OKX venue's small matching engine, in OKX's wire format (API v5): it takes "order",
// "amend-order" and "cancel-order" requests for the instruments it knows, refuses what OKX
// refuses with OKX's codes, and fills a live order when the book crosses its price, at the size
// of the crossing level. It keeps the orders, fills, positions and the account's balances the
// pushes and the REST polls report. Thread-safe.
class OkxTrading {
public:
    // `instruments`: OKX instrument records as /api/v5/public/instruments returns them.
    explicit OkxTrading(const nlohmann::ordered_json& instruments);

    // The outcome of an order operation; nothing for another op.
    std::optional<OkxOperationOutcome> operate(const nlohmann::ordered_json& frame);
    // The book of `inst_id` moved: the pushes of the fills it causes.
    std::vector<OkxPush> move_book(const std::string& inst_id,
                                   const std::vector<OkxBookLevel>& asks,
                                   const std::vector<OkxBookLevel>& bids);

    // The "data" of the answers to /api/v5/trade/orders-pending, /api/v5/trade/fills,
    // /api/v5/account/positions and /api/v5/account/balance; `inst_id` empty for all
    // instruments.
    nlohmann::ordered_json pending_orders(const std::string& inst_id) const;
    nlohmann::ordered_json fills(const std::string& inst_id) const;
    nlohmann::ordered_json positions(const std::string& inst_id) const;
    nlohmann::ordered_json balance() const;

    struct Instrument {
        std::string inst_type;
        std::string inst_id;
        std::int64_t code = 0;
        double tick = 0;
        double lot = 0;
        double contract_value = 1;
        bool inverse = false;
        std::string settle_currency;
    };
    struct Order {
        std::string ord_id;
        std::string cl_ord_id;
        std::string inst_id;
        std::string side;
        std::string ord_type;
        bool reduce_only = false;
        double price = 0;
        double size = 0;
        double filled = 0;
        double average_price = 0;
        double fee = 0;
        std::string state;
        std::int64_t created = 0;
        std::int64_t updated = 0;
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
    struct Position {
        double size = 0;  // contracts, negative when short
        double average_price = 0;
        std::int64_t created = 0;
        std::int64_t updated = 0;
    };

private:
    struct Book {
        std::vector<OkxBookLevel> asks;
        std::vector<OkxBookLevel> bids;
    };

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
    OkxPush order_push(const Order& order, const nlohmann::ordered_json& extra) const;
    nlohmann::ordered_json order_record(const Order& order) const;
    nlohmann::ordered_json balance_record() const;
    nlohmann::ordered_json position_record(const std::string& inst_id,
                                           const Position& position) const;

    mutable std::mutex mutex;
    std::map<std::string, Instrument> instruments;
    std::map<std::string, Book> books;
    std::vector<Order> orders;
    std::vector<Fill> fill_records;
    std::map<std::string, Position> position_records;
    std::map<std::string, double> cash;  // by currency
    std::int64_t next_order_id = 600000000000000001;
    std::int64_t next_trade_id = 900000001;
};

}  // namespace tavro::test
