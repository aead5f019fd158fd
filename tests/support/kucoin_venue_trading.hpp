#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/kucoin_venue.hpp"
#include "support/venue_matching.hpp"

namespace tavro::test {

// A push the trading causes on the private connection: its channel, its symbol and the frame.
struct KuCoinPush {
    std::string channel;
    std::string symbol;
    std::string text;
};

// What a trading request causes: KuCoin's "code" and "msg", the reply's "data", and the pushes
// that follow it.
struct KuCoinOperationOutcome {
    std::string code = KuCoinVenue::SUCCESS;
    std::string message;
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    std::vector<KuCoinPush> pushes;
};

// The fee rates the venue charges, as fractions of a fill's value.
struct KuCoinFeeRates {
    double maker = 0;
    double taker = 0;
};

// The local KuCoin venue's small matching engine, in KuCoin's unified-account wire format: it
// takes "uta.order", "uta.amend" and "uta.cancel" for the futures instruments it is given,
// refuses what it cannot take with code 400100, keeps the orders and positions, and fills a live
// order when the book crosses its price. Every change of an order is pushed as its
// "order.UNIFIED" record, every fill also as an "execution.UNIFIED" record and the position it
// moves as a "position.UNIFIED" record. Not thread-safe: its owner locks it.
class KuCoinTrading {
public:
    // The outcome of the request `op` with its "args"; `instrument` is the one "args" names, or
    // null when the venue lists none by that symbol; `now` in milliseconds.
    KuCoinOperationOutcome operate(const std::string& op, const nlohmann::ordered_json& args,
                                   const KuCoinInstrument* instrument, const KuCoinFeeRates& fees,
                                   std::int64_t now);
    // The book of `symbol` now stands at these levels (best first): the live orders it crosses
    // trade at their own price, at most the best crossing level's size; an order placed or
    // amended later trades against it.
    std::vector<KuCoinPush> move_book(const KuCoinInstrument& instrument,
                                      const std::vector<KuCoinLevel>& asks,
                                      const std::vector<KuCoinLevel>& bids,
                                      const KuCoinFeeRates& fees, std::int64_t now);
    // Fills `size` (all that is left when empty) of the live order whose client or venue order id
    // is `id`, at its own price, as a maker; nothing when no live order has that id or the size
    // is not a positive number.
    std::optional<std::vector<KuCoinPush>> fill(const std::string& id, const std::string& size,
                                                const KuCoinFeeRates& fees, std::int64_t now);
    // Cancels the live order `id` with the cancellation reason `reason`; nothing when no live
    // order has that id.
    std::optional<std::vector<KuCoinPush>> cancel(const std::string& id, const std::string& reason,
                                                  std::int64_t now);
    // Drops the order whose client or venue order id is `id`, live or ended, as if it had never
    // been taken; false when there is none.
    bool forget(const std::string& id);
    // Every order taken, as its latest record, in the order placed.
    std::vector<KuCoinOrderEvent> orders() const;
    // The open positions, which the fills move.
    void set_positions(std::vector<KuCoinPosition> positions);
    std::vector<KuCoinPosition> positions() const;

    struct Order {
        std::string order_id;
        std::string client_oid;
        std::string symbol;
        bool buy = true;
        bool market = false;
        bool post_only = false;
        bool reduce_only = false;
        bool inverse = false;
        double unit_size = 1;
        double lot = 1;
        double price = 0;
        double size = 0;
        double filled = 0;
        double notional = 0;  // the sum of the fills' size × price (size ÷ price when inverse)
        double fee = 0;
        int status = 2;
        std::string cancel_reason;
        std::string event;         // of its latest record
        std::int64_t created = 0;  // nanoseconds
        std::int64_t updated = 0;  // nanoseconds
    };

private:
    using Pushes = std::vector<KuCoinPush>;

    KuCoinOperationOutcome place(const nlohmann::ordered_json& args,
                                 const KuCoinInstrument& instrument, const KuCoinFeeRates& fees,
                                 std::int64_t now);
    KuCoinOperationOutcome amend(const nlohmann::ordered_json& args,
                                 const KuCoinInstrument& instrument, const KuCoinFeeRates& fees,
                                 std::int64_t now);
    KuCoinOperationOutcome cancel_request(const nlohmann::ordered_json& args, std::int64_t now);
    // The live order the request names by "orderId" or else by "clientOid" in `symbol`.
    Order* find_live(const nlohmann::ordered_json& args, const std::string& symbol);
    Order* find_live(const std::string& id);
    // An order entering the book (placed or repriced): matched against the last book as a taker,
    // or cancelled when it is post-only and would take.
    void enter_book(Order& order, const KuCoinFeeRates& fees, std::int64_t now, Pushes& pushes);
    void trade(Order& order, double price, double size, bool maker, const KuCoinFeeRates& fees,
               std::int64_t now, Pushes& pushes);
    void end(Order& order, const std::string& reason, std::int64_t now, Pushes& pushes);
    // A fill of `order` moves the position of its symbol.
    void move_position(const Order& order, double price, double size, Pushes& pushes);
    void push_record(Order& order, const std::string& event, Pushes& pushes) const;
    KuCoinOrderEvent record_of(const Order& order) const;

    struct Book {
        std::vector<BookLevel> asks;
        std::vector<BookLevel> bids;
    };
    std::map<std::string, Book> books;  // by symbol
    std::vector<Order> order_list;
    std::vector<KuCoinPosition> position_list;
    std::int64_t next_order_id = 234125150956625921;
    std::int64_t next_trade_id = 1800000001;
};

}  // namespace tavro::test
