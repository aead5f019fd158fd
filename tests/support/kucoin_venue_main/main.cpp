// kucoin-venue: the local KuCoin venue as a program, for running a KuCoin instance with no KuCoin
// account. It lists its default instruments, answers the account's requests from its default
// account, logs the private and trading connections in and trades: orders are opened, amended,
// cancelled, filled at once when they cross the moving book and later when the book comes to
// them, with the order and execution records that report it. It pushes the book, trades, mark
// price and funding rate of every subscribed instrument until SIGINT or SIGTERM. SIGUSR1 cuts
// the private connection for a while; SIGUSR2 cancels every live order without the adapter.
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/kucoin_local_run.hpp"
#include "support/kucoin_venue.hpp"
#include "support/test_certificate.hpp"
#include "support/venue_program.hpp"

namespace {

using tavro::test::KuCoinCredentials;
using tavro::test::KuCoinVenue;

const char* const usage =
    "usage: kucoin-venue [--port N] [--ca FILE] [--key TEXT] [--secret TEXT] [--passphrase TEXT]\n"
    "  --port N    listen on 127.0.0.1:N (default: a free port)\n"
    "  --ca FILE   also write the certificate authority to FILE (for SSL_CERT_FILE)\n"
    "  --key, --secret, --passphrase   the credentials the venue accepts\n";

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto options =
            tavro::test::parse_venue_options(argc, argv, {"--key", "--secret", "--passphrase"});
        const KuCoinCredentials defaults;
        const KuCoinCredentials credentials{
            options.credential("--key", defaults.api_key),
            options.credential("--secret", defaults.api_secret),
            options.credential("--passphrase", defaults.api_passphrase)};
        tavro::test::block_stop_signals();

        const tavro::test::TestCertificate certificate;
        KuCoinVenue venue(certificate, credentials, options.port);
        const std::string authority = tavro::test::publish_authority(certificate, options.ca_copy);
        std::cout << "KuCoin venue REST:              " << venue.rest_address() << '\n'
                  << "KuCoin venue public WebSocket:  " << venue.public_address() << '\n'
                  << "KuCoin venue private WebSocket: " << venue.private_address() << '\n'
                  << "KuCoin venue trading WebSocket: " << venue.trading_address() << '\n'
                  << "CA certificate:                 " << authority
                  << " (point SSL_CERT_FILE at it)" << std::endl;

        const tavro::test::VenueFaults faults{
            .venue = &venue, .private_paths = {KuCoinVenue::PRIVATE_PATH}, .end_orders = [&venue] {
                for (const auto& order : venue.orders()) venue.cancel_order(order.order_id, "USER");
            }};
        tavro::test::run_rounds(
            tavro::test::LOCAL_MARKET_ROUND,
            [&](std::int64_t round) { tavro::test::move_kucoin_local_market(venue, round); },
            faults);
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "kucoin-venue: " << error.what() << '\n' << usage;
        return EXIT_FAILURE;
    }
}
