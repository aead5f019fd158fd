/*
 * Connects the server's observable fields to the event stream, the registry, the console and the
 * journal. A set that changes a field runs the callbacks installed here; their payload goes
 * through broadcast_event into a frame, and send_frame passes that to a collection on this thread
 * or to the IPN server. The connected and operative flags drive the bulk work: a rise sends the
 * current picture, a fall returns fields to their defaults through the same set, so those that
 * change announce it themselves.
 */
#include <cstdio>
#include <nlohmann/json.hpp>

#include "adapters/frame_collection.hpp"
#include "adapters/server.hpp"
#include "app/console.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/ipn_server.hpp"
#include "journal/journal.hpp"

namespace tavro::adapters {

namespace {

namespace events = ipn::adapters;

std::string flag_payload(bool value) { return value ? "1" : "0"; }

// Six decimals: 0.25 goes out as "0.250000" and 0.0000001 as "0.000000". The largest double has
// 309 digits before the point, so with sign, point, decimals and closing zero it needs 318 of the
// 400 bytes.
std::string double_payload(double value) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

// Takes enums and plain integers. The 64-bit dwell time count is cut to 32 bits here, so
// 2147483647 ms, about 24.8 days, is the longest that goes out unchanged.
template <typename Enum>
std::string integer_payload(Enum value) {
    return std::to_string(static_cast<std::int32_t>(value));
}

template <typename Tag>
std::string amount_payload(const currency::Currency<Tag>& amount) {
    return static_cast<std::string>(amount);
}

std::string enabled_word(bool value) { return value ? "ENABLED" : "DISABLED"; }

}  // namespace

void Server::broadcast_event(std::uint16_t topic, std::string payload) const {
    // A frame made for no connection would only be thrown away.
    if (!ipn_server->is_serving()) return;
    send_frame(
        std::make_shared<const std::string>(ipn::RawEvent(topic, std::move(payload)).dump()));
}

void Server::send_frame(std::shared_ptr<const std::string> frame) const {
    // A collection on this thread takes the frame in place of the broadcast, so the same broadcast
    // methods can fill a snapshot.
    if (FrameCollection* snapshot = FrameCollection::on_this_thread()) {
        snapshot->add(std::move(frame));
    } else {
        ipn_server->broadcast(std::move(frame));
    }
}

void Server::broadcast_operative() const {
    broadcast_event(events::Broadcast_ExchangeOperative::topic, flag_payload(operative.get()));
}

void Server::broadcast_items(std::uint16_t topic, const std::vector<std::string>& items) const {
    broadcast_event(topic, ipn::join_items(items));
}

// Must run before other threads use the fields, as the callbacks are assigned without a lock. They
// hold `this` and run on whichever thread calls set.
void Server::install_field_callbacks() {
    // A broadcaster that reads the field's value under its mutex and sends it with `format`.
    auto sends = [this](std::uint16_t topic, auto format) {
        // get() can lock the field because set has released the mutex by the time it notifies. The
        // payload is the value at sending time: if two threads set 1 and then 2 in quick
        // succession, both events may carry 2.
        return [this, topic, format](const auto* field) {
            broadcast_event(topic, format(field->get()));
        };
    };
    // The name of a function template cannot be passed for an `auto` parameter, which has no
    // single type to deduce; a generic lambda can.
    auto amount = [](const auto& value) { return amount_payload(value); };
    auto integer = [](const auto& value) { return integer_payload(value); };
    // Writes a setting back to the registry file at once.
    auto store = [this](const char* key, nlohmann::json value) {
        // Reached from on_change handlers, so setting a value already held writes nothing.
        registry->with_data([&](nlohmann::json& data) { data[key] = std::move(value); });
        registry->save();
    };
    auto journal_entity = [this](const std::string& name, const std::string& value) {
        notify_journal_record(journal::decorate_entity(name, value), JournalRecordType::message);
    };

    moving_enabled.broadcaster = sends(events::Broadcast_MovingEnabled::topic, flag_payload);
    // The helper lambdas are locals of this function, so they are captured by copy to outlive it.
    // on_change runs before the broadcaster: the setting is stored before robots hear of it, and
    // an exception from the store leaves through set with nothing broadcast.
    moving_enabled.on_change = [=](const ServerField<bool>* field) {
        bool value = field->get();
        store("moving_enabled", value);
        console::log("Order moving is <" + enabled_word(value) + ">");
        journal_entity("Order moving", enabled_word(value));
    };

    moving_method.broadcaster = sends(events::Broadcast_MovingMethod::topic, integer);
    moving_method.on_change = [=](const ServerField<MovingMethod>* field) {
        MovingMethod value = field->get();
        // The registry and the event carry the number; the console and the journal show the label.
        store("moving_method", static_cast<std::int32_t>(value));
        console::log("Order moving method is set to <" + moving_method_label(value) + ">");
        journal_entity("Order moving method", moving_method_label(value));
    };

    moving_chase_enabled.broadcaster =
        sends(events::Broadcast_MovingChaseEnabled::topic, flag_payload);
    moving_chase_enabled.on_change = [=](const ServerField<bool>* field) {
        bool value = field->get();
        store("moving_chase_enabled", value);
        console::log("Order moving condition chase is <" + enabled_word(value) + ">");
        journal_entity("Order moving condition chase", enabled_word(value));
    };

    moving_chase_dwell_time.broadcaster =
        sends(events::Broadcast_MovingChaseDwellTime::topic,
              [](std::chrono::milliseconds value) { return integer_payload(value.count()); });
    moving_chase_dwell_time.on_change = [=](const ServerField<std::chrono::milliseconds>* field) {
        auto count = static_cast<std::int32_t>(field->get().count());
        store("moving_chase_dwell_time", count);
        console::log("Order moving condition chase dwell time is set to <" + std::to_string(count) +
                     " ms>");
        journal_entity("Order moving condition chase dwell time", std::to_string(count) + " ms");
    };

    moving_chase_slip_threshold.broadcaster =
        sends(events::Broadcast_MovingChaseSlipThreshold::topic, amount);
    moving_chase_slip_threshold.on_change = [=](const ServerField<RpsAmount>* field) {
        RpsAmount value = field->get();
        store("moving_chase_slip_threshold", value.value);
        console::log("Order moving condition chase slip threshold is set to <" +
                     value.as_string(true) + ">");
        journal_entity("Order moving condition chase slip threshold", value.as_string(true));
    };

    connected.on_change = [this](const ServerField<bool>* field) {
        if (field->get()) {
            console::log("Adapter is CONNECTED");
            broadcast_all(Picture::rise);
        } else {
            console::log("Adapter is DISCONNECTED");
            // When operative was true, this set already runs default_all through its own
            // on_change. When it was false, the set runs no callback, so the call below is what
            // resets the fields. After a first pass the second finds the plain fields at their
            // defaults and is silent for them, but the two maps and the position tokens are sent
            // again.
            operative.set(false);
            default_all();
        }
    };

    // The flag is sent here, not by a broadcaster that would follow the reset: a client hears it
    // fall before the values the fall resets, and rise after the picture.
    operative.on_change = [this](const ServerField<bool>* field) {
        // broadcast_operative reads the flag anew, so if another thread flips it meanwhile, the
        // event carries the newer state and not the one of this branch.
        if (field->get()) {
            console::log("Adapter is OPERATIVE");
            broadcast_all(Picture::rise);
            broadcast_operative();
        } else {
            console::log("Adapter is INOPERATIVE");
            broadcast_operative();
            default_all();
        }
    };

    letter.broadcaster = sends(events::Broadcast_Letter::topic, integer);
    letter.on_change = [](const ServerField<Letter>* field) {
        console::log("Adapter letter is set to <" + letter_text(field->get()) + ">");
    };
    unit_id.broadcaster = sends(events::Broadcast_UnitID::topic, double_payload);
    unit_id.on_change = [](const ServerField<double>* field) {
        console::log("Adapter Unit ID is set to <" + double_payload(field->get()) + ">");
    };
    exchange.broadcaster = sends(events::Broadcast_ExchangeCode::topic, integer);
    exchange_account.broadcaster = sends(events::Broadcast_ExchangeAccount::topic,
                                         [](const std::string& text) { return text; });
    exchange_account.on_change = [](const ServerField<std::string>* field) {
        console::log("Adapter Exchange Account is set to <" + field->get() + ">");
    };

    account_mode.broadcaster = sends(events::Broadcast_AccountMode::topic, integer);
    contract_size.broadcaster = sends(events::Broadcast_CS::topic, amount);
    upl_mark.broadcaster = sends(events::Broadcast_UPL_Mark::topic, amount);
    upl_best.broadcaster = sends(events::Broadcast_UPL_Best::topic, amount);
    eq_mark.broadcaster = sends(events::Broadcast_Equity_Mark::topic, amount);
    wallet.broadcaster = sends(events::Broadcast_Wallet::topic, amount);
    avl.broadcaster = sends(events::Broadcast_AVL::topic, amount);
    position.broadcaster =
        sends(events::Broadcast_Position::topic,
              [](const ContractQuantity& value) { return double_payload(value.value); });
    // The position's prices are shown with the decimals of the selected instrument's tick.
    auto position_price_text = [this](const UsdAmount& price) {
        // Runs under the price field's mutex, hence an atomic and not tick_size.get(), which would
        // take a second lock. With 1 decimal, 100.01 and 100.04 both read 100.0, so a set from one
        // to the other is stored but not sent; with 2 decimals it is sent.
        return currency::fixed_text(price.value, shown_price_decimals.load());
    };
    auto sends_text = [this](std::uint16_t topic) {
        // Only for fields whose `text` is installed: calling an empty std::function throws.
        return [this, topic](const ServerField<UsdAmount>* field) {
            broadcast_event(topic, field->text(field->get()));
        };
    };
    entry_price.text = position_price_text;
    entry_price.broadcaster = sends_text(events::Broadcast_EntryPrice::topic);
    liquidation_price.text = position_price_text;
    liquidation_price.broadcaster = sends_text(events::Broadcast_LiquidationPrice::topic);
    // A price shown with other decimals than the new tick's is sent again.
    tick_size.on_change = [this](const ServerField<double>* field) {
        const std::uint8_t decimals = position_price_decimals(field->get());
        // The new decimals go in before the prices are sent, because the broadcaster formats
        // through `text`, which loads this atomic. The old ones come back for the comparison:
        // going from 2 decimals to 2, both texts match and nothing is sent.
        const std::uint8_t shown = shown_price_decimals.exchange(decimals);
        for (ServerField<UsdAmount>* price : {&entry_price, &liquidation_price}) {
            const double value = price->get().value;
            if (currency::fixed_text(value, shown) != currency::fixed_text(value, decimals)) {
                // Called directly, since setting the price to the value it holds would compare two
                // equal texts and send nothing.
                price->broadcaster(price);
            }
        }
    };
    index_price.broadcaster = sends(events::Broadcast_IndexPrice::topic, double_payload);
    last_price.broadcaster = sends(events::Broadcast_LastPrice::topic, double_payload);
    mark_price.broadcaster = sends(events::Broadcast_MarkPrice::topic, double_payload);
    max_price.broadcaster = sends(events::Broadcast_MaxPrice::topic, double_payload);
    min_price.broadcaster = sends(events::Broadcast_MinPrice::topic, double_payload);
    opened_pos_qty.broadcaster =
        sends(events::Broadcast_OpenedPositionsQuantity::topic, double_payload);
    lot_size.broadcaster = sends(events::Broadcast_LotSize::topic, double_payload);
    leverage.broadcaster = sends(events::Broadcast_Leverage::topic, double_payload);
    max_leverage.broadcaster = sends(events::Broadcast_MaxLeverage::topic, double_payload);
    tick_size.broadcaster = sends(events::Broadcast_TickSize::topic, double_payload);
    max_buy_order_quantity.broadcaster =
        sends(events::Broadcast_MaxBuyOrderQuantity::topic, amount);
    max_sell_order_quantity.broadcaster =
        sends(events::Broadcast_MaxSellOrderQuantity::topic, amount);
    first_funding_rate.broadcaster = sends(events::Broadcast_FirstFundingRate::topic, amount);
    second_funding_rate.broadcaster = sends(events::Broadcast_SecondFundingRate::topic, amount);
    withdrawable_margin.broadcaster = sends(events::Broadcast_WithdrawableMargin::topic, amount);
    margin_ratio.broadcaster = sends(events::Broadcast_MarginRatio::topic, amount);
    margin_health.broadcaster = sends(events::Broadcast_MarginHealth::topic, amount);
    frozen_margin.broadcaster = sends(events::Broadcast_FrozenMargin::topic, amount);
    adjusted_equity.broadcaster = sends(events::Broadcast_AdjustedEquity::topic, amount);
    bxbt.broadcaster = sends(events::Broadcast_BXBT::topic, amount);
    free_margin.broadcaster = sends(events::Broadcast_FreeMargin::topic, amount);
    margin_equity.broadcaster = sends(events::Broadcast_MarginEquity::topic, amount);
    locked_margin.broadcaster = sends(events::Broadcast_LockedMargin::topic, amount);
    base_fee_per_gas.broadcaster = sends(events::Broadcast_BaseFeePerGas::topic, amount);
    fee_taker.broadcaster = sends(events::Broadcast_FeeTaker::topic, amount);
    fee_maker.broadcaster = sends(events::Broadcast_FeeMaker::topic, amount);

    wallets.broadcaster = [this](const AmountMapField* field, const AmountMapField::Map&) {
        // The map argument is not enough, as dump() also looks at `valid`: an invalid map goes out
        // as "", a valid empty one as "[]".
        broadcast_event(events::Broadcast_Wallets::topic, field->dump());
    };
    equity_marks.broadcaster = [this](const AmountMapField*, const AmountMapField::Map& values) {
        // Starts as JSON null and becomes an object at the first key, so an empty map goes out as
        // null and one coin as {"BTC":1.5}. Amounts are bare numbers here, where the wallets send
        // text.
        nlohmann::json object;
        for (const auto& [key, value] : values) object[key] = value.value;
        broadcast_event(events::Broadcast_EquityMarks::topic, object.dump());
    };
}

// Resets what describes the account, the position and the instrument. The moving settings, letter,
// unit id, exchange and exchange account keep their values, as do the connected and operative
// flags.
void Server::default_all() {
    // A set stamps last_set even when the value is already the default, so set_answer refuses the
    // answer to a question asked before the reset. It also forgets the venue time held, so the
    // next push is accepted whatever its venue time.
    auto reset = [](auto& field) { field.set(field.default_value); };
    reset(account_mode);
    reset(contract_size);
    reset(upl_best);
    reset(upl_mark);
    reset(eq_mark);
    reset(wallet);
    reset(avl);
    reset(position);
    reset(entry_price);
    reset(liquidation_price);
    reset(index_price);
    reset(last_price);
    reset(mark_price);
    reset(max_price);
    reset(min_price);
    reset(opened_pos_qty);
    reset(margin_ratio);
    reset(margin_health);
    reset(lot_size);
    reset(leverage);
    reset(max_leverage);
    reset(tick_size);
    reset(bxbt);
    reset(frozen_margin);
    reset(max_buy_order_quantity);
    reset(max_sell_order_quantity);
    reset(first_funding_rate);
    reset(second_funding_rate);
    reset(adjusted_equity);
    reset(withdrawable_margin);
    reset(free_margin);
    reset(locked_margin);
    reset(margin_equity);
    reset(fee_taker);
    reset(fee_maker);

    auto clear_map = [](AmountMapField& field) {
        std::lock_guard lock(field.mutex);
        // Must come before the guard goes, because its release runs the broadcaster: the cleared
        // wallets are then sent as "" and not as "[]". The guard locks the recursive mutex a
        // second time, and being declared after `lock` it is destroyed first. A release counts as
        // a change even if the map was already empty.
        field.valid = false;
        auto guard = field.acquire();
        guard->clear();
    };
    clear_map(wallets);
    clear_map(equity_marks);
    {
        // The block ends the lock before the resets below run callbacks.
        std::lock_guard lock(account_maps_mutex);
        avls.clear();
        upl_marks.clear();
    }

    reset(position_id);
    reset(position_token0);
    reset(position_token1);
    reset(position_fee0);
    reset(position_fee1);
    // These five fields get no broadcaster in install_field_callbacks, so one call sends them,
    // after the last is reset.
    broadcast_position_tokens();
    reset(base_fee_per_gas);
}

// Calls the broadcasters without a set, so no time is stamped and no on_change logs or stores
// anything. Fields are read one after another, not as one consistent picture: a value set
// meanwhile by another thread may appear here and also in an event of its own.
void Server::broadcast_all(Picture picture) {
    auto send = [](const auto& field) {
        if (field.broadcaster) field.broadcaster(&field);
    };
    send(letter);
    send(moving_enabled);
    send(moving_method);
    send(moving_chase_enabled);
    send(moving_chase_dwell_time);
    send(moving_chase_slip_threshold);
    send(unit_id);
    send(exchange);
    send(exchange_account);
    send(account_mode);

    send(contract_size);
    send(upl_best);
    send(upl_mark);
    send(eq_mark);
    send(wallet);
    send(avl);
    send(position);
    send(entry_price);
    send(liquidation_price);

    send(index_price);
    send(last_price);
    send(mark_price);
    send(opened_pos_qty);
    send(margin_ratio);
    send(margin_health);
    send(lot_size);
    send(leverage);
    send(max_leverage);
    send(tick_size);

    send(bxbt);
    send(frozen_margin);
    send(max_buy_order_quantity);
    send(max_sell_order_quantity);
    send(first_funding_rate);
    send(second_funding_rate);
    send(adjusted_equity);
    send(withdrawable_margin);
    send(free_margin);
    send(locked_margin);
    send(margin_equity);
    send(base_fee_per_gas);
    send(fee_taker);
    send(fee_maker);

    auto send_map = [](const AmountMapField& field) {
        // The broadcaster gets the map by reference, so the lock must last for the whole call to
        // keep other threads' edits out.
        std::lock_guard lock(field.mutex);
        if (field.broadcaster) field.broadcaster(&field, field.values);
    };
    send_map(wallets);
    send_map(equity_marks);

    {
        // Held only for the instruments list; the broadcasts below run without it.
        std::lock_guard lock(instruments_mutex);
        broadcast_instruments_list();
    }
    broadcast_orderbook_channels_list();
    broadcast_orderbook();
    // The rise of a flag sends the stepped orders and leaves out the trades further down.
    if (picture == Picture::whole) {
        broadcast_orders();
    } else {
        broadcast_stepped_orders();
    }
    broadcast_orderbook_channel();
    broadcast_instrument();
    broadcast_upl_marks();
    broadcast_avls();
    broadcast_core_address();
    broadcast_core_id();
    if (picture == Picture::whole) broadcast_trades();
    broadcast_position_tokens();
}

}  // namespace tavro::adapters
