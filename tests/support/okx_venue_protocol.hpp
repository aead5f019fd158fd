#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/guarded.hpp"
#include "support/local_venue.hpp"
#include "support/okx_venue.hpp"
#include "support/okx_venue_trading.hpp"

namespace tavro::test {

// OKX's part of the local OKX venue: its authentication of REST requests and logins, its
// automatic replies to pings, logins and (un)subscriptions, and, once trading is on, its order
// operations, private pushes and trading polls, with the state they keep.
class OkxProtocol : public VenueProtocol {
public:
    static constexpr const char* PUBLIC_PATH = "/ws/v5/public";
    static constexpr const char* PRIVATE_PATH = "/ws/v5/private";

    explicit OkxProtocol(OkxCredentials credentials);

    std::vector<std::string> websocket_paths() const override;
    std::optional<RestRefusal> check(const RestRequest& request) override;
    RestReply unanswered(const RestRequest& request) override;
    void answer(const VenueConnection& connection, const std::string& text) override;
    void ended(const VenueConnection& connection) override;

    // The switches the tests set and the state of the connections.
    struct Sessions {
        OkxVenue::LoginMode login_mode = OkxVenue::LoginMode::check;
        bool fresh_timestamps = false;
        OkxVenue::PositionMode position_mode = OkxVenue::PositionMode::net;
        // Valid logins received, in all.
        std::size_t logins = 0;
        // The live connections that have logged in, by number.
        std::set<std::size_t> logged_in;
        // Per path, the subscriptions of the live connections.
        std::map<std::string, std::vector<OkxSubscription>> subscriptions;
        // The live private connections that have logged in, by number.
        std::map<std::size_t, VenueConnection> private_connections;
        // Set when the venue trades.
        std::shared_ptr<OkxTrading> trading;
        // How many of the next "order", "amend-order" and "cancel-order" requests are taken
        // without an answer or a push.
        std::size_t unanswered_orders = 0;
        std::size_t unanswered_amends = 0;
        std::size_t unanswered_cancels = 0;
    };

    // Sends each push to the logged-in private connections subscribed to it: to its channel and,
    // where a subscription names them, to its instrument and instrument type.
    void deliver(const std::vector<OkxPush>& pushes);

    const OkxCredentials credentials;
    Guarded<Sessions> sessions;

private:
    void handle_login(const VenueConnection& connection, const nlohmann::ordered_json& frame);
    void handle_subscription(const VenueConnection& connection, const std::string& op,
                             const nlohmann::ordered_json& frame, const std::string& frame_text);
};

}  // namespace tavro::test
