#include <cmath>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "adapters/server.hpp"
#include "app/console.hpp"
#include "foundation/commons.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/ipn_server.hpp"
#include "ipn/orderbook_codec.hpp"

namespace tavro::adapters {

namespace {

namespace events = ipn::adapters;

// The level at `index` counted from the side's best exists and has a positive price.
template <typename Side>
bool usable_level(const Side& side, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= side.size()) return false;
    return std::next(side.begin(), index)->second.price > 0;
}

// Rounded to the amount's decimals (halves away from zero), the amount is zero; NaN is not.
template <typename Tag>
bool rounds_to_zero(const currency::Currency<Tag>& amount) {
    return std::round(amount.value * amount.scale) == 0;
}

// A JSON object of the values, or the text "null" for no values.
template <typename Map>
std::string values_object(const Map& values) {
    nlohmann::json object;
    for (const auto& [key, value] : values) object[key] = value;
    return object.dump();
}

}  // namespace

std::shared_ptr<Instrument> Server::get_instrument(const std::string& id) {
    std::lock_guard lock(instruments_mutex);
    for (const auto& candidate : instruments) {
        if (candidate->id == id) return candidate;
    }
    return nullptr;
}

std::shared_ptr<Instrument> Server::get_instrument(const std::string& ticker,
                                                   const ContractType& type) {
    std::lock_guard lock(instruments_mutex);
    for (const auto& candidate : instruments) {
        if (candidate->ticker == ticker &&
            (type == ContractType::undefined || candidate->contract_type == type)) {
            return candidate;
        }
    }
    return nullptr;
}

void Server::set_instrument(const std::string& name) {
    console::log("Setting instrument to <" + name + ">");
    registry->set_string("ticker", name);
    instrument.store(nullptr);
    // What the fields hold belongs to the instrument selected before. An operative adapter falls
    // with the venue's reopening, which returns them to their defaults; one that is not has kept
    // what its polls wrote meanwhile.
    if (!operative.get()) default_all();
    set_instrument_proc(std::shared_ptr<Instrument>());
    broadcast_instrument();
}

void Server::broadcast_instrument() {
    broadcast_event(events::Broadcast_Instrument::topic,
                    registry->get_string("ticker", default_ticker));
}

void Server::set_orderbook_channel(const std::string& channel) {
    if (registry->get_string("channel", "") == channel) return;
    if (!set_orderbook_channel_proc(registry->get_string("channel", ""), channel)) return;
    registry->set_string("channel", channel);
    broadcast_orderbook_channel();
}

void Server::broadcast_orderbook_channel() {
    broadcast_event(events::Broadcast_OrderbookChannel::topic,
                    registry->get_string("channel", default_channel));
}

void Server::broadcast_orderbook_channels_list() {
    std::vector<std::string> items;
    for (const auto& [key, label] : get_orderbook_channels()) items.push_back(key + "\t" + label);
    broadcast_items(events::Broadcast_OrderbookChannelsList::topic, items);
}

void Server::broadcast_instruments_list() {
    nlohmann::json list;
    for (const auto& each : instruments) list.push_back(each->dump());
    broadcast_event(events::Broadcast_InstrumentsList::topic, list.dump());
}

void Server::broadcast_orderbook(BookLevels levels) {
    std::lock_guard lock(orderbook_mutex);
    if (encode_orderbook(levels)) hand_off_orderbook();
}

bool Server::encode_orderbook(BookLevels levels) {
    const bool was_current = orderbook_payload_current;
    orderbook_payload_current = false;
    if (!usable_level(orderbook.asks, orderbook.ask_index)) return false;
    if (!usable_level(orderbook.bids, orderbook.bid_index)) return false;

    // The payload is the levels, written again only where the book changed, and the time. When
    // the writer kept the levels of the payload last sent, only the time can tell them apart.
    bool levels_as_sent = was_current && levels == BookLevels::as_last_encoded;
    if (!levels_as_sent) levels_as_sent = !orderbook_payload.update(orderbook) && was_current;
    orderbook_payload_current = true;
    const std::int64_t now =
        events::Broadcast_Orderbook::time_field(events::Broadcast_Orderbook::system_clock_now());
    if (levels_as_sent && now == last_orderbook_time) return false;
    char time_field[events::Broadcast_Orderbook::MAX_TIME_BYTES];
    const char* const time_end = events::Broadcast_Orderbook::write_time(time_field, now);
    const std::string_view time(time_field, static_cast<std::size_t>(time_end - time_field));
    if (!levels_as_sent && orderbook_payload.is_payload(last_orderbook_payload, time)) return false;
    last_orderbook_payload.clear();
    orderbook_payload.append_payload(last_orderbook_payload, time);
    last_orderbook_time = now;
    return true;
}

void Server::hand_off_orderbook() {
    // A frame made for no connection would only be thrown away.
    if (!ipn_server->is_serving()) return;
    static const std::string frame_start =
        ipn::RawEvent(events::Broadcast_Orderbook::topic, std::string()).dump();
    auto frame = std::make_shared<std::string>();
    frame->reserve(frame_start.size() + last_orderbook_payload.size());
    frame->append(frame_start).append(last_orderbook_payload);
    send_frame(std::shared_ptr<const std::string>(std::move(frame)));
}

void Server::set_core_id(const std::string& id) {
    {
        std::lock_guard lock(core_mutex);
        core_id = id;
    }
    broadcast_core_id();
}

void Server::broadcast_core_id() {
    std::string id;
    {
        std::lock_guard lock(core_mutex);
        id = core_id;
    }
    broadcast_event(events::Broadcast_CoreID::topic, id);
}

void Server::set_core_address(const std::string& address) {
    {
        std::lock_guard lock(core_mutex);
        core_address = address;
    }
    broadcast_core_address();
}

void Server::broadcast_core_address() {
    std::string address;
    {
        std::lock_guard lock(core_mutex);
        address = core_address;
    }
    broadcast_event(events::Broadcast_CoreAddress::topic, address);
}

namespace {

// Stores, erases or keeps one per-coin amount; the caller broadcasts unless nothing changed.
bool update_amount(std::map<std::string, currency::Currency<currency::ASSET>>& values,
                   const std::string& key, const currency::Currency<currency::ASSET>& amount) {
    auto found = values.find(key);
    if (found != values.end() && found->second == amount.value) return false;
    if (rounds_to_zero(amount)) {
        values.erase(key);
    } else {
        values[key].value = amount.value;
    }
    return true;
}

}  // namespace

void Server::set_upl_mark(const std::string& key, const AssetAmount& amount) {
    std::lock_guard lock(account_maps_mutex);
    if (update_amount(upl_marks, key, amount)) broadcast_upl_marks();
}

void Server::set_avl(const std::string& coin, const AssetAmount& amount) {
    std::lock_guard lock(account_maps_mutex);
    if (update_amount(avls, coin, amount)) broadcast_avls();
}

void Server::broadcast_avls() const {
    std::map<std::string, double> values;
    {
        std::lock_guard lock(account_maps_mutex);
        for (const auto& [coin, amount] : avls) values[coin] = amount.value;
    }
    broadcast_event(events::Broadcast_AVLS::topic, values_object(values));
}

void Server::broadcast_upl_marks() const {
    std::map<std::string, double> totals;
    {
        std::lock_guard lock(account_maps_mutex);
        for (const auto& [key, amount] : upl_marks) {
            std::string currency_key = key;
            {
                std::lock_guard instruments_lock(instruments_mutex);
                for (const auto& candidate : instruments) {
                    if (candidate->id == key) {
                        currency_key = candidate->currency;
                        break;
                    }
                }
            }
            totals[currency_key] += amount.value;
        }
    }
    broadcast_event(events::Broadcast_UPL_Marks::topic, values_object(totals));
}

void Server::broadcast_position_tokens() {
    AssetAmount fee1 = position_fee1.get();
    AssetAmount fee0 = position_fee0.get();
    AssetAmount token1 = position_token1.get();
    AssetAmount token0 = position_token0.get();
    std::string id = "0";
    if (!rounds_to_zero(position_token0.get()) || !rounds_to_zero(position_token1.get())) {
        id = std::to_string(position_id.get());
    }
    auto text = [](const AssetAmount& amount) {
        return commons::to_string_with_precision(amount, 8, false);
    };
    broadcast_items(events::Broadcast_PositionTokens::topic,
                    {id, text(token0), text(token1), text(fee0), text(fee1)});
}

}  // namespace tavro::adapters
