// da-zavoriz with a test venue in place of the product's venue adapters: the "exchange" code 1
// builds a venue that connects nowhere, reports itself operative once started and stops as soon
// as it is asked to.

#include <map>
#include <memory>
#include <string>

#include "adapters/server.hpp"
#include "app/entry.hpp"
#include "support/null_venue.hpp"

namespace {

using tavro::adapters::Server;

constexpr int TEST_VENUE_CODE = 1;

class TestVenue final : public tavro::test::NullVenue {
public:
    using NullVenue::NullVenue;

    void worker_thread_startup_proc() override {
        state = WorkingThreadState::running;
        operative.set(true);
    }
    void worker_thread_shutdown_proc() override { state = WorkingThreadState::stopped; }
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
