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
        const Question question = ask_about_selected();
        apply_wallet_reply(
            http_get("/v5/account/wallet-balance", {{"accountType", "UNIFIED"}}, true), question);
    } catch (...) {
        rethrow_with_context("tavro::adapters::BybitServer::fetch_wallet_by_rest_api()");
    }
}

void BybitServer::apply_wallet_reply(std::string_view reply, const Question& question) {
    std::optional<std::string> currency;
    if (question.instrument) currency = question.instrument->currency;
    const bybit::WalletReading reading = bybit::read_wallet(reply, currency);
    if (!reading.unified) return;
    if (reading.available) avl.set_if_set_before(AssetAmount(*reading.available), question.asked);
    const auto fill = [&](AmountMapField::Map& wallet_map, AmountMapField::Map& equity_map) {
        wallet_map.clear();
        for (const auto& [coin, balance] : reading.wallets) {
            wallet_map[coin] = AssetAmount(balance);
        }
        equity_map.clear();
        for (const auto& [coin, equity] : reading.equity_marks) {
            equity_map[coin] = AssetAmount(equity);
        }
        wallets.valid = true;
    };
    answer_account_maps(question.asked, fill);
    // The balance and equity of the selected instrument's currency.
    if (reading.wallet) answer(wallet, AssetAmount(*reading.wallet), question);
    if (reading.equity_mark) answer(eq_mark, AssetAmount(*reading.equity_mark), question);
}

void BybitServer::fetch_positions_by_rest_api() {
    try {
        const Question question = ask_about_selected();
        if (!question.instrument) return;
        std::string category;
        if (question.instrument->contract_type == ContractType::linear) {
            category = "linear";
        } else if (question.instrument->contract_type == ContractType::inverse) {
            category = "inverse";
        } else {
            return;
        }
        apply_positions_reply(
            http_get("/v5/position/list",
                     {{"category", category}, {"symbol", question.instrument->ticker}}, true),
            question);
    } catch (...) {
        rethrow_with_context("tavro::adapters::BybitServer::fetch_positions_by_rest_api()");
    }
}

void BybitServer::apply_positions_reply(std::string_view reply, const Question& question) {
    const bybit::PositionList list = bybit::read_positions(reply);
    bybit::track_open_positions(open_position_symbols, list.records);
    // The last record of the instrument asked about: a second answer to the same question would
    // not be newer than the first. A whole list without one shows the account flat there, as the
    // venue lists a symbol it holds nothing of.
    std::optional<bybit::PositionRecord> latest;
    for (const bybit::PositionRecord& record : list.records) {
        if (record.symbol == question.instrument->ticker) latest = record;
    }
    if (!latest && list.whole) latest = bybit::flat_position(question.instrument->ticker);
    if (latest) {
        answer(position, ContractQuantity(latest->size), question);
        if (latest->liquidation_price) {
            answer(liquidation_price, UsdAmount(*latest->liquidation_price), question);
        }
        if (latest->unrealised_profit) {
            answer(upl_mark, AssetAmount(*latest->unrealised_profit), question);
        }
        if (latest->entry_price) answer(entry_price, UsdAmount(*latest->entry_price), question);
    }
    opened_pos_qty.set_if_set_before(static_cast<double>(open_position_symbols.size()),
                                     question.asked);
}

}  // namespace tavro::adapters
