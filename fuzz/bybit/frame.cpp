// Any text on any of the three venue channels, as each client's message hook hands it to the
// adapter: nothing escapes a handler, and what a frame leaves is sound: book levels under their
// own prices, finite and not negative; price fields finite or unset; no lock held.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/bybit/bybit_server.hpp"
#include "app/console.hpp"
#include "fuzz_check.hpp"

namespace {

using tavro::adapters::BybitServer;
using tavro::fuzz::require;

// Nothing listens there: the adapter connects nowhere and its IPN endpoint never opens.
constexpr const char* CLOSED_REST = "https://127.0.0.1:1";
constexpr const char* CLOSED_SOCKET = "wss://127.0.0.1:1";
constexpr std::size_t LOCK_PROBE_SPACING = 64;

class Instance {
public:
    Instance()
        : folder(std::filesystem::temp_directory_path() /
                 ("tavro-fuzz-bybit-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder);
        const nlohmann::json settings = {{"ticker", "BTCUSDT:linear"},
                                         {"channel", "orderbook.50."},
                                         {"EG_rest_api", CLOSED_REST},
                                         {"EG_websocket_api", CLOSED_SOCKET}};
        std::ofstream(folder / "configuration.json") << settings.dump();
        {
            std::lock_guard lock(tavro::console::stdout_mtx);
            std::cout.rdbuf(nullptr);
        }
        server = std::make_unique<BybitServer>(
            1, std::make_shared<tavro::JsonRegistry>(folder / "configuration.json", false),
            std::make_shared<tavro::InstanceConfiguration>(), (folder / "none.pem").string(),
            (folder / "none.key").string());
        for (auto* client :
             {&server->public_api_client, &server->private_api_client, &server->trade_api_client}) {
            client->verbose = false;
        }
        {
            std::lock_guard lock(server->instruments_mutex);
            server->instruments.insert(std::make_shared<tavro::Instrument>(
                "BTCUSDT:linear", "BTCUSDT", 0.1, 0.001, tavro::ContractType::linear, "USDT"));
        }
        // As the public channel's open would: the instrument selected, its book topic subscribed.
        server->on_public_api_client_connected(&server->public_api_client);
    }

    ~Instance() {
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    std::unique_ptr<BybitServer> server;
};

BybitServer& adapter() {
    static Instance instance;
    return *instance.server;
}

void check_state(BybitServer& server) {
    static tavro::fuzz::LockProbe probe;
    static std::size_t checks = 0;
    if (checks++ % LOCK_PROBE_SPACING == 0) {
        require(probe.all_free(server.orderbook_mutex, server.orders_mutex,
                               server.operative_state_mutex, server.instruments_mutex),
                "a lock is still held after a frame");
    }
    {
        std::lock_guard lock(server.orderbook_mutex);
        tavro::fuzz::require_sound_levels(server.orderbook.asks);
        tavro::fuzz::require_sound_levels(server.orderbook.bids);
    }
    for (const double field :
         {server.index_price.get(), server.last_price.get(), server.mark_price.get(),
          server.max_price.get(), server.min_price.get()}) {
        require(tavro::fuzz::finite_or_unset(field), "a price field holds an infinity");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BybitServer& server = adapter();
    const std::string frame(tavro::fuzz::text_of(data, size));
    for (auto* client :
         {&server.public_api_client, &server.private_api_client, &server.trade_api_client}) {
        // A hook that lets an error escape ends its venue connection.
        try {
            client->notify_message(frame);
        } catch (...) {
            tavro::fuzz::fail("an error escaped a channel's frame handler: " +
                              tavro::fuzz::detail::describe(std::current_exception()));
        }
        check_state(server);
    }
    return 0;
}
