/*
 * Runs an OKX adapter against a local venue, with the clock and the worker's cycles in the test's
 * hands. The constructor writes the venue's settings to a registry file, loads it and builds the
 * adapter on it; the test then starts serving and steps the worker. Flags set on the way tell the
 * destructor what to stop before it releases the adapter.
 */
#include "okx_fixture.hpp"

#include <cctype>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "ipn/ipn_server.hpp"
#include "support/fixture_reader.hpp"
#include "support/venue_harness.hpp"
#include "support/waits.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::test {

// Members are built in the order of their declaration, so the certificate exists before the venue
// that takes it, and the folder before the file is written.
OkxHarness::OkxHarness(const std::string& registry_members)
    : venue(certificate),
      port(free_port()),
      clock(std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now())) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when the registry reads it.
    std::ofstream(folder / "configuration.json")
        << instance_registry_text(okx_settings(venue), registry_members);
    registry = std::make_shared<JsonRegistry>(folder / "configuration.json", false);
    configuration = std::make_shared<InstanceConfiguration>();
    configuration->id = "okx-test";
    adapter = std::make_unique<adapters::OkxServer>(port, registry, configuration,
                                                    certificate.certificate_chain_file(),
                                                    certificate.private_key_file());
    adapter->time_source = [this] { return now(); };
    adapter->cycle_pause = 1ms;
    adapter->public_api_client.verbose = false;
    adapter->private_api_client.verbose = false;
}

OkxHarness::~OkxHarness() {
    // Cycles run until the worker reports that it has finished, or until WAIT has passed, so a
    // stuck shutdown cannot hang the test. The limit uses the steady clock because the harness's
    // own clock moves only when advanced.
    if (served) {
        adapter->state = adapters::Server::WorkingThreadState::shutdown;
        const auto end = std::chrono::steady_clock::now() + WAIT;
        while (adapter->worker_cycle() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
    }
    if (ipn_serving) adapter->ipn_server->stop();
    // The clients' connection threads call into the adapter until they have ended.
    adapter->public_api_client.wait_for_ready();
    adapter->private_api_client.wait_for_ready();
    // `clock` is declared after `adapter` and would be destroyed before it; releasing the adapter
    // here keeps its time source valid to the end.
    adapter.reset();
}

void OkxHarness::serve_ipn() {
    adapter->ipn_server->run();
    // Set only after run() has returned, so a start that throws leaves nothing for the destructor
    // to stop.
    ipn_serving = true;
}

void OkxHarness::serve() {
    serve_ipn();
    adapter->state = adapters::Server::WorkingThreadState::startup;
    served = true;
}

void OkxHarness::cycle(int count) {
    for (int index = 0; index < count; ++index) {
        run_cycles(*adapter, 1);
        // Polls settle after each cycle, not once at the end, so the next cycle starts with their
        // results.
        if (settle_polls) settle_venue_polls(*adapter);
    }
}

bool OkxHarness::cycle_until(const std::function<bool()>& condition) {
    // The qualifier is needed: the member of the same name hides the free function.
    return test::cycle_until(*adapter, condition);
}

std::unique_ptr<IpnTestClient> OkxHarness::ready_client() { return ready_ipn_client(port); }

void OkxHarness::script_reference_data() {
    test::script_reference_data(venue, [this] { return now(); });
}

nlohmann::json okx_settings(const OkxVenue& venue) {
    const OkxCredentials& credentials = venue.credentials();
    return {{"api_key", credentials.api_key},
            {"api_secret", credentials.api_secret},
            {"api_passphrase", credentials.api_passphrase},
            {"EG_rest_api", venue.rest_address()},
            {"EG_websocket_public_api", venue.public_address()},
            {"EG_websocket_private_api", venue.private_address()}};
}

void script_reference_data(OkxVenue& venue,
                           std::function<std::chrono::system_clock::time_point()> clock) {
    for (const std::string kind : {"FUTURES", "SWAP", "SPOT"}) {
        std::string file = "instruments_" + kind + ".json";
        // The file name is lower case while the query keeps its capitals: "SWAP" reads
        // instruments_swap.json. The cast matters because tolower is undefined for negative
        // values.
        for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        venue.set_reply("/api/v5/public/instruments?instType=" + kind,
                        OkxRestReply::raw(200, read_fixture("okx", file)));
    }
    // `clock` is copied into the script, which is called after this function has returned.
    venue.set_rest_script([clock](const OkxRestRequest& request) -> std::optional<OkxRestReply> {
        if (request.path != "/api/v5/public/time") return std::nullopt;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch());
        return OkxRestReply::data(R"([{"ts":")" + std::to_string(ms.count()) + R"("}])");
    });
}

void OkxHarness::select(const std::string& instrument_id) {
    auto found = adapter->get_instrument(instrument_id);
    // An unknown id stops the test here instead of storing a null instrument.
    if (!found) throw std::runtime_error("no instrument " + instrument_id);
    adapter->instrument.store(found);
}

void OkxHarness::load_and_select(const std::string& instrument_id) {
    // The replies must be in place before the fetch asks for them, and the fetch must come before
    // the lookup.
    script_reference_data();
    adapter->fetch_instruments_list();
    select(instrument_id);
}

}  // namespace tavro::test
