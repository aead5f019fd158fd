// The whole KuCoin adapter with orders registered (one awaiting its acknowledgement, one live
// with a move pending). An input is one or more texts, a line each: each JSON object is handed
// in order to the message hooks of the adapter's public, private and trading connections, then,
// when it is a success reply, taken as the reply of each poll and applied as the poll applies it,
// then the unrealised profit at the best price is valued; all once with the linear contract
// selected and once with the inverse one. Only tavro::exception escapes, and what the core holds
// after each text passes check_server_state: every field, book level, order and fill finite or
// unset and of its sign. The funding state leaves the clock room for the requests timed from it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "adapters/kucoin/account_records.hpp"
#include "adapters/kucoin/funding_state.hpp"
#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/kucoin/order_records.hpp"
#include "adapters/kucoin/position_records.hpp"
#include "adapters/kucoin/venue_reply.hpp"
#include "adapters/venue_frame.hpp"
#include "foundation/exception.hpp"
#include "server_checks.hpp"

namespace {

using tavro::ContractType;
using tavro::Instrument;
using tavro::adapters::KuCoinServer;
using namespace tavro::fuzz;
namespace kucoin = tavro::adapters::kucoin;

// Nothing listens there: a poll the frames start (the fee rates after a login) fails at once,
// on loopback, and without TLS.
constexpr const char* CLOSED_REST = "http://127.0.0.1:1";
constexpr const char* CLOSED_SOCKET = "wss://127.0.0.1:1/ws";

std::shared_ptr<Instrument> contract(const std::string& ticker, ContractType type,
                                     const std::string& currency, double contract_value) {
    auto instrument =
        std::make_shared<Instrument>(ticker + ":" + tavro::ContractTypeHelper::code_to_str(type),
                                     ticker, 0.1, 1, type, currency);
    instrument->contract_value = contract_value;
    instrument->max_leverage = 125;
    instrument->is_futures = true;
    return instrument;
}

// The adapter knows a linear and an inverse contract; an input selects one of them.
class Instance : public QuietAdapter<KuCoinServer> {
public:
    Instance()
        : QuietAdapter("kucoin", settings()),
          linear(contract("XBTUSDTM", ContractType::linear, "USDT", 0.001)),
          inverse(contract("XBTUSDM", ContractType::inverse, "XBT", 1)) {
        server->rest.timeouts = {std::chrono::milliseconds(100), std::chrono::milliseconds(100)};
        std::lock_guard lock(server->instruments_mutex);
        server->instruments.insert(linear);
        server->instruments.insert(inverse);
    }

    std::shared_ptr<Instrument> linear;
    std::shared_ptr<Instrument> inverse;

private:
    static std::string settings() {
        const nlohmann::json values = {{"ticker", "XBTUSDTM:linear"},
                                       {"EG_rest_api", CLOSED_REST},
                                       {"EG_websocket_public_api", CLOSED_SOCKET},
                                       {"EG_websocket_private_api", CLOSED_SOCKET},
                                       {"EG_websocket_trading_api", CLOSED_SOCKET}};
        return values.dump();
    }
};

template <typename Handle>
void only_venue_errors(Handle&& handle) {
    only_throws<tavro::exception>(handle);
}

// The selected instrument as the public connection's opening leaves it.
void select_contract(KuCoinServer& server, const std::shared_ptr<Instrument>& selected) {
    server.instrument.store(selected);
    server.tick_size.set(selected->tick_size);
    server.lot_size.set(selected->lot_size);
    server.contract_size.set(KuCoinServer::AssetAmount(selected->contract_value));
}

void hand_to_connections(KuCoinServer& server, const std::string& text) {
    only_venue_errors([&] { server.on_public_client_message(nullptr, text); });
    only_venue_errors([&] { server.on_private_client_message(nullptr, text); });
    only_venue_errors([&] { server.on_trading_client_message(nullptr, text); });
}

// What a text is to the adapter. A text that is not one JSON object is refused alike by every
// hook and poll before anything is read (the readers' own targets see those), and a poll refuses
// any reply but a success alike: refusals are exceptions, which under the sanitizers cost more
// than all the rest of an input.
struct TextKind {
    bool object = false;
    // A JSON object whose "code" is "200000".
    bool success_reply = false;
};

TextKind kind_of(std::string_view text) {
    tavro::adapters::VenueFrame frame(text);
    simdjson::ondemand::object members;
    if (frame.error != simdjson::SUCCESS || frame.document.get_object().get(members)) return {};
    const auto code = kucoin::read_code(members);
    return {true, code && code->success};
}

// The text as the reply of each poll, applied as the poll applies what it reads.
void take_as_replies(KuCoinServer& server, const Instrument& selected, std::string_view text) {
    // Each poll's question goes out now, after whatever the text has written.
    only_venue_errors(
        [&] { server.apply_fee_rates(kucoin::read_fee_rates(text), server.ask_about_selected()); });
    only_venue_errors([&] {
        server.apply_account_overview(kucoin::read_account_overview(text),
                                      KuCoinServer::field_time());
    });
    only_venue_errors([&] {
        const auto question = server.ask_about_selected();
        const auto reading = kucoin::read_positions(text, selected.ticker);
        if (reading) server.apply_position(*reading, question);
    });
    only_venue_errors([&] {
        server.apply_balances(kucoin::read_balances(text, selected.currency),
                              server.ask_about_selected());
    });
    only_venue_errors([&] { server.leverage.set(kucoin::read_leverage(text)); });
    const kucoin::InstrumentLookup lookup = [&server](const std::string& symbol) {
        return server.get_instrument(symbol, ContractType::undefined);
    };
    only_venue_errors([&] { server.adopt_orders(kucoin::read_orders(text, lookup)); });
}

// The funding poll's part on the worker: the history taken, the ledger's fee taken and the event
// notified. The next history and the ledger's search are timed from the event held.
void take_as_funding_replies(KuCoinServer& server, std::string_view text) {
    kucoin::LastFunding& funding = server.last_funding;
    only_venue_errors([&] { funding.take(kucoin::read_funding_rates(text), server.now()); });
    require(funding.time <= KuCoinServer::time_point::max() - kucoin::FUNDING_FEE_WINDOW,
            "the funding event leaves the clock no room for the fee window");
    only_venue_errors([&] { funding.take_fee(kucoin::read_funding_fee(text)); });
    require(finite_or_unset(funding.fee) && std::isfinite(funding.rate),
            "the funding state holds an infinity");
    if (const auto notification = funding.notification()) {
        server.notify_funding(notification->time, KuCoinServer::PercentAmount(notification->rate),
                              KuCoinServer::AssetAmount(notification->fee));
    }
}

// The adapter as a fresh start leaves it, `selected` chosen, the orders registered.
void start_over(KuCoinServer& server, const std::shared_ptr<Instrument>& selected) {
    for (auto* flag : {&server.public_connected, &server.private_connected,
                       &server.trading_connected, &server.public_ready, &server.private_ready}) {
        *flag = false;
    }
    // An order lives and moves on a trading connection that was ready.
    server.trading_ready = true;
    {
        std::lock_guard lock(server.private_streams_mutex);
        server.awaited_subscriptions.clear();
    }
    server.last_funding = kucoin::LastFunding(server.now());
    select_contract(server, selected);
    register_orders(server, selected->id, {"A1", "B2", "v-B2", 2501});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Instance instance;
    KuCoinServer& server = *instance.server;
    const std::string_view input = text_of(data, size);
    for (const auto& selected : {instance.linear, instance.inverse}) {
        start_over(server, selected);
        std::size_t start = 0;
        while (start <= input.size()) {
            const std::size_t end = std::min(input.find('\n', start), input.size());
            const std::string text(input.substr(start, end - start));
            const TextKind kind = kind_of(text);
            if (kind.object) hand_to_connections(server, text);
            if (kind.success_reply) {
                take_as_replies(server, *selected, text);
                take_as_funding_replies(server, text);
            }
            server.calc_upl_best();
            check_server_state(server, server.connection_state_mutex);
            start = end + 1;
        }
    }
    return 0;
}
