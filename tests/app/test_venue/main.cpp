// da-zavoriz with a test venue in place of the product's venue adapters: the "exchange" code 1
// builds a venue that connects nowhere, reports itself operative once started and stops as soon
// as it is asked to.

#include <map>
#include <memory>
#include <string>

#include "adapters/server.hpp"
#include "app/entry.hpp"

namespace {

using tavro::adapters::Server;

constexpr int TEST_VENUE_CODE = 1;

class TestVenue final : public Server {
public:
    using Server::Server;

    void move_order_proc(const std::string&, const AssetAmount&, const std::string&) override {}
    void blockchain_swap_proc(std::shared_ptr<tavro::blockchain::SwapTaskOnServer>&) override {}
    void blockchain_mint_proc(std::shared_ptr<tavro::blockchain::MintTask>&) override {}
    void blockchain_remove_proc(std::shared_ptr<tavro::blockchain::RemoveTask>&) override {}
    void worker_thread_startup_proc() override {
        state = WorkingThreadState::running;
        operative.set(true);
    }
    void worker_thread_running_proc() override {}
    void worker_thread_shutdown_proc() override { state = WorkingThreadState::stopped; }
    bool set_instrument_proc(const std::shared_ptr<tavro::Instrument>&) override { return false; }
    bool set_orderbook_channel_proc(const std::string&, const std::string&) override {
        return false;
    }
    bool set_leverage_proc(const double&) override { return false; }
    bool place_order_proc(const tavro::OrderType&, const tavro::InternalOrderID&,
                          const tavro::OrderSide&, ContractQuantity, AssetAmount, const bool&,
                          std::string&) override {
        return false;
    }
    void cancel_order_proc(const tavro::ExternalOrderID&, const tavro::uid&) override {}
    void cancel_order_proc(const tavro::InternalOrderID&, const tavro::uid&) override {}
    void cancel_all_orders_proc() override {}
    void close_all_positions_proc(const tavro::uid&) override {}
    std::map<std::string, std::string> get_orderbook_channels() override { return {}; }
    void request_funding_history_proc(const tavro::uid&, const time_point&,
                                      const time_point&) override {}
    void on_adapter_client_connected() override {}
    void on_adapter_client_disconnected() override {}
};

std::shared_ptr<Server> make_test_venue(
    int exchange, const int& port, const std::shared_ptr<tavro::JsonRegistry>& registry,
    const std::shared_ptr<tavro::InstanceConfiguration>& configuration,
    const std::string& certificate_chain_file, const std::string& private_key_file) {
    if (exchange != TEST_VENUE_CODE) return nullptr;
    return std::make_shared<TestVenue>(port, registry, configuration, certificate_chain_file,
                                       private_key_file);
}

}  // namespace

int main(int argc, char** argv) { return tavro::app::run_entry(argc, argv, make_test_venue); }
