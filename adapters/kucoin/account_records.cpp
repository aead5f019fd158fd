#include "adapters/kucoin/account_records.hpp"

#include <limits>

#include "adapters/error_context.hpp"
#include "adapters/kucoin/venue_reply.hpp"
#include "adapters/venue_numbers.hpp"
#include "foundation/commons.hpp"

namespace tavro::adapters::kucoin {

namespace {

using simdjson::ondemand::object;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

double percent(double fraction) { return in_range(fraction * 100); }

double number_or_nan(object& data, std::string_view key) {
    return optional_number(data, key).value_or(NaN);
}

// Whether the clock holds the event time `milliseconds` and FUNDING_FEE_WINDOW past it.
bool leaves_fee_window(std::uint64_t milliseconds) {
    constexpr auto window =
        std::chrono::duration_cast<std::chrono::milliseconds>(FUNDING_FEE_WINDOW).count();
    if (milliseconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
    }
    const auto event = static_cast<std::int64_t>(milliseconds);
    return time_of_milliseconds(event) && time_of_milliseconds(event + window);
}

void read_currency(object& element, const std::optional<std::string>& instrument_currency,
                   Balances& balances) {
    const std::string name = commons::uppercase(std::string(required_string(element, "currency")));
    const double balance = required_number(element, "balance");
    const double equity = required_number(element, "equity");
    balances.wallets[name] = balance;
    balances.equity_marks[name] = equity;
    if (instrument_currency && *instrument_currency == name) {
        balances.wallet = balance;
        balances.equity_mark = equity;
    }
}

}  // namespace

std::string read_account_name(std::string_view text) {
    try {
        VenueFrame frame(text);
        const auto members = frame_members(frame);
        if (!members) return "err";
        object reply = *members;
        simdjson::ondemand::value code;
        if (!reply.find_field_unordered("code").get(code)) {
            // Only a well-formed refusal fails: "{}" and other shapes leave the name unknown.
            std::string_view success;
            if (code.get_string().get(success) || success != SUCCESS_CODE) {
                const auto message = string_member(reply, "msg");
                throw tavro::exception(
                    message ? std::string(*message) : "Unknown error while fetching user data", "");
            }
        }
        object data;
        if (reply.find_field_unordered("data").get_object().get(data)) return "err";
        const auto name = string_member(data, "subName");
        if (!name || name->empty()) return "err";
        return std::string(*name);
    } catch (...) {
        rethrow_with_context("tavro::adapters::kucoin::read_account_name()");
    }
}

FeeRates read_fee_rates(std::string_view text) {
    try {
        Reply reply(text, "Unknown error while fetching fee rates");
        FeeRates rates{NaN, NaN};
        auto data = reply.data_object();
        if (!data) return rates;
        auto list = array_member(*data, "list");
        if (!list) return rates;
        for_each_object(*list, "list", [&](object& element) {
            rates.maker = percent(required_number(element, "makerFeeRate"));
            rates.taker = percent(required_number(element, "takerFeeRate"));
        });
        return rates;
    } catch (...) {
        rethrow_with_context("tavro::adapters::kucoin::read_fee_rates()");
    }
}

AccountOverview read_account_overview(std::string_view text) {
    try {
        Reply reply(text, "Unknown error while fetching account overview");
        AccountOverview overview{NaN, NaN, NaN, NaN, NaN};
        auto data = reply.data_object();
        if (!data) return overview;
        const double available = number_or_nan(*data, "availableMargin");
        const double maintenance = number_or_nan(*data, "mm");
        if (maintenance != 0) overview.margin_ratio = percent(available / maintenance);
        if (const auto risk = optional_number(*data, "riskRatio")) {
            overview.margin_health = in_range(100 - percent(*risk));
        }
        overview.adjusted_equity = number_or_nan(*data, "adjustedEquity");
        overview.free_margin = available;
        overview.locked_margin = in_range(overview.adjusted_equity - overview.free_margin);
        return overview;
    } catch (...) {
        rethrow_with_context("tavro::adapters::kucoin::read_account_overview()");
    }
}

Balances read_balances(std::string_view text,
                       const std::optional<std::string>& instrument_currency) {
    try {
        Reply reply(text, "Unknown error while fetching balance");
        Balances balances;
        auto data = reply.data_object();
        if (!data) return balances;
        auto accounts = array_member(*data, "accounts");
        if (!accounts) return balances;
        for_each_object(*accounts, "accounts", [&](object& account) {
            auto currencies = array_member(account, "currencies");
            if (!currencies) return;
            for_each_object(*currencies, "currencies", [&](object& element) {
                read_currency(element, instrument_currency, balances);
            });
        });
        return balances;
    } catch (...) {
        rethrow_with_context("tavro::adapters::kucoin::read_balances()");
    }
}

double read_leverage(std::string_view text) {
    try {
        Reply reply(text, "Unknown error while fetching leverage");
        auto data = reply.data_array();
        if (!data) return NaN;
        std::size_t count = 0;
        double leverage = NaN;
        for_each_object(*data, "data", [&](object& element) {
            if (++count == 1) leverage = required_number(element, "leverage", Sign::positive);
        });
        return count == 1 ? leverage : NaN;
    } catch (...) {
        rethrow_with_context("tavro::adapters::kucoin::read_leverage()");
    }
}

std::vector<FundingRate> read_funding_rates(std::string_view text) {
    try {
        Reply reply(text, "Unknown error while fetching fundings history");
        std::vector<FundingRate> rates;
        auto data = reply.data_object();
        if (!data) return rates;
        auto list = array_member(*data, "list");
        if (!list) return rates;
        for_each_object(*list, "list", [&](object& element) {
            std::uint64_t milliseconds = 0;
            if (const auto error =
                    element.find_field_unordered("ts").get_uint64().get(milliseconds)) {
                unreadable("ts", error);
            }
            if (!leaves_fee_window(milliseconds)) {
                throw tavro::exception("Field <ts> is out of range", "");
            }
            rates.push_back({milliseconds, percent(required_number(element, "fundingRate"))});
        });
        return rates;
    } catch (...) {
        rethrow_with_context("tavro::adapters::kucoin::read_funding_rates()");
    }
}

std::optional<double> read_funding_fee(std::string_view text) {
    try {
        Reply reply(text, "Unknown error while fetching balance");
        auto data = reply.data_object();
        if (!data) return std::nullopt;
        auto items = array_member(*data, "items");
        if (!items) return std::nullopt;
        for (auto element : *items) {
            object item;
            if (const auto error = element.get_object().get(item)) unreadable("items", error);
            const double amount = required_number(item, "amount", Sign::not_negative);
            const auto direction = string_member(item, "direction");
            return direction && *direction == "OUT" ? positive_zero(-amount) : amount;
        }
        return std::nullopt;
    } catch (...) {
        rethrow_with_context("tavro::adapters::kucoin::read_funding_fee()");
    }
}

}  // namespace tavro::adapters::kucoin
