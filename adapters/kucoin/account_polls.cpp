#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/error_context.hpp"
#include "adapters/kucoin/account_records.hpp"
#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/kucoin/signing.hpp"
#include "adapters/kucoin/upl_formula.hpp"
#include "adapters/venue_numbers.hpp"

namespace tavro::adapters {

// The reply is read whole before anything changes, so a reply failing part way leaves the
// wallets as they were.
void KuCoinServer::fetch_balance() {
    try {
        const Question question = ask_about_selected();
        if (!question.instrument) return;
        apply_balances(kucoin::read_balances(http_get_json("/api/ua/v2/unified/account/balance",
                                                           {{"accountType", "FUTURES"}}),
                                             question.instrument->currency),
                       question);
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::fetch_balance()");
    }
}

void KuCoinServer::apply_balances(const kucoin::Balances& balances, const Question& question) {
    // Entries are kept: a currency the reply no longer lists keeps its last amounts.
    const auto fill = [&](AmountMapField::Map& wallet_map, AmountMapField::Map& equity_map) {
        for (const auto& [name, balance] : balances.wallets) {
            wallet_map[name] = AssetAmount(balance);
        }
        for (const auto& [name, equity] : balances.equity_marks) {
            equity_map[name] = AssetAmount(equity);
        }
        wallets.valid = true;
        equity_marks.valid = true;
    };
    answer_account_maps(question.asked, fill);
    // The balance and equity of the selected instrument's currency.
    if (balances.wallet) answer(wallet, AssetAmount(positive_zero(*balances.wallet)), question);
    if (balances.equity_mark) {
        answer(eq_mark, AssetAmount(positive_zero(*balances.equity_mark)), question);
    }
}

void KuCoinServer::fetch_fundings() {
    try {
        const std::shared_ptr<Instrument> selected = instrument.load();
        if (!selected) {
            schedule_funding_fetch(std::chrono::seconds(10));
            return;
        }
        schedule_funding_fetch(fundings_request_interval.load());
        const time_point start = last_funding.time + std::chrono::milliseconds(1);
        last_funding.take(
            kucoin::read_funding_rates(http_get_json("/api/ua/v2/market/funding-rate-history",
                                                     {{"endAt", kucoin::timestamp_text(now())},
                                                      {"startAt", kucoin::timestamp_text(start)},
                                                      {"symbol", selected->ticker}})),
            now());
        // A ledger that cannot be read holds back neither the event nor its rate.
        std::exception_ptr ledger_failure;
        if (last_funding.wants_fee(now())) {
            try {
                last_funding.take_fee(kucoin::read_funding_fee(http_get_json(
                    "/api/ua/v2/account/ledger",
                    {{"accountType", "UNIFIED"},
                     {"businessType", "FUNDING_FEE"},
                     {"currency", selected->currency},
                     {"endAt",
                      kucoin::timestamp_text(last_funding.time + kucoin::LastFunding::FEE_SEARCH)},
                     {"startAt", kucoin::timestamp_text(last_funding.time)}})));
            } catch (const std::exception&) {
                ledger_failure = std::current_exception();
            }
        }
        if (const auto notification = last_funding.notification()) {
            notify_funding(notification->time, PercentAmount(notification->rate),
                           AssetAmount(notification->fee));
        }
        if (ledger_failure) std::rethrow_exception(ledger_failure);
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::fetch_fundings()");
    }
}

void KuCoinServer::calc_upl_best() {
    const std::shared_ptr<Instrument> selected = instrument.load();
    if (!selected) {
        upl_best.set(AssetAmount());
        return;
    }
    kucoin::UplInputs inputs;
    {
        std::lock_guard lock(orderbook_mutex);
        inputs.best_ask = orderbook.best_ask();
        inputs.best_bid = orderbook.best_bid();
    }
    inputs.contract_type = selected->contract_type;
    inputs.position = position.get().value;
    inputs.entry_price = entry_price.get().value;
    inputs.contract_size = contract_size.get().value;
    upl_best.set(AssetAmount(positive_zero(kucoin::upl_at_best_price(inputs))));
}

}  // namespace tavro::adapters
