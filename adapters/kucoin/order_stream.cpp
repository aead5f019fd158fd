#include <limits>
#include <mutex>
#include <string>

#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/kucoin/order_updates.hpp"
#include "adapters/kucoin/private_pushes.hpp"
#include "adapters/venue_numbers.hpp"
#include "foundation/trade.hpp"

namespace tavro::adapters {

namespace {

// Whether a push of `symbol` concerns the selected instrument; none selected takes none.
bool of_selected(const std::shared_ptr<Instrument>& selected, const std::string& symbol) {
    return selected && selected->ticker == symbol;
}

}  // namespace

bool KuCoinServer::holds_order_of(const kucoin::Execution& fill) {
    return (!fill.client_order_id.empty() && has_order(InternalOrderID(fill.client_order_id))) ||
           (!fill.venue_order_id.empty() && has_order(ExternalOrderID(fill.venue_order_id)));
}

// The record is read as the order queries read theirs; the push adds the venue's times, and
// confirms a move by the price it asked for, as the venue's reply to an amendment tells no
// success.
void KuCoinServer::apply_order_record(Order& order, const Order& parsed) {
    if (order.status == OrderStatus::filled || order.status == OrderStatus::cancelled) return;
    order.creation_time = parsed.creation_time;
    order.update_time = parsed.update_time;
    order.moving_price.value = std::numeric_limits<double>::quiet_NaN();
    // Each push is reported, with the venue's times, even when its figures are the adapter's.
    order.changed = true;
    apply_venue_record(order, kucoin::venue_record_of(parsed));
    if (const auto request = get_moving_request(order.internal_order_id, parsed.price)) {
        report_order_moving_succeed(request);
    }
    wake_worker();
}

bool KuCoinServer::handle_private_push(const std::string& text) {
    const kucoin::InstrumentLookup lookup = [this](const std::string& symbol) {
        return get_instrument(symbol, ContractType::undefined);
    };
    const kucoin::PrivatePush push = kucoin::read_private_push(text, lookup);
    const std::shared_ptr<Instrument> selected = instrument.load();
    switch (push.topic) {
        case kucoin::PrivateTopic::none:
            return false;
        case kucoin::PrivateTopic::order: {
            if (!push.order) return true;
            // Held from the look-up to the end of the update: the worker never sees an order
            // half written, nor a record an order still being sent.
            std::lock_guard lock(orders_mutex);
            const auto order = get_order(push.order->internal_order_id, false);
            if (!order) {
                add_order(push.order);
                wake_worker();
                return true;
            }
            apply_order_record(*order, *push.order);
            return true;
        }
        case kucoin::PrivateTopic::execution: {
            const kucoin::Execution& fill = push.execution;
            // A fill of an order the registry holds is the robot's on any instrument; of another
            // order, only on the selected one.
            if (selected && selected->ticker != fill.symbol && !holds_order_of(fill)) return true;
            statistics::Trade trade;
            trade.changed = true;
            trade.exchange = Exchange::kucoin;
            trade.id = fill.trade_id;
            trade.letter = letter.get();
            trade.timestamp = time_point(std::chrono::nanoseconds(fill.time));
            trade.external_order_id = fill.venue_order_id;
            trade.internal_order_id = fill.client_order_id;
            trade.symbol = fill.symbol;
            trade.fee.value = fill.fee;
            trade.amount.value = fill.quantity;
            trade.price.value = fill.price;
            trade.side = static_cast<std::int32_t>(fill.buy ? OrderSide::buy : OrderSide::sell);
            trade.market_role = fill.market_role;
            notify_order_trade(std::move(trade));
            return true;
        }
        case kucoin::PrivateTopic::position:
            if (!of_selected(selected, push.symbol)) return true;
            position.set(ContractQuantity(positive_zero(push.quantity)));
            entry_price.set(UsdAmount(positive_zero(push.entry_price)));
            liquidation_price.set(UsdAmount(positive_zero(push.liquidation_price)));
            upl_mark.set(AssetAmount(positive_zero(push.unrealised_profit)));
            return true;
        case kucoin::PrivateTopic::leverage:
            if (of_selected(selected, push.symbol)) leverage.set(push.leverage);
            return true;
    }
    return false;
}

}  // namespace tavro::adapters
