#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/bybit/account_records.hpp"
#include "adapters/bybit/bybit_server.hpp"
#include "adapters/bybit/instrument_records.hpp"
#include "adapters/bybit/position_records.hpp"
#include "adapters/bybit/signing.hpp"
#include "adapters/error_context.hpp"
#include "adapters/venue_settings.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

std::string BybitServer::http_get(const std::string& path, const http::Parameters& params,
                                  bool sign) {
    try {
        if (!sign) return rest.get(path, params);
        return rest.get(path, params, read_api_credentials(*registry),
                        timestamp_milliseconds(now()));
    } catch (...) {
        rethrow_with_context("tavro::adapters::BybitServer::http_get()");
    }
}

void BybitServer::fetch_instruments_list() {
    try {
        console::log("Fetching instruments list from exchange...");
        std::set<std::shared_ptr<Instrument>> loaded;
        for (const bybit::Category category :
             {bybit::Category::linear, bybit::Category::inverse, bybit::Category::spot}) {
            // Only the first page: at most 1000 instruments a category.
            const std::string reply =
                http_get("/v5/market/instruments-info",
                         {{"category", bybit::category_text(category)}, {"limit", "1000"}}, false);
            const bybit::InstrumentList list = bybit::read_instruments(reply, category);
            for (const std::string& line : list.left_out) {
                console::warning("Instrument left out: " + line, "INSTRUMENT LEFT OUT");
            }
            loaded.insert(list.instruments.begin(), list.instruments.end());
        }
        if (loaded.empty()) {
            throw tavro::exception("Instruments list fetched from exchange is empty", "");
        }
        console::log("Instruments list fetched from exchange successfully");
        // Readers take the set under the mutex, so the new list replaces the old one at once.
        std::lock_guard lock(instruments_mutex);
        instruments.swap(loaded);
        broadcast_instruments_list();
    } catch (...) {
        rethrow_with_context("tavro::adapters::BybitServer::fetch_instruments_list()");
    }
}

void BybitServer::fetch_account_info() {
    try {
        exchange_account.set(bybit::read_account_name(http_get("/v5/user/query-api", {}, true)));
    } catch (...) {
        rethrow_with_context("tavro::adapters::BybitServer::fetch_account_info()");
    }
}

void BybitServer::fetch_wallet_by_rest_api() {
    try {
        const std::shared_ptr<Instrument> selected = instrument.load();
        apply_wallet_reply(
            http_get("/v5/account/wallet-balance", {{"accountType", "UNIFIED"}}, true), selected);
    } catch (...) {
        rethrow_with_context("tavro::adapters::BybitServer::fetch_wallet_by_rest_api()");
    }
}

void BybitServer::apply_wallet_reply(std::string_view reply,
                                     const std::shared_ptr<Instrument>& selected) {
    std::optional<std::string> currency;
    if (selected) currency = selected->currency;
    const bybit::WalletReading reading = bybit::read_wallet(reply, currency);
    if (!reading.unified) return;
    if (reading.available) avl.set(AssetAmount(*reading.available));
    {
        // Equity marks are released, and broadcast, before the wallets.
        auto wallets_guard = wallets.acquire();
        auto equities_guard = equity_marks.acquire();
        wallets_guard->clear();
        for (const auto& [coin, balance] : reading.wallets) {
            (*wallets_guard)[coin] = AssetAmount(balance);
        }
        equities_guard->clear();
        for (const auto& [coin, equity] : reading.equity_marks) {
            (*equities_guard)[coin] = AssetAmount(equity);
        }
        wallets.valid = true;
    }
    if (reading.wallet) wallet.set(AssetAmount(*reading.wallet));
    if (reading.equity_mark) eq_mark.set(AssetAmount(*reading.equity_mark));
}

void BybitServer::fetch_positions_by_rest_api() {
    try {
        const std::shared_ptr<Instrument> selected = instrument.load();
        if (!selected) return;
        std::string category;
        if (selected->contract_type == ContractType::linear) {
            category = "linear";
        } else if (selected->contract_type == ContractType::inverse) {
            category = "inverse";
        } else {
            return;
        }
        apply_positions_reply(
            http_get("/v5/position/list", {{"category", category}, {"symbol", selected->ticker}},
                     true),
            *selected);
    } catch (...) {
        rethrow_with_context("tavro::adapters::BybitServer::fetch_positions_by_rest_api()");
    }
}

void BybitServer::apply_positions_reply(std::string_view reply, const Instrument& selected) {
    const std::vector<bybit::PositionRecord> records = bybit::read_positions(reply);
    bybit::track_open_positions(open_position_symbols, records);
    for (const bybit::PositionRecord& record : records) {
        if (record.symbol != selected.ticker) continue;
        position.set(ContractQuantity(record.size));
        if (record.liquidation_price) liquidation_price.set(UsdAmount(*record.liquidation_price));
        if (record.unrealised_profit) upl_mark.set(AssetAmount(*record.unrealised_profit));
        if (record.entry_price) entry_price.set(UsdAmount(*record.entry_price));
    }
    opened_pos_qty.set(static_cast<double>(open_position_symbols.size()));
}

}  // namespace tavro::adapters
