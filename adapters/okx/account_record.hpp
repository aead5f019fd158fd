#pragma once

#include <simdjson.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The account channel's push read into plain values, changing nothing else. A push ends early at
// a missing member or a reading error; what was read before that point is kept, so that the
// adapter applies it in the order it stood in the push.
namespace tavro::adapters::okx {

// One element of a summary's "details": a currency's figures, each set once read.
struct AccountDetail {
    // "ccy" in capitals.
    std::string currency;
    // Whether it is the currency of the selected instrument: only its "availBal" is read.
    bool of_instrument = false;
    // "eq"; 0 when empty.
    std::optional<double> equity;
    // "upl"; 0 when empty.
    std::optional<double> unrealised;
    // Equity less the unrealised profit.
    std::optional<double> wallet;
    // "availBal"; 0 when empty.
    std::optional<double> available;
};

// One element of the push's "data", each summary figure set once read.
struct AccountSummary {
    std::vector<AccountDetail> details;
    // "mgnRatio" in percent; NaN when absent or empty.
    std::optional<double> margin_ratio;
    // "imr", "adjEq" and "availEq"; 0 when absent or empty.
    std::optional<double> frozen_margin;
    std::optional<double> adjusted_equity;
    std::optional<double> free_margin;
    // The adjusted equity less the free margin.
    std::optional<double> locked_margin;
    // Every member of the summary was read.
    bool complete = false;
};

struct AccountPush {
    // The summaries the reading reached, the last one possibly incomplete.
    std::vector<AccountSummary> summaries;
    // The member whose absence ended the reading ("details", "details::eq", "details::upl",
    // "details::availBal"); empty when none did.
    std::string missing;
    // The error that ended the reading (a value of the wrong type, an unreadable number, a figure
    // beyond the range of a double); none when nothing failed.
    std::exception_ptr error;
};

// Reads the summaries of `data`, the push's "data" array. `instrument_currency` is the currency
// of the selected instrument, if one is selected.
AccountPush read_account_push(simdjson::simdjson_result<simdjson::ondemand::array> data,
                              std::optional<std::string_view> instrument_currency);

}  // namespace tavro::adapters::okx
