#include "server_checks.hpp"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <mutex>

#include "app/console.hpp"

namespace tavro::fuzz {

namespace {

template <typename Field>
double value_of(const Field& field) {
    if constexpr (std::is_same_v<decltype(field.get()), double>) {
        return field.get();
    } else {
        return field.get().value;
    }
}

template <typename... Fields>
bool all(bool (*holds)(double), const Fields&... fields) {
    return (holds(value_of(fields)) && ...);
}

void check_order(const Order& order) {
    require(positive_or_unset(order.quantity.value), "an order holds a quantity of zero or below");
    require(not_negative_or_unset(order.price.value) &&
                not_negative_or_unset(order.moving_price.value) &&
                not_negative_or_unset(order.filled_quantity.value) &&
                not_negative_or_unset(order.average_price.value),
            "an order holds a negative or infinite quantity or price");
    require(finite_or_unset(order.fee.value) && finite_or_unset(order.pnl.value),
            "an order holds an infinite fee or profit");
}

}  // namespace

std::filesystem::path quiet_instance_folder(const std::string& venue, const std::string& settings) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tavro-fuzz-" + venue + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "configuration.json") << settings;
    std::lock_guard lock(console::stdout_mtx);
    std::cout.rdbuf(nullptr);
    return folder;
}

std::shared_ptr<Order> registered_order(const std::string& id, const std::string& instrument_id,
                                        OrderProcessingState state) {
    auto order = std::make_shared<Order>();
    order->internal_order_id.value = id;
    order->instrument_id = instrument_id;
    order->type = OrderType::limit;
    order->side = OrderSide::buy;
    order->quantity.value = 2;
    order->price.value = 2500.5;
    order->processing_state = state;
    return order;
}

void register_orders(adapters::Server& server, const std::string& instrument_id,
                     const RegisteredOrders& orders) {
    std::lock_guard lock(server.orders_mutex);
    {
        std::lock_guard requests(server.moving_requests_mutex);
        server.moving_requests.clear();
    }
    server.orders.clear();
    auto sent = registered_order(orders.sent, instrument_id, OrderProcessingState::sent);
    sent->sent_time = server.now();
    server.orders.push_back(sent);
    auto live = registered_order(orders.live, instrument_id, OrderProcessingState::active);
    live->external_order_id.value = orders.live_venue_id;
    live->accept_time = server.now();
    server.orders.push_back(live);

    uid request_uid;
    request_uid.set_string_value(orders.moving_uid);
    const auto request =
        std::make_shared<adapters::OrderMovingRequest>(adapters::OrderMovingRequest{
            request_uid, live, live->price, adapters::Server::AssetAmount(orders.moving_to)});
    server.report_order_moving_initiated(request);
    live->moving_price.value = orders.moving_to;
    // The worker reports a move that could not be sent as failed; here it simply stays pending.
    try {
        server.move_order_proc(orders.live, request->to_price, request->uid.text);
    } catch (const std::exception&) {
    }
}

void check_core_values(adapters::Server& server) {
    {
        std::lock_guard lock(server.orderbook_mutex);
        require_sound_levels(server.orderbook.asks);
        require_sound_levels(server.orderbook.bids);
    }
    require(all(not_negative_or_unset, server.index_price, server.last_price, server.mark_price,
                server.max_price, server.min_price, server.entry_price, server.liquidation_price),
            "a price field is negative or infinite");
    // A venue shows a highest leverage of 0 for a pair that trades without one (spot).
    require(all(not_negative_or_unset, server.opened_pos_qty, server.max_buy_order_quantity,
                server.max_sell_order_quantity, server.base_fee_per_gas, server.max_leverage),
            "a count, size or highest leverage is negative or infinite");
    require(all(positive_or_unset, server.leverage, server.tick_size, server.lot_size,
                server.contract_size),
            "a leverage, tick, lot or contract size is not above zero");
    require(all(finite_or_unset, server.position, server.upl_mark, server.upl_best, server.eq_mark,
                server.wallet, server.avl, server.first_funding_rate, server.second_funding_rate,
                server.withdrawable_margin, server.margin_ratio, server.margin_health,
                server.frozen_margin, server.adjusted_equity, server.bxbt, server.free_margin,
                server.margin_equity, server.locked_margin, server.fee_maker, server.fee_taker,
                server.position_token0, server.position_token1, server.position_fee0,
                server.position_fee1),
            "an account, position or funding field holds an infinity");
    {
        std::lock_guard lock(server.account_maps_mutex);
        for (const auto* map : {&server.avls, &server.upl_marks}) {
            for (const auto& [coin, amount] : *map) {
                require(finite_or_unset(amount.value), "a per-coin amount holds an infinity");
            }
        }
    }
    // Taken without the guard of acquire, whose release would broadcast the map.
    for (auto* field : {&server.wallets, &server.equity_marks}) {
        std::lock_guard lock(field->mutex);
        for (const auto& [coin, amount] : field->values) {
            require(finite_or_unset(amount.value), "a per-coin map holds an infinity");
        }
    }
    {
        std::lock_guard lock(server.trades_mutex);
        for (const auto& [id, trade] : server.trades) {
            require(not_negative_or_unset(trade.amount.value) &&
                        not_negative_or_unset(trade.price.value) &&
                        finite_or_unset(trade.fee.value),
                    "a fill holds a negative or infinite amount or price");
        }
    }
    std::lock_guard lock(server.orders_mutex);
    for (const auto& order : server.orders) check_order(*order);
}

}  // namespace tavro::fuzz
