#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "adapters/kucoin/account_records.hpp"

namespace tavro::adapters::kucoin {

// The newest funding event the funding poll has seen, and whether it still has to be notified:
// once when first seen, and once more when its fee turns up in the ledger later.
class LastFunding {
public:
    using time_point = std::chrono::system_clock::time_point;

    // How long after an event is seen the ledger is asked for its fee, and how far past the
    // event it is searched.
    static constexpr std::chrono::seconds FEE_SEARCH = FUNDING_FEE_WINDOW;

    // Only events after `start` count.
    explicit LastFunding(time_point start);

    // Takes the newest of `rates` that is later than the event held, seen at `now`.
    void take(const std::vector<FundingRate>& rates, time_point now);
    // The fee is unknown and the event was seen at most FEE_SEARCH before `now`.
    bool wants_fee(time_point now) const;
    // The ledger's fee of the event; nothing leaves it unknown.
    void take_fee(std::optional<double> fee);

    struct Notification {
        time_point time;
        double rate;
        double fee;
    };
    // What is to be notified now, once.
    std::optional<Notification> notification();

    // When the event happened, and the ledger's window starts.
    time_point time;
    time_point updated;
    double rate = 0;
    // NaN until the ledger gives it.
    double fee = 0;
    bool notified = true;
};

}  // namespace tavro::adapters::kucoin
