#include "adapters/bybit/account_records.hpp"

#include "adapters/bybit/venue_reply.hpp"
#include "adapters/error_context.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::bybit {

namespace {

using simdjson::ondemand::object;

// A user id written as the venue sent it: a JSON integer, never a fraction.
std::optional<std::string> user_id_of(object& result) {
    simdjson::ondemand::number number;
    if (result.find_field_unordered("userID").get_number().get(number)) return std::nullopt;
    switch (number.get_number_type()) {
        case simdjson::ondemand::number_type::signed_integer:
            return std::to_string(number.get_int64());
        case simdjson::ondemand::number_type::unsigned_integer:
            return std::to_string(number.get_uint64());
        default:
            return std::nullopt;
    }
}

std::optional<std::string> account_name_of(object& result) {
    for (const char* key : {"note", "apiKey"}) {
        const auto name = string_member(result, key);
        if (name && !name->empty()) return std::string(*name);
    }
    return user_id_of(result);
}

// A non-empty number text under `key`; nothing when it is absent, no string or empty.
std::optional<double> optional_number(object& element, std::string_view key) {
    const auto text = string_member(element, key);
    if (!text || text->empty()) return std::nullopt;
    return number_of(key, *text);
}

void read_coin(object& element, const std::optional<std::string>& currency,
               WalletReading& reading) {
    const auto coin = string_member(element, "coin");
    if (!coin) return;
    const std::string name(*coin);
    const auto balance_text = string_member(element, "walletBalance");
    if (!balance_text) return;
    const double balance = number_of("walletBalance", *balance_text);
    const bool of_instrument = currency && name == *currency;
    reading.wallets[name] = balance;
    if (of_instrument) reading.wallet = balance;
    const auto equity = optional_number(element, "equity");
    if (!equity) return;
    reading.equity_marks[name] = *equity;
    if (of_instrument) reading.equity_mark = *equity;
}

void read_account(object& account, const std::optional<std::string>& currency,
                  WalletReading& reading) {
    reading.unified = true;
    if (const auto available = optional_number(account, "totalAvailableBalance")) {
        reading.available = available;
    }
    reading.wallets.clear();
    reading.equity_marks.clear();
    simdjson::ondemand::array coins;
    if (account.find_field_unordered("coin").get_array().get(coins)) return;
    for (auto result : coins) {
        object element;
        if (result.get_object().get(element)) continue;
        read_coin(element, currency, reading);
    }
}

}  // namespace

std::string read_account_name(std::string_view text) {
    try {
        Reply reply(text);
        auto result = reply.result();
        if (result) {
            if (auto name = account_name_of(*result)) return *name;
        }
        throw tavro::exception("There is no account name in packet from exchange", "");
    } catch (...) {
        rethrow_with_context("tavro::adapters::bybit::read_account_name()");
    }
}

WalletReading read_wallet(std::string_view text,
                          const std::optional<std::string>& instrument_currency) {
    try {
        WalletReading reading;
        Reply reply(text);
        reply.for_each_listed([&](object& account) {
            const auto type = string_member(account, "accountType");
            if (type && *type == "UNIFIED") read_account(account, instrument_currency, reading);
        });
        return reading;
    } catch (...) {
        rethrow_with_context("tavro::adapters::bybit::read_wallet()");
    }
}

}  // namespace tavro::adapters::bybit
