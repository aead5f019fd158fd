#include <simdjson.h>

#include <limits>
#include <map>
#include <memory>
#include <string>

#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/venue_numbers.hpp"
#include "app/console.hpp"
#include "foundation/commons.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

using AmountMap = std::map<std::string, Server::AssetAmount>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A missing member of an account push: printed for the operator; the connection stays.
void report_missing(const char* field) {
    console::error(tavro::error(std::string("Field \"") + field +
                                    "\" is required but not found in account packet",
                                "tavro::connectors::okx::on_message()"),
                   "ERROR");
}

// The two per-currency maps one account summary rebuilds. They are published when the summary
// ends for any reason (complete, a missing member, a parser error): equity marks first, then
// the wallets, which count as valid only after a complete summary.
class AccountMaps {
public:
    explicit AccountMaps(Server& server) : server(server) {}
    AccountMaps(const AccountMaps&) = delete;
    AccountMaps& operator=(const AccountMaps&) = delete;
    ~AccountMaps() {
        auto wallets_guard = server.wallets.acquire();
        auto equities_guard = server.equity_marks.acquire();
        *wallets_guard = wallets;
        *equities_guard = equities;
        if (complete) server.wallets.valid = true;
    }

    AmountMap equities;
    AmountMap wallets;
    bool complete = false;

private:
    Server& server;
};

// A summary member that may be absent: `when_absent` for an absent or empty one.
double summary_number(simdjson::ondemand::object& summary, const char* key, double when_absent) {
    simdjson::ondemand::value value;
    if (summary.find_field_unordered(key).get(value) != simdjson::SUCCESS) return when_absent;
    return number_in_string(value, when_absent);
}

}  // namespace

void OkxServer::handle_account(okx::Frame& frame) {
    const auto current = instrument.load();
    simdjson::ondemand::array summaries;
    if (simdjson::simdjson_result(frame.data).get(summaries) != simdjson::SUCCESS) {
        return report_missing("details");
    }
    for (auto element : summaries) {
        simdjson::ondemand::object summary;
        simdjson::ondemand::value details_value;
        if (element.get_object().get(summary) != simdjson::SUCCESS ||
            summary.find_field_unordered("details").get(details_value) != simdjson::SUCCESS) {
            return report_missing("details");
        }
        AccountMaps maps(*this);
        auto details = details_value.get_array().value();
        for (auto detail : details) {
            auto record = detail.get_object().value();
            const auto currency = commons::uppercase(
                std::string(record.find_field_unordered("ccy").get_string().value()));
            const bool instrument_currency = current && currency == current->currency;
            simdjson::ondemand::value value;
            if (record.find_field_unordered("eq").get(value) != simdjson::SUCCESS) {
                return report_missing("details::eq");
            }
            const double equity = number_in_string(value, 0.0);
            maps.equities[currency] = AssetAmount(equity);
            if (instrument_currency) eq_mark.set(AssetAmount(equity));
            set_avl(currency, AssetAmount(equity));
            if (instrument_currency) avl.set(AssetAmount(equity));
            if (record.find_field_unordered("upl").get(value) != simdjson::SUCCESS) {
                return report_missing("details::upl");
            }
            const double unrealised = number_in_string(value, 0.0);
            set_upl_mark(currency, AssetAmount(unrealised));
            const double wallet_amount = in_range(equity - unrealised);
            maps.wallets[currency] = AssetAmount(wallet_amount);
            if (!instrument_currency) continue;
            wallet.set(AssetAmount(wallet_amount));
            if (record.find_field_unordered("availBal").get(value) != simdjson::SUCCESS) {
                return report_missing("details::availBal");
            }
            withdrawable_margin.set(AssetAmount(number_in_string(value, 0.0)));
        }
        margin_ratio.set(
            PercentAmount(positive_zero(in_range(summary_number(summary, "mgnRatio", NaN) * 100))));
        margin_health.set(PercentAmount(100 - 10000 / margin_ratio.get().value));
        frozen_margin.set(UsdAmount(summary_number(summary, "imr", 0.0)));
        adjusted_equity.set(UsdAmount(summary_number(summary, "adjEq", 0.0)));
        free_margin.set(UsdAmount(summary_number(summary, "availEq", 0.0)));
        locked_margin.set(
            UsdAmount(in_range(adjusted_equity.get().value - free_margin.get().value)));
        maps.complete = true;
    }
}

}  // namespace tavro::adapters
