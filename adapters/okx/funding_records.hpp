#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "foundation/currency.hpp"

// The venue's funding lists (funding-rate history, funding-fee bills) turned into funding
// reports: the poll's newest settlement and the history of a time range.
namespace tavro::adapters::okx {

// The newest funding settlement the funding poll has reported. A settlement is reported once
// with its rate and once more with the fee of the first matching bill, after which its fee
// counts as reported, even when it is 0.
struct LastFunding {
    using time_point = std::chrono::system_clock::time_point;

    // A funding-rate record: true, and the record becomes the newest settlement, when it settled
    // after the newest one.
    bool take_rate_record(const nlohmann::json& record);
    // A funding-fee bill: true, and its fee becomes the settlement's amount, when it belongs to
    // the newest settlement, was booked at or up to one hour after it, and that settlement's fee
    // is not reported yet.
    bool take_fee_bill(const nlohmann::json& bill);

    std::string instrument_id;
    // Settlements at or before the start value are never reported.
    time_point time;
    currency::Currency<currency::PERCENT> rate{0.0};
    currency::Currency<currency::ASSET> amount{0.0};
    bool fee_reported = true;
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
