#include "adapters/kucoin/funding_state.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tavro::adapters::kucoin {

LastFunding::LastFunding(time_point start) : time(start), updated(start) {}

void LastFunding::take(const std::vector<FundingRate>& rates, time_point now) {
    for (const FundingRate& element : rates) {
        const time_point event(std::chrono::duration_cast<time_point::duration>(
            std::chrono::milliseconds(static_cast<std::int64_t>(element.milliseconds))));
        if (event <= time) continue;
        time = event;
        updated = now;
        rate = element.rate;
        notified = false;
        fee = std::numeric_limits<double>::quiet_NaN();
    }
}

bool LastFunding::wants_fee(time_point now) const {
    return std::isnan(fee) && now - updated <= FEE_SEARCH;
}

void LastFunding::take_fee(std::optional<double> ledger_fee) {
    if (!ledger_fee) return;
    fee = *ledger_fee;
    notified = false;
}

std::optional<LastFunding::Notification> LastFunding::notification() {
    if (notified) return std::nullopt;
    notified = true;
    return Notification{time, rate, fee};
}

}  // namespace tavro::adapters::kucoin
