#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The account polls' replies read whole into plain values, so that a reply failing part way
// changes nothing. Each reader fails with tavro::exception, its own name as context, when the
// reply's envelope fails (a RefusedReply for a venue's error code) or a value it needs cannot be
// read. Rates come out in percent; a value the reply does not give is NaN.
namespace tavro::adapters::kucoin {

// The account's name in an api-key reply: "data"."subName" when a non-empty string, else "err"
// (a reply without "code" or that is not an object included). A text that is not JSON fails, and
// a "code" other than "200000" fails with "msg" or "Unknown error while fetching user data".
std::string read_account_name(std::string_view reply);

struct FeeRates {
    double maker;
    double taker;
};

// The last element of "data"."list"; both NaN when the list is missing or empty.
FeeRates read_fee_rates(std::string_view reply);

struct AccountOverview {
    // "availableMargin" / "mm" in percent; NaN when either is missing or "mm" is 0.
    double margin_ratio;
    // 100 − "riskRatio" in percent.
    double margin_health;
    double adjusted_equity;
    // "availableMargin".
    double free_margin;
    // "adjustedEquity" − "availableMargin"; NaN when either is missing.
    double locked_margin;
};

AccountOverview read_account_overview(std::string_view reply);

struct Balances {
    // Balance and equity by currency in capitals, of every account's "currencies".
    std::map<std::string, double> wallets;
    std::map<std::string, double> equity_marks;
    // The last balance and equity of a currency named as `instrument_currency`.
    std::optional<double> wallet;
    std::optional<double> equity_mark;
};

// Reads "data"."accounts"[*]."currencies"[*]; a currency element needs "currency", "balance" and
// "equity" strings.
Balances read_balances(std::string_view reply,
                       const std::optional<std::string>& instrument_currency);

// "data"[0]."leverage", above zero, when "data" is an array of exactly one element; NaN otherwise.
double read_leverage(std::string_view reply);

// How far past a funding event the funding poll looks: the ledger for its fee up to ten minutes
// on, the next history from a millisecond on. An event's time must leave the clock that room.
inline constexpr std::chrono::seconds FUNDING_FEE_WINDOW{600};

// One element of a funding-rate history: "ts" in milliseconds and "fundingRate" in percent.
struct FundingRate {
    std::uint64_t milliseconds;
    double rate;
};

// The elements of "data"."list", in order; none when the reply holds no such list. A "ts" the
// clock cannot hold FUNDING_FEE_WINDOW past fails.
std::vector<FundingRate> read_funding_rates(std::string_view reply);

// The fee of the first item of a ledger reply's "data"."items": its "amount" (never negative, the
// direction is its own member), negative when its "direction" is "OUT"; nothing when there is no
// item.
std::optional<double> read_funding_fee(std::string_view reply);

}  // namespace tavro::adapters::kucoin
