// Any text as the whole Bybit adapter meets it, with an order awaiting its acknowledgement and a
// live one with a move pending: handed to the public, private and trade channels' message hooks,
// then taken as the wallet and the positions polls' reply. Nothing escapes a frame handler, a
// poll fails only with tavro::exception and then changes nothing, a positions reply read leaves
// the selected instrument's last record in the position fields (a flat position when a whole
// list holds none), and what is left in the core is sound (see check_server_state).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/bybit/bybit_server.hpp"
#include "adapters/bybit/position_records.hpp"
#include "foundation/exception.hpp"
#include "server_checks.hpp"

namespace {

using tavro::adapters::BybitServer;
using namespace tavro::fuzz;

constexpr const char* INSTRUMENT_ID = "BTCUSDT:linear";
// Nothing listens there.
constexpr const char* CLOSED_REST = "https://127.0.0.1:1";
constexpr const char* CLOSED_SOCKET = "wss://127.0.0.1:1";

// The venue's documented examples name these: the order push "Ab12Cd34" at 72.5, the answer to a
// placement "test-005" with its order id.
const RegisteredOrders ORDERS{.sent = "Ab12Cd34",
                              .live = "test-005",
                              .live_venue_id = "a4c1718d-8a23-4e6d-9f53-6b2c2c4d9a71",
                              .moving_to = 72.5};

// The adapter has selected the linear BTCUSDT and subscribed its public channel to its book.
class Instance : public QuietAdapter<BybitServer> {
public:
    Instance() : QuietAdapter("bybit", settings()) {
        for (auto* client :
             {&server->public_api_client, &server->private_api_client, &server->trade_api_client}) {
            client->verbose = false;
        }
        {
            std::lock_guard lock(server->instruments_mutex);
            server->instruments.insert(std::make_shared<tavro::Instrument>(
                INSTRUMENT_ID, "BTCUSDT", 0.1, 0.001, tavro::ContractType::linear, "USDT"));
        }
        server->on_public_api_client_connected(&server->public_api_client);
    }

private:
    static std::string settings() {
        const nlohmann::json values = {{"ticker", INSTRUMENT_ID},
                                       {"channel", "orderbook.50."},
                                       {"EG_rest_api", CLOSED_REST},
                                       {"EG_websocket_api", CLOSED_SOCKET}};
        return values.dump();
    }
};

BybitServer& adapter() {
    static Instance instance;
    return *instance.server;
}

// The fields the two polls write, to tell that a failed poll left them alone.
std::vector<double> poll_fields(BybitServer& server) {
    return {server.avl.get().value,         server.wallet.get().value,
            server.eq_mark.get().value,     server.position.get().value,
            server.entry_price.get().value, server.liquidation_price.get().value,
            server.upl_mark.get().value,    server.opened_pos_qty.get()};
}

// Runs a poll's step on the reply; a reply it refuses changes none of the poll's fields.
template <typename Step>
void poll(BybitServer& server, Step&& step) {
    const std::vector<double> before = poll_fields(server);
    try {
        step();
    } catch (const tavro::exception&) {
        require(same_numbers(before, poll_fields(server)), "a refused poll reply changed a field");
    } catch (...) {
        fail("an undocumented exception escaped a poll: " +
             detail::describe(std::current_exception()));
    }
}

// Whether `field` reads as `value` would: the fields compare amounts at their own decimals.
template <typename Amount>
bool reads_as(const tavro::adapters::ServerField<Amount>& field, double value) {
    return static_cast<std::string>(field.get()) == static_cast<std::string>(Amount(value));
}

// The answer `text` has just been taken as, read again.
void check_position_answer(BybitServer& server, const std::string& text) {
    namespace bybit = tavro::adapters::bybit;
    const bybit::PositionList list = bybit::read_positions(text);
    std::optional<bybit::PositionRecord> latest;
    for (const auto& record : list.records) {
        if (record.symbol == "BTCUSDT") latest = record;
    }
    if (!latest && list.whole) latest = bybit::flat_position("BTCUSDT");
    if (!latest) return;
    require(reads_as(server.position, latest->size), "the position is not the record's size");
    const std::pair<const tavro::adapters::ServerField<BybitServer::UsdAmount>*,
                    std::optional<double>>
        prices[] = {{&server.entry_price, latest->entry_price},
                    {&server.liquidation_price, latest->liquidation_price}};
    for (const auto& [field, price] : prices) {
        require(!price || reads_as(*field, *price), "a position's price is not the record's");
    }
    require(!latest->unrealised_profit || reads_as(server.upl_mark, *latest->unrealised_profit),
            "the unrealised profit is not the record's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BybitServer& server = adapter();
    register_orders(server, INSTRUMENT_ID, ORDERS);
    const std::string text(text_of(data, size));
    for (auto* client :
         {&server.public_api_client, &server.private_api_client, &server.trade_api_client}) {
        // A hook that lets an error escape ends its venue connection.
        try {
            client->notify_message(text);
        } catch (...) {
            fail("an error escaped a channel's frame handler: " +
                 detail::describe(std::current_exception()));
        }
        check_server_state(server, server.operative_state_mutex);
    }
    require(server.instrument.load() != nullptr, "the instrument is no longer selected");
    // Each poll's question goes out now, after whatever the frames have written.
    poll(server, [&] { server.apply_wallet_reply(text, server.ask_about_selected()); });
    poll(server, [&] {
        server.apply_positions_reply(text, server.ask_about_selected());
        check_position_answer(server, text);
    });
    check_server_state(server, server.operative_state_mutex);
    return 0;
}
