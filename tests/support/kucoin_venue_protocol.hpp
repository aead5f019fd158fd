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
#include "support/kucoin_venue.hpp"
#include "support/local_venue.hpp"

namespace tavro::test {

// KuCoin's part of the local KuCoin venue: its checks of REST requests and "auth" frames, its
// REST replies from the venue's state, its welcomes, pongs and login answers, and the
// subscriptions the pushes go to.
class KuCoinProtocol : public VenueProtocol {
public:
    // The account's leverage in an instrument until one is set.
    static constexpr const char* DEFAULT_LEVERAGE = "10";

    explicit KuCoinProtocol(KuCoinCredentials credentials);

    std::vector<std::string> websocket_paths() const override;
    std::optional<RestRefusal> check(const RestRequest& request) override;
    RestReply unanswered(const RestRequest& request) override;
    void opened(const VenueConnection& connection) override;
    void answer(const VenueConnection& connection, const std::string& text) override;
    void ended(const VenueConnection& connection) override;

    struct Subscription {
        VenueConnection connection;
        std::string channel;
        std::string symbol;
        std::string depth;
    };
    // The account the REST replies are built from.
    struct Account {
        std::vector<KuCoinInstrument> instruments;
        std::string account_name = "local-kucoin-venue";
        std::string maker_fee_rate = "0.0002";
        std::string taker_fee_rate = "0.0006";
        KuCoinOverview overview;
        std::vector<KuCoinPosition> positions;
        std::vector<KuCoinBalance> balances;
        std::vector<KuCoinFunding> fundings;
        std::vector<KuCoinLedgerEntry> ledger;
        nlohmann::ordered_json open_orders = nlohmann::ordered_json::array();
        nlohmann::ordered_json order_history = nlohmann::ordered_json::array();
        std::map<std::string, std::string> leverages;  // by symbol; absent: the default
    };
    // The switches the tests set and the state of the connections.
    struct Sessions {
        KuCoinVenue::Clock clock;
        std::map<std::string, KuCoinVenue::LoginMode> login_modes;  // by path
        std::map<std::string, std::int64_t> ping_intervals;         // by path
        std::map<std::string, std::size_t> logins;                  // valid logins in all, by path
        std::set<std::size_t> logged_in;                            // live connections, by number
        std::map<std::string, std::vector<Subscription>> subscriptions;  // by path
    };

    // The venue's clock in milliseconds since the epoch.
    std::int64_t now() const;
    // Sends `text` to the live connections of `path` subscribed to `channel` for `symbol` or
    // without a symbol (logged-in ones only on the private path); returns how many.
    std::size_t deliver(const std::string& path, const std::string& channel,
                        const std::string& symbol, const std::string& text);

    const KuCoinCredentials credentials;
    Guarded<Account> account;
    Guarded<Sessions> sessions;

private:
    RestReply answer_modify_leverage(const RestRequest& request);
    void authenticate(const VenueConnection& connection, const nlohmann::ordered_json& frame);
    void subscribe(const VenueConnection& connection, const nlohmann::ordered_json& frame);
    std::int64_t ping_interval(const std::string& path) const;
    bool lists(const std::string& symbol) const;
};

}  // namespace tavro::test
