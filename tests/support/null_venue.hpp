/*
 * Answers the hooks of adapters::Server with bodies that return at once, so a test can build a
 * server and drive it with no exchange behind it. Nothing here keeps state or calls another
 * method, so the code around these hooks sees only their fixed answers. A derived test class
 * replaces single hooks and keeps these for the rest.
 */
#pragma once

#include <map>
#include <memory>
#include <string>

#include "adapters/server.hpp"

namespace tavro::test {

// A venue that connects nowhere: its steps do nothing, it follows every instrument and channel
// change and refuses orders and leverage. Tests and benchmarks override what they need.
class NullVenue : public adapters::Server {
public:
    using Server::Server;

    void move_order_proc(const std::string&, const AssetAmount&, const std::string&) override {}
    void blockchain_swap_proc(std::shared_ptr<blockchain::SwapTaskOnServer>&) override {}
    void blockchain_mint_proc(std::shared_ptr<blockchain::MintTask>&) override {}
    void blockchain_remove_proc(std::shared_ptr<blockchain::RemoveTask>&) override {}
    void worker_thread_startup_proc() override {}
    void worker_thread_running_proc() override {}
    void worker_thread_shutdown_proc() override {}
    bool set_instrument_proc(const std::shared_ptr<Instrument>&) override { return true; }
    bool set_orderbook_channel_proc(const std::string&, const std::string&) override {
        return true;
    }
    bool set_leverage_proc(const double&) override { return false; }
    // The trailing string reference is left untouched on refusal, so a caller finds in it whatever
    // it held before the call.
    bool place_order_proc(const OrderType&, const InternalOrderID&, const OrderSide&,
                          ContractQuantity, AssetAmount, const bool&, std::string&) override {
        return false;
    }
    // A derived class that declares only one of these two overloads hides the other for calls made
    // through its own type.
    void cancel_order_proc(const ExternalOrderID&, const uid&) override {}
    void cancel_order_proc(const InternalOrderID&, const uid&) override {}
    void cancel_all_orders_proc() override {}
    void close_all_positions_proc(const uid&) override {}
    std::map<std::string, std::string> get_orderbook_channels() override { return {}; }
    void request_funding_history_proc(const uid&, const time_point&, const time_point&) override {}
    void on_adapter_client_connected() override {}
    void on_adapter_client_disconnected() override {}
};

}  // namespace tavro::test
