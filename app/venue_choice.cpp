#include "app/venue_choice.hpp"

#include "adapters/server.hpp"
#include "foundation/instrument.hpp"

namespace tavro::app {

std::shared_ptr<adapters::Server> make_venue_adapter(
    int exchange, [[maybe_unused]] const int& port,
    [[maybe_unused]] const std::shared_ptr<JsonRegistry>& registry,
    [[maybe_unused]] const std::shared_ptr<InstanceConfiguration>& configuration,
    [[maybe_unused]] const std::string& certificate_chain_file,
    [[maybe_unused]] const std::string& private_key_file) {
    switch (static_cast<Exchange>(exchange)) {
        // One case per venue adapter: its code and its constructor with the five arguments.
        default:
            return nullptr;
    }
}

}  // namespace tavro::app
