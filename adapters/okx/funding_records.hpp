#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "adapters/okx/venue_replies.hpp"
#include "foundation/currency.hpp"

// The venue's funding lists (funding-rate history, funding-fee bills) turned into funding
// reports: the poll's newest settlement and the history of a time range.
namespace tavro::adapters::okx {

// One funding report: a settlement time, its rate in percent and the fee booked for it.
struct FundingReport {
    std::chrono::system_clock::time_point time;
    currency::Currency<currency::PERCENT> rate;
    currency::Currency<currency::ASSET> amount;
};

// The newest funding settlement the poll has reported. A settlement is reported once with its
// rate and once more with the fee of the first matching bill, which then counts as reported
// even when it is 0.
class FundingTracker {
public:
    using time_point = std::chrono::system_clock::time_point;

    // Settlements at or before `start` are never reported.
    explicit FundingTracker(time_point start);

    // A funding-rate record: a report when it settled after the newest one.
    std::optional<FundingReport> on_rate_record(const nlohmann::json& record);
    // A funding-fee bill: a report when it belongs to the newest settlement, was booked at or up
    // to one hour after it, and that settlement's fee is not reported yet.
    std::optional<FundingReport> on_fee_bill(const nlohmann::json& bill);

    std::string instrument_id;
    time_point time;
    currency::Currency<currency::PERCENT> rate{0.0};
    currency::Currency<currency::ASSET> amount{0.0};
    bool fee_reported = true;

private:
    FundingReport report() const { return {time, rate, amount}; }
};

// One settlement of a funding history: its time in milliseconds, its rate in percent and the
// fee, NaN until a bill supplies it.
struct HistoryEntry {
    std::int64_t time_ms;
    double rate;
    double fee;
};

// The entries of a funding-rate history reply, in reply order.
std::vector<HistoryEntry> read_rate_history(const nlohmann::json& reply);
// Gives each bill's fee to the first entry settled at most 59,999 ms before the bill.
void apply_fee_bills(std::vector<HistoryEntry>& entries, const nlohmann::json& reply);
// The entries with a fee as one compact JSON array of [time, rate, fee]; "null" when none has.
std::string history_text(const std::vector<HistoryEntry>& entries);

}  // namespace tavro::adapters::okx
