#include "adapters/okx/ws_harness.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "ipn/ipn_server.hpp"
#include "okx_fixture.hpp"
#include "support/temporary_folder.hpp"

namespace tavro::adapters::okx::testing {

namespace {

std::shared_ptr<Instrument> make_instrument(const std::string& id, const std::string& ticker,
                                            ContractType type, const std::string& family) {
    auto instrument = std::make_shared<Instrument>(id, ticker, 0.1, 1, type, "BTC");
    instrument->instrument_family = family;
    instrument->max_leverage = 100;
    instrument->contract_value = 100;
    instrument->is_futures = type != ContractType::spot;
    return instrument;
}

void add_instruments(OkxServer& adapter) {
    std::lock_guard lock(adapter.instruments_mutex);
    adapter.instruments.insert(
        make_instrument(SWAP_ID, "BTC-USD-SWAP", ContractType::inverse, "BTC-USD"));
    adapter.instruments.insert(make_instrument(SPOT_ID, "BTC-USDT", ContractType::spot, ""));
}

std::unique_ptr<OkxServer> make_adapter(const test::TestCertificate& certificate,
                                        const std::filesystem::path& folder,
                                        const nlohmann::json& settings, std::uint16_t port) {
    std::ofstream(folder / "configuration.json") << settings.dump();
    auto adapter = std::make_unique<OkxServer>(
        port, std::make_shared<JsonRegistry>(folder / "configuration.json", false),
        std::make_shared<InstanceConfiguration>(), certificate.certificate_chain_file(),
        certificate.private_key_file());
    add_instruments(*adapter);
    return adapter;
}

}  // namespace

BareAdapter::BareAdapter(const std::string& ticker)
    : folder(test::make_temporary_folder("tavro-okx-bare-")) {
    adapter = make_adapter(certificate, folder, {{"ticker", ticker}}, test::free_port());
    adapter->time_source = [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    };
    adapter->instrument.store(adapter->get_instrument(ticker));
}

BareAdapter::~BareAdapter() {
    adapter.reset();
    std::filesystem::remove_all(folder);
}

WsHarness::WsHarness(const std::string& ticker, const std::string& channel)
    : venue(certificate), folder(test::make_temporary_folder("tavro-okx-ws-")) {
    // The REST side trusts the venue through the test authority.
    ::setenv("SSL_CERT_FILE", certificate.ca_file().c_str(), 1);
    nlohmann::json settings = test::okx_settings(venue);
    if (!ticker.empty()) settings["ticker"] = ticker;
    if (!channel.empty()) settings["channel"] = channel;
    const std::uint16_t port = test::free_port();
    adapter = make_adapter(certificate, folder, settings, port);
    adapter->time_source = [this] { return clock.now(); };
    adapter->public_api_client.verbose = false;
    adapter->private_api_client.verbose = false;
    adapter->ipn_server->run();
    client = std::make_unique<test::IpnTestClient>(port);
    client->wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; });
}

WsHarness::~WsHarness() {
    // A reconnect thread of an instrument change may still open a client, and a close asked for
    // while a client connects is lost: close whatever is open until both clients have stayed
    // idle for a while.
    int quiet = 0;
    while (quiet < 5) {
        bool idle = true;
        for (ipn::WebSocketClient* each :
             {&adapter->public_api_client, &adapter->private_api_client}) {
            each->disconnect("test over");
            idle = idle && each->state == 1 && each->is_ready();
        }
        quiet = idle ? quiet + 1 : 0;
        std::this_thread::sleep_for(100ms);
    }
    client.reset();
    adapter->ipn_server->stop();
    adapter.reset();
    std::filesystem::remove_all(folder);
}

void WsHarness::cycle() {
    try {
        adapter->worker_thread_running_proc();
    } catch (const std::exception&) {
    }
}

bool WsHarness::become_operative() {
    return eventually([this] {
        cycle();
        return adapter->operative.get();
    });
}

bool WsHarness::open_public() {
    return eventually([this] {
        cycle();
        return adapter->public_connection.is_open() && !venue.subscriptions(PUBLIC_PATH).empty();
    });
}

std::vector<std::string> WsHarness::ipn_payloads(std::uint16_t topic) const {
    return test::payloads(client->frames(), topic);
}

bool WsHarness::wait_for_ipn(std::uint16_t topic, const std::string& part,
                             std::chrono::milliseconds timeout) {
    return client
        ->wait_for(
            [&](const std::string& frame) {
                return test::has_topic(frame, topic) && frame.find(part) != std::string::npos;
            },
            timeout)
        .has_value();
}

std::vector<std::string> WsHarness::public_channels() const {
    std::vector<std::string> channels;
    for (const auto& each : venue.subscriptions(PUBLIC_PATH)) {
        channels.push_back(each.channel + ":" + each.inst_id);
    }
    return channels;
}

}  // namespace tavro::adapters::okx::testing
