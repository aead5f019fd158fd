#include "account_harness.hpp"

#include <stdexcept>

#include "ipn/events_adapters.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::adapters::okx::testing {

namespace events = ipn::adapters;

AccountHarness::AccountHarness(const std::string& instrument_id) : adapter(*okx.adapter) {
    okx.serve_ipn();
    okx.script_reference_data();
    adapter.fetch_instruments_list();
    if (!instrument_id.empty()) okx.select(instrument_id);
    client = okx.ready_client();
    if (!client->wait_for_topic(events::Broadcast_ExchangeOperative::topic)) {
        throw std::runtime_error("no snapshot");
    }
}

std::vector<std::string> AccountHarness::during(const std::function<void()>& action) {
    return markers.frames_during(adapter, *client, [&] {
        action();
        if (!test::settle_venue_commands(adapter)) throw std::runtime_error("a command still runs");
    });
}

std::string ipn(std::uint16_t topic, const std::string& payload) {
    return test::ipn_frame(topic, payload);
}

std::string journal(const std::string& text, int type) {
    return ipn(events::Broadcast_JournalRecord::topic, text + '\x1F' + std::to_string(type));
}

}  // namespace tavro::adapters::okx::testing
