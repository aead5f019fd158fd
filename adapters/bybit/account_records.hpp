#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The account polls' replies read whole into plain values, so that a reply failing part way
// changes nothing. Each reader throws tavro::exception, its own name as context, when the reply's
// envelope fails or a value it needs cannot be read.
namespace tavro::adapters::bybit {

// The account's name in a query-api reply: "result"."note" when a non-empty string, else
// "result"."apiKey" when one, else "result"."userID" in decimal when a JSON integer; else fails
// with "There is no account name in packet from exchange".
std::string read_account_name(std::string_view reply);

// What a wallet-balance reply leaves in the core's fields, as walking its "UNIFIED" accounts in
// order would: every account empties the maps and fills them with its coins.
struct WalletReading {
    // The reply held a "UNIFIED" account; without one nothing changes.
    bool unified = false;
    // The last non-empty "totalAvailableBalance".
    std::optional<double> available;
    // The coins of the last account: "walletBalance" by "coin", and "equity" where it is not
    // empty. A coin element whose "coin" or "walletBalance" is no string is left out.
    std::map<std::string, double> wallets;
    std::map<std::string, double> equity_marks;
    // The last balance and equity of a coin named as the instrument's currency, if one was given.
    std::optional<double> wallet;
    std::optional<double> equity_mark;
};

// Reads a wallet-balance reply. A number text the venue numbers refuse (the empty
// "walletBalance" among them) fails the reading.
WalletReading read_wallet(std::string_view reply,
                          const std::optional<std::string>& instrument_currency);

}  // namespace tavro::adapters::bybit
