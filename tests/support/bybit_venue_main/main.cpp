// bybit-venue: the local Bybit venue as a program, for running a Bybit instance with no Bybit
// account. It lists its default instruments and trades them: orders are acknowledged, amended,
// cancelled and filled when the moving order book crosses them, with the order records that
// report it. It pushes the book and ticker of every subscribed instrument until SIGINT or
// SIGTERM. SIGUSR1 cuts the private connection for a while; SIGUSR2 cancels every live order
// without the adapter.
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/bybit_local_run.hpp"
#include "support/bybit_venue.hpp"
#include "support/test_certificate.hpp"
#include "support/venue_program.hpp"

namespace {

using tavro::test::BybitCredentials;
using tavro::test::BybitVenue;

const char* const usage =
    "usage: bybit-venue [--port N] [--ca FILE] [--key TEXT] [--secret TEXT]\n"
    "  --port N    listen on 127.0.0.1:N (default: a free port)\n"
    "  --ca FILE   also write the certificate authority to FILE (for SSL_CERT_FILE)\n"
    "  --key, --secret   the credentials the venue accepts\n";

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto options = tavro::test::parse_venue_options(argc, argv, {"--key", "--secret"});
        BybitCredentials credentials;
        for (const auto& [option, value] : options.credentials) {
            if (option == "--key") credentials.api_key = value;
            if (option == "--secret") credentials.api_secret = value;
        }
        tavro::test::block_stop_signals();

        const tavro::test::TestCertificate certificate;
        BybitVenue venue(certificate, credentials, options.port);
        tavro::test::script_bybit_local_run(venue);
        const std::string authority = tavro::test::publish_authority(certificate, options.ca_copy);
        std::cout << "Bybit venue REST:      " << venue.rest_address() << '\n'
                  << "Bybit venue WebSocket: " << venue.websocket_api() << '\n'
                  << "CA certificate:        " << authority << " (point SSL_CERT_FILE at it)"
                  << std::endl;

        const tavro::test::VenueFaults faults{
            .venue = &venue, .private_paths = {BybitVenue::PRIVATE_PATH}, .end_orders = [&venue] {
                for (const auto& order : venue.orders()) {
                    venue.cancel_order_at_venue(order.order_link_id);
                }
            }};
        tavro::test::run_rounds(
            tavro::test::LOCAL_MARKET_ROUND,
            [&](std::int64_t round) { tavro::test::move_bybit_local_market(venue, round); },
            faults);
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "bybit-venue: " << error.what() << '\n' << usage;
        return EXIT_FAILURE;
    }
}
