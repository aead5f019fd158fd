#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/bybit_venue.hpp"
#include "support/venue_matching.hpp"

namespace tavro::test {

// What an order operation causes: Bybit's retCode and retMsg, the answer's "data", and the
// records of the "order" topic that follow.
struct BybitOperationOutcome {
    int ret_code = 0;
    std::string ret_message = "OK";
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    std::vector<nlohmann::ordered_json> records;
};

// The local Bybit venue's instruments, positions and small matching engine, in Bybit's wire
// format (API v5): it takes "order.create", "order.amend" and "order.cancel" for the instruments
// it lists, refuses what Bybit refuses with Bybit's codes, and fills a live order when the book
// crosses its price, at the size of the crossing level; fills of contracts move the positions.
// Thread-safe.
class BybitTrading {
public:
    // With the venue's default instruments and no position.
    BybitTrading();

    void set_instruments(const std::string& category, std::vector<BybitInstrument> instruments);
    std::vector<BybitInstrument> instruments(const std::string& category) const;
    bool lists(const std::string& category, const std::string& symbol) const;
    void set_positions(std::vector<BybitPosition> positions);
    std::vector<BybitPosition> positions(const std::string& category) const;

    // The outcome of "order.create", "order.amend" or "order.cancel" with the request's one
    // argument object, at the venue's time `now` (milliseconds).
    BybitOperationOutcome operate(const std::string& op, const nlohmann::ordered_json& argument,
                                  std::int64_t now);
    // The book of `symbol` moved: the records of the fills it causes.
    std::vector<nlohmann::ordered_json> move_book(const std::string& category,
                                                  const std::string& symbol,
                                                  const std::vector<BybitLevel>& asks,
                                                  const std::vector<BybitLevel>& bids,
                                                  std::int64_t now);
    std::vector<BybitOrderRecord> orders() const;
    // Every fill the engine made, oldest first.
    std::vector<BybitExecution> executions() const;
    // Ends the live order of that "orderLinkId" as the venue or its user might, without the
    // adapter: cancelled by the user, or filled whole at its own price as a maker. The records of
    // the "order" topic that follow; none when no such order is live.
    std::vector<nlohmann::ordered_json> cancel_at_venue(const std::string& order_link_id,
                                                        std::int64_t now);
    std::vector<nlohmann::ordered_json> fill_at_venue(const std::string& order_link_id,
                                                      std::int64_t now);
    // Forgets every order of that "orderLinkId" and their fills, as a venue that no longer knows
    // them; false when it holds none.
    bool forget(const std::string& order_link_id);

    struct Order {
        std::string order_id;
        std::string order_link_id;
        std::string category;
        std::string symbol;
        std::string side;
        std::string order_type;
        std::string time_in_force;
        bool reduce_only = false;
        double price = 0;
        double qty = 0;
        double filled = 0;
        double value = 0;  // in the quote coin, or in the base coin for inverse contracts
        double fee = 0;
        double closed_pnl = 0;
        std::string status = "New";
        std::string cancel_type = "UNKNOWN";
        std::string reject_reason = "EC_NoError";
        std::int64_t created = 0;
        std::int64_t updated = 0;
    };

private:
    struct Book {
        std::vector<BookLevel> asks;
        std::vector<BookLevel> bids;
    };
    using Records = std::vector<nlohmann::ordered_json>;

    BybitOperationOutcome place(const nlohmann::ordered_json& argument, std::int64_t now);
    BybitOperationOutcome amend(const nlohmann::ordered_json& argument, std::int64_t now);
    BybitOperationOutcome cancel(const nlohmann::ordered_json& argument, std::int64_t now);
    const BybitInstrument* instrument_of(const std::string& category,
                                         const std::string& symbol) const;
    Order* find_live(const nlohmann::ordered_json& argument);
    Order* find_live(const std::string& order_link_id);
    // An order entering the book (placed or repriced): matched against the last book as a taker,
    // or cancelled when it is post-only and would take.
    void enter_book(Order& order, std::int64_t now, Records& records);
    void fill(Order& order, double price, double size, bool maker, std::int64_t now,
              Records& records);
    void end(Order& order, const std::string& cancel_type, const std::string& reject_reason,
             std::int64_t now, Records& records);
    // Moves the position of the order's contract by a fill; returns the profit the fill closes.
    double move_position(const Order& order, double price, double size);
    BybitOrderRecord record_of(const Order& order) const;

    mutable std::mutex mutex;
    std::map<std::string, std::vector<BybitInstrument>> instrument_lists;  // by category
    std::vector<BybitPosition> position_list;
    std::map<std::pair<std::string, std::string>, Book> books;  // by category and symbol
    std::vector<Order> order_list;
    std::vector<BybitExecution> execution_list;
    std::int64_t next_order_id = 1800000000000000001;
};

}  // namespace tavro::test
