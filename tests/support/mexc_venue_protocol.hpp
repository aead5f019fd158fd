#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/guarded.hpp"
#include "support/local_venue.hpp"
#include "support/mexc_venue.hpp"

namespace tavro::test {

// MEXC's part of the local MEXC venue: its authentication of the private and account-key REST
// requests and of the login, its REST replies from the venue's state, its automatic replies to
// pings, logins and (un)subscriptions, and the pushes to subscribed or logged-in connections.
class MexcProtocol : public VenueProtocol {
public:
    explicit MexcProtocol(MexcCredentials credentials);

    std::vector<std::string> websocket_paths() const override;
    std::optional<RestRefusal> check(const RestRequest& request) override;
    RestReply unanswered(const RestRequest& request) override;
    void answer(const VenueConnection& connection, const std::string& text) override;
    void ended(const VenueConnection& connection) override;

    struct Subscription {
        VenueConnection connection;
        std::string kind;
        std::string symbol;
    };
    // The switches the tests set, the state of the connections and of the market and account.
    struct State {
        MexcVenue::Clock clock;
        MexcVenue::LoginMode login_mode = MexcVenue::LoginMode::check;
        std::size_t logins = 0;                       // valid logins in all
        std::vector<VenueConnection> private_pushes;  // logged-in connections that take them
        std::vector<Subscription> subscriptions;
        std::vector<MexcContract> contracts;
        std::string account_note = "local-mexc-venue";
        std::map<std::string, MexcPrices> prices;  // by symbol
        std::map<std::string, MexcBook> books;     // by symbol
        std::vector<MexcPosition> positions;
        std::vector<MexcAsset> assets;
    };

    // The venue's clock in milliseconds since the epoch.
    std::int64_t now() const;
    bool lists(const std::string& symbol) const;
    // Sends `text` to the live connections subscribed to `kind` of `symbol`; returns how many.
    std::size_t deliver(const std::string& kind, const std::string& symbol,
                        const std::string& text);
    // Sends `text` to the logged-in connections that take private pushes; returns how many.
    std::size_t deliver_private(const std::string& text);

    const MexcCredentials credentials;
    Guarded<State> state;

private:
    void log_in(const VenueConnection& connection, const nlohmann::ordered_json& frame);
    void subscribe(const VenueConnection& connection, const std::string& method,
                   const nlohmann::ordered_json& frame);
    std::optional<RestReply> market_reply(const RestRequest& request, std::int64_t time);
};

}  // namespace tavro::test
