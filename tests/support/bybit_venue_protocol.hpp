#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/bybit_venue.hpp"
#include "support/bybit_venue_authentication.hpp"
#include "support/bybit_venue_trading.hpp"
#include "support/guarded.hpp"
#include "support/local_venue.hpp"

namespace tavro::test {

// Bybit's part of the local Bybit venue: its authentication of REST requests and of the "auth"
// frames, its REST replies from the venue's state, its automatic replies to pings and
// (un)subscriptions, its trade channel, and the pushes to subscribed connections.
class BybitProtocol : public VenueProtocol {
public:
    explicit BybitProtocol(BybitCredentials credentials);

    std::vector<std::string> websocket_paths() const override;
    std::optional<RestRefusal> check(const RestRequest& request) override;
    RestReply unanswered(const RestRequest& request) override;
    void answer(const VenueConnection& connection, const std::string& text) override;
    void ended(const VenueConnection& connection) override;

    struct Subscription {
        VenueConnection connection;
        std::string topic;
    };
    // An answer held back from a live connection.
    struct HeldAnswer {
        VenueConnection connection;
        std::string text;
    };
    // The switches the tests set, the state of the connections and the account's state.
    struct Sessions {
        BybitVenue::Clock clock;
        std::map<std::string, BybitVenue::AuthMode> auth_modes;  // by path
        std::map<std::string, std::size_t> auths;                // valid auths in all, by path
        std::set<std::size_t> authenticated;                     // live connections, by number
        std::map<std::string, std::vector<Subscription>> subscriptions;  // by path
        std::map<std::size_t, std::set<std::string>> request_ids;        // by trade connection
        std::map<std::string, BybitRefusal> trade_refusals;              // by op
        bool order_stream = false;
        std::set<std::string> unanswered_ops;
        std::set<std::string> held_subscription_paths;
        std::vector<HeldAnswer> held_answers;
        std::string account_note = "local-bybit-venue";
        std::int64_t user_id = 100000001;
        BybitWallet wallet;
        std::map<std::string, std::int64_t> update_ids;  // by book topic
        std::int64_t sequence = 0;
    };

    // The venue's clock in milliseconds since the epoch.
    std::int64_t now() const;
    // The next number of the venue's cross sequence.
    std::int64_t next_sequence();
    // Sends `text` to the live connections of `path` subscribed to `topic`; returns how many.
    std::size_t deliver(const std::string& path, const std::string& topic, const std::string& text);
    // Sends order records (a JSON array) to the authenticated private connections subscribed to
    // "order" or to "order." and the first record's category; returns how many.
    std::size_t deliver_orders(const nlohmann::ordered_json& data);

    const BybitCredentials credentials;
    const std::shared_ptr<BybitTrading> trading = std::make_shared<BybitTrading>();
    Guarded<Sessions> sessions;

    // The order queries (bybit_venue_orders.cpp): /v5/order/realtime and /v5/order/history, and
    // /v5/execution/list, at the venue's time `now`.
    RestReply order_list_reply(const RestRequest& request, std::int64_t now) const;
    RestReply execution_list_reply(const RestRequest& request, std::int64_t now) const;

private:
    void answer_stream(const VenueConnection& connection, const nlohmann::ordered_json& frame);
    void answer_trade(const VenueConnection& connection, const nlohmann::ordered_json& frame);
    void authenticate(const VenueConnection& connection, const nlohmann::ordered_json& frame);
    void subscribe(const VenueConnection& connection, const std::string& op,
                   const nlohmann::ordered_json& frame);
    void operate(const VenueConnection& connection, const std::string& op,
                 const nlohmann::ordered_json& frame);
    bool serves(const std::string& path, const std::string& topic) const;
};

}  // namespace tavro::test
