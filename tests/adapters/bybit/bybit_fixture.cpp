#include "bybit_fixture.hpp"

#include <fstream>
#include <mutex>

#include "support/temporary_folder.hpp"

namespace tavro::test {

namespace {

std::unique_ptr<adapters::BybitServer> make_adapter(const TestCertificate& certificate,
                                                    const std::filesystem::path& folder,
                                                    std::uint16_t port) {
    auto adapter = std::make_unique<adapters::BybitServer>(
        port, std::make_shared<JsonRegistry>(folder / "configuration.json", false),
        std::make_shared<InstanceConfiguration>(), certificate.certificate_chain_file(),
        certificate.private_key_file());
    adapter->public_api_client.verbose = false;
    adapter->private_api_client.verbose = false;
    adapter->trade_api_client.verbose = false;
    return adapter;
}

}  // namespace

nlohmann::json bybit_settings(const BybitVenue& venue) {
    return {{"api_key", venue.credentials().api_key},
            {"api_secret", venue.credentials().api_secret},
            {"EG_rest_api", venue.rest_address()},
            {"EG_websocket_api", venue.websocket_api()}};
}

BybitHarness::BybitHarness(const std::string& registry_members)
    : VenueHarness("bybit-instance-"), venue(certificate) {
    venue.set_clock([this] { return now(); });
    write_registry(bybit_settings(venue), registry_members);
    adapter = make_adapter(certificate, folder, port);
    registry = adapter->registry;
    attach(venue, *adapter,
           {&adapter->public_api_client, &adapter->private_api_client, &adapter->trade_api_client});
}

BybitHarness::~BybitHarness() {
    shut_down();
    adapter.reset();
}

BareBybit::BareBybit(const std::string& ticker, const std::string& channel)
    : folder(make_temporary_folder("bybit-bare-")) {
    const nlohmann::json settings = {{"ticker", ticker}, {"channel", channel}};
    std::ofstream(folder / "configuration.json") << settings.dump();
    adapter = make_adapter(certificate, folder, free_port());
    adapter->time_source = [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    };
    {
        std::lock_guard lock(adapter->instruments_mutex);
        for (const auto& [symbol, type, currency] :
             {std::tuple{"ETHUSDT", ContractType::linear, "USDT"},
              std::tuple{"BTCUSDT", ContractType::linear, "USDT"},
              std::tuple{"ETHUSDT", ContractType::spot, "USDT"}}) {
            adapter->instruments.insert(std::make_shared<Instrument>(
                std::string(symbol) + ":" + ContractTypeHelper::code_to_str(type), symbol, 0.01,
                0.001, type, currency));
        }
    }
    adapter->on_public_api_client_connected(&adapter->public_api_client);
}

BareBybit::~BareBybit() {
    adapter.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void BareBybit::public_frame(const std::string& text) {
    adapter->public_api_client.notify_message(text);
}

std::vector<BareBybit::Level> BareBybit::asks() const {
    std::lock_guard lock(adapter->orderbook_mutex);
    return lines_of(adapter->orderbook.asks);
}

std::vector<BareBybit::Level> BareBybit::bids() const {
    std::lock_guard lock(adapter->orderbook_mutex);
    return lines_of(adapter->orderbook.bids);
}

}  // namespace tavro::test
