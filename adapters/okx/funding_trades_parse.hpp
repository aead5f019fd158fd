#pragma once

#include <simdjson.h>

#include <optional>
#include <string>

// Readers of the "funding-rate" and "trades" records: each turns one element of a push's "data"
// array into plain values. A missing required member throws tavro::exception naming the member
// and the record kind; the parser's own errors are thrown as simdjson::simdjson_error.
namespace tavro::adapters::okx {

// The current and the next funding rate, in percent.
struct FundingRates {
    double current = 0;
    double next = 0;
};

// Reads one funding-rate record. `ticker` is the active instrument's symbol, or null while none
// is active; a record of another instrument gives no rates, and then the push ends there.
std::optional<FundingRates> read_funding_record(simdjson::ondemand::value element,
                                                const std::string* ticker);

// One public trade.
struct PublicTrade {
    double price = 0;
    double quantity = 0;
};

// Reads one trades record: "px" and "sz", each a number in a string that is not negative;
// NUMBER_ERROR for any other text.
PublicTrade read_trade_record(simdjson::ondemand::value element);

// The error raised when a record lacks a required member or "data" is not a list of records.
[[noreturn]] void throw_missing_field(const std::string& field, const std::string& record_kind);

}  // namespace tavro::adapters::okx
