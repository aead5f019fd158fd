// Any text on the venue connection, as the client's message hook hands it to the adapter: only
// tavro::exception escapes the handler (which ends the connection), and what a frame leaves is
// sound: book levels under their own prices, finite and not negative; price fields finite or
// unset; no lock held.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/mexc/mexc_server.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"

namespace {

using tavro::adapters::MexcServer;
using tavro::fuzz::require;

// Nothing listens there: the adapter connects nowhere and its IPN endpoint never opens.
constexpr const char* CLOSED_HOST = "127.0.0.1:1";
constexpr std::size_t LOCK_PROBE_SPACING = 64;

class Instance {
public:
    Instance()
        : folder(std::filesystem::temp_directory_path() /
                 ("tavro-fuzz-mexc-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder);
        const nlohmann::json settings = {{"ticker", "BTC_USDT:linear"},
                                         {"EG_rest_api", CLOSED_HOST},
                                         {"EG_websocket_private_api", CLOSED_HOST}};
        std::ofstream(folder / "configuration.json") << settings.dump();
        {
            std::lock_guard lock(tavro::console::stdout_mtx);
            std::cout.rdbuf(nullptr);
        }
        server = std::make_unique<MexcServer>(
            1, std::make_shared<tavro::JsonRegistry>(folder / "configuration.json", false),
            std::make_shared<tavro::InstanceConfiguration>(), (folder / "none.pem").string(),
            (folder / "none.key").string());
        server->wss_client.verbose = false;
        // A gap's snapshot fails at once on the closed port.
        server->rest.timeouts = {std::chrono::milliseconds(100), std::chrono::milliseconds(100)};
        auto instrument = std::make_shared<tavro::Instrument>("BTC_USDT:linear", "BTC_USDT", 0.1, 1,
                                                              tavro::ContractType::linear, "USDT");
        server->instrument.store(instrument);
        std::lock_guard lock(server->orderbook_mutex);
        tavro::adapters::mexc::seed(server->depth_book, {1, 1, {{101, 1}}, {{99, 1}}});
    }

    ~Instance() {
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    std::unique_ptr<MexcServer> server;
};

MexcServer& adapter() {
    static Instance instance;
    return *instance.server;
}

void check_state(MexcServer& server) {
    static tavro::fuzz::LockProbe probe;
    static std::size_t checks = 0;
    if (checks++ % LOCK_PROBE_SPACING == 0) {
        require(
            probe.all_free(server.orderbook_mutex, server.orders_mutex, server.instruments_mutex,
                           server.position.mutex, server.mark_price.mutex, server.last_price.mutex),
            "a lock is still held after a frame");
    }
    {
        std::lock_guard lock(server.orderbook_mutex);
        tavro::fuzz::require_sound_levels(server.orderbook.asks);
        tavro::fuzz::require_sound_levels(server.orderbook.bids);
    }
    for (const double field :
         {server.index_price.get(), server.last_price.get(), server.mark_price.get(),
          server.position.get().value, server.entry_price.get().value}) {
        require(tavro::fuzz::finite_or_unset(field), "a field holds an infinity");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MexcServer& server = adapter();
    const std::string frame(tavro::fuzz::text_of(data, size));
    // An error that leaves the hook ends the connection; it must be the adapter's own.
    tavro::fuzz::only_throws<tavro::exception>([&] { server.wss_client.notify_message(frame); });
    check_state(server);
    return 0;
}
