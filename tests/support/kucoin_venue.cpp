#include "support/kucoin_venue.hpp"

#include <algorithm>

#include "support/kucoin_venue_protocol.hpp"
#include "support/kucoin_venue_records.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

std::string kucoin_success(const std::string& data_json) {
    return R"({"code":"200000","data":)" + data_json + "}";
}

std::string kucoin_error(const std::string& code, const std::optional<std::string>& message) {
    Json reply = {{"code", code}};
    if (message) reply["msg"] = *message;
    return reply.dump();
}

KuCoinVenue::KuCoinVenue(const TestCertificate& certificate, KuCoinCredentials credentials,
                         std::uint16_t port)
    : KuCoinVenue(std::make_shared<KuCoinProtocol>(std::move(credentials)), certificate, port) {}

KuCoinVenue::KuCoinVenue(std::shared_ptr<KuCoinProtocol> protocol,
                         const TestCertificate& certificate, std::uint16_t port)
    : LocalVenue(certificate, protocol, port), protocol(protocol) {}

const KuCoinCredentials& KuCoinVenue::credentials() const { return protocol->credentials; }

std::string KuCoinVenue::public_address() const { return websocket_address(PUBLIC_PATH); }

std::string KuCoinVenue::private_address() const { return websocket_address(PRIVATE_PATH); }

std::string KuCoinVenue::trading_address() const { return websocket_address(TRADING_PATH); }

void KuCoinVenue::set_clock(Clock clock) {
    protocol->sessions.change(
        [&](KuCoinProtocol::Sessions& state) { state.clock = std::move(clock); });
}

std::int64_t KuCoinVenue::now_milliseconds() const { return protocol->now(); }

void KuCoinVenue::set_instruments(std::vector<KuCoinInstrument> instruments) {
    protocol->account.change(
        [&](KuCoinProtocol::Account& state) { state.instruments = std::move(instruments); });
}

std::vector<KuCoinInstrument> KuCoinVenue::instruments() const {
    return protocol->account.read(
        [](const KuCoinProtocol::Account& state) { return state.instruments; });
}

void KuCoinVenue::set_account_name(const std::string& name) {
    protocol->account.change([&](KuCoinProtocol::Account& state) { state.account_name = name; });
}

void KuCoinVenue::set_fee_rates(const std::string& maker, const std::string& taker) {
    protocol->account.change([&](KuCoinProtocol::Account& state) {
        state.maker_fee_rate = maker;
        state.taker_fee_rate = taker;
    });
}

void KuCoinVenue::set_overview(KuCoinOverview overview) {
    protocol->account.change(
        [&](KuCoinProtocol::Account& state) { state.overview = std::move(overview); });
}

void KuCoinVenue::set_positions(std::vector<KuCoinPosition> positions) {
    protocol->trading.change(
        [&](KuCoinTrading& engine) { engine.set_positions(std::move(positions)); });
}

std::vector<KuCoinPosition> KuCoinVenue::positions() const {
    return protocol->trading.read([](const KuCoinTrading& engine) { return engine.positions(); });
}

void KuCoinVenue::set_balances(std::vector<KuCoinBalance> balances) {
    protocol->account.change(
        [&](KuCoinProtocol::Account& state) { state.balances = std::move(balances); });
}

void KuCoinVenue::set_fundings(std::vector<KuCoinFunding> fundings) {
    protocol->account.change(
        [&](KuCoinProtocol::Account& state) { state.fundings = std::move(fundings); });
}

void KuCoinVenue::set_ledger(std::vector<KuCoinLedgerEntry> entries) {
    protocol->account.change(
        [&](KuCoinProtocol::Account& state) { state.ledger = std::move(entries); });
}

void KuCoinVenue::set_open_orders(Json records) {
    protocol->account.change(
        [&](KuCoinProtocol::Account& state) { state.open_orders = std::move(records); });
}

void KuCoinVenue::set_order_history(Json records) {
    protocol->account.change(
        [&](KuCoinProtocol::Account& state) { state.order_history = std::move(records); });
}

void KuCoinVenue::repeat_history_page(bool repeat) {
    protocol->sessions.change(
        [&](KuCoinProtocol::Sessions& state) { state.repeat_history_page = repeat; });
}

void KuCoinVenue::set_leverage(const std::string& symbol, const std::string& leverage) {
    protocol->account.change(
        [&](KuCoinProtocol::Account& state) { state.leverages[symbol] = leverage; });
}

std::string KuCoinVenue::leverage(const std::string& symbol) const {
    return protocol->account.read([&](const KuCoinProtocol::Account& state) {
        const auto found = state.leverages.find(symbol);
        return found == state.leverages.end() ? std::string(KuCoinProtocol::DEFAULT_LEVERAGE)
                                              : found->second;
    });
}

void KuCoinVenue::reply(const std::string& key, const std::string& data_json) {
    set_reply(key, RestReply::raw(200, kucoin_success(data_json)));
}

void KuCoinVenue::reply_error(const std::string& key, const std::string& code,
                              const std::optional<std::string>& message) {
    set_reply(key, RestReply::raw(200, kucoin_error(code, message)));
}

void KuCoinVenue::set_login_mode(LoginMode mode, const std::string& path) {
    protocol->sessions.change([&](KuCoinProtocol::Sessions& state) {
        for (const char* connection : {PRIVATE_PATH, TRADING_PATH}) {
            if (path.empty() || path == connection) state.login_modes[connection] = mode;
        }
    });
}

void KuCoinVenue::set_ping_interval(const std::string& path, std::int64_t milliseconds) {
    protocol->sessions.change(
        [&](KuCoinProtocol::Sessions& state) { state.ping_intervals[path] = milliseconds; });
}

void KuCoinVenue::set_subscription_answer(const std::string& channel, SubscriptionAnswer answer) {
    protocol->sessions.change([&](KuCoinProtocol::Sessions& state) {
        if (answer == SubscriptionAnswer::at_once) {
            state.subscription_answers.erase(channel);
        } else {
            state.subscription_answers[channel] = answer;
        }
    });
}

void KuCoinVenue::release_subscriptions() { protocol->release_subscriptions(); }

std::size_t KuCoinVenue::publish(const std::string& path, const std::string& channel,
                                 const std::string& symbol, const std::string& text) {
    return protocol->deliver(path, channel, symbol, text);
}

std::size_t KuCoinVenue::push_book(const std::string& symbol, const std::vector<KuCoinLevel>& asks,
                                   const std::vector<KuCoinLevel>& bids) {
    const Json data = {{"a", book_levels(asks)}, {"b", book_levels(bids)}};
    return publish(PUBLIC_PATH, "obu", symbol, kucoin_push("obu.FUTURES", data));
}

std::size_t KuCoinVenue::push_trade(const std::string& symbol, const std::string& side,
                                    const std::string& price, const std::string& quantity) {
    const Json data = {
        {"M", protocol->now()}, {"s", symbol}, {"S", side}, {"p", price}, {"q", quantity}};
    return publish(PUBLIC_PATH, "trade", symbol, kucoin_push("trade.FUTURES", data));
}

std::size_t KuCoinVenue::push_mark_price(const std::string& symbol, const std::string& mark_price,
                                         const std::string& index_price) {
    const Json data = {{"mp", mark_price}, {"ip", index_price}};
    return publish(PUBLIC_PATH, "mark-price", symbol, kucoin_push("mark-price", data));
}

std::size_t KuCoinVenue::push_funding_rate(const std::string& symbol, const std::string& rate) {
    return publish(PUBLIC_PATH, "funding-fee", symbol,
                   kucoin_push("funding-fee", Json{{"fr", rate}}));
}

std::size_t KuCoinVenue::push_order_event(const KuCoinOrderEvent& event) {
    return publish(PRIVATE_PATH, "order", event.symbol,
                   kucoin_push("order.UNIFIED", order_event_data(event)));
}

std::size_t KuCoinVenue::push_execution(const KuCoinExecution& execution) {
    return publish(PRIVATE_PATH, "execution", execution.symbol,
                   kucoin_push("execution.UNIFIED", execution_data(execution)));
}

std::size_t KuCoinVenue::push_position(const KuCoinPosition& position) {
    return publish(PRIVATE_PATH, "position", position.symbol,
                   kucoin_push("position.UNIFIED", position_event_data(position)));
}

std::size_t KuCoinVenue::push_leverage(const std::string& symbol, const std::string& leverage) {
    return publish(PRIVATE_PATH, "leverage", symbol,
                   kucoin_push("leverage.UNIFIED", leverage_event_data(symbol, leverage)));
}

void KuCoinVenue::refuse_trading_requests(const std::string& op, const std::string& code,
                                          const std::string& message) {
    protocol->sessions.change([&](KuCoinProtocol::Sessions& state) {
        if (code.empty()) {
            state.trading_refusals.erase(op);
        } else {
            state.trading_refusals[op] = KuCoinRefusal{code, message};
        }
    });
}

void KuCoinVenue::withhold_trading_replies(bool withhold) {
    protocol->sessions.change(
        [&](KuCoinProtocol::Sessions& state) { state.withhold_trading_replies = withhold; });
}

void KuCoinVenue::enable_order_stream(bool enabled) {
    protocol->sessions.change(
        [&](KuCoinProtocol::Sessions& state) { state.order_stream = enabled; });
}

void KuCoinVenue::move_book(const std::string& symbol, const std::vector<KuCoinLevel>& asks,
                            const std::vector<KuCoinLevel>& bids) {
    const auto instrument = protocol->instrument(symbol);
    if (!instrument) return;
    const KuCoinFeeRates fees = protocol->fee_rates();
    protocol->trade([&](KuCoinTrading& engine, std::int64_t now) {
        return std::optional(engine.move_book(*instrument, asks, bids, fees, now));
    });
}

bool KuCoinVenue::fill_order(const std::string& id, const std::string& size) {
    const KuCoinFeeRates fees = protocol->fee_rates();
    return protocol->trade(
        [&](KuCoinTrading& engine, std::int64_t now) { return engine.fill(id, size, fees, now); });
}

bool KuCoinVenue::cancel_order(const std::string& id, const std::string& reason) {
    return protocol->trade(
        [&](KuCoinTrading& engine, std::int64_t now) { return engine.cancel(id, reason, now); });
}

bool KuCoinVenue::forget_order(const std::string& id) {
    const bool taken =
        protocol->trading.change([&](KuCoinTrading& engine) { return engine.forget(id); });
    const bool recorded = protocol->account.change([&](KuCoinProtocol::Account& state) {
        const auto named = [&](const Json& record) {
            return text_member(record, "clientOid") == id || text_member(record, "orderId") == id;
        };
        bool found = false;
        for (Json* records : {&state.open_orders, &state.order_history}) {
            const std::size_t before = records->size();
            records->erase(std::remove_if(records->begin(), records->end(), named), records->end());
            found = found || records->size() != before;
        }
        return found;
    });
    return taken || recorded;
}

std::vector<KuCoinOrderEvent> KuCoinVenue::orders() const {
    return protocol->trading.read([](const KuCoinTrading& engine) { return engine.orders(); });
}

std::vector<std::string> KuCoinVenue::trading_requests(const std::string& op) const {
    std::vector<std::string> texts;
    for (const auto& frame : frames(TRADING_PATH)) {
        const Json request = Json::parse(frame.text, nullptr, false);
        if (op.empty() || (request.is_object() && text_member(request, "op") == op)) {
            texts.push_back(frame.text);
        }
    }
    return texts;
}

bool KuCoinVenue::wait_for_logins(const std::string& path, std::size_t count,
                                  std::chrono::milliseconds timeout) {
    return protocol->sessions.wait(timeout, [&](const KuCoinProtocol::Sessions& state) {
        const auto found = state.logins.find(path);
        return found != state.logins.end() && found->second >= count;
    });
}

std::vector<KuCoinSubscription> KuCoinVenue::subscriptions(const std::string& path) const {
    return protocol->sessions.read([&](const KuCoinProtocol::Sessions& state) {
        std::vector<KuCoinSubscription> listed;
        const auto found = state.subscriptions.find(path);
        if (found == state.subscriptions.end()) return listed;
        for (const auto& entry : found->second) {
            listed.push_back({entry.connection.number(), entry.channel, entry.symbol, entry.depth});
        }
        return listed;
    });
}

bool KuCoinVenue::wait_for_subscriptions(const std::string& path, std::size_t count,
                                         std::chrono::milliseconds timeout) {
    return protocol->sessions.wait(timeout, [&](const KuCoinProtocol::Sessions& state) {
        const auto found = state.subscriptions.find(path);
        return found != state.subscriptions.end() && found->second.size() >= count;
    });
}

}  // namespace tavro::test
