#include "adapters/okx/funding_records.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "adapters/okx/venue_replies.hpp"

namespace tavro::adapters::okx {

namespace {

constexpr std::int64_t NANOSECONDS_PER_MILLISECOND = 1'000'000;
constexpr std::chrono::hours FEE_BOOKING_WINDOW{1};
constexpr std::uint64_t HISTORY_MATCH_WINDOW_MS = 59'999;

std::chrono::system_clock::time_point from_milliseconds(std::int64_t milliseconds) {
    return std::chrono::system_clock::time_point(
        std::chrono::nanoseconds(milliseconds * NANOSECONDS_PER_MILLISECOND));
}

}  // namespace

bool LastFunding::take_rate_record(const nlohmann::json& record) {
    const auto settled = from_milliseconds(std::stoll(text_member(record, "fundingTime")));
    if (settled <= time) return false;
    time = settled;
    instrument_id = text_member(record, "instId");
    rate.value = std::stod(text_member(record, "fundingRate")) * 100;
    amount.value = 0;
    fee_reported = false;
    return true;
}

bool LastFunding::take_fee_bill(const nlohmann::json& bill) {
    const auto booked = from_milliseconds(std::stoll(text_member(bill, "ts")));
    if (text_member(bill, "instId") != instrument_id || fee_reported) return false;
    const auto delay = booked - time;
    if (delay < std::chrono::nanoseconds::zero() || delay > FEE_BOOKING_WINDOW) return false;
    amount.value = std::stod(text_member(bill, "pnl"));
    fee_reported = true;
    return true;
}

std::vector<HistoryEntry> read_rate_history(const nlohmann::json& reply) {
    std::vector<HistoryEntry> entries;
    for (const auto& record : reply_data(reply)) {
        const auto time_ms = std::stoll(text_member(record, "fundingTime"));
        const auto rate = std::stod(text_member(record, "fundingRate")) * 100;
        entries.push_back({time_ms, rate, std::nan("")});
    }
    return entries;
}

void apply_fee_bills(std::vector<HistoryEntry>& entries, const nlohmann::json& reply) {
    for (const auto& bill : reply_data(reply)) {
        const auto booked_ms = std::stoll(text_member(bill, "ts"));
        for (auto& entry : entries) {
            // Unsigned, so a bill booked before the settlement never matches it.
            const auto delay = static_cast<std::uint64_t>(booked_ms) -
                               static_cast<std::uint64_t>(entry.time_ms);
            if (delay <= HISTORY_MATCH_WINDOW_MS) {
                entry.fee = std::stod(text_member(bill, "pnl"));
                break;
            }
        }
    }
}

std::string history_text(const std::vector<HistoryEntry>& entries) {
    nlohmann::json history;
    for (const auto& entry : entries) {
        if (!std::isnan(entry.fee)) history.push_back({entry.time_ms, entry.rate, entry.fee});
    }
    return history.dump();
}

}  // namespace tavro::adapters::okx
