#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/okx/account_record.hpp"
#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/venue_numbers.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

using AmountMap = std::map<std::string, Server::AssetAmount>;

// A missing member of an account push: printed for the operator; the connection stays.
void report_missing(const std::string& field) {
    console::error(
        tavro::error("Field \"" + field + "\" is required but not found in account packet",
                     "tavro::connectors::okx::on_message()"),
        "ERROR");
}

// How the reading of a push ended: a missing member is printed, an error goes on.
void end_reading(const okx::AccountPush& push) {
    if (!push.missing.empty()) report_missing(push.missing);
    if (push.error) std::rethrow_exception(push.error);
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

using AssetAmount = Server::AssetAmount;

void apply_detail(Server& server, const okx::AccountDetail& detail, AccountMaps& maps) {
    const std::string& currency = detail.currency;
    if (detail.equity) {
        const AssetAmount equity(*detail.equity);
        maps.equities[currency] = equity;
        if (detail.of_instrument) server.eq_mark.set(equity);
        server.set_avl(currency, equity);
        if (detail.of_instrument) server.avl.set(equity);
    }
    if (detail.unrealised) server.set_upl_mark(currency, AssetAmount(*detail.unrealised));
    if (detail.wallet) {
        maps.wallets[currency] = AssetAmount(*detail.wallet);
        if (detail.of_instrument) server.wallet.set(AssetAmount(*detail.wallet));
    }
    if (detail.available) server.withdrawable_margin.set(AssetAmount(*detail.available));
}

void apply_summary(Server& server, const okx::AccountSummary& summary) {
    using PercentAmount = Server::PercentAmount;
    using UsdAmount = Server::UsdAmount;
    if (summary.margin_ratio) {
        server.margin_ratio.set(PercentAmount(*summary.margin_ratio));
        server.margin_health.set(
            PercentAmount(unset_unless_finite(100 - 10000 / server.margin_ratio.get().value)));
    }
    if (summary.frozen_margin) server.frozen_margin.set(UsdAmount(*summary.frozen_margin));
    if (summary.adjusted_equity) server.adjusted_equity.set(UsdAmount(*summary.adjusted_equity));
    if (summary.free_margin) server.free_margin.set(UsdAmount(*summary.free_margin));
    if (summary.locked_margin) server.locked_margin.set(UsdAmount(*summary.locked_margin));
}

}  // namespace

// Each summary is applied in the order the push holds its figures, under maps of its own; a
// reading that ended inside a summary ends before that summary's maps are published.
void OkxServer::handle_account(okx::Frame& frame) {
    const auto current = instrument.load();
    const okx::AccountPush push = okx::read_account_push(
        frame.data, current ? std::optional<std::string_view>(current->currency) : std::nullopt);
    for (const okx::AccountSummary& summary : push.summaries) {
        AccountMaps maps(*this);
        for (const okx::AccountDetail& detail : summary.details) apply_detail(*this, detail, maps);
        apply_summary(*this, summary);
        maps.complete = summary.complete;
        if (!summary.complete) return end_reading(push);
    }
    end_reading(push);
}

}  // namespace tavro::adapters
