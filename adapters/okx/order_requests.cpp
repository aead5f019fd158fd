#include <algorithm>
#include <variant>
#include <vector>

#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/order_texts.hpp"
#include "adapters/order_instrument.hpp"
#include "foundation/commons.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

constexpr std::size_t ORDER_REQUEST_ID_LENGTH = 32;
constexpr std::size_t AMEND_REQUEST_ID_LENGTH = 16;

const std::string NOT_LOGGED_IN = "Private connection to exchange is not logged in";
const std::string NO_INSTRUMENT = "No active instrument selected on adapter";

bool private_connection_ready(const OkxServer& server) {
    return server.private_api_client.state.load() == ipn::WebSocketClient::CONNECTED &&
           server.private_connection.is_logged_in();
}

okx::InstrumentName name_of(const Instrument& instrument) {
    return {instrument.ticker, instrument.instrument_code, instrument.tick_size};
}

// The instrument id of the order a request acts on: the registry's order first, then the venue's
// open orders; empty for an order known to neither.
template <typename Id>
std::string known_instrument_id(OkxServer& server, const Id& id) {
    {
        std::lock_guard lock(server.orders_mutex);
        if (auto order = server.get_order(id, false)) return order->instrument_id;
    }
    std::lock_guard lock(server.active_orders_mutex);
    if (auto order = server.get_active_order_by_id(id, false)) return order->instrument_id;
    return {};
}

// The order's own instrument, or the current one for an order without one; empty when neither
// is known.
std::shared_ptr<Instrument> instrument_for(OkxServer& server, const std::string& instrument_id) {
    if (instrument_id.empty()) return server.instrument.load();
    return server.get_instrument(instrument_id);
}

template <typename Id>
void send_cancellation(OkxServer& server, const Id& id, const uid& request) {
    const std::string instrument_id = known_instrument_id(server, id);
    const auto target = instrument_for(server, instrument_id);
    if (!target) {
        server.notify_order_cancellation_request_rejected(
            request, instrument_id.empty()
                         ? NO_INSTRUMENT
                         : "Instrument <" + instrument_id + "> of the order is unknown");
        return;
    }
    if (!private_connection_ready(server)) {
        server.notify_order_cancellation_request_rejected(request, NOT_LOGGED_IN);
        return;
    }
    server.notify_order_cancellation_request_sent(request);
    server.private_send_text(okx::cancel_order_text(request.text, name_of(*target), id));
}

}  // namespace

// An order that names no instrument is given the current one, so that its cancellation and its
// moves, which go to the order's own instrument, still reach it after an instrument change.
bool OkxServer::place_order_proc(const OrderType& type, const InternalOrderID& internal_order_id,
                                 const OrderSide& side, ContractQuantity quantity,
                                 AssetAmount price, const bool& reduce_only, std::string& error) {
    const auto current = placement_instrument(*this, internal_order_id, error);
    if (!current) {
        if (error == NO_SELECTED_INSTRUMENT) error = NO_INSTRUMENT;
        return false;
    }
    if (!private_connection_ready(*this)) {
        error = NOT_LOGGED_IN;
        return false;
    }
    private_send_text(okx::place_order_text(commons::random_string(ORDER_REQUEST_ID_LENGTH),
                                            name_of(*current), type, internal_order_id.value, side,
                                            quantity, price, reduce_only));
    return true;
}

// Every failure is thrown, so that the core reports the move as failed instead of leaving it
// pending without an answer.
void OkxServer::move_order_proc(const std::string& internal_order_id, const AssetAmount& price,
                                const std::string& request_uid) {
    static const std::string CONTEXT = "tavro::adapters::OkxServer::move_order_proc()";
    const InternalOrderID id(internal_order_id);
    const std::string instrument_id = known_instrument_id(*this, id);
    const auto target = instrument_for(*this, instrument_id);
    if (!target) {
        throw tavro::exception(instrument_id.empty()
                                   ? NO_INSTRUMENT
                                   : "Instrument <" + instrument_id + "> of the order is unknown",
                               CONTEXT);
    }
    if (!private_connection_ready(*this)) throw tavro::exception(NOT_LOGGED_IN, CONTEXT);
    const std::string request_id = commons::random_string(AMEND_REQUEST_ID_LENGTH);
    const std::string amend_id =
        request_uid.empty() ? commons::random_string(AMEND_REQUEST_ID_LENGTH) : request_uid;
    private_send_text(
        okx::amend_order_text(request_id, name_of(*target), internal_order_id, price, amend_id));
}

void OkxServer::cancel_order_proc(const ExternalOrderID& external_order_id, const uid& request) {
    send_cancellation(*this, external_order_id, request);
}

void OkxServer::cancel_order_proc(const InternalOrderID& internal_order_id, const uid& request) {
    send_cancellation(*this, internal_order_id, request);
}

// Every order this adapter has placed or is about to place (by venue id once known, else by
// client order id), then every open order the last poll saw that those do not cover. The core
// ends an order still queued unsent, and has the cancellation of one on its way wait for the
// venue's answer to it.
void OkxServer::cancel_all_orders_proc() {
    std::vector<std::variant<ExternalOrderID, InternalOrderID>> targets;
    {
        std::lock_guard lock(orders_mutex);
        std::vector<std::string> venue_ids;
        std::vector<std::string> client_ids;
        // The states sought are unfinished ones: the orders that ended long ago are not visited.
        orders.each_unfinished([&](const std::shared_ptr<Order>& order) {
            using State = OrderProcessingState;
            const State state = order->processing_state;
            if (state != State::queued && state != State::sending && state != State::sent &&
                state != State::accepted && state != State::active) {
                return;
            }
            if (!order->external_order_id.value.empty()) {
                targets.emplace_back(order->external_order_id);
                venue_ids.push_back(order->external_order_id.value);
            } else {
                targets.emplace_back(order->internal_order_id);
                client_ids.push_back(order->internal_order_id.value);
            }
        });
        auto covered = [](const std::vector<std::string>& ids, const std::string& id) {
            return !id.empty() && std::find(ids.begin(), ids.end(), id) != ids.end();
        };
        std::lock_guard active_lock(active_orders_mutex);
        for (const auto& order : active_orders) {
            if (covered(venue_ids, order->external_order_id.value) ||
                covered(client_ids, order->internal_order_id.value)) {
                continue;
            }
            targets.emplace_back(order->external_order_id);
            venue_ids.push_back(order->external_order_id.value);
        }
    }
    for (const auto& target : targets) {
        std::visit([this](const auto& id) { request_cancellation(id, uid::generate()); }, target);
    }
}

}  // namespace tavro::adapters
