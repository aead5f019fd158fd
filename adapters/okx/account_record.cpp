#include "adapters/okx/account_record.hpp"

#include <limits>
#include <utility>

#include "adapters/venue_numbers.hpp"
#include "foundation/commons.hpp"

namespace tavro::adapters::okx {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using simdjson::ondemand::object;
using simdjson::ondemand::value;

// A summary member that may be absent: `when_absent` for an absent or empty one.
double summary_number(object& summary, const char* key, double when_absent) {
    value member;
    if (summary.find_field_unordered(key).get(member) != simdjson::SUCCESS) return when_absent;
    return number_in_string(member, when_absent);
}

// A detail's number; false when the member is absent, which ends the reading.
bool detail_number(object& record, const char* key, std::optional<double>& number) {
    value member;
    if (record.find_field_unordered(key).get(member) != simdjson::SUCCESS) return false;
    number = number_in_string(member, 0.0);
    return true;
}

// Reads the details of one summary into `summary`; the name of the missing member that ended
// them, or nothing.
const char* read_details(value details_value, std::optional<std::string_view> instrument_currency,
                         AccountSummary& summary) {
    auto details = details_value.get_array().value();
    for (auto element : details) {
        auto record = element.get_object().value();
        std::string currency = commons::uppercase(
            std::string(record.find_field_unordered("ccy").get_string().value()));
        AccountDetail& detail = summary.details.emplace_back();
        detail.currency = std::move(currency);
        detail.of_instrument = instrument_currency && detail.currency == *instrument_currency;
        if (!detail_number(record, "eq", detail.equity)) return "details::eq";
        if (!detail_number(record, "upl", detail.unrealised)) return "details::upl";
        detail.wallet = in_range(*detail.equity - *detail.unrealised);
        if (!detail.of_instrument) continue;
        if (!detail_number(record, "availBal", detail.available)) return "details::availBal";
    }
    return nullptr;
}

void read_summaries(simdjson::simdjson_result<simdjson::ondemand::array> data,
                    std::optional<std::string_view> instrument_currency, AccountPush& push) {
    simdjson::ondemand::array summaries;
    if (std::move(data).get(summaries) != simdjson::SUCCESS) {
        push.missing = "details";
        return;
    }
    for (auto element : summaries) {
        object summary;
        value details;
        if (element.get_object().get(summary) != simdjson::SUCCESS ||
            summary.find_field_unordered("details").get(details) != simdjson::SUCCESS) {
            push.missing = "details";
            return;
        }
        AccountSummary& read = push.summaries.emplace_back();
        if (const char* missing = read_details(details, instrument_currency, read)) {
            push.missing = missing;
            return;
        }
        read.margin_ratio = positive_zero(in_range(summary_number(summary, "mgnRatio", NaN) * 100));
        read.frozen_margin = summary_number(summary, "imr", 0.0);
        read.adjusted_equity = summary_number(summary, "adjEq", 0.0);
        read.free_margin = summary_number(summary, "availEq", 0.0);
        read.locked_margin = in_range(*read.adjusted_equity - *read.free_margin);
        read.complete = true;
    }
}

}  // namespace

AccountPush read_account_push(simdjson::simdjson_result<simdjson::ondemand::array> data,
                              std::optional<std::string_view> instrument_currency) {
    AccountPush push;
    try {
        read_summaries(data, instrument_currency, push);
    } catch (...) {
        push.error = std::current_exception();
    }
    return push;
}

}  // namespace tavro::adapters::okx
