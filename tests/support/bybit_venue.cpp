#include "support/bybit_venue.hpp"

#include "support/bybit_venue_protocol.hpp"
#include "support/bybit_venue_records.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

std::string BybitVenue::public_path(const std::string& category) {
    return "/v5/public/" + category;
}

BybitVenue::BybitVenue(const TestCertificate& certificate, BybitCredentials credentials,
                       std::uint16_t port)
    : BybitVenue(std::make_shared<BybitProtocol>(std::move(credentials)), certificate, port) {}

BybitVenue::BybitVenue(std::shared_ptr<BybitProtocol> protocol, const TestCertificate& certificate,
                       std::uint16_t port)
    : LocalVenue(certificate, protocol, port), protocol(protocol) {}

const BybitCredentials& BybitVenue::credentials() const { return protocol->credentials; }

std::string BybitVenue::websocket_api() const { return websocket_address(""); }

void BybitVenue::set_clock(Clock clock) {
    protocol->sessions.change(
        [&](BybitProtocol::Sessions& state) { state.clock = std::move(clock); });
}

std::int64_t BybitVenue::now_milliseconds() const { return protocol->now(); }

void BybitVenue::set_instruments(const std::string& category,
                                 std::vector<BybitInstrument> instruments) {
    protocol->trading->set_instruments(category, std::move(instruments));
}

std::vector<BybitInstrument> BybitVenue::instruments(const std::string& category) const {
    return protocol->trading->instruments(category);
}

void BybitVenue::set_account_note(const std::string& note) {
    protocol->sessions.change([&](BybitProtocol::Sessions& state) { state.account_note = note; });
}

void BybitVenue::set_wallet(BybitWallet wallet) {
    protocol->sessions.change(
        [&](BybitProtocol::Sessions& state) { state.wallet = std::move(wallet); });
}

void BybitVenue::set_positions(std::vector<BybitPosition> positions) {
    protocol->trading->set_positions(std::move(positions));
}

void BybitVenue::reply(const std::string& key, const std::string& result_json) {
    set_reply(key, RestReply::raw(200, bybit_envelope(0, "OK", result_json, protocol->now())));
}

void BybitVenue::reply_error(const std::string& key, int ret_code, const std::string& ret_message) {
    set_reply(key,
              RestReply::raw(200, bybit_envelope(ret_code, ret_message, "{}", protocol->now())));
}

void BybitVenue::set_auth_mode(AuthMode mode, const std::string& path) {
    protocol->sessions.change([&](BybitProtocol::Sessions& state) {
        for (const char* channel : {PRIVATE_PATH, TRADE_PATH}) {
            if (path.empty() || path == channel) state.auth_modes[channel] = mode;
        }
    });
}

void BybitVenue::refuse_trade_requests(const std::string& op, int ret_code,
                                       const std::string& ret_message) {
    protocol->sessions.change([&](BybitProtocol::Sessions& state) {
        if (ret_code == 0) {
            state.trade_refusals.erase(op);
        } else {
            state.trade_refusals[op] = BybitRefusal{ret_code, ret_message};
        }
    });
}

void BybitVenue::enable_order_stream(bool enabled) {
    protocol->sessions.change(
        [&](BybitProtocol::Sessions& state) { state.order_stream = enabled; });
}

void BybitVenue::take_unanswered(const std::string& op, bool enabled) {
    protocol->sessions.change([&](BybitProtocol::Sessions& state) {
        if (enabled) {
            state.unanswered_ops.insert(op);
        } else {
            state.unanswered_ops.erase(op);
        }
    });
}

void BybitVenue::hold_subscription_answers(const std::string& path, bool hold) {
    const auto held = protocol->sessions.change([&](BybitProtocol::Sessions& state) {
        std::vector<BybitProtocol::HeldAnswer> released;
        if (hold) {
            state.held_subscription_paths.insert(path);
            return released;
        }
        state.held_subscription_paths.erase(path);
        std::erase_if(state.held_answers, [&](const BybitProtocol::HeldAnswer& answer) {
            if (answer.connection.path() != path) return false;
            released.push_back(answer);
            return true;
        });
        return released;
    });
    for (const auto& answer : held) answer.connection.send(answer.text);
}

namespace {

bool pushed_if_streaming(BybitProtocol& protocol, const std::vector<Json>& records) {
    const bool streaming = protocol.sessions.read(
        [](const BybitProtocol::Sessions& state) { return state.order_stream; });
    if (streaming && !records.empty()) protocol.deliver_orders(Json(records));
    return !records.empty();
}

}  // namespace

bool BybitVenue::cancel_order_at_venue(const std::string& order_link_id) {
    return pushed_if_streaming(*protocol,
                               protocol->trading->cancel_at_venue(order_link_id, protocol->now()));
}

bool BybitVenue::fill_order_at_venue(const std::string& order_link_id) {
    return pushed_if_streaming(*protocol,
                               protocol->trading->fill_at_venue(order_link_id, protocol->now()));
}

bool BybitVenue::forget_order(const std::string& order_link_id) {
    return protocol->trading->forget(order_link_id);
}

std::size_t BybitVenue::push_orderbook(const BybitBookFrame& frame) {
    const std::string topic = "orderbook." + std::to_string(frame.depth) + "." + frame.symbol;
    const auto update_id = protocol->sessions.change(
        [&](BybitProtocol::Sessions& state) { return ++state.update_ids[topic]; });
    return protocol->deliver(
        public_path(frame.category), topic,
        orderbook_frame(frame, update_id, protocol->next_sequence(), protocol->now()));
}

std::size_t BybitVenue::push_ticker(const BybitTickerFrame& frame) {
    return protocol->deliver(public_path(frame.category), "tickers." + frame.symbol,
                             ticker_frame(frame, protocol->next_sequence(), protocol->now()));
}

std::size_t BybitVenue::push_order_records(const std::vector<BybitOrderRecord>& records) {
    Json data = Json::array();
    for (const auto& record : records) data.push_back(bybit_order_record(record));
    return protocol->deliver_orders(data);
}

std::size_t BybitVenue::push_order_data(const std::string& data_json) {
    return protocol->deliver_orders(Json::parse(data_json));
}

void BybitVenue::move_book(const std::string& category, const std::string& symbol,
                           const std::vector<BybitLevel>& asks,
                           const std::vector<BybitLevel>& bids) {
    const auto records =
        protocol->trading->move_book(category, symbol, asks, bids, protocol->now());
    const bool streaming = protocol->sessions.read(
        [](const BybitProtocol::Sessions& state) { return state.order_stream; });
    if (streaming && !records.empty()) protocol->deliver_orders(Json(records));
}

bool BybitVenue::wait_for_auths(const std::string& path, std::size_t count,
                                std::chrono::milliseconds timeout) {
    return protocol->sessions.wait(timeout, [&](const BybitProtocol::Sessions& state) {
        const auto found = state.auths.find(path);
        return found != state.auths.end() && found->second >= count;
    });
}

std::vector<BybitSubscription> BybitVenue::subscriptions(const std::string& path) const {
    return protocol->sessions.read([&](const BybitProtocol::Sessions& state) {
        std::vector<BybitSubscription> listed;
        const auto found = state.subscriptions.find(path);
        if (found == state.subscriptions.end()) return listed;
        for (const auto& entry : found->second) {
            listed.push_back({entry.connection.number(), entry.topic});
        }
        return listed;
    });
}

bool BybitVenue::wait_for_subscription(const std::string& path, const std::string& topic,
                                       std::chrono::milliseconds timeout) {
    return protocol->sessions.wait(timeout, [&](const BybitProtocol::Sessions& state) {
        const auto found = state.subscriptions.find(path);
        return found != state.subscriptions.end() &&
               std::any_of(
                   found->second.begin(), found->second.end(),
                   [&](const BybitProtocol::Subscription& entry) { return entry.topic == topic; });
    });
}

std::vector<BybitOrderRecord> BybitVenue::orders() const { return protocol->trading->orders(); }

std::vector<BybitExecution> BybitVenue::executions() const {
    return protocol->trading->executions();
}

}  // namespace tavro::test
