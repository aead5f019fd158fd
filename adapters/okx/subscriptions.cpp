#include <exception>
#include <string>

#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/ws_requests.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

constexpr char PRIVATE_SUBSCRIPTION_CONTEXT[] =
    "tavro::adapters::OkxServer::subscribe_to_private_channels()";
const std::string FEE_RATES_POLL = "fee rates";

bool is_derivative(ContractType type) {
    return type == ContractType::linear || type == ContractType::inverse;
}

}  // namespace

void OkxServer::subscribe_to_public_channels(const std::shared_ptr<Instrument>& instrument,
                                             const std::string& channel) {
    if (public_api_client.state != ipn::WebSocketClient::CONNECTED || !instrument) return;
    public_api_client.send(okx::public_channels_request("subscribe", *instrument, channel,
                                                        is_derivative(instrument->contract_type)));
}

// The private channels name no instrument: the orders of every one are followed.
void OkxServer::subscribe_to_private_channels(const std::shared_ptr<Instrument>&,
                                              const std::string&) {
    if (private_api_client.state != ipn::WebSocketClient::CONNECTED) return;
    private_api_client.send(okx::private_channels_request("subscribe"));
    // Asked on the poll thread, so that the login never waits for the answer. The fee rates are
    // informative: their failure is reported on the console and the fields keep what they held.
    post_poll(FEE_RATES_POLL, PRIVATE_SUBSCRIPTION_CONTEXT, [this] {
        try {
            fetch_fee_rates();
        } catch (const tavro::exception& e) {
            console::exception(e, PRIVATE_SUBSCRIPTION_CONTEXT);
        } catch (const std::exception& e) {
            console::exception(e, PRIVATE_SUBSCRIPTION_CONTEXT);
        }
    });
}

void OkxServer::unsubscribe_from_public_channels(const std::shared_ptr<Instrument>& instrument,
                                                 const std::string& channel) {
    if (public_api_client.state != ipn::WebSocketClient::CONNECTED || !instrument) return;
    public_api_client.send(
        okx::public_channels_request("unsubscribe", *instrument, channel, instrument->is_futures));
}

void OkxServer::unsubscribe_from_private_channels(const std::shared_ptr<Instrument>&,
                                                  const std::string&) {
    if (private_api_client.state != ipn::WebSocketClient::CONNECTED) return;
    private_api_client.send(okx::private_channels_request("unsubscribe"));
}

}  // namespace tavro::adapters
