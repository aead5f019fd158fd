#include "adapters/okx/funding_records.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "adapters/okx/venue_replies.hpp"

namespace tavro::adapters::okx {

namespace {

constexpr std::chrono::hours FEE_BOOKING_WINDOW{1};
constexpr std::uint64_t HISTORY_MATCH_WINDOW_MS = 59'999;

std::chrono::milliseconds milliseconds_since_epoch(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
}

}  // namespace

bool LastFunding::take_rate_record(const nlohmann::json& record) {
    const auto settled = time_member(record, "fundingTime");
    if (settled <= time) return false;
    // Read whole before anything changes: a refused record leaves the settlement as it was.
    std::string instrument = text_member(record, "instId");
    const double percent = percent_member(record, "fundingRate");
    time = settled;
    instrument_id = std::move(instrument);
    rate.value = percent;
    amount.value = 0;
    fee_reported = false;
    return true;
}

bool LastFunding::take_fee_bill(const nlohmann::json& bill) {
    const auto booked = time_member(bill, "ts");
    if (text_member(bill, "instId") != instrument_id || fee_reported) return false;
    // In milliseconds, the unit of both times, so that no difference of two far times overflows.
    const auto delay = milliseconds_since_epoch(booked) - milliseconds_since_epoch(time);
    if (delay < std::chrono::milliseconds::zero() || delay > FEE_BOOKING_WINDOW) return false;
    amount.value = number_member(bill, "pnl");
    fee_reported = true;
    return true;
}

std::vector<HistoryEntry> read_rate_history(const nlohmann::json& reply) {
    std::vector<HistoryEntry> entries;
    for (const auto& record : reply_data(reply)) {
        const auto time_ms = integer_member(record, "fundingTime");
        const auto rate = percent_member(record, "fundingRate");
        entries.push_back({time_ms, rate, std::nan("")});
    }
    return entries;
}

void apply_fee_bills(std::vector<HistoryEntry>& entries, const nlohmann::json& reply) {
    for (const auto& bill : reply_data(reply)) {
        const auto booked_ms = integer_member(bill, "ts");
        for (auto& entry : entries) {
            // Unsigned, so a bill booked before the settlement never matches it.
            const auto delay =
                static_cast<std::uint64_t>(booked_ms) - static_cast<std::uint64_t>(entry.time_ms);
            if (delay <= HISTORY_MATCH_WINDOW_MS) {
                entry.fee = number_member(bill, "pnl");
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
