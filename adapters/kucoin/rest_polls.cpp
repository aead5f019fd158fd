#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/error_context.hpp"
#include "adapters/kucoin/account_records.hpp"
#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/kucoin/order_records.hpp"
#include "adapters/kucoin/order_updates.hpp"
#include "adapters/kucoin/position_records.hpp"
#include "adapters/kucoin/venue_reply.hpp"
#include "adapters/venue_numbers.hpp"

namespace tavro::adapters {

namespace {

constexpr std::chrono::seconds NO_INSTRUMENT_PAUSE{10};
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

void KuCoinServer::fetch_fee_rates() {
    try {
        const Question question = ask_about_selected();
        if (!question.instrument) {
            schedule_fee_rates_fetch(NO_INSTRUMENT_PAUSE);
            return;
        }
        const Instrument& selected = *question.instrument;
        apply_fee_rates(kucoin::read_fee_rates(http_get_json(
                            "/api/ua/v2/user/fee-rate",
                            {{"symbol", selected.ticker},
                             {"tradeType", selected.is_futures ? "FUTURES" : "SPOT"}})),
                        question);
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::fetch_fee_rates()");
    }
}

void KuCoinServer::apply_fee_rates(const kucoin::FeeRates& rates, const Question& question) {
    answer(fee_maker, PercentAmount(rates.maker), question);
    answer(fee_taker, PercentAmount(rates.taker), question);
}

void KuCoinServer::fetch_account_overview() {
    try {
        if (!instrument.load()) {
            schedule_account_overview_fetch(NO_INSTRUMENT_PAUSE);
            return;
        }
        const time_point asked = field_time();
        apply_account_overview(
            kucoin::read_account_overview(http_get_json("/api/ua/v2/unified/account/overview", {})),
            asked);
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::fetch_account_overview()");
    }
}

void KuCoinServer::apply_account_overview(const kucoin::AccountOverview& overview,
                                          time_point asked) {
    margin_ratio.set_if_set_before(PercentAmount(positive_zero(overview.margin_ratio)), asked);
    margin_health.set_if_set_before(PercentAmount(positive_zero(overview.margin_health)), asked);
    adjusted_equity.set_if_set_before(UsdAmount(positive_zero(overview.adjusted_equity)), asked);
    free_margin.set_if_set_before(UsdAmount(positive_zero(overview.free_margin)), asked);
    locked_margin.set_if_set_before(UsdAmount(positive_zero(overview.locked_margin)), asked);
}

void KuCoinServer::fetch_position() {
    try {
        const Question question = ask_about_selected();
        if (!question.instrument) return;
        std::optional<kucoin::PositionReading> reading;
        try {
            reading =
                kucoin::read_positions(http_get_json("/api/ua/v2/unified/position/open-list", {}),
                                       question.instrument->ticker);
        } catch (const kucoin::RefusedReply&) {
            // The venue says it cannot tell the position: it is unknown now.
            opened_pos_qty.set_if_set_before(NaN, question.asked);
            answer(position, ContractQuantity(NaN), question);
            throw;
        }
        if (reading) apply_position(*reading, question);
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::fetch_position()");
    }
}

void KuCoinServer::apply_position(const kucoin::PositionReading& reading,
                                  const Question& question) {
    opened_pos_qty.set_if_set_before(reading.count, question.asked);
    answer(position, ContractQuantity(positive_zero(reading.size)), question);
    answer(entry_price, UsdAmount(positive_zero(reading.entry_price)), question);
    answer(liquidation_price, UsdAmount(positive_zero(reading.liquidation_price)), question);
    answer(upl_mark, AssetAmount(positive_zero(reading.unrealised_profit)), question);
}

void KuCoinServer::fetch_orders() {
    try {
        const std::shared_ptr<Instrument> selected = instrument.load();
        if (!selected || !operative.get()) return;
        const kucoin::InstrumentLookup lookup = [this](const std::string& symbol) {
            return get_instrument(symbol, ContractType::undefined);
        };
        const http::Parameters page{
            {"pageSize", "20"}, {"symbol", selected->ticker}, {"tradeType", "FUTURES"}};
        // One page of each list, unless the adapter is stopping.
        for (const char* path : {OPEN_ORDERS_PATH, ORDER_HISTORY_PATH}) {
            if (order_checks_stopping()) return;
            adopt_orders(kucoin::read_orders(http_get_json(path, page), lookup));
        }
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::fetch_orders()");
    }
}

void KuCoinServer::adopt_orders(const std::vector<std::shared_ptr<Order>>& orders) {
    for (const auto& order : orders) {
        {
            std::lock_guard lock(orders_mutex);
            const auto held = order->internal_order_id.value.empty()
                                  ? nullptr
                                  : get_order(order->internal_order_id, false);
            if (held && (held->external_order_id.value.empty() ||
                         held->external_order_id.value == order->external_order_id.value)) {
                // An order the venue refused, or one ended, stays as it is.
                const bool taken_back = take_back_order(*held, order->external_order_id);
                if (taken_back ||
                    (order->status != OrderStatus::live && held->status == OrderStatus::live)) {
                    apply_venue_record(*held, kucoin::venue_record_of(*order));
                }
                continue;
            }
        }
        if (has_order(order->external_order_id)) continue;
        try {
            add_order(order);
            wake_worker();
        } catch (const tavro::exception&) {
            // "Order duplicate": an order placed elsewhere under a client id the registry holds
            // (the empty one, say) is not the robot's to follow.
        }
    }
}

void KuCoinServer::fetch_leverage() {
    try {
        const Question question = ask_about_selected();
        if (!question.instrument) return;
        const Instrument& selected = *question.instrument;
        max_leverage.set(static_cast<double>(selected.max_leverage));
        answer(leverage,
               kucoin::read_leverage(
                   http_get_json("/api/ua/v2/unified/account/leverage",
                                 {{"symbol", selected.ticker}, {"tradeType", "FUTURES"}})),
               question);
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::fetch_leverage()");
    }
}

}  // namespace tavro::adapters
