#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/guarded.hpp"
#include "support/kucoin_venue.hpp"
#include "support/kucoin_venue_authentication.hpp"
#include "support/kucoin_venue_trading.hpp"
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
        std::map<std::string, std::vector<Subscription>> subscriptions;               // by path
        std::map<std::string, KuCoinVenue::SubscriptionAnswer> subscription_answers;  // by channel
        // Subscriptions neither taken nor answered yet, in arrival order.
        std::vector<std::pair<VenueConnection, nlohmann::ordered_json>> held_subscriptions;
        std::map<std::string, KuCoinRefusal> trading_refusals;  // by "op"
        bool withhold_trading_replies = false;
        bool order_stream = true;
        bool repeat_history_page = false;
    };

    // The venue's clock in milliseconds since the epoch.
    std::int64_t now() const;
    // Sends `text` to the live connections of `path` subscribed to `channel` for `symbol` or
    // without a symbol (logged-in ones only on the private path); returns how many.
    std::size_t deliver(const std::string& path, const std::string& channel,
                        const std::string& symbol, const std::string& text);
    // Runs `operation` on the matching engine and, while the order stream is on, delivers the
    // pushes it makes before the engine is unlocked, so that the records of an order go out in
    // their order; false when the operation found nothing to do.
    using Trade =
        std::function<std::optional<std::vector<KuCoinPush>>(KuCoinTrading&, std::int64_t now)>;
    bool trade(const Trade& operation);
    // The listed instrument `symbol`, or nothing.
    std::optional<KuCoinInstrument> instrument(const std::string& symbol) const;
    // Takes and acknowledges the subscriptions held, and answers every channel at once again.
    void release_subscriptions();
    KuCoinFeeRates fee_rates() const;

    const KuCoinCredentials credentials;
    Guarded<Account> account;
    Guarded<Sessions> sessions;
    // Locked before `sessions` when both are (a trade delivers its pushes); never after it.
    Guarded<KuCoinTrading> trading;

private:
    RestReply answer_modify_leverage(const RestRequest& request);
    // The records of the open list (or the history): those set, then the engine's live (or
    // ended) orders.
    nlohmann::ordered_json order_records(bool open, const Account& state) const;
    RestReply answer_order_detail(const std::string& query, const Account& state) const;
    void authenticate(const VenueConnection& connection, const nlohmann::ordered_json& frame);
    void subscribe(const VenueConnection& connection, const nlohmann::ordered_json& frame);
    // Whether `frame` is a subscription the venue serves on `connection`'s path.
    bool serves(const VenueConnection& connection, const nlohmann::ordered_json& frame) const;
    // Records (or, for "UNSUBSCRIBE", removes) the subscription `frame` of `connection`.
    static void take_subscription(Sessions& state, const VenueConnection& connection,
                                  const nlohmann::ordered_json& frame);
    void operate(const VenueConnection& connection, const std::string& op,
                 const nlohmann::ordered_json& frame);
    void deliver_pushes(const std::vector<KuCoinPush>& pushes);
    std::int64_t ping_interval(const std::string& path) const;
    bool lists(const std::string& symbol) const;
};

}  // namespace tavro::test
