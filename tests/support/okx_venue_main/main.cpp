// okx-venue: the local OKX venue as a program, for running an OKX instance with no OKX account.
// It serves a small fixed set of instruments and trades them for an account of 10000 USDT and
// 5 ETH: orders are acknowledged (or refused when the account cannot pay them), amended, canceled
// and filled when the moving order book crosses them, with the private pushes and polls that
// report it; the leverage of each instrument can be read and set, and a position closed. It pushes
// the book and ticker of every subscribed instrument, and the account and positions every 5 s as
// OKX does, until SIGINT or SIGTERM. SIGUSR1 cuts the private connection for a while; SIGUSR2
// cancels every live order without the adapter.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/okx_local_run.hpp"
#include "support/okx_venue.hpp"
#include "support/test_certificate.hpp"
#include "support/venue_program.hpp"

namespace {

using tavro::test::OkxCredentials;
using tavro::test::OkxVenue;

const char* const usage =
    "usage: okx-venue [--port N] [--ca FILE] [--key TEXT] [--secret TEXT] [--passphrase TEXT]\n"
    "  --port N    listen on 127.0.0.1:N (default: a free port)\n"
    "  --ca FILE   also write the certificate authority to FILE (for SSL_CERT_FILE)\n"
    "  --key, --secret, --passphrase   the credentials the venue accepts\n";

// OKX pushes the account and the positions every few seconds besides the pushes of events.
constexpr std::int64_t ACCOUNT_PUSH_ROUNDS =
    std::chrono::seconds(5) / tavro::test::LOCAL_MARKET_ROUND;

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto options =
            tavro::test::parse_venue_options(argc, argv, {"--key", "--secret", "--passphrase"});
        OkxCredentials credentials;
        for (const auto& [option, value] : options.credentials) {
            if (option == "--key") credentials.api_key = value;
            if (option == "--secret") credentials.api_secret = value;
            if (option == "--passphrase") credentials.api_passphrase = value;
        }
        tavro::test::block_stop_signals();

        const tavro::test::TestCertificate certificate;
        OkxVenue venue(certificate, credentials, options.port);
        tavro::test::script_okx_local_run(venue);
        const std::string authority = tavro::test::publish_authority(certificate, options.ca_copy);
        std::cout << "OKX venue REST:    " << venue.rest_address() << '\n'
                  << "OKX venue public:  " << venue.public_address() << '\n'
                  << "OKX venue private: " << venue.private_address() << '\n'
                  << "CA certificate:    " << authority << " (point SSL_CERT_FILE at it)"
                  << std::endl;

        const tavro::test::VenueFaults faults{
            .venue = &venue, .private_paths = {"/ws/v5/private"}, .end_orders = [&venue] {
                venue.cancel_all_at_venue();
            }};
        tavro::test::run_rounds(
            tavro::test::LOCAL_MARKET_ROUND,
            [&](std::int64_t round) {
                tavro::test::move_okx_local_market(venue, round);
                if (round % ACCOUNT_PUSH_ROUNDS == 0) venue.push_account();
            },
            faults);
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "okx-venue: " << error.what() << '\n' << usage;
        return EXIT_FAILURE;
    }
}
